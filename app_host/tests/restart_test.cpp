/*
 * Checks that a restart starts a new process with the same arguments and that a failed one leaves
 * the application running. The main test spawns a separate double program and compares the file
 * that both of its generations write. Another builds a process whose main thread has ended to test
 * the liveness check, and the last swaps parts of the restart platform to force errors.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_host/restart.hpp"
#include "app_host/tests/restart_cases.hpp"
#include "platform/process.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/x11_test_window.hpp"
#include "shell/testing/fake_app.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::app_host;

namespace {

using corvane::platform::testing::slurp;

TEST(Restart, NewProcessWithTheSameArgumentsThenExitZero) {
  for (const auto& c : restart_cases) {
    auto out = fs::temp_directory_path() / ("cv-restart-" + std::to_string(::getpid()));
    fs::remove(out);
    std::vector<std::string> env_store = {"CV_RESTART_OUT=" + out.string()};
    std::vector<char*> envp;
    // Inherited CV_RESTART_ variables are dropped: a leftover CV_RESTART_GEN would make the first
    // start behave as the second generation.
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("CV_RESTART_", 0) != 0) envp.push_back(*e);
    envp.push_back(env_store[0].data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store = {RESTART_DOUBLE};
    argv_store.insert(argv_store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once the strings are all in place, since a growing vector would move
    // them and leave the pointers dangling.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, RESTART_DOUBLE, nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    // Only the first generation is a child of this test. The second cannot be waited for here, so
    // its output is polled below.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto [expected_a, expected_b] = restart_records(c);
    // Both accepted orders contain the same lines and so have the same length; either size will
    // do.
    EXPECT_TRUE(platform::testing::eventually([&] { return slurp(out).size() >= expected_a.size(); }));
    auto got = slurp(out);
    EXPECT_TRUE(got == expected_a || got == expected_b) << got;
    fs::remove(out);
  }
}

TEST(Restart, ALeaderThatEndedBeforeItsThreadsStillCounts) {
  // The child's main thread ends first; the process, a zombie leader, lives on in its other
  // thread until the pipe says stop: the shape of a many-threaded instance tearing down.
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child closes its copy of the write end first; otherwise its read would never see end of
  // file when the parent closes the other one.
  if (child == 0) {
    ::close(stop[1]);
    std::thread([fd = stop[0]] {
      char c;
      (void)::read(fd, &c, 1);
      ::_exit(0);
    }).detach();
    ::syscall(SYS_exit, 0);  // this thread only, with no unwinding through the test
  }
  ::close(stop[0]);
  // The state letter follows the command name, which may itself contain spaces or brackets, so the
  // search starts from the last one: "12 (a b) Z 1" gives Z. A vanished process gives '?'.
  auto leader_state = [&] {
    std::string line = slurp("/proc/" + std::to_string(child) + "/stat");
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
  };
  EXPECT_TRUE(platform::testing::eventually([&] { return leader_state() == 'Z'; }));
  // The leader's state alone would say dead, yet another thread still runs, so the process has to
  // count as alive.
  EXPECT_TRUE(process_alive(child));
  ::close(stop[1]);
  EXPECT_TRUE(platform::testing::eventually([&] { return !process_alive(child); }));  // unreaped: a lone zombie
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_alive(child));
}

TEST(Restart, FailuresKeepTheApplicationRunning) {
  auto app = std::make_shared<shell::testing::FakeApp>();
  bool spawned = false;
  // The executable lookup fails, so the spawn function must not be reached.
  RestartPlatform no_exe{[] { return std::expected<fs::path, std::string>(std::unexpected("No such file or directory")); },
                         [] { return std::vector<std::string>{}; },
                         [&](const fs::path&, const std::vector<std::string>&) {
                           spawned = true;
                           return std::expected<int, std::string>(1);
                         }};
  EXPECT_EQ(restart_current_app(app, no_exe).error(), "Не удалось определить текущий exe приложения: No such file or directory");
  EXPECT_FALSE(spawned);

  // The real platform with only the path replaced, so the error text comes from an actual failed
  // start.
  RestartPlatform cannot_start = default_restart_platform();
  cannot_start.executable = [] { return std::expected<fs::path, std::string>("/nonexistent/corvane"); };
  EXPECT_EQ(restart_current_app(app, cannot_start).error(), "Не удалось перезапустить Corvane: No such file or directory");
  EXPECT_FALSE(app->exit_code);
}

}  // namespace
