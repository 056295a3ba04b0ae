/*
 * Exercises `ensure_writable_dir` against real folders: one that can be created, and several where
 * creation or the probe write must fail. Each test works below its own temporary root, which the
 * fixture creates before and deletes after.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/writable_dir.hpp"

namespace fs = std::filesystem;
using corvane::common::ensure_writable_dir;

namespace {

class WritableDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs out of each other's folders.
    root = fs::temp_directory_path() / ("cv-writable-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
    // Write permission comes back first, since otherwise the contents of `ro` could not be
    // removed. Most tests have no such folder, and the error code absorbs that.
    fs::permissions(root / "ro", fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }
  fs::path root;
};

TEST_F(WritableDir, CreatesNestedFolderAndLeavesNoProbe) {
  auto dir = root / "a" / "b";
  EXPECT_TRUE(ensure_writable_dir(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(WritableDir, PathUnderAFileFails) {
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(ensure_writable_dir(root / "file" / "sub"));
  // The path exists here but is a file.
  EXPECT_FALSE(ensure_writable_dir(root / "file"));
}

TEST_F(WritableDir, ReadOnlyFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through permission bits";
  fs::create_directories(root / "ro");
  fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(ensure_writable_dir(root / "ro"));
  EXPECT_FALSE(ensure_writable_dir(root / "ro" / "child"));
}

TEST_F(WritableDir, ReadOnlyLocationFailsEvenForRoot) {
  // procfs refuses new files and folders whoever asks.
  EXPECT_FALSE(ensure_writable_dir("/proc/self"));
  EXPECT_FALSE(ensure_writable_dir("/proc/self/cv-new-folder"));
}

TEST_F(WritableDir, FailedWriteOfTheProbeFails) {
  // A file-size limit of zero makes the two-byte write fail the way a full disk does; the
  // folder must not be accepted then. Run in a child so the limit does not stay with us.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit code and leaves by `_exit`, so it never runs the fixture's
  // teardown. Ignoring SIGXFSZ makes the write return an error instead of killing the process.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit zero{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &zero);
    bool accepted = ensure_writable_dir(root / "full");
    bool probe_left = !fs::is_empty(root / "full");
    ::_exit(accepted ? 1 : probe_left ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal fails here, before its exit code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: accepted despite the failed write, 2: probe file left behind";
}

}  // namespace
