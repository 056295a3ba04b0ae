/*
 * Formats clock readings as UTC text and counts milliseconds. Both formatters go through `split`,
 * which separates calendar fields from the fraction of a second.
 */
#include "common/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace corvane::common {

namespace {

struct Split {
  std::tm tm{};
  long long nanos = 0;
};

Split split(std::chrono::system_clock::time_point now) {
  // Rounding down keeps `nanos` from 0 to 999999999 even before 1970: -0.25 s becomes second -1
  // plus 750000000.
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  Split s;
  s.nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
#ifdef _WIN32
  // The two platforms take these arguments in opposite order.
  gmtime_s(&s.tm, &t);
#else
  gmtime_r(&t, &s.tm);
#endif
  return s;
}

std::string date_time(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string rfc3339_now() {
  auto s = split(std::chrono::system_clock::now());
  return fmt::format("{}.{:09}+00:00", date_time(s.tm), s.nanos);
}

std::string rfc3339_compact(std::chrono::system_clock::time_point t) {
  auto s = split(t);
  std::string fraction;
  // The coarsest exact unit wins: 125000000 gives ".125", while 1500000 fails this test and
  // becomes ".001500".
  if (s.nanos % 1'000'000 == 0 && s.nanos != 0) fraction = fmt::format(".{:03}", s.nanos / 1'000'000);
  else if (s.nanos % 1'000 == 0 && s.nanos != 0) fraction = fmt::format(".{:06}", s.nanos / 1'000);
  else if (s.nanos != 0) fraction = fmt::format(".{:09}", s.nanos);
  return date_time(s.tm) + fraction + "+00:00";
}

std::int64_t unix_millis(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace corvane::common
