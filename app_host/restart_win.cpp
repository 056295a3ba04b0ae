// The restart's system half on Windows: liveness from the process object, the environment of
// both the C runtime and the process block (CreateProcessW copies the latter).
#include <windows.h>

#include <cstdlib>

#include "app_host/restart.hpp"
#include "app_host/restart_process.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::app_host {

namespace detail {

int own_process_id() { return static_cast<int>(::GetCurrentProcessId()); }

void forget_environment_variable(const char* name) {
  ::_putenv_s(name, "");
  ::SetEnvironmentVariableW(platform::win::wide(name).c_str(), nullptr);
}

}  // namespace detail

bool process_alive(int pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process we may not open still exists; one that has ended has no object left to open.
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
  bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

}  // namespace corvane::app_host
