/*
 * Pins down the two conversions of a clock reading to the digit: text with a variable fraction,
 * and whole milliseconds.
 */
#include <gtest/gtest.h>

#include "common/time.hpp"

using namespace std::chrono;
using corvane::common::rfc3339_compact;
using corvane::common::unix_millis;

namespace {

TEST(Time, CompactRfc3339ShowsTheFewestFractionDigits) {
  const auto base = sys_days{2026y / March / 1} + 9h + 15min + 42s;
  struct Case {
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {0ns, "2026-03-01T09:15:42+00:00"},
      {125ms, "2026-03-01T09:15:42.125+00:00"},
      {1500us, "2026-03-01T09:15:42.001500+00:00"},
      {1ns, "2026-03-01T09:15:42.000000001+00:00"},
      {999'999'999ns, "2026-03-01T09:15:42.999999999+00:00"},
  };
  // The sum counts nanoseconds; the cast brings it to the clock's own duration.
  for (const auto& c : cases) EXPECT_EQ(rfc3339_compact(time_point_cast<system_clock::duration>(base + c.extra)), c.text);
}

TEST(Time, MillisecondsSince1970) {
  // The trailing 456 microseconds are cut off, not rounded.
  EXPECT_EQ(unix_millis(system_clock::time_point(1'765'800'000'123'456us)), 1'765'800'000'123);
  // Five seconds before 1970 gives 0 rather than -5000.
  EXPECT_EQ(unix_millis(system_clock::time_point(-5s)), 0);
}

}  // namespace
