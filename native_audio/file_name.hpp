#pragma once
// The file-name rule for names that come from the front end or the service. The transfer area
// owns the same rule; this copy serves the sound library until the two are merged.
#include <string>
#include <string_view>

namespace corvane::native_audio {

// Replaces control characters and \ / : * ? " < > | by "_", trims white space; "file.bin" when
// nothing is left. Never empty.
std::string sanitize_transfer_file_name(std::string_view name);

// Whether a sanitised name may be used as a file in a folder ("." and ".." name the folders).
bool is_usable_file_name(std::string_view name);

}  // namespace corvane::native_audio
