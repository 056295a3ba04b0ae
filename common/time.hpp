#pragma once
#include <string>

namespace corvane::common {

// The current time as RFC 3339 in UTC with nanoseconds, e.g. "2026-12-15T18:15:12.123456789+00:00".
std::string rfc3339_now();

}  // namespace corvane::common
