/*
 * Tests code points for controls and characters that a file name cannot hold, then rewrites names
 * by passing replace_chars the inverse test, true for characters to keep.
 */
#include "common/file_name.hpp"

#include "common/text.hpp"

namespace corvane::common {

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_unsafe_name_char(char32_t cp) {
  return is_control(cp) || cp == '"' || cp == '*' || cp == '/' || cp == ':' || cp == '<' || cp == '>' || cp == '?' ||
         cp == '\\' || cp == '|';
}

std::string replace_unsafe_name_chars(std::string_view name) {
  return replace_chars(name, [](char32_t cp) { return !is_unsafe_name_char(cp); });
}

}  // namespace corvane::common
