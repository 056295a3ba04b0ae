#include "native_audio/file_name.hpp"

#include "native_audio/text.hpp"

namespace corvane::native_audio {

std::string sanitize_transfer_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t at = i;
    char32_t c = next_code_point(name, i);
    bool replace = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' ||
                   c == '>' || c == '?' || c == '\\' || c == '|';
    if (replace) out += '_';
    else out.append(name.substr(at, i - at));
  }
  out = trim_unicode(out);
  return out.empty() ? "file.bin" : out;
}

bool is_usable_file_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace corvane::native_audio
