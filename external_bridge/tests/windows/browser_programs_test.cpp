// The bridge's browsers where Windows keeps them, and the default browser through a hidden
// PowerShell (a stand-in PowerShell here) that gets the address only in its environment.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>

#include "external_bridge/browser_programs.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/files.hpp"

namespace fs = std::filesystem;
using namespace corvane::external_bridge;

namespace {

// The returned reader keeps its own copy of the map, so it can outlive the argument. A name that
// is not in the map gives nullopt, not an empty string, as an unset variable would.
EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::vector<std::string> texts(const std::vector<fs::path>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.string());
  return out;
}

// The order differs by browser: Edge is looked for under Program Files (x86) first, Chrome under
// Program Files first, Yandex and Opera under the user's own folder first. "system" and "firefox"
// have no candidates.
TEST(WinBrowserPrograms, CandidatesInLookupOrder) {
  auto all = env_of({{"ProgramFiles", R"(C:\PF)"}, {"ProgramFiles(x86)", R"(C:\PF86)"}, {"LOCALAPPDATA", R"(C:\U\L)"}});
  struct Case {
    std::string id;
    std::vector<std::string> candidates;
  } cases[] = {
      {"edge", {R"(C:\PF86\Microsoft\Edge\Application\msedge.exe)", R"(C:\PF\Microsoft\Edge\Application\msedge.exe)"}},
      {"chrome", {R"(C:\PF\Google\Chrome\Application\chrome.exe)", R"(C:\PF86\Google\Chrome\Application\chrome.exe)"}},
      {"yandex",
       {R"(C:\U\L\Yandex\YandexBrowser\Application\browser.exe)", R"(C:\PF\Yandex\YandexBrowser\Application\browser.exe)",
        R"(C:\PF86\Yandex\YandexBrowser\Application\browser.exe)"}},
      {"opera", {R"(C:\U\L\Programs\Opera\opera.exe)", R"(C:\PF\Opera\launcher.exe)", R"(C:\PF86\Opera\launcher.exe)"}},
      {"system", {}},
      {"firefox", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(windows_browser_candidates(c.id, all)), c.candidates) << c.id;
  // An unset variable gives no candidate; the others keep their order.
  EXPECT_EQ(texts(windows_browser_candidates("opera", env_of({{"ProgramFiles(x86)", R"(D:\x)"}, {"LOCALAPPDATA", R"(D:\l)"}}))),
            (std::vector<std::string>{R"(D:\l\Programs\Opera\opera.exe)", R"(D:\x\Opera\launcher.exe)"}));
}

TEST(WinBrowserPrograms, FirstCandidateOnDiskWins) {
  auto root = fs::temp_directory_path() / ("cv-browsers-" + std::to_string(::GetCurrentProcessId()));
  // A folder left by an earlier process with the same id would make the nullopt check below fail.
  fs::remove_all(root);
  auto env = env_of({{"ProgramFiles", (root / "pf").string()}, {"ProgramFiles(x86)", (root / "pf86").string()}});
  EXPECT_EQ(first_existing(windows_browser_candidates("edge", env)), std::nullopt);
  // Both places are filled for both browsers, so only the candidate order decides the winner: pf86
  // for Edge, pf for Chrome.
  for (const char* p : {R"(pf\Microsoft\Edge\Application\msedge.exe)", R"(pf86\Microsoft\Edge\Application\msedge.exe)",
                        R"(pf\Google\Chrome\Application\chrome.exe)", R"(pf86\Google\Chrome\Application\chrome.exe)"}) {
    fs::create_directories((root / p).parent_path());
    // An empty file is enough, since the look-up is about existence and nothing is run here. The
    // temporary stream closes at the end of the statement.
    std::ofstream(root / p) << "";
  }
  EXPECT_EQ(first_existing(windows_browser_candidates("edge", env)), root / R"(pf86\Microsoft\Edge\Application\msedge.exe)");
  EXPECT_EQ(first_existing(windows_browser_candidates("chrome", env)), root / R"(pf\Google\Chrome\Application\chrome.exe)");
  fs::remove_all(root);
}

TEST(WinBrowserPrograms, DefaultBrowserThroughHiddenPowerShell) {
  auto dir = fs::temp_directory_path() / ("cv-sysbrowser-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir);
  // The test child plays PowerShell: it writes its arguments, its console state and the address it
  // was given to the file named by CV_FAKE_ARGS_FILE.
  fs::copy_file(corvane::platform::current_executable()->parent_path() / "cv_test_child.exe", dir / "powershell.exe",
                fs::copy_options::overwrite_existing);
  auto saved = fs::current_path();
  fs::current_path(dir);
  ::SetEnvironmentVariableW(L"CV_FAKE_ARGS_FILE", (dir / "args.txt").wstring().c_str());
  // The & and the double quotes must arrive unchanged, so this function passes the address on as
  // it gets it, with no escaping of its own.
  auto launch = windows_system_browser_launch("https://example.org/chat?room=1&x=\"y\"");
  auto pid = corvane::platform::spawn_detached(launch.program, launch.args, launch.options);
  // The directory and the variable are needed only while the child starts. They are put back
  // before the first assertion, which could leave the test early.
  fs::current_path(saved);
  ::SetEnvironmentVariableW(L"CV_FAKE_ARGS_FILE", nullptr);
  ASSERT_TRUE(pid) << pid.error();
  auto read = [&] { return corvane::platform::testing::slurp(dir / "args.txt"); };
  ASSERT_TRUE(corvane::platform::testing::eventually([&] { return read().find("url=") != std::string::npos; },
                                                      std::chrono::seconds(20)));
  // The whole file is compared, so an extra argument fails the test too. The command names only
  // the variable CORVANE_OPEN_URL, and the address itself appears on the url line alone.
  EXPECT_EQ(read(),
            "[-NoProfile]\n[-NonInteractive]\n[-WindowStyle]\n[Hidden]\n[-Command]\n"
            "[Start-Process -FilePath $env:CORVANE_OPEN_URL]\nconsole=none\nurl=https://example.org/chat?room=1&x=\"y\"\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
