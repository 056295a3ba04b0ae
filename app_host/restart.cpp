/*
 * Holds both sides of a restart: the old instance spawns a new one and then asks to exit, and the
 * new one waits for the old to end. They are linked by kRestartParentVariable, which carries the
 * old pid to the child.
 */
#include "app_host/restart.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app_host/restart_process.hpp"
#include "platform/process.hpp"

namespace corvane::app_host {

RestartPlatform default_restart_platform() {
  return {
      [] { return platform::current_executable(); },
      [] { return platform::current_arguments(); },
      [](const std::filesystem::path& exe, const std::vector<std::string>& args) {
        return platform::spawn_detached(
            exe, args, {.extra_env = {{kRestartParentVariable, std::to_string(detail::own_process_id())}}, .no_console_window = true});
      },
  };
}

void wait_for_restarted_parent(int limit_ms) {
  const char* text = std::getenv(kRestartParentVariable);
  if (!text) return;
  int pid = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), pid);
  // Comes after parsing because `text` points into the environment, and before the checks so that
  // an unusable value is removed too.
  detail::forget_environment_variable(kRestartParentVariable);
  if (ec != std::errc() || pid <= 1 || pid == detail::own_process_id()) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // Polls every 20 ms. At the deadline start-up continues even if the old process is still alive.
  while (std::chrono::steady_clock::now() < deadline && process_alive(pid))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::expected<void, std::string> restart_current_app(const shell::AppHandle& app, const RestartPlatform& p) {
  auto exe = p.executable();
  if (!exe) return std::unexpected("Не удалось определить текущий exe приложения: " + exe.error());
  auto started = p.spawn(*exe, p.arguments());
  if (!started) return std::unexpected("Не удалось перезапустить Corvane: " + started.error());
  // Exit is requested only after the spawn succeeded; on either error this instance keeps running.
  if (app) app->exit(0);
  return {};
}

}  // namespace corvane::app_host
