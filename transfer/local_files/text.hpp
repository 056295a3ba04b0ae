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
// Characters a file name cannot hold: controls, the double quote and * / : < > ? \ |.
bool is_unsafe_name_char(char32_t cp);
// Unicode letters and digits of any script.
bool is_alnum(char32_t cp);

// Removes Unicode white space at both ends.
std::string_view trim_ws(std::string_view s);
inline bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

// Copies `s`, writing "_" for every character `keep` refuses; invalid UTF-8 becomes U+FFFD
// (when kept).
template <class Keep>
std::string replace_chars(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t cp = next_code_point(s, pos);
    bool invalid = cp == 0xFFFD && pos - start == 1;
    if (!keep(cp)) out += '_';
    else if (invalid) append_utf8(out, cp);
    else out.append(s.substr(start, pos - start));
  }
  return out;
}

// Replaces invalid UTF-8 sequences by U+FFFD.
inline std::string lossy_utf8(std::string_view s) {
  return replace_chars(s, [](char32_t) { return true; });
}
// A path as text for the front end.
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// ASCII decimal number with one optional leading "+", within the 64-bit range.
bool parse_u64(std::string_view s, std::uint64_t& out);

}  // namespace corvane::transfer
