#pragma once
// Text rules of the store: Unicode white-space trimming, ASCII case folding, previews.
#include <string>
#include <string_view>

namespace corvane::dm_store {

// Removes the characters Unicode counts as White_Space from both ends.
std::string trim(std::string_view s);
inline bool is_blank(std::string_view s) { return trim(s).empty(); }
std::string ascii_lower(std::string_view s);
// Runs of white space become one space; longer than 80 characters: the first 77 and "...".
std::string preview_of(std::string_view body);
// Whether `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s);
// `s` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace corvane::dm_store
