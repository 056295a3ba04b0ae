#pragma once
// The process-wide peer-to-peer transfer runtime: one BitTorrent session and the transfers it
// runs, keyed by the chat's file message id.
//
// CORVANE_P2P_LOCAL_ONLY=1 keeps the session on the loopback interface with the distributed hash
// table, local peer discovery and port mapping off (tests and benchmarks).
// CORVANE_P2P_RATE_LIMIT caps the session's upload rate in bytes per second.
#include <cstdint>
#include <expected>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

#include "transfer/status.hpp"

namespace corvane::transfer {

struct P2pTransferRequest {
  std::int64_t file_message_id = 0;
  std::string torrent_base64;
  std::string output_dir;
  std::string file_name;
  std::optional<std::string> final_dir;
  std::optional<std::string> source_path;
  std::optional<std::vector<std::string>> initial_peers;
};

// A peer's socket address as text ("10.0.0.1:6881", "[::1]:6881").
struct PeerAddress {
  std::string ip;
  std::uint16_t port = 0;
  bool v6 = false;
};
// Parses, sorts (IPv4 first, then address bytes, then port), removes duplicates, keeps 96.
std::vector<PeerAddress> parse_initial_peers(const std::optional<std::vector<std::string>>& texts);

std::expected<TransferStatus, std::string> p2p_start_or_resume_transfer(const P2pTransferRequest& req);
std::expected<TransferStatus, std::string> p2p_pause_transfer(std::int64_t file_message_id);
std::expected<TransferStatus, std::string> p2p_resume_transfer(std::int64_t file_message_id);
std::expected<TransferStatus, std::string> p2p_get_transfer_status(std::int64_t file_message_id);
std::expected<bool, std::string> p2p_forget_transfer(std::int64_t file_message_id);

// Called, on a thread of the runtime's own, with the file message id of each transfer whose data
// the engine has just finished (a download complete, or a shared file found whole); replaces an
// earlier listener. The page learns of a finished download at once instead of at its next poll.
void p2p_on_transfer_finished(std::function<void(std::int64_t)> listener);

// Null while no BitTorrent session listens.
std::expected<std::optional<AdvertiseAddress>, std::string> p2p_get_advertise_address();

// Makes read-only again every source file the runtime made writable and keeps the engine's state;
// also run at process exit.
void p2p_shutdown();

}  // namespace corvane::transfer
