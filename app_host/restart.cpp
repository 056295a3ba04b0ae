#include "app_host/restart.hpp"

#include "platform/process.hpp"

namespace corvane::app_host {

RestartPlatform default_restart_platform() {
  return {
      [] { return platform::current_executable(); },
      [] { return platform::current_arguments(); },
      [](const std::filesystem::path& exe, const std::vector<std::string>& args) { return platform::spawn_detached(exe, args); },
  };
}

std::expected<void, std::string> restart_current_app(const shell::AppHandle& app, const RestartPlatform& p) {
  auto exe = p.executable();
  if (!exe) return std::unexpected("Не удалось определить текущий exe приложения: " + exe.error());
  auto started = p.spawn(*exe, p.arguments());
  if (!started) return std::unexpected("Не удалось перезапустить Corvane: " + started.error());
  if (app) app->exit(0);
  return {};
}

}  // namespace corvane::app_host
