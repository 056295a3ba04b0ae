#pragma once
// Unicode helpers for names over ICU: code-point classes, full lower-casing, UTF-8 conversion.
// Trimming, UTF-8 checks and ASCII lower-casing are the common ones.
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace corvane::game_library::text {

using common::ascii_lower;
using common::is_valid_utf8;

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view s);

// Each maximal ill-formed subsequence becomes one U+FFFD (ICU's rule, unlike common::lossy_utf8,
// which writes one per byte).
std::string lossy_utf8(std::string_view bytes);

// Full Unicode lower-casing, independent of language.
std::string to_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// Number of code points.
std::size_t char_count(std::string_view utf8);

}  // namespace corvane::game_library::text
