#pragma once
// The local sound library: the folder "CorvaneSounds" in the first writable of a fixed list of
// places, and downloads of the service's sounds into it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/text.hpp"

namespace corvane::native_audio {

// What the shell knows of the application's folders; none where it cannot tell.
struct SoundLibraryRoots {
  std::optional<std::filesystem::path> app_local_data;
  std::optional<std::filesystem::path> executable_dir;
};

struct SoundLibraryRuntimeInfo {
  std::string resolved_path;
  std::optional<std::string> app_local_data_dir;
  std::optional<std::string> executable_dir;
};

Answer to_json(const SoundLibraryRuntimeInfo& info);

// The folder of the running executable, none when it cannot be read.
std::optional<std::filesystem::path> current_executable_dir();
using common::path_text;

// Never fails: the first candidate that passes the write probe, else "CorvaneSounds" relative to
// the working folder.
std::filesystem::path sound_library_dir(const SoundLibraryRoots& roots);

std::expected<std::string, std::string> get_or_create_sound_library_dir(const SoundLibraryRoots& roots);
SoundLibraryRuntimeInfo get_sound_library_runtime_info(const SoundLibraryRoots& roots);

// The absolute URL to fetch, or the user's error text.
std::expected<std::string, std::string> normalize_sound_url(std::string_view text);

struct SoundDownloadOptions {
  std::chrono::milliseconds timeout{30'000};
};

// Downloads `url` into `folder` under the safe form of `file_name` and answers the file's path; a
// file already there is answered without fetching.
std::expected<std::string, std::string> sync_sound_file_to_library(const std::filesystem::path& folder,
                                                                   const std::string& url, const std::string& file_name,
                                                                   const std::optional<std::string>& auth_token,
                                                                   const SoundDownloadOptions& options = {});

}  // namespace corvane::native_audio
