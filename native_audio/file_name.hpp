#pragma once
// The sound library's file-name rule. It shares the character step with the transfer folder's rule
// (common/file_name.hpp) but keeps names of dots and long names as they are: the sound download
// refuses "." and ".." with its own text instead of saving under "file.bin".
#include <string>
#include <string_view>

namespace corvane::native_audio {

// Replaces control characters and \ / : * ? " < > | by "_", trims white space; "file.bin" when
// nothing is left. Never empty.
std::string sanitize_transfer_file_name(std::string_view name);

// Whether a sanitised name may be used as a file in a folder ("." and ".." name the folders).
bool is_usable_file_name(std::string_view name);

}  // namespace corvane::native_audio
