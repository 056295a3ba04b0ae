#pragma once
// HTTP relay transfers through the service: one GET into a new file of a folder, one POST of a
// local file as the whole body. Blocking; run on the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "transfer/debug_log.hpp"

namespace corvane::transfer {

struct RelayLimits {
  // Time to establish a connection, and the longest stretch without a byte moving.
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{30};
};

struct DownloadRequest {
  std::string url;
  std::string dir_path;
  std::string file_name;
  std::optional<std::string> auth_token;
  TransferLogTarget log;
};

struct UploadRequest {
  std::string path;
  std::string url;
  std::optional<std::string> auth_token;
  std::optional<std::uint64_t> expected_size_bytes;
  TransferLogTarget log;
};

std::expected<std::string, std::string> download_file_to_transfer_dir(const DownloadRequest& req,
                                                                      const RelayLimits& limits = {});
std::expected<void, std::string> upload_local_file_to_url(const UploadRequest& req, const RelayLimits& limits = {});

// "404 Not Found"; "<unknown status code>" after the code when it has no standard phrase.
std::string http_status_text(long code);
// The value of "x-corvane-file-size" when it is a clean unsigned decimal number.
std::optional<std::uint64_t> parse_file_size_header(std::string_view raw);

}  // namespace corvane::transfer
