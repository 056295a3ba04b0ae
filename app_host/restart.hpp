#pragma once
// Restarting the application: the same executable with the same arguments, then our own exit.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace corvane::app_host {

struct RestartPlatform {
  std::function<std::expected<std::filesystem::path, std::string>()> executable;
  std::function<std::vector<std::string>()> arguments;
  std::function<std::expected<int, std::string>(const std::filesystem::path&, const std::vector<std::string>&)> spawn;
};
// /proc/self/exe, /proc/self/cmdline and posix_spawn.
RestartPlatform default_restart_platform();

std::expected<void, std::string> restart_current_app(const shell::AppHandle& app,
                                                     const RestartPlatform& platform = default_restart_platform());

// The new instance is told the old one's pid in this variable: it must not bind the loopback
// origin's port (or register the hotkey) while the old one still holds them.
inline constexpr const char* kRestartParentVariable = "CORVANE_RESTART_PARENT_PID";

// Called first thing at start-up: when started by a restart, waits (at most `limit_ms`) until
// the old instance has ended, and removes the variable so that nothing started later sees it.
void wait_for_restarted_parent(int limit_ms = 15000);
// False once the process has ended (a zombie counts as ended).
bool process_alive(int pid);

}  // namespace corvane::app_host
