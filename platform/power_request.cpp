/*
 * Maps Display to "Display" and every other kind to "System".
 */
#include "platform/power_request.hpp"

namespace corvane::platform {

std::string_view power_request_kind_name(PowerRequestKind kind) {
  return kind == PowerRequestKind::Display ? "Display" : "System";
}

}  // namespace corvane::platform
