// The game name rules and the tracked-game checks on Windows: the same name table as the Linux
// build's, through the system's character tables, and a running child found by its name and
// path as the settings spell them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "game_library/candidates.hpp"
#include "game_library/tests/name_cases.hpp"
#include "game_library/text.hpp"
#include "game_library/tracked_games.hpp"
#include "platform/process.hpp"

using namespace corvane;
using namespace corvane::game_library;

namespace {

// Wine's ntdll exports wine_get_version and the ntdll of Windows does not, so finding the symbol
// is enough to tell the two apart at run time.
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }


// Runs one name rule over a table of cases. A case whose wine field is set carries the reason it
// is left out under Wine; on Windows it is checked like the rest.
template <class Cases, class Rule>
void check_names(const Cases& cases, Rule rule) {
  std::string skipped;
  for (const auto& c : cases) {
    if (c.wine && under_wine()) {
      skipped += std::string("\n  ") + c.in + ": " + c.wine;
      continue;
    }
    EXPECT_EQ(rule(c.in), c.out) << c.in;
  }
  // GTEST_SKIP returns from the function, so it has to come after the loop: the other cases have
  // been compared by then, and a failure among them still makes the test fail rather than skip.
  if (!skipped.empty()) GTEST_SKIP() << "cases where Wine's tables differ from Windows':" << skipped;
}

TEST(WinNameRules, Normalize) {
  check_names(normalize_cases, [](const char* s) { return normalize_game_name(s); });
}

TEST(WinNameRules, SplitWords) {
  check_names(split_cases, [](const char* s) { return collapse_whitespace(split_name_words(s)); });
}

TEST(WinNameRules, IllFormedUtf8) {
  for (const auto& c : utf8_cases) EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
}

TEST(WinTrackedGames, RunningChildFoundByNameAndPath) {
  auto child = platform::current_executable()->parent_path() / "cv_test_child.exe";
  auto pid = platform::spawn_detached(child, {"wait"}, {.extra_env = {}, .no_console_window = true});
  ASSERT_TRUE(pid) << pid.error();
  std::string path = child.string();
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // The path is given in capitals with forward slashes and still matches, because both sides are
  // lower-cased and turned to backslashes before comparing. The third entry fails on its path
  // alone, the fourth because names are compared whole and no ".exe" is added.
  std::vector<TrackedGameProcess> games = {
      {"name", " CV_TEST_CHILD.exe ", std::nullopt},
      {"path", "cv_test_child.exe", text::ascii_upper(slashed)},
      {"elsewhere", "cv_test_child.exe", "C:/elsewhere/cv_test_child.exe"},
      {"no extension", "cv_test_child", std::nullopt},
  };
  EXPECT_EQ(game_library_check_tracked_games(games), (std::vector<std::string>{"name", "path"}));
  // This looks at the whole machine, so it holds only while no Black Desert client runs beside the
  // test.
  EXPECT_FALSE(is_bdo_process_running());
  // The child was started detached with "wait", so the test ends it through its pid.
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*pid));
  ::TerminateProcess(h, 0);
  ::CloseHandle(h);
}

}  // namespace
