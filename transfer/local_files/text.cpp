/*
 * Sorts characters by Unicode class and reads decimal numbers, both without depending on the
 * process locale.
 */
#include "transfer/local_files/text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace corvane::transfer {

bool is_alnum(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  // glibc's C.UTF-8 carries the Unicode classes; the process locale may be plain "C".
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!loc) return cp != 0xFFFD;
  return iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
}

bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying so that v cannot wrap: at v = 1844674407370955161 a next digit 5
    // still fits, giving 18446744073709551615, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace corvane::transfer
