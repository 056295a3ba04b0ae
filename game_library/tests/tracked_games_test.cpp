#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "game_library/text.hpp"
#include "game_library/tracked_games.hpp"

extern char** environ;

using namespace corvane::game_library;
namespace fs = std::filesystem;

namespace {

// A real process started under a chosen executable path and command-line name.
class Child {
 public:
  Child(const fs::path& exe, std::vector<std::string> argv) {
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, raw.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    // The spawn returns while the kernel may still be setting up the new program's command line.
    const std::string proc = "/proc/" + std::to_string(pid_) + "/cmdline";
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(proc);
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.starts_with(argv[0] + '\0')) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class TrackedGamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cv_games_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A copy of sleep(1) under the given name, as a game's executable.
  fs::path game_exe(const std::string& rel) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    fs::copy_file("/bin/sleep", p);
    return p;
  }
  std::unique_ptr<Child> run(const fs::path& exe) {
    auto c = std::make_unique<Child>(exe, std::vector<std::string>{exe.string(), "60"});
    EXPECT_TRUE(c->running()) << exe;
    return c;
  }
  // sleep(1) whose command line names a Windows executable, as the compatibility layer shows it.
  std::unique_ptr<Child> run_as_windows(const std::string& windows_path) {
    auto c = std::make_unique<Child>("/bin/sleep", std::vector<std::string>{windows_path, "60"});
    EXPECT_TRUE(c->running());
    return c;
  }

  fs::path dir_;
};

}  // namespace

TEST(TrackedGameRules, NormalizeProcessPath) {
  EXPECT_EQ(normalize_process_path("  C:/Games/Witcher 3/../X.EXE "), "c:\\games\\witcher 3\\..\\x.exe");
  EXPECT_EQ(normalize_process_path("/Home/Ира/Games/X.exe"), "\\home\\Ира\\games\\x.exe");
}

TEST_F(TrackedGamesTest, RunningGamesAreFoundByNameAndPath) {
  const fs::path one = game_exe("Games/Game One/Game One.exe");
  const fs::path bdo = game_exe("Black Desert/bin64/BlackDesert64.exe");
  const fs::path ori = game_exe("Games/Ori/Ori.exe");
  auto p1 = run(one);
  auto p2 = run(bdo);
  auto p3 = run_as_windows("C:\\Games\\Hades\\Hades.exe");
  auto p4 = std::make_unique<Child>(MAP_HELPER, std::vector<std::string>{"C:\\Games\\Ori\\Ori.exe", ori.string()});
  ASSERT_TRUE(p4->running());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the helper maps its file after start

  std::string upper = text::ascii_upper(one.string());
  std::vector<TrackedGameProcess> games = {
      {"g1", "Game One.exe", std::nullopt},
      {"g2", " game one.EXE ", "   "},                       // a blank path counts as none
      {"g3", "Game One.exe", upper},                          // path compared without ASCII case
      {"g4", "Game One.exe", "/elsewhere/Game One.exe"},     // another copy of the game
      {"g5", "Game One", std::nullopt},                       // no extension is added
      {"g6", "   ", std::nullopt},
      {"g7", "BlackDesert64.exe", std::nullopt},              // the client is never reported here
      {"g8", "Hades.exe", "c:/games/hades/HADES.exe"},        // under the compatibility layer
      {"g9", "Ori.exe", ori.string()},                        // the mapped Windows executable
      {"g10", "ori.exe", "C:\\Games\\Ori\\Ori.exe"},
      {"g11", "Nope.exe", std::nullopt},
      {"g1", "Game One.exe", std::nullopt},
  };
  EXPECT_EQ(game_library_check_tracked_games(games),
            (std::vector<std::string>{"g1", "g2", "g3", "g8", "g9", "g10", "g1"}));
  EXPECT_TRUE(game_library_check_tracked_games({}).empty());
  EXPECT_TRUE(is_bdo_process_running());
}

// Other processes of the machine (other tests too) may come and go, so the answers for "not
// running" are taken from the snapshot entries of the test's own children.
std::vector<ProcessEntry> entries_of(const Child& child) {
  std::vector<ProcessEntry> out;
  for (auto& e : process_snapshot()) {
    if (e.pid == child.pid()) out.push_back(std::move(e));
  }
  return out;
}

TEST_F(TrackedGamesTest, BlackDesertClientAndLauncher) {
  {
    auto launcher = run(game_exe("Black Desert/BlackDesertLauncher.exe"));
    auto entries = entries_of(*launcher);
    ASSERT_FALSE(entries.empty());
    EXPECT_FALSE(is_bdo_client_running(entries));  // the launcher alone does not count
  }
  {
    auto client = run_as_windows("C:\\Program Files (x86)\\Black Desert\\bin64\\BlackDesert64.exe");
    EXPECT_TRUE(is_bdo_client_running(entries_of(*client)));
    EXPECT_TRUE(is_bdo_process_running());
  }
  {
    auto client = run(game_exe("BDO/bin64/BlackDesert64.exe"));  // a name longer than the kernel's short name
    EXPECT_TRUE(is_bdo_client_running(entries_of(*client)));
  }
}

TEST(TrackedGameRules, MatchesOnASnapshot) {
  // A process whose path could not be read never matches a game that names a path.
  std::vector<ProcessEntry> snapshot = {{1, "Game.exe", std::nullopt}, {2, "  BLACKDESERT64  ", std::nullopt}, {3, "", "/x"}};
  EXPECT_EQ(check_tracked_games({{"a", "game.exe", std::nullopt}, {"b", "Game.exe", "/games/Game.exe"}}, snapshot),
            std::vector<std::string>{"a"});
  EXPECT_TRUE(is_bdo_client_running(snapshot));
  EXPECT_FALSE(is_bdo_client_running({{1, "blackdesertlauncher", std::nullopt}, {2, "BlackDesert64.exe.bak", "/b"}}));
}
