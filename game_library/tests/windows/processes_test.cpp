// The process snapshot on Windows: a child is listed under its executable's file name, with its
// full path.
#include <gtest/gtest.h>
#include <windows.h>

#include "game_library/processes.hpp"
#include "platform/process.hpp"

using namespace corvane;

namespace {

TEST(WinProcessSnapshot, ChildListedByFileNameAndPath) {
  auto child = platform::current_executable()->parent_path() / "cv_test_child.exe";
  auto pid = platform::spawn_detached(child, {"wait"}, {.extra_env = {}, .no_console_window = true});
  ASSERT_TRUE(pid) << pid.error();
  bool found = false, self = false;
  // The snapshot covers the whole machine, so the child is picked out by pid; a process of the
  // same name from another test cannot stand in for it.
  for (const auto& p : game_library::process_snapshot()) {
    if (p.pid == *pid) {
      found = true;
      EXPECT_EQ(p.name, "cv_test_child.exe");
      // An assertion rather than an expectation, since the next line dereferences the path.
      ASSERT_TRUE(p.exe_path);
      EXPECT_EQ(_stricmp(p.exe_path->c_str(), child.string().c_str()), 0) << *p.exe_path;
    }
    // Also requires the test's own process in the list, which ties the test to a binary named
    // platform_windows_tests.exe.
    self |= p.pid == static_cast<int>(::GetCurrentProcessId()) && p.name == "platform_windows_tests.exe";
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(self);
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*pid));
  ::TerminateProcess(h, 0);
  ::CloseHandle(h);
}

}  // namespace
