#pragma once
// The character rule that every file name from the front end or the service goes through first.
#include <string>
#include <string_view>

namespace corvane::common {

// U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t cp);
// Characters a Windows file name cannot hold: controls, the double quote and * / : < > ? \ |.
bool is_unsafe_name_char(char32_t cp);
// Each such character becomes "_"; every other character stays (invalid UTF-8 becomes U+FFFD).
std::string replace_unsafe_name_chars(std::string_view name);

}  // namespace corvane::common
