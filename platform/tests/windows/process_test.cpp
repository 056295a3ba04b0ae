// Starting programs on Windows: arguments through the command-line quoting, the environment, no
// console window and no handle but the standard ones; and finding the child by its executable.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/desktop_windows.hpp"
#include "platform/process.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/spawn_cases.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/windows/process_win.hpp"

// Spawns a helper executable that sits beside the test binary and compares what it writes to a
// file, or how it shows in the process list, with what the parent passed. The quoting of the
// command line is also checked on its own as plain string building, since the spawned child gets
// its arguments through it. g_test_args is filled by main before the tests run, so it may be read
// only from inside a test body.
extern std::vector<std::string> g_test_args;

namespace fs = std::filesystem;
using namespace corvane::platform;
using corvane::platform::testing::eventually;

namespace {

using corvane::platform::testing::bracketed_lines;
using corvane::platform::testing::slurp;
using corvane::platform::testing::verbatim_arguments;

fs::path child_exe() { return current_executable()->parent_path() / "cv_test_child.exe"; }

TEST(WinProcess, ExecutableAndArgumentsOfThisProcess) {
  auto exe = current_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "platform_windows_tests.exe");
  // main copies the arguments before InitGoogleTest strips its own flags from argv, so a run with
  // --gtest_filter still compares the full list, program name left out.
  EXPECT_EQ(current_arguments(), g_test_args);
}

TEST(WinProcess, CommandLineQuoting) {
  struct Case {
    std::vector<std::string> args;
    std::wstring line;
  } cases[] = {
      {{}, LR"("C:\p\a.exe")"},
      {{"plain", "two words", ""}, LR"("C:\p\a.exe" plain "two words" "")"},
      {{"tab\there"}, L"\"C:\\p\\a.exe\" \"tab\there\""},
      {{R"(say "hi")"}, LR"("C:\p\a.exe" "say \"hi\"")"},
      {{R"(C:\dir\)", R"(C:\dir with space\)"}, LR"("C:\p\a.exe" C:\dir\ "C:\dir with space\\")"},
      {{R"(a\\"b)"}, LR"("C:\p\a.exe" "a\\\\\"b")"},
      {{"--app=https://example.org/?q=1&x=2"}, LR"("C:\p\a.exe" --app=https://example.org/?q=1&x=2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(win::command_line(LR"(C:\p\a.exe)", c.args), c.line);
}

TEST(WinProcess, SpawnPassesArgumentsVerbatimWithoutConsoleOrOtherHandles) {
  auto out = fs::temp_directory_path() / ("cv-spawn-" + std::to_string(::GetCurrentProcessId()));
  // A file left by an earlier process with the same id would satisfy the wait below before the
  // child has written anything.
  fs::remove(out);
  // An inheritable handle of ours must not reach the child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // Manual-reset and already signalled: the child calls the handle open only if it can also wait
  // on it, so an unrelated handle with the same number is less easily mistaken for this one.
  HANDLE event = ::CreateEventW(&sa, TRUE, TRUE, nullptr);
  ASSERT_TRUE(event);
  std::vector<std::string> args = {"report", out.string()};
  for (const auto& a : verbatim_arguments()) args.push_back(a);
  args.insert(args.end(), {"--handle", std::to_string(reinterpret_cast<std::uintptr_t>(event))});
  auto pid = spawn_detached(child_exe(), args, {.extra_env = {{"CV_SPAWN_MARK", "yes"}}, .no_console_window = true});
  ASSERT_TRUE(pid) << pid.error();
  // The handle line is the last one the child writes, so once it is there the lines before it are
  // too.
  ASSERT_TRUE(eventually([&] { return slurp(out).find("handle=") != std::string::npos; }, std::chrono::seconds(20)));
  EXPECT_EQ(slurp(out), bracketed_lines(verbatim_arguments()) + "env=yes\nconsole=none\nhandle=closed\n");
  ::CloseHandle(event);
  fs::remove(out);
}

TEST(WinProcess, DetachedChildIsFoundByItsExecutableName) {
  auto pid = spawn_detached(child_exe(), {"wait"}, {.extra_env = {}, .no_console_window = true});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(process_executable_name(static_cast<std::uint32_t>(*pid)), "cv_test_child.exe");
  // The wait below needs SYNCHRONIZE besides the right to terminate.
  HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(*pid));
  ASSERT_TRUE(p);
  ::TerminateProcess(p, 0);
  ::WaitForSingleObject(p, 5000);
  ::CloseHandle(p);
  EXPECT_TRUE(eventually([&] { return !process_executable_name(static_cast<std::uint32_t>(*pid)); }, std::chrono::seconds(5)))
      << "a process that has ended";
}

TEST(WinProcess, SpawnOfMissingProgramFailsWithTheSystemsText) {
  auto r = spawn_detached(R"(C:\nonexistent\corvane-test-program.exe)", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("(0x00000003)") || r.error().ends_with("(0x00000002)")) << r.error();
}

}  // namespace
