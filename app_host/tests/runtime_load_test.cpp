/*
 * Tests how processor and memory figures become a load tier and a snapshot. The rules and the
 * rounding are checked as plain functions; the sampler is then run on a fake monitor whose
 * processes, memory and failures the tests set. The first snapshot of each monitor only warms up,
 * so tests that need usage figures take one and measure with the next. The last test uses the live
 * system and checks only loose bounds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "app_host/runtime_load.hpp"
#include "platform/testing/fake_system_monitor.hpp"

using namespace corvane::app_host;
using corvane::platform::ProcessLoad;
using corvane::platform::testing::FakeSystemMonitor;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The cases sit on both sides of each limit. Overloaded means cpu from 85, memory use from 90 or
// less than 512 MB free; busy means from 65, from 75 or less than 2048 MB free. The worst figure
// decides: 10 and 40 percent with 511.9 MB free is still overloaded.
TEST(LoadTier, Rules) {
  struct Case {
    double cpu, ram_percent, free_mb;
    const char* tier;
  } cases[] = {
      {10, 40, 511.9, "overloaded"},  {99, 40, 8000, "overloaded"}, {85, 40, 8000, "overloaded"},
      {84.9, 40, 8000, "busy"},       {10, 90, 8000, "overloaded"}, {10, 89.9, 3000, "busy"},
      {65, 40, 8000, "busy"},         {64.9, 40, 8000, "good"},     {10, 75, 8000, "busy"},
      {10, 74.9, 8000, "good"},       {10, 40, 2047.9, "busy"},     {10, 40, 2048, "good"},
      {10, 40, 512, "busy"},          {0, 0, 100000, "good"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_tier(c.cpu, c.ram_percent, c.free_mb), c.tier) << c.cpu << " " << c.ram_percent << " " << c.free_mb;
}

// 87.45 becomes 874.5 tenths and goes up to 875, giving 87.5, while 87.44 becomes 874.4 and gives
// 87.4.
TEST(LoadTier, RoundingHalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(round_tenth(87.45), 87.5);
  EXPECT_DOUBLE_EQ(round_tenth(87.44), 87.4);
  EXPECT_DOUBLE_EQ(round_tenth(0.05), 0.1);
  EXPECT_DOUBLE_EQ(round_tenth(511.94), 511.9);
}

// The monitor is built at the first snapshot, not in the constructor, so a test can still change
// `procs` before that and have the change copied in.
class Sampler : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kOwn = 1000;
  Sampler()
      : sampler([this] {
          auto m = std::make_unique<FakeSystemMonitor>();
          m->procs = procs;
          m->mem = {16000 * kMiB, 8000 * kMiB};
          m->cpu = 20;
          // The sampler owns the monitor; this is only a view for the tests. It is null before the
          // first snapshot and is set anew when a monitor is rebuilt.
          fake = m.get();
          ++built;
          return m;
        }, kOwn) {}

  // Each entry holds the process id, the parent's id, the cpu percentage and the memory in bytes.
  std::vector<ProcessLoad> procs = {
      {kOwn, 1, 50, 200 * kMiB},   // the application
      {1001, kOwn, 100, 300 * kMiB},  // the web engine
      {1002, 1001, 200, 100 * kMiB},  // its renderer, a grandchild
      {2000, 1, 400, 999 * kMiB},     // somebody else
  };
  FakeSystemMonitor* fake = nullptr;
  int built = 0;
  // Declared last so that the members its factory uses are initialised before it and destroyed
  // after it.
  RuntimeLoadSampler sampler;
};

TEST_F(Sampler, FirstSnapshotWarmsUpThenMeasures) {
  auto first = sampler.snapshot();
  ASSERT_TRUE(first);
  auto j = to_json(*first);
  EXPECT_EQ(j["load_tier"], "warming");
  EXPECT_EQ(j["revision"], 1u);
  EXPECT_TRUE(j["app_cpu_percent"].is_null());
  EXPECT_TRUE(j["system_cpu_percent"].is_null());
  // 200 + 300 + 100 MiB for the application, its child and its grandchild; the unrelated 999 MiB
  // are left out.
  EXPECT_DOUBLE_EQ(j["app_ram_mb"].get<double>(), 600.0);
  EXPECT_DOUBLE_EQ(j["system_ram_percent"].get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(j["system_ram_free_mb"].get<double>(), 8000.0);
  // Created with one refresh of each kind, then refreshed for the snapshot, in order.
  EXPECT_EQ(fake->refreshes, (std::vector<std::string>{"memory", "cpu", "processes", "memory", "cpu", "processes"}));

  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app_cpu_percent", "app_ram_mb", "system_cpu_percent", "system_ram_percent",
                                            "system_ram_free_mb", "load_tier", "sampled_at", "revision"}));
  EXPECT_TRUE(std::regex_match(j["sampled_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << j["sampled_at"];

  auto second = sampler.snapshot();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->revision, 2u);
  // The tier follows the system's 20 percent: the application's own 87.5 would be over the limit
  // for overloaded.
  EXPECT_EQ(second->load_tier, "good");
  EXPECT_DOUBLE_EQ(*second->app_cpu_percent, 87.5);  // (50 + 100 + 200) / 4 processors
  EXPECT_DOUBLE_EQ(*second->system_cpu_percent, 20.0);
}

TEST_F(Sampler, DescendantsCountedDownToEightGenerations) {
  // A chain below the application: generation g has pid 5000 + g.
  procs.resize(1);
  // Process 5001 is a child of the application, 5002 a child of 5001, and so on down to 5009, with
  // 1 MiB each.
  for (std::uint32_t g = 1; g <= 9; ++g) procs.push_back({5000 + g, g == 1 ? kOwn : 5000 + g - 1, 0, kMiB});
  procs.push_back({6000, 424242, 0, 7 * kMiB});  // parent not in the list
  auto s = sampler.snapshot();
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(*s->app_ram_mb, 200.0 + 8.0);  // the ninth generation is not ours
}

TEST_F(Sampler, ClampsAndMissingFigures) {
  // Creates the fake that the next lines change and uses up the warming snapshot.
  ASSERT_TRUE(sampler.snapshot());
  fake->procs[0].cpu_percent = 10000;  // far above 100 × processors
  fake->cpus = 0;                      // none listed counts as one
  fake->cpu = 140;
  // With a total of zero no percentage can be worked out, so it is absent rather than zero. The
  // 300 MiB free are still used and are enough for overloaded, as is the capped cpu figure.
  fake->mem = {0, 300 * kMiB};
  auto s = sampler.snapshot();
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(*s->app_cpu_percent, 100.0);
  EXPECT_DOUBLE_EQ(*s->system_cpu_percent, 100.0);
  EXPECT_FALSE(s->system_ram_percent);
  EXPECT_EQ(s->load_tier, "overloaded");

  fake->procs.clear();  // our process is not in the list
  s = sampler.snapshot();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->app_cpu_percent);
  EXPECT_FALSE(s->app_ram_mb);
}

TEST_F(Sampler, FailedSamplerIsRebuiltOnTheNextCall) {
  ASSERT_TRUE(sampler.snapshot());
  ASSERT_TRUE(sampler.snapshot());
  // The caller gets a general message, not this cause. The failing call does not build a new
  // monitor itself; that is left to the next one.
  fake->fail = {"cpu", "cannot read /proc/stat"};
  auto bad = sampler.snapshot();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Не удалось получить runtime-состояние нагрузки.");
  EXPECT_EQ(built, 1);

  auto again = sampler.snapshot();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(built, 2);
  EXPECT_EQ(again->load_tier, "warming");  // a new view has no usage yet
  EXPECT_GT(again->revision, 2u);          // revisions never repeat
  auto next = sampler.snapshot();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->load_tier, "good");
  EXPECT_EQ(next->revision, again->revision + 1);
}

TEST(RuntimeLoad, ThisProcessOnTheLiveSystem) {
  RuntimeLoadSampler sampler([] { return corvane::platform::open_system_monitor(); }, static_cast<std::uint32_t>(::getpid()));
  auto first = sampler.snapshot();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->load_tier, "warming");
  ASSERT_TRUE(first->app_ram_mb);
  EXPECT_GT(*first->app_ram_mb, 0.0);
  EXPECT_GT(first->system_ram_free_mb, 0.0);
  // Uses processor time between the two samples; volatile keeps the compiler from removing the
  // loop.
  volatile double burn = 0;
  for (int i = 0; i < 20'000'000; ++i) burn = burn + i;
  auto second = sampler.snapshot();
  ASSERT_TRUE(second);
  EXPECT_NE(second->load_tier, "warming");
  ASSERT_TRUE(second->app_cpu_percent && second->system_cpu_percent && second->system_ram_percent);
  EXPECT_GE(*second->app_cpu_percent, 0.0);
  EXPECT_LE(*second->system_cpu_percent, 100.0);
}

}  // namespace
