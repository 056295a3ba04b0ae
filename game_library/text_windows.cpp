// The name helpers on Windows, where the build has no ICU: character classes from
// GetStringTypeW, lower-casing from LCMapStringEx with the invariant locale, and the UTF-8
// decoding written out (each maximal ill-formed subsequence one U+FFFD, as on Linux).
#include <windows.h>

#include "game_library/text.hpp"

namespace corvane::game_library::text {

namespace {

// The UTF-16 units of one code point; 0 for none.
int utf16(char32_t c, wchar_t (&w)[2]) {
  if (c < 0x10000) {
    w[0] = static_cast<wchar_t>(c);
    return 1;
  }
  if (c > 0x10FFFF) return 0;
  w[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
  w[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  return 2;
}

WORD ctype1(char32_t c) {
  wchar_t w[2];
  int n = utf16(c, w);
  if (n == 0) return 0;
  WORD types[2] = {0, 0};
  if (!::GetStringTypeW(CT_CTYPE1, w, n, types)) return 0;
  return types[0];
}

// The length of the well-formed sequence at `i`, or of the maximal ill-formed part (negative).
int sequence(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char t = b(i + k);
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return -k;
    cp = (cp << 6) | (t & 0x3F);
  }
  out = cp;
  return len;
}

}  // namespace

bool is_alphabetic(char32_t c) { return (ctype1(c) & C1_ALPHA) != 0; }
bool is_numeric(char32_t c) { return (ctype1(c) & C1_DIGIT) != 0; }
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_uppercase(char32_t c) { return (ctype1(c) & C1_UPPER) != 0; }
bool is_lowercase(char32_t c) { return (ctype1(c) & C1_LOWER) != 0; }

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    int n = sequence(s, i, cp);
    out.push_back(n > 0 ? cp : U'\uFFFD');
    i += static_cast<std::size_t>(n > 0 ? n : -n);
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    common::append_utf8(out, c);
  }
  return out;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  return to_utf8(to_u32(s));
}

std::string to_lower(std::string_view s) {
  const std::u32string in = to_u32(s);
  // Case-ignorable characters between a capital sigma and the letters that decide its form.
  auto ignorable = [](char32_t c) {
    if (c == U'\'' || c == U'.' || c == U':' || c == U'\u00B7' || c == U'\u2019') return true;
    WORD t = 0;
    wchar_t w = c < 0x10000 ? static_cast<wchar_t>(c) : 0;
    return w && ::GetStringTypeW(CT_CTYPE3, &w, 1, &t) && (t & C3_NONSPACING);
  };
  auto cased = [](char32_t c) { return is_uppercase(c) || is_lowercase(c); };
  auto cased_beside = [&](std::size_t i, int step) {
    for (auto k = static_cast<std::ptrdiff_t>(i) + step; k >= 0 && k < static_cast<std::ptrdiff_t>(in.size()); k += step)
      if (!ignorable(in[static_cast<std::size_t>(k)])) return cased(in[static_cast<std::size_t>(k)]);
    return false;
  };
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // The two mappings the system's simple table does not have: the dotted capital I keeps its
    // dot as a combining mark, and a capital sigma ending a word becomes the final form.
    if (c == 0x130) {
      out += U"i\u0307";
      continue;
    }
    if (c == 0x3A3) {
      out.push_back(cased_beside(i, -1) && !cased_beside(i, 1) ? 0x3C2 : 0x3C3);
      continue;
    }
    wchar_t w[2] = {0, 0};
    int n = utf16(c, w);
    wchar_t lower[2] = {w[0], w[1]};
    if (n == 0 || ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w, n, lower, n, nullptr, nullptr, 0) != n) {
      out.push_back(c);
    } else if (n == 2) {
      out.push_back(0x10000 + ((static_cast<char32_t>(lower[0]) - 0xD800) << 10) + (static_cast<char32_t>(lower[1]) - 0xDC00));
    } else {
      out.push_back(lower[0]);
    }
  }
  return to_utf8(out);
}

}  // namespace corvane::game_library::text
