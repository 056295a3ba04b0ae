#pragma once
// The local file commands: delete, describe, open, save, read, hash; and the read-only attribute
// of a shared source file.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace corvane::transfer {

template <class T>
using Result = std::expected<T, std::string>;
using Nothing = std::expected<void, std::string>;

inline constexpr std::uint64_t kDefaultReadLimit = 20'971'520;

struct LocalFileMetadata {
  std::string file_name;
  std::uint64_t size_bytes = 0;
  Answer to_json() const;
};

Result<bool> delete_local_file_path(const std::string& path);
Result<LocalFileMetadata> get_local_file_metadata(const std::string& path);
Nothing open_local_file_with_system(const std::string& path);
Nothing open_local_folder_with_system(const std::string& path);
Result<std::string> save_file_bytes_to_transfer_dir(const std::string& dir_path, const std::string& file_name,
                                                    std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> read_local_file_bytes_for_transfer(const std::string& path,
                                                                     std::optional<std::uint64_t> max_size_bytes);
Result<std::string> compute_file_sha1(const std::string& path);

// Starts the desktop's default handler for `path` without waiting for it. The path travels as one
// argument and in CORVANE_OPEN_PATH; no shell sees it.
Nothing open_path_with_system(const std::string& path);

// The read-only attribute is the owner's write bit.
Nothing set_file_readonly(const std::string& path, bool readonly);
// True when the file was read-only and now is not; false when it was writable already.
Result<bool> clear_source_readonly(const std::string& path);
// Makes the source read-only again when `cleared` says the runtime made it writable.
Nothing restore_source_readonly(const std::optional<std::string>& source_path, bool cleared);

}  // namespace corvane::transfer
