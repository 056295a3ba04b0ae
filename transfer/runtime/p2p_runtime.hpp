#pragma once
// The process-wide peer-to-peer transfer runtime.
#include <expected>
#include <optional>
#include <string>

#include "transfer/status.hpp"

namespace corvane::transfer {

// Null while no BitTorrent session listens.
std::expected<std::optional<AdvertiseAddress>, std::string> p2p_get_advertise_address();

}  // namespace corvane::transfer
