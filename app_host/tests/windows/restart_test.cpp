// The restart on Windows: the double started from here restarts itself; the new instance has
// the same arguments, waits until the old one is gone, and has no console window even though
// the old one had the test's.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "app_host/restart.hpp"
#include "app_host/tests/restart_cases.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/files.hpp"
#include "shell/testing/fake_app.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::app_host;
using corvane::platform::testing::eventually;
using corvane::platform::testing::slurp;

namespace {

fs::path restart_double() { return platform::current_executable()->parent_path() / "restart_double.exe"; }

TEST(WinRestart, NewProcessWithTheSameArgumentsWithoutAConsole) {
  for (const auto& c : restart_cases) {
    auto out = fs::temp_directory_path() / ("cv-restart-" + std::to_string(::GetCurrentProcessId()));
    fs::remove(out);
    auto pid = platform::spawn_detached(restart_double(), c.args, {.extra_env = {{"CV_RESTART_OUT", out.string()}}});
    ASSERT_TRUE(pid) << pid.error();
    auto [expected_a, expected_b] = restart_records(c, "console=none\n");
    EXPECT_TRUE(eventually([&] { return slurp(out).size() >= expected_a.size(); }));
    EXPECT_FALSE(process_alive(*pid));
    auto got = slurp(out);
    EXPECT_TRUE(got == expected_a || got == expected_b) << got;
    fs::remove(out);
  }
}

TEST(WinRestart, LivenessOfProcesses) {
  EXPECT_TRUE(process_alive(static_cast<int>(::GetCurrentProcessId())));
  auto pid = platform::spawn_detached(restart_double(), {});  // no CV_RESTART_OUT: ends at once
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_TRUE(eventually([&] { return !process_alive(*pid); }));
  EXPECT_FALSE(process_alive(0));
}

TEST(WinRestart, FailuresKeepTheApplicationRunning) {
  auto app = std::make_shared<shell::testing::FakeApp>();
  RestartPlatform cannot_start = default_restart_platform();
  cannot_start.executable = [] { return std::expected<fs::path, std::string>(R"(C:\nonexistent\corvane.exe)"); };
  auto r = restart_current_app(app, cannot_start);
  ASSERT_FALSE(r);
  const std::string prefix = "Не удалось перезапустить Corvane: ";
  EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), prefix.size()) << "the system's own text follows";
  EXPECT_FALSE(app->exit_code);
}

}  // namespace
