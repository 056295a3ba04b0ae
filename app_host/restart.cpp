#include "app_host/restart.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.hpp"

namespace corvane::app_host {

RestartPlatform default_restart_platform() {
  return {
      [] { return platform::current_executable(); },
      [] { return platform::current_arguments(); },
      [](const std::filesystem::path& exe, const std::vector<std::string>& args) {
        return platform::spawn_detached(
            exe, args, {.extra_env = {{kRestartParentVariable, std::to_string(::getpid())}}, .no_console_window = true});
      },
  };
}

bool process_alive(int pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z') return true;
  // A zombie leader whose other threads are still tearing down keeps its sockets (the old
  // instance's port) until the last thread ends; only a lone unreaped zombie holds nothing.
  std::error_code ec;
  int threads = 0;
  for (auto it = std::filesystem::directory_iterator(proc + "/task", ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++threads;
  return threads > 1;
}

void wait_for_restarted_parent(int limit_ms) {
  const char* text = std::getenv(kRestartParentVariable);
  if (!text) return;
  int pid = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), pid);
  ::unsetenv(kRestartParentVariable);
  if (ec != std::errc() || pid <= 1 || pid == ::getpid()) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < deadline && process_alive(pid))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
