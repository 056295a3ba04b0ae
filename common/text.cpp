/*
 * Decodes, encodes and trims UTF-8 and masks tokens in URL queries. Trimming and validation both
 * step through the text with `next_code_point`, which advances on every call, so their loops end
 * on malformed input too.
 */
#include "common/text.hpp"

namespace corvane::common {

// `pos` must be below `s.size()`, as the first byte is read unchecked.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // `min` is the smallest value that needs this length. C0 AF decodes to 0x2F, below 0x80, and is
  // refused as overlong.
  if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F, min = 0x80;
  else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F, min = 0x800;
  else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07, min = 0x10000;
  else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: D0 B0 gives 0x10, then 0x430.
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// Does no range check; surrogates would be encoded as they are.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_ws(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t p = begin;
    if (!is_unicode_space(next_code_point(s, p))) break;
    begin = p;
  }
  std::size_t end = begin;
  std::size_t p = begin;
  while (p < s.size()) {
    char32_t cp = next_code_point(s, p);
    // `end` moves only past text, so inner spaces stay and trailing ones are dropped.
    if (!is_unicode_space(cp)) end = p;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t start = pos;
    // A genuine U+FFFD takes three bytes; only the one-byte advance marks an error.
    if (next_code_point(s, pos) == 0xFFFD && pos - start == 1) return false;
  }
  return true;
}

// Bytes outside A to Z, including those of multi-byte characters, stay unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}


std::string redact_url_tokens(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t hit = s.find("token=", i);
    if (hit == std::string_view::npos) break;
    std::size_t value = hit + 6;
    // A query member: the name starts after "?", "&" or "_" (access_token) and ends in "token".
    bool member = hit > 0 && (s[hit - 1] == '?' || s[hit - 1] == '&' || s[hit - 1] == '_');
    // Copies up to and including "token=", so the name stays readable and the next search starts
    // behind it.
    out.append(s.substr(i, value - i));
    i = value;
    if (!member) continue;
    std::size_t end = value;
    while (end < s.size() && s[end] != '&' && s[end] != '#' && s[end] != '\'' && s[end] != '"' && s[end] != ' ' && s[end] != '\n') ++end;
    // An empty value gets no marker: "?token=&x=1" is unchanged.
    if (end > value) out.append("[redacted]");
    i = end;
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace corvane::common
