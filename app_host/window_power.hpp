#pragma once
// The keep-awake request and the always-on-top choice, kept in step with the windows: the
// request is held only while some window is visible and not minimised.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "platform/power_request.hpp"
#include "shell/app.hpp"

namespace corvane::app_host {

enum class IdlePowerBehavior { Off, DisplayRequired, DisplayAndSystemRequired };

// Exact, case-sensitive: "display_required", "display_and_system_required"; anything else is Off.
IdlePowerBehavior parse_idle_power_behavior(std::string_view text);

inline constexpr std::string_view kPowerRequestReason = "Corvane keeps visible windows awake";

class WindowPower {
 public:
  explicit WindowPower(std::unique_ptr<platform::PowerRequests> backend);

  // The two commands: store the choice, apply it at once, answer the first error.
  std::expected<void, std::string> set_idle_behavior(const shell::AppHandle& app, std::string_view behavior);
  std::expected<void, std::string> set_always_on_top(const shell::AppHandle& app, bool enabled);
  // On every window event: re-applies both choices; errors are dropped (the next event retries).
  void apply(const shell::AppHandle& app);
  // On the main window's close request: drops the request, whatever it holds.
  void release();

 private:
  struct State {
    std::unique_ptr<platform::PowerRequest> request;
    bool display_set = false;
    bool system_set = false;
    bool always_on_top = false;
    IdlePowerBehavior idle = IdlePowerBehavior::Off;
  };
  std::expected<void, std::string> apply_power_request(const shell::AppHandle& app, State& s);
  static std::expected<void, std::string> release_kinds(State& s);

  std::unique_ptr<platform::PowerRequests> backend_;
  common::Guarded<State> state_;
};

// Applies the choice to every window in turn and stops at the first that refuses.
std::expected<void, std::string> apply_always_on_top(const shell::AppHandle& app, bool enabled);

// The process-wide record over the desktop's power service.
WindowPower& window_power();

}  // namespace corvane::app_host
