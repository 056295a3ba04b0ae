// The restart's system half on Linux: liveness from /proc, the environment through unsetenv.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_host/restart.hpp"
#include "app_host/restart_process.hpp"

namespace corvane::app_host {

namespace detail {

int own_process_id() { return static_cast<int>(::getpid()); }
void forget_environment_variable(const char* name) { ::unsetenv(name); }

}  // namespace detail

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

}  // namespace corvane::app_host
