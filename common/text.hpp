#pragma once
// UTF-8 helpers every module uses: code-point decoding, Unicode white space, lossy conversion.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::common {

// Decodes one scalar value at `pos` and advances it; an invalid sequence (bad lead byte, truncated,
// overlong, surrogate, beyond U+10FFFF) yields U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// Removes Unicode white space at both ends; invalid bytes count as text.
std::string_view trim_ws(std::string_view s);
inline bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

bool is_valid_utf8(std::string_view s);

// Copies `s`, writing "_" for every character `keep` refuses; invalid UTF-8 becomes U+FFFD
// (when kept), one for each byte that starts no valid sequence.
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

// Replaces each invalid byte by U+FFFD.
inline std::string lossy_utf8(std::string_view s) {
  return replace_chars(s, [](char32_t) { return true; });
}

// A path as UTF-8 text for the front end, with U+FFFD for bytes that are not.
#ifdef _WIN32
// (Windows paths are UTF-16 underneath.)
inline std::string path_text(const std::filesystem::path& p) {
  auto u = p.u8string();
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
}
#else
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }
#endif

std::string ascii_lower(std::string_view s);

// Every URL query value whose name ends in "token" (token=, access_token=, …) replaced by
// "[redacted]": for texts that quote addresses and go to a log.
std::string redact_url_tokens(std::string_view s);

}  // namespace corvane::common
