// One load snapshot over a process table of the given size: the ancestor walk must stay linear.
#include <benchmark/benchmark.h>

#include "app_host/runtime_load.hpp"
#include "platform/testing/fake_system_monitor.hpp"

using corvane::app_host::RuntimeLoadSampler;
using corvane::platform::ProcessLoad;
using corvane::platform::testing::FakeSystemMonitor;

static void BM_LoadSnapshot(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  std::vector<ProcessLoad> procs;
  procs.push_back({1000, 1, 5, 100u << 20});
  // Deep chains of unrelated processes: each walks the full eight steps.
  for (std::uint32_t i = 1; i < n; ++i) procs.push_back({2000 + i, i % 9 == 0 ? 1 : 2000 + i - 1, 1, 1u << 20});
  RuntimeLoadSampler sampler([&] {
    auto m = std::make_unique<FakeSystemMonitor>();
    m->procs = procs;
    return m;
  }, 1000);
  for (auto _ : state) benchmark::DoNotOptimize(sampler.snapshot());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadSnapshot)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

// The live system: refreshing /proc and walking it, as the command does once a second.
static void BM_LiveLoadSnapshot(benchmark::State& state) {
  RuntimeLoadSampler sampler([] { return corvane::platform::open_system_monitor(); }, 1);
  for (auto _ : state) benchmark::DoNotOptimize(sampler.snapshot());
}
BENCHMARK(BM_LiveLoadSnapshot)->Unit(benchmark::kMillisecond);
