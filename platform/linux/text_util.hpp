#pragma once
#include <string>
#include <string_view>

namespace corvane::platform::text {

// Without the blanks (and stray NULs of X properties) at both ends.
inline std::string trim(std::string_view s) {
  auto blank = [](char ch) { return ch == '\0' || ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace corvane::platform::text
