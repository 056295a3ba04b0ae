/*
 * Runs ScanJobs mostly on real folder trees built under /tmp and checks what is counted, which
 * executables are reported and how a job ends. start() returns a job id while the walk goes on in
 * another thread, so the tests poll status() through wait_done before they compare totals. The
 * fixture owns the temporary root and a list of locked folders, which have to be unlocked before
 * the tree can be removed. Other tests cover refused roots, cancelling, too many results, a
 * poisoned job table and a thread that does not start.
 */
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <system_error>
#include <thread>

#include "game_library/scan.hpp"

using namespace corvane::game_library;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Creates missing parent folders first, as opening the stream would not. The length of the content
// is what a scan later reports as the size.
void touch(const fs::path& p, std::string_view content = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << content;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/cv_scan_XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    // Locked folders get their permissions back first, since an ordinary user could not list and
    // empty them otherwise. The error code below keeps a failed removal from throwing.
    for (const auto& p : locked_) fs::permissions(p, fs::perms::owner_all);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Waits until the job's thread has set its final state and its counters stopped moving.
  GameScanStatus wait_done(ScanJobs& jobs, const std::string& id) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    GameScanStatus last;
    while (std::chrono::steady_clock::now() < deadline) {
      auto s = jobs.status(id);
      EXPECT_TRUE(s.has_value());
      // The state alone is not enough: a cancelled job may still be finishing an entry. Two
      // successive polls must agree on the state and on both counters.
      if (s->state != "running" && s->scanned_files == last.scanned_files && s->scanned_dirs == last.scanned_dirs &&
          s->state == last.state) {
        return *s;
      }
      last = *s;
      std::this_thread::sleep_for(20ms);
    }
    // ASSERT macros need a function returning void, so the timeout is recorded as a failure and
    // the last status seen is returned.
    ADD_FAILURE() << "scan did not finish";
    return last;
  }

  // A folder nobody may list. Root would read it anyway, so the scan is started from a thread
  // without the permission-bypass capabilities; the scan thread inherits that.
  fs::path locked_dir(const fs::path& p) {
    fs::create_directories(p);
    // The file has to be created before the permissions are taken away.
    touch(p / "hidden.exe");
    fs::permissions(p, fs::perms::none);
    locked_.push_back(p);
    return p;
  }

  std::expected<GameScanStatus, std::string> start_unprivileged(ScanJobs& jobs, std::vector<std::string> roots) {
    std::expected<GameScanStatus, std::string> out;
    // Linux keeps capabilities per thread, so dropping them in a short-lived thread leaves the
    // test's own thread as it was, still able to clean up.
    std::thread([&] {
      __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      if (::syscall(SYS_capget, &hdr, data) == 0) {
        // Version 3 splits the capability set into two words of 32 bits, hence the array of two.
        // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so bits 1 and 2 of data[0] are
        // cleared.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
        ::syscall(SYS_capset, &hdr, data);
      }
      out = jobs.start(roots);
    }).join();
    // The join makes the write to out visible here, so no lock is needed.
    return out;
  }

  fs::path root_;
  std::vector<fs::path> locked_;
};

// A set makes the comparison independent of the order in which folders are walked.
std::set<std::string> exe_names(const GameScanStatus& s) {
  std::set<std::string> out;
  for (const auto& c : s.candidates) out.insert(c.exe_name);
  return out;
}

}  // namespace

TEST_F(ScanTest, RootsWithoutAFolderAreRefused) {
  touch(root_ / "file.txt");
  ScanJobs jobs;
  // A blank, a missing folder, a plain file and an empty string: no usable root is left, so
  // start() fails and no job can be looked up afterwards.
  auto r = jobs.start({"   ", (root_ / "missing").string(), (root_ / "file.txt").string(), ""});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Выберите хотя бы одну существующую папку для скана.");
  EXPECT_EQ(jobs.status("scan-1").error(), "Задача скана не найдена.");
}

TEST_F(ScanTest, GeneratedTree) {
  // 2000 plain files in 40 folders, a chain 50 deep with a game at the bottom, a link loop, a link
  // to an exe, an unreadable folder, service executables and the Black Desert Online names.
  std::uint64_t files = 0, dirs = 1;
  // The expected totals are kept by hand beside the tree, and dirs starts at 1 because the root
  // itself counts. The sums are 2000 + 1 + 13 = 2014 files and 1 + 40 + 50 + 8 + 1 = 100 folders.
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 50; ++f) touch(root_ / ("pack" + std::to_string(d)) / ("asset" + std::to_string(f) + ".dat"));
    files += 50;
    ++dirs;
  }
  fs::path deep = root_ / "Deep Game";
  ++dirs;
  for (int i = 0; i < 49; ++i) {
    deep /= "level" + std::to_string(i);
    ++dirs;
  }
  touch(deep / "DeepGame.exe", "exe!");
  ++files;
  const char* exes[] = {"Witcher3/bin/x64/witcher3.exe", "Witcher3/UnityCrashHandler64.exe", "Witcher3/unins000.exe",
                        "Redist/vc_redist.x64.exe",      "Black Desert/bin64/BlackDesert64.exe",
                        "Black Desert/BlackDesertLauncher.exe", "Black Desert/BlackDesertLauncher.exe.bak",
                        "Odd/GAME.EXE", "Odd/game.Exe", "Odd/game.ex", "Odd/.exe", "Odd/..exe", ".hidden/secret.exe"};
  for (const char* e : exes) touch(root_ / e);
  files += std::size(exes);
  dirs += 8;  // Witcher3, bin, x64, Redist, Black Desert, bin64, Odd, .hidden
  // Links are neither followed nor counted, so neither files nor dirs grows here. Following this
  // one would lead back to the root.
  fs::create_directory_symlink(root_, root_ / "Witcher3" / "loop");
  fs::create_symlink(root_ / "Witcher3/bin/x64/witcher3.exe", root_ / "Odd" / "link.exe");
  // The locked folder counts as a folder, but the file inside it does not count, and the job must
  // still complete without an error.
  locked_dir(root_ / "Locked");
  ++dirs;

  ScanJobs jobs;
  // Root needs the helper, or the locked folder would be readable. That path also pads the root
  // with blanks, to show that they are trimmed.
  auto start = geteuid() == 0 ? start_unprivileged(jobs, {"  " + root_.string() + "\t"}) : jobs.start({root_.string()});
  ASSERT_TRUE(start) << start.error();
  EXPECT_TRUE(std::regex_match(start->scan_id, std::regex("scan-[1-9][0-9]*")));
  // The checks use the status returned by start(), which shows the job as created, with zero
  // counters, however far the thread has already come.
  EXPECT_EQ(start->state, "running");
  EXPECT_EQ(start->scanned_files, 0u);
  EXPECT_EQ(start->scanned_dirs, 0u);
  EXPECT_TRUE(start->candidates.empty());
  EXPECT_FALSE(start->error);

  auto done = wait_done(jobs, start->scan_id);
  EXPECT_EQ(done.state, "completed");
  EXPECT_FALSE(done.error);
  EXPECT_EQ(done.scanned_files, files);
  EXPECT_EQ(done.scanned_dirs, dirs);
  // The extension matches in any case but needs a name before it: "..exe" is reported, ".exe" is
  // not. "link.exe" is absent because it is a link, "hidden.exe" because its folder is locked.
  EXPECT_EQ(exe_names(done), (std::set<std::string>{"DeepGame.exe", "witcher3.exe", "UnityCrashHandler64.exe",
                                                     "unins000.exe", "vc_redist.x64.exe", "BlackDesert64.exe",
                                                     "BlackDesertLauncher.exe", "GAME.EXE", "game.Exe", "..exe", "secret.exe"}));
  for (std::size_t i = 0; i < done.candidates.size(); ++i) {
    const auto& c = done.candidates[i];
    EXPECT_EQ(c.id, "candidate-" + std::to_string(i + 1));
    // The two marks are independent: BlackDesertLauncher.exe carries both, while BlackDesert64.exe
    // is excluded without being a service.
    const bool service = c.exe_name == "UnityCrashHandler64.exe" || c.exe_name == "unins000.exe" ||
                         c.exe_name == "vc_redist.x64.exe" || c.exe_name == "BlackDesertLauncher.exe";
    EXPECT_EQ(c.is_service_candidate, service) << c.exe_name;
    EXPECT_EQ(c.is_bdo_excluded, c.exe_name.starts_with("BlackDesert")) << c.exe_name;
    if (c.exe_name == "DeepGame.exe") {
      EXPECT_EQ(c.size_bytes, 4u);
      EXPECT_EQ(c.exe_path, (deep / "DeepGame.exe").string());
      // folder_name is the direct parent, here the last of the 49 levels, while the guess uses the
      // first folder below the root.
      EXPECT_EQ(c.folder_name, "level48");
      EXPECT_EQ(c.display_name_guess, "Deep Game");
    }
    if (c.exe_name == "witcher3.exe") EXPECT_EQ(c.display_name_guess, "Witcher 3");
  }

  // Long after the end the status can still be read; cancelling a completed job turns it cancelled.
  auto again = jobs.status(" " + start->scan_id + " ");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->scanned_files, files);
  auto cancelled = jobs.cancel(start->scan_id);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->state, "cancelled");
  EXPECT_EQ(jobs.status(start->scan_id)->state, "cancelled");
}

TEST_F(ScanTest, RepeatedRootEmptyRootAndLinkedRoot) {
  touch(root_ / "games" / "A" / "a.exe");
  touch(root_ / "games" / "B" / "b.exe");
  fs::create_directories(root_ / "empty");
  fs::create_directory_symlink(root_ / "games", root_ / "games-link");
  ScanJobs jobs;

  // Repeated roots are not merged, even when they differ only by blanks. Each pass sees games, A
  // and B and two files, which makes 6 folders and 4 files, and the candidate numbers run on
  // across both passes.
  auto twice = jobs.start({(root_ / "games").string(), " " + (root_ / "games").string() + " "});
  ASSERT_TRUE(twice);
  auto done = wait_done(jobs, twice->scan_id);
  EXPECT_EQ(done.scanned_dirs, 6u);
  EXPECT_EQ(done.scanned_files, 4u);
  ASSERT_EQ(done.candidates.size(), 4u);
  EXPECT_EQ(done.candidates[3].id, "candidate-4");
  EXPECT_EQ(done.candidates[0].exe_path, done.candidates[2].exe_path);

  auto empty = jobs.start({(root_ / "empty").string()});
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->scan_id, twice->scan_id);
  auto e = wait_done(jobs, empty->scan_id);
  EXPECT_EQ(e.state, "completed");
  EXPECT_EQ(e.scanned_dirs, 1u);
  EXPECT_EQ(e.scanned_files, 0u);

  // A link given as a root is followed, unlike the links met inside a tree.
  auto linked = jobs.start({(root_ / "games-link").string()});
  ASSERT_TRUE(linked);
  auto l = wait_done(jobs, linked->scan_id);
  EXPECT_EQ(l.scanned_files, 2u);
  EXPECT_EQ(l.candidates.size(), 2u);
}

TEST_F(ScanTest, IdsOfScansStartedTogetherDiffer) {
  fs::create_directories(root_ / "empty");
  ScanJobs jobs;
  std::set<std::string> ids;
  // Duplicate ids would merge in the set, so a size of 20 proves that all of them differ.
  for (int i = 0; i < 20; ++i) ids.insert(jobs.start({(root_ / "empty").string()})->scan_id);
  EXPECT_EQ(ids.size(), 20u);
  for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, std::regex("scan-[0-9]+"))) << id;
}

TEST_F(ScanTest, TooManyExecutablesFailsTheJob) {
  // Makes 11 * 500 = 5500 executables. With the text file that is 5501 files, and the folders are
  // 11 + zz + the root = 13. The list stops at 5000, so 500 executables are counted but not
  // listed.
  for (int d = 0; d < 11; ++d) {
    for (int f = 0; f < 500; ++f) touch(root_ / ("d" + std::to_string(d)) / ("g" + std::to_string(f) + ".exe"));
  }
  touch(root_ / "zz" / "readme.txt");
  ScanJobs jobs;
  auto start = jobs.start({root_.string()});
  ASSERT_TRUE(start);
  auto done = wait_done(jobs, start->scan_id);
  EXPECT_EQ(done.state, "failed");
  EXPECT_EQ(done.error, "Найдено слишком много .exe. Уточните папку скана.");
  ASSERT_EQ(done.candidates.size(), MAX_SCAN_CANDIDATES);
  EXPECT_EQ(done.candidates.back().id, "candidate-5000");
  EXPECT_EQ(done.scanned_files, 5501u);  // the walk went on to the end
  EXPECT_EQ(done.scanned_dirs, 13u);

  // Cancelling overwrites even the failed state but keeps the error text.
  auto cancelled = jobs.cancel(start->scan_id);
  EXPECT_EQ(cancelled->state, "cancelled");
  EXPECT_EQ(cancelled->error, "Найдено слишком много .exe. Уточните папку скана.");
}

TEST_F(ScanTest, CancelDuringAScan) {
  // One pass covers 100 * 200 = 20000 files, and the root is given twice, so a full scan would
  // count 40000. That leaves time for the cancel to arrive during the walk, and a total below
  // 40000 shows that it stopped early.
  for (int d = 0; d < 100; ++d) {
    for (int f = 0; f < 200; ++f) touch(root_ / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + (f % 10 ? ".dat" : ".exe")));
  }
  ScanJobs jobs;
  auto start = jobs.start({root_.string(), root_.string()});
  ASSERT_TRUE(start);
  auto at_cancel = jobs.cancel(start->scan_id);
  ASSERT_TRUE(at_cancel);
  EXPECT_EQ(at_cancel->state, "cancelled");

  auto done = wait_done(jobs, start->scan_id);
  EXPECT_EQ(done.state, "cancelled");
  // The thread may finish the one entry it was handling, nothing more.
  EXPECT_LE(done.scanned_files, at_cancel->scanned_files + 1);
  EXPECT_LE(done.candidates.size(), at_cancel->candidates.size() + 1);
  EXPECT_LE(done.scanned_dirs, at_cancel->scanned_dirs + 1);
  EXPECT_LT(done.scanned_files, 40000u);
}

TEST_F(ScanTest, UnknownIdsAndPoisonedTable) {
  fs::create_directories(root_ / "empty");
  ScanJobs jobs;
  EXPECT_EQ(jobs.status("scan-0").error(), "Задача скана не найдена.");
  EXPECT_EQ(jobs.cancel(" nope ").error(), "Задача скана не найдена.");

  // From here on each call reports its own failure to reach the table, before the id is even
  // looked up: scan-1 does not give the "not found" text.
  jobs.poison_for_testing();
  EXPECT_EQ(jobs.start({(root_ / "empty").string()}).error(), "Не удалось создать задачу скана.");
  EXPECT_EQ(jobs.status("scan-1").error(), "Не удалось прочитать состояние скана.");
  EXPECT_EQ(jobs.cancel("scan-1").error(), "Не удалось остановить скан.");
}

TEST_F(ScanTest, AThreadThatCannotStartFailsTheJob) {
  fs::create_directories(root_ / "empty");
  // The constructor accepts the function that launches the scan thread. This one throws the way
  // std::thread does when the system has no resources left.
  ScanJobs jobs([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  auto r = jobs.start({(root_ / "empty").string()});
  // Unlike refused roots, this gives a value: the job exists, is marked as failed and can still be
  // queried by its id.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "failed");
  ASSERT_TRUE(r->error);
  EXPECT_TRUE(r->error->starts_with("Не удалось запустить поток скана: ")) << *r->error;
  EXPECT_EQ(jobs.status(r->scan_id)->state, "failed");
}

TEST_F(ScanTest, MountPointsInsideARootAreNotWalked) {
  // /dev/shm is a tmpfs mounted inside /dev on most systems.
  if (!fs::is_directory("/dev/shm") || fs::status("/dev/shm").permissions() == fs::perms::none) {
    GTEST_SKIP() << "no /dev/shm";
  }
  struct stat dev {}, shm {};
  // Different device numbers mean different file systems. If they are equal there is no mount
  // boundary to test, so the test is skipped.
  if (::stat("/dev", &dev) != 0 || ::stat("/dev/shm", &shm) != 0 || dev.st_dev == shm.st_dev) {
    GTEST_SKIP() << "/dev/shm is not a mount point here";
  }
  const fs::path exe = "/dev/shm/cv_scan_mount_" + std::to_string(::getpid()) + ".exe";
  touch(exe);
  ScanJobs jobs;
  auto through_dev = wait_done(jobs, jobs.start({"/dev"})->scan_id);
  auto direct = wait_done(jobs, jobs.start({"/dev/shm"})->scan_id);
  // This file lies outside root_, so TearDown would not remove it. Both scans have ended by now.
  fs::remove(exe);
  auto has_exe = [&](const GameScanStatus& s) {
    return std::any_of(s.candidates.begin(), s.candidates.end(), [&](const auto& c) { return c.exe_path == exe.string(); });
  };
  EXPECT_FALSE(has_exe(through_dev));
  EXPECT_TRUE(has_exe(direct));  // a root that is itself a mount point is walked
}
