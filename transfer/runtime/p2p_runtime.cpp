#include "transfer/runtime/p2p_runtime.hpp"

namespace corvane::transfer {

std::expected<std::optional<AdvertiseAddress>, std::string> p2p_get_advertise_address() {
  // No session exists before the first peer-to-peer transfer starts one.
  return std::optional<AdvertiseAddress>{};
}

}  // namespace corvane::transfer
