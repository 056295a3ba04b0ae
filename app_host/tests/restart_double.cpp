// Test double of the application for the restart: every start appends its arguments to the
// file named by CV_RESTART_OUT; the first generation then restarts itself through
// restart_current_app and records the outcome and the exit code it asked for. On Windows the
// second one also records whether it was given a console window.
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app_host/restart.hpp"
#include "shell/testing/fake_app.hpp"

int main(int argc, char** argv) {
  const char* out_path = std::getenv("CV_RESTART_OUT");
  if (!out_path) return 2;
  std::ofstream out(out_path, std::ios::app | std::ios::binary);  // "\n" as written on Windows too
  bool first = !std::getenv("CV_RESTART_GEN");
  out << (first ? "gen1" : "gen2") << " args=";
  for (int i = 1; i < argc; ++i) out << "[" << argv[i] << "]";
  out << "\n" << std::flush;
  if (!first) {
    // The new instance starts only once the old one is gone.
    const char* parent = std::getenv(corvane::app_host::kRestartParentVariable);
    int old_pid = parent ? std::atoi(parent) : 0;
    corvane::app_host::wait_for_restarted_parent(10000);
    out << "old instance " << (old_pid > 0 && !corvane::app_host::process_alive(old_pid) ? "gone" : "running")
        << (std::getenv(corvane::app_host::kRestartParentVariable) ? ", variable kept" : "") << "\n";
#ifdef _WIN32
    out << "console=" << (::GetConsoleWindow() ? "window" : "none") << "\n";
#endif
    return 0;
  }
#ifdef _WIN32
  ::SetEnvironmentVariableW(L"CV_RESTART_GEN", L"2");
#else
  ::setenv("CV_RESTART_GEN", "2", 1);
#endif
  auto app = std::make_shared<corvane::shell::testing::FakeApp>();
  auto r = corvane::app_host::restart_current_app(app);
  if (r) out << "restarted exit=" << (app->exit_code ? std::to_string(*app->exit_code) : "none") << "\n";
  else out << "failed " << r.error() << "\n";
  out.flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // closing the windows takes a moment; the new instance must wait for it
  return app->exit_code.value_or(1);
}
