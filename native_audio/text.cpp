/*
 * Decodes UTF-8 and trims Unicode white space. trim_unicode walks the text with next_code_point,
 * which moves the index past a whole sequence or past one bad byte, so the walk always ends.
 */
#include "native_audio/text.hpp"

namespace corvane::native_audio {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // The leading bits give the length; 0 marks a byte that cannot start a sequence.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 1) {
    ++i;
    return b0;
  }
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the first byte: D0 9C gives 0x10, then 0x10 << 6 | 0x1C = U+041C.
  char32_t c = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms and surrogates are not text.
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < min_for_len[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

std::string trim_unicode(std::string_view s) {
  // `begin` at the size means no visible character yet. Invalid bytes read as U+FFFD, which is no
  // space, so they are kept.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = next_code_point(s, i);
    if (!is_unicode_space(c)) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  if (begin >= end) return {};
  return std::string(s.substr(begin, end - begin));
}

}  // namespace corvane::native_audio
