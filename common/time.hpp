#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace corvane::common {

// The current time as RFC 3339 in UTC with nanoseconds, e.g. "2026-12-15T18:15:12.123456789+00:00".
std::string rfc3339_now();

// RFC 3339 in UTC with a numeric zero offset; the fraction of the second only when it is not
// zero, in the fewest of 3, 6 or 9 digits that show it exactly ("2026-03-01T09:15:42.125+00:00").
std::string rfc3339_compact(std::chrono::system_clock::time_point t);

// Whole milliseconds since 1970-01-01 UTC; 0 when the clock reads an earlier time.
std::int64_t unix_millis(std::chrono::system_clock::time_point t);

}  // namespace corvane::common
