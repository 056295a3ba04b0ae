#pragma once
// Requests that keep the display, or the display and the system, awake while they are held.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::platform {

enum class PowerRequestKind { Display, System };

// "Display" or "System": the names that appear in error texts.
std::string_view power_request_kind_name(PowerRequestKind kind);

// One request object; dropping it closes it and releases every kind still set.
class PowerRequest {
 public:
  virtual ~PowerRequest() = default;
  // The error is the system's own text.
  virtual std::expected<void, std::string> set(PowerRequestKind kind) = 0;
  virtual std::expected<void, std::string> clear(PowerRequestKind kind) = 0;
};

class PowerRequests {
 public:
  virtual ~PowerRequests() = default;
  virtual std::expected<std::unique_ptr<PowerRequest>, std::string> create(std::string_view reason) = 0;
};

// The desktop's own service (the freedesktop screensaver and login-manager inhibits on Linux).
std::unique_ptr<PowerRequests> make_power_requests();

}  // namespace corvane::platform
