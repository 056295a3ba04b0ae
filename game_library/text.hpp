#pragma once
// Unicode helpers for names: code-point classes, trimming, lower-casing and UTF-8 checks.
#include <string>
#include <string_view>

namespace corvane::game_library::text {

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view s);

bool is_valid_utf8(std::string_view bytes);
// Each ill-formed subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Unicode white space removed at both ends.
std::string_view trim(std::string_view s);
// Full Unicode lower-casing, independent of language.
std::string to_lower(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Number of code points.
std::size_t char_count(std::string_view utf8);

}  // namespace corvane::game_library::text
