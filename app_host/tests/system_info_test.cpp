/*
 * Turns system facts into the JSON text of the client report and compares it whole, so key order
 * and number form are checked along with the values. Hand-made facts go through
 * collect_client_system_info and to_json; the last test takes the same path with no argument and
 * checks only types, non-empty texts and a memory figure above zero.
 */
#include <gtest/gtest.h>

#include "app_host/system_info.hpp"

using namespace corvane::app_host;
using corvane::platform::SystemFacts;

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

TEST(ClientSystemInfo, MemoryRoundsToWholeGibibytes) {
  struct Case {
    // 7.4 falls to 7 and 7.5 goes up to 8; 0.4 GiB gives 0, the same figure as no memory at all.
    double gib;
    std::uint64_t expected;
  } cases[] = {{15.6, 16}, {7.4, 7}, {7.5, 8}, {0.4, 0}, {0, 0}, {64, 64}};
  for (const auto& c : cases) EXPECT_EQ(ram_gib_rounded(static_cast<std::uint64_t>(c.gib * kGiB)), c.expected) << c.gib;
}

TEST(ClientSystemInfo, FactsTrimmedAndFallbacksInTableOrder) {
  SystemFacts f;
  f.os_name = "Debian GNU/Linux";
  f.os_version = "12 (6.1.0-18-amd64)";
  // The first brand is used, without its outer blanks and tab.
  f.cpu_brands = {"  AMD Ryzen 7 5800X 8-Core Processor \t", "second"};
  f.total_memory_bytes = static_cast<std::uint64_t>(31.3 * kGiB);
  f.gpu_name = "NVIDIA Corporation GA104 [GeForce RTX 3070]";
  const std::string expected =
      R"j({"os_name":"Debian GNU/Linux","os_version":"12 (6.1.0-18-amd64)",)j"
      R"("cpu_name":"AMD Ryzen 7 5800X 8-Core Processor","ram_gb":31,)"
      R"("gpu_name":"NVIDIA Corporation GA104 [GeForce RTX 3070]"})";
  EXPECT_EQ(to_json(collect_client_system_info(f)).dump(), expected);

  SystemFacts none;
  // A brand made only of blanks ends as the fallback, like an empty os_name.
  none.cpu_brands = {"   "};
  none.os_name = "";
  EXPECT_EQ(to_json(collect_client_system_info(none)).dump(),
            R"({"os_name":"Unknown OS","os_version":"Unknown Version","cpu_name":"Unknown CPU","ram_gb":0,"gpu_name":"Unknown GPU"})");
}

TEST(ClientSystemInfo, ThisMachine) {
  auto j = to_json(collect_client_system_info());
  ASSERT_EQ(j.size(), 5u);
  for (const char* k : {"os_name", "os_version", "cpu_name", "gpu_name"}) {
    ASSERT_TRUE(j[k].is_string()) << k;
    EXPECT_FALSE(j[k].get<std::string>().empty()) << k;
  }
  EXPECT_TRUE(j["ram_gb"].is_number_unsigned());
  EXPECT_GT(j["ram_gb"].get<std::uint64_t>(), 0u);
  EXPECT_NE(j["os_name"], "Unknown OS");
}

}  // namespace
