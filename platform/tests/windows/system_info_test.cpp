// The computer's description on Windows: the version rule, the live facts' shapes, and the
// graphics adapter as PowerShell names it (a stand-in PowerShell here).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/process.hpp"
#include "platform/testing/files.hpp"
#include "platform/system_info.hpp"
#include "platform/windows/system_info_win.hpp"

namespace fs = std::filesystem;
using namespace corvane::platform;

namespace {

// A build that parses as a number of at least 22000 gives 11, whatever the major number says;
// otherwise the major number is used, or 0 without one. So 21999 with major 10 reads "10 (21999)",
// and 22631 without a major still reads "11 (22631)". A trailing letter, a minus sign or a number
// too large to hold falls back to the major number, and the build text is shown unchanged in each
// case.
TEST(WinSystemInfo, VersionFromBuildAndMajorNumber) {
  struct Case {
    std::optional<std::string> build;
    std::optional<std::uint32_t> major;
    std::string expected;
  } cases[] = {
      {"22631", 10, "11 (22631)"}, {"19045", 10, "10 (19045)"}, {"22000", 10, "11 (22000)"}, {"21999", 10, "10 (21999)"},
      {"22631", std::nullopt, "11 (22631)"}, {"7601", std::nullopt, "0 (7601)"}, {std::nullopt, 10, "10 ()"},
      {"22631a", 10, "10 (22631a)"}, {"-22631", 10, "10 (-22631)"}, {"99999999999999999999999", 10, "10 (99999999999999999999999)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win::windows_version_text(c.build, c.major), c.expected) << c.build.value_or("(none)");
}

TEST(WinSystemInfo, LiveFactsHaveTheirShapes) {
  auto f = read_system_facts();
  EXPECT_EQ(f.os_name, "Windows");
  ASSERT_TRUE(f.os_version);
  // The digits in the brackets are optional because a missing build gives "10 ()".
  EXPECT_TRUE(std::regex_match(*f.os_version, std::regex(R"(\d+ \(\d*\))"))) << *f.os_version;
  ASSERT_FALSE(f.cpu_brands.empty());
  SYSTEM_INFO si;
  ::GetSystemInfo(&si);
  EXPECT_EQ(f.cpu_brands.size(), si.dwNumberOfProcessors) << "one brand per logical processor";
  EXPECT_GT(f.total_memory_bytes, 0u);
}

using corvane::platform::testing::slurp;

// Runs in a folder holding a stand-in powershell.exe, which a bare program name finds before the
// system's folders.
class FakePowerShell : public ::testing::Test {
 protected:
  // The helper chooses its role by its own file name, so copying it as powershell.exe is enough to
  // make it play PowerShell. It inherits the environment, which is how it learns where to write
  // its arguments.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("cv-ps-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir);
    fs::copy_file(current_executable()->parent_path() / "cv_test_child.exe", dir / "powershell.exe",
                  fs::copy_options::overwrite_existing);
    // Saved before the change, so that TearDown can put the working folder back for the tests that
    // follow.
    saved = fs::current_path();
    fs::current_path(dir);
    ::SetEnvironmentVariableW(L"CV_FAKE_ARGS_FILE", (dir / "args.txt").wstring().c_str());
  }
  void TearDown() override {
    // The folder must be left first: Windows does not remove a folder that is a process's current
    // one.
    fs::current_path(saved);
    ::SetEnvironmentVariableW(L"CV_FAKE_ARGS_FILE", nullptr);
    ::SetEnvironmentVariableW(L"CV_FAKE_OUTPUT", nullptr);
    // With an error code a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, saved;
};

TEST_F(FakePowerShell, AdapterIsTheTrimmedOutputOfTheQuery) {
  struct Case {
    const wchar_t* output;
    std::optional<std::string> gpu;
  } cases[] = {
      {L"  NVIDIA GeForce GTX 1050 Ti \r\n", "NVIDIA GeForce GTX 1050 Ti"},
      {L"Adapter One\r\nAdapter Two\r\n", "Adapter One\r\nAdapter Two"},
      {L" \r\n", std::nullopt},
      {nullptr, std::nullopt},
  };
  // Each round expects a different answer from the same call, so the query has to run again every
  // time and its result must not be cached. A null output removes the variable, and the helper
  // then prints nothing. The helper also writes a warning to stderr, which must not turn up in the
  // adapter's name.
  for (const auto& c : cases) {
    ::SetEnvironmentVariableW(L"CV_FAKE_OUTPUT", c.output);
    EXPECT_EQ(read_system_facts().gpu_name, c.gpu) << (c.gpu ? *c.gpu : "(none)");
  }
  // The helper truncates the file on each start, so it holds the arguments of the last query
  // alone.
  EXPECT_EQ(slurp(dir / "args.txt"),
            "[-NoProfile]\n[-NonInteractive]\n[-WindowStyle]\n[Hidden]\n[-Command]\n"
            "[Get-CimInstance Win32_VideoController | Where-Object { $_.Name -and $_.Name -notmatch "
            "'Microsoft Basic Render Driver' } | Select-Object -First 1 -ExpandProperty Name]\nconsole=none\n");
}

}  // namespace

namespace {

// Keeps a processor busy for a while.
void spin(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  // Volatile keeps the additions from being optimised away.
  volatile std::uint64_t x = 0;
  while (std::chrono::steady_clock::now() < end) x = x + 1;
}

// Processor use is a difference between two readings, so the processor and process lists are each
// refreshed twice with work in between. The child starts before the first refresh and is therefore
// in both readings.
TEST(WinSystemMonitor, MemoryProcessorsAndThisProcessWithItsChild) {
  auto child = current_executable()->parent_path() / "cv_test_child.exe";
  auto pid = spawn_detached(child, {"wait"}, {.extra_env = {}, .no_console_window = true});
  ASSERT_TRUE(pid) << pid.error();
  auto m = open_system_monitor();
  ASSERT_TRUE(m->refresh_memory());
  ASSERT_TRUE(m->refresh_cpu());
  ASSERT_TRUE(m->refresh_processes());
  EXPECT_EQ(m->cpu_usage_percent(), 0) << "nothing to compare with yet";
  spin(std::chrono::milliseconds(300));
  ASSERT_TRUE(m->refresh_cpu());
  ASSERT_TRUE(m->refresh_processes());
  EXPECT_GT(m->logical_cpus(), 0u);
  EXPECT_GT(m->memory().total_bytes, 0u);
  EXPECT_GT(m->memory().available_bytes, 0u);
  EXPECT_LE(m->memory().available_bytes, m->memory().total_bytes);
  EXPECT_GE(m->cpu_usage_percent(), 0);
  EXPECT_LE(m->cpu_usage_percent(), 100);
  // These catch a list that lacks either process; the checks inside the loop would then simply not
  // run.
  bool self = false, kid = false;
  for (const auto& p : m->processes()) {
    if (p.pid == ::GetCurrentProcessId()) {
      self = true;
      EXPECT_GT(p.memory_bytes, 0u);
      EXPECT_GT(p.cpu_percent, 10.0) << "a processor was busy here for most of the time";
    }
    if (p.pid == static_cast<std::uint32_t>(*pid)) {
      kid = true;
      // Starting the child detached does not change its parent: it is still recorded as this
      // process.
      EXPECT_EQ(p.parent, ::GetCurrentProcessId());
    }
  }
  EXPECT_TRUE(self);
  EXPECT_TRUE(kid);
  // The child would otherwise sleep on for up to a minute after the test.
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*pid));
  ::TerminateProcess(h, 0);
  ::CloseHandle(h);
}

}  // namespace
