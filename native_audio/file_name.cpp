/*
 * Cleans a file name with the shared character replacement, then trims it; a separate check judges
 * whether a name can stand for a file.
 */
#include "native_audio/file_name.hpp"

#include "common/file_name.hpp"
#include "common/text.hpp"

namespace corvane::native_audio {

std::string sanitize_transfer_file_name(std::string_view name) {
  std::string out(common::trim_ws(common::replace_unsafe_name_chars(name)));
  return out.empty() ? "file.bin" : out;
}

bool is_usable_file_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace corvane::native_audio
