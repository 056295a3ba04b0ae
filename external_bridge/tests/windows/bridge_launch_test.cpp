// The bridge's launch on Windows: the start address by the same table as the Linux build's, the
// refusals before anything starts, and the default browser through a stand-in PowerShell that
// gets the checked address in its environment only.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "external_bridge/bridge.hpp"
#include "external_bridge/tests/bridge_address_cases.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/files.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::external_bridge;

namespace {

TEST(WinBridgeLaunch, StartAddresses) {
  check_start_addresses();
}

// The install folders pointed at an empty one for the test's length.
struct NoBrowsers {
  // The process id in the name keeps test programs that run side by side out of each other's
  // folder.
  fs::path dir = fs::temp_directory_path() / ("cv-nobrowsers-" + std::to_string(::GetCurrentProcessId()));
  NoBrowsers() {
    fs::create_directories(dir);
    for (const char* v : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) _putenv_s(v, dir.string().c_str());
  }
  // File errors go into ec instead of being thrown, since an exception leaving a destructor would
  // end the whole test program.
  ~NoBrowsers() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(WinBridgeLaunch, RefusalsBeforeAnythingStarts) {
  NoBrowsers none;
  // " FireFox " comes with a good address and fails on its id alone, while "Edge" is recognised
  // despite the capital and fails because the folders set by NoBrowsers hold no program.
  struct Case {
    std::string browser, url, error;
  } cases[] = {
      {"chrome", "http://board.example.org/", kHttpsOnly},
      {"firefox", "board.example.org", kNotAUrl},  // the address is checked first
      {" FireFox ", "https://board.example.org/", "Браузер «Неизвестный браузер» не найден"},
      {"Edge", "https://board.example.org/", "Браузер «Microsoft Edge» не найден"},
  };
  for (const auto& c : cases) {
    auto r = launch_external_bridge(nullptr, 1, c.browser, c.url, {});
    ASSERT_FALSE(r) << c.browser << " " << c.url;
    EXPECT_EQ(r.error(), c.error) << c.browser << " " << c.url;
  }
}

TEST(WinBridgeLaunch, SystemBrowserGetsTheCheckedAddressOnly) {
  auto dir = fs::temp_directory_path() / ("cv-bridge-system-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir);
  // The copy is named powershell.exe and its folder becomes the current directory below, so a
  // launch by bare name finds it ahead of the system's own.
  fs::copy_file(platform::current_executable()->parent_path() / "cv_test_child.exe", dir / "powershell.exe",
                fs::copy_options::overwrite_existing);
  auto saved = fs::current_path();
  fs::current_path(dir);
  ::SetEnvironmentVariableW(L"CV_FAKE_ARGS_FILE", (dir / "args.txt").wstring().c_str());
  // The checked address differs from this one in two places: the space becomes %20 and the double
  // quote %22, while $, the brackets, the semicolon and the single quote stay.
  auto r = launch_external_bridge(nullptr, 9, "  SYSTEM ", "https://board.example.org/$(touch x);'\"", {1, 2, 300, 300});
  // Going back comes before the assertions, so a failed one cannot leave later tests in this
  // folder.
  fs::current_path(saved);
  ::SetEnvironmentVariableW(L"CV_FAKE_ARGS_FILE", nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["browser_id"], "system");
  EXPECT_EQ((*r)["bridge_id"], 9);
  auto read = [&] { return platform::testing::slurp(dir / "args.txt"); };
  // The child runs on its own after the launch returns, so its file is polled until the url line
  // is there.
  ASSERT_TRUE(platform::testing::eventually([&] { return read().find("url=") != std::string::npos; },
                                            std::chrono::seconds(20)));
  auto got = read();
  EXPECT_NE(got.find("console=none\nurl=https://board.example.org/$(touch%20x);'%22\n"), std::string::npos) << got;
  // First and last position agree only if the host occurs once, and the line matched above already
  // holds that one.
  EXPECT_EQ(got.find("board.example.org"), got.rfind("board.example.org")) << "the address is on no command line";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
