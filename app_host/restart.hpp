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

}  // namespace corvane::app_host
