#pragma once
// What the front end sees of a peer-to-peer transfer, and the address peers reach us on.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace corvane::transfer {

struct TransferStatus {
  std::int64_t file_message_id = 0;
  bool available = false;
  std::string state = "missing";
  double progress_percent = 0;
  std::uint64_t progress_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t uploaded_bytes = 0;
  double download_speed_mbps = 0;
  double upload_speed_mbps = 0;
  std::optional<std::uint64_t> torrent_id;
  std::optional<std::string> info_hash;
  std::optional<std::string> completed_path;
  Answer to_json() const;
};

TransferStatus missing_transfer_status(std::int64_t file_message_id);

struct AdvertiseAddress {
  std::string ip;
  std::uint16_t port = 0;
  Answer to_json() const;
};

// The local address the system would route public traffic from (nothing is sent), else
// 127.0.0.1.
std::string detect_local_ip();

}  // namespace corvane::transfer
