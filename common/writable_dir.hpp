#pragma once
#include <filesystem>

namespace corvane::common {

// Whether `dir` can hold the application's files: creates it with its parents, then creates a
// new probe file in it, writes two bytes and removes it. A folder passes only when the folder,
// the probe file and its write all succeed; a failed removal of the probe does not matter.
bool ensure_writable_dir(const std::filesystem::path& dir);

}  // namespace corvane::common
