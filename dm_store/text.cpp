#include "dm_store/text.hpp"

#include <cstdint>
#include <vector>

namespace corvane::dm_store {
namespace {

// Decodes one scalar at `i`; a malformed byte is taken as a single non-space unit.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  std::size_t n = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) {
    len = 1;
    return 0xFFFD;
  }
  len = n;
  return c;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim(std::string_view s) {
  std::size_t i = 0, begin = s.size(), end = 0;
  while (i < s.size()) {
    std::size_t len;
    char32_t c = decode(s, i, len);
    if (!is_space(c)) {
      if (begin == s.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  if (begin >= end) return {};
  return std::string(s.substr(begin, end - begin));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string preview_of(std::string_view body) {
  std::string joined;
  std::vector<std::size_t> starts;  // byte offset of each scalar in `joined`
  bool pending_space = false;
  std::size_t i = 0;
  while (i < body.size()) {
    std::size_t len;
    char32_t c = decode(body, i, len);
    if (is_space(c)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) {
        starts.push_back(joined.size());
        joined += ' ';
        pending_space = false;
      }
      starts.push_back(joined.size());
      joined.append(body.substr(i, len));
    }
    i += len;
  }
  if (starts.size() <= 80) return joined;
  return joined.substr(0, starts[77]) + "...";
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    char32_t c = decode(s, i, len);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    char32_t c = decode(s, i, len);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) out += "\xEF\xBF\xBD";
    else out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace corvane::dm_store
