#pragma once
// UTF-8 text helpers shared by the file-name and log-name rules.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::transfer {

// Decodes one scalar value at `pos` and advances it; an invalid sequence yields U+FFFD and
// advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

bool is_unicode_space(char32_t cp);
bool is_control(char32_t cp);  // U+0000..U+001F, U+007F..U+009F
// Unicode letters and digits of any script.
bool is_alnum(char32_t cp);

// Removes Unicode white space at both ends.
std::string_view trim_ws(std::string_view s);
inline bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string lossy_utf8(std::string_view s);
// A path as text for the front end.
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// ASCII decimal number with one optional leading "+", within the 64-bit range.
bool parse_u64(std::string_view s, std::uint64_t& out);

}  // namespace corvane::transfer
