#include "common/json.hpp"

#include <cstring>

namespace corvane {

std::string byte_array_json(const std::uint8_t* data, std::size_t size) {
  // Answers of file bytes run to millions of elements: one table lookup and copy per byte.
  struct Table {
    char text[256][4];
    std::uint8_t len[256];
    Table() {
      for (int i = 0; i < 256; ++i) {
        std::string s = std::to_string(i);
        len[i] = static_cast<std::uint8_t>(s.size());
        std::memcpy(text[i], s.data(), s.size());
      }
    }
  };
  static const Table table;
  // The exact length first: the answer is large, and every page it touches costs.
  std::size_t length = size ? size + 1 : 2;
  for (std::size_t i = 0; i < size; ++i) length += table.len[data[i]];
  std::string out;
  out.resize(length + 3);  // room for the last four-byte copy
  char* p = out.data();
  *p++ = '[';
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t b = data[i];
    std::memcpy(p, table.text[b], 4);
    p += table.len[b];
    *p++ = ',';
  }
  if (size) --p;
  *p++ = ']';
  out.resize(length);
  return out;
}

}  // namespace corvane
