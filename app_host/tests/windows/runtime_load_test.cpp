// The host's load snapshot over the Windows system monitor.
#include <gtest/gtest.h>

#include <regex>

#include "app_host/runtime_load.hpp"

using namespace corvane;

namespace {

// Has to take the first snapshot of its process: a second one is no longer warming.
TEST(WinRuntimeLoad, WarmingFirstThenFiguresOfThisProcessAndTheSystem) {
  auto first = app_host::get_client_runtime_load_snapshot();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->load_tier, "warming");
  // CPU load is a difference between two samples, so the first has none, while memory can be read
  // at once.
  EXPECT_FALSE(first->app_cpu_percent);
  ASSERT_TRUE(first->app_ram_mb) << "this process is one of the application's";
  EXPECT_GT(*first->app_ram_mb, 0);
  auto second = app_host::get_client_runtime_load_snapshot();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->revision, first->revision + 1);
  EXPECT_NE(second->load_tier, "warming");
  ASSERT_TRUE(second->system_cpu_percent);
  EXPECT_LE(*second->system_cpu_percent, 100);
  ASSERT_TRUE(second->system_ram_percent);
  EXPECT_GT(second->system_ram_free_mb, 0);
  // The time must be UTC written as +00:00, not Z; fractions of a second are optional.
  EXPECT_TRUE(std::regex_match(second->sampled_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")))
      << second->sampled_at;
}

}  // namespace
