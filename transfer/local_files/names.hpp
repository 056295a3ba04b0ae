#pragma once
// The transfer folder and the name rules shared by every file-writing operation.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::transfer {

namespace fs = std::filesystem;

// Cleans a path text from the front end: white space, surrounding quotes, and an administrative
// share of a local drive ("\\host\c$\x" -> "C:\x").
std::string normalize_local_path(std::string_view path);

// One safe file name: control characters and separators become "_", blanks are trimmed; names
// that could not stay inside a folder ("", ".", "..") become "file.bin"; over-long names are cut
// to what the file system accepts, keeping the extension.
std::string sanitize_transfer_file_name(std::string_view name);

// The first free path for `name` in `dir`: name, "stem (1).ext" … "stem (10000).ext", "stem-copy.ext".
// Only looks; the caller creates the file exclusively.
fs::path unique_file_path(const fs::path& dir, std::string_view name);

// The default transfer folder: USERPROFILE/Documents/Файлы Корвейна, else the desktop's
// documents folder under HOME + CorvaneFiles, else the relative "CorvaneFiles".
fs::path default_transfer_dir();

// The documents folder of the desktop for a home folder (XDG user dirs, else HOME/Documents).
fs::path documents_dir_for_home(const fs::path& home);

std::expected<std::string, std::string> get_or_create_transfer_download_dir(
    const std::optional<std::string>& preferred_path);

// The system's description of an error, for the texts after ": ".
std::string describe_error(const std::error_code& ec);
// Creates a folder with its parents; an existing folder is fine, an existing file is not.
std::error_code create_dir_all(const fs::path& dir);

// Renames `from` to `preferred`, or to the next free name for `name` in `dir` when that was taken
// meanwhile; never replaces an existing file.
std::expected<fs::path, std::error_code> move_without_replacing(const fs::path& from, const fs::path& preferred,
                                                                const fs::path& dir, std::string_view name);

// A new file written under a hidden temporary name in its target folder and moved to a free name
// only when complete; dropped unfinished, the temporary file is removed.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file exclusively in `dir`.
  std::expected<void, std::error_code> create(const fs::path& dir);
  int fd() const { return fd_; }
  // Writes all of `data`, retrying interrupted writes.
  std::expected<void, std::error_code> write_all(const void* data, std::size_t size);
  // Moves the file to `preferred` when that is still free, else to the next free name for `name`
  // in the folder; never replaces an existing file. Answers the final path.
  std::expected<fs::path, std::error_code> commit(const fs::path& preferred, std::string_view name);
  // Removes the temporary file (also done by the destructor).
  void discard();

 private:
  int fd_ = -1;
  fs::path dir_;
  fs::path temp_;
};

}  // namespace corvane::transfer
