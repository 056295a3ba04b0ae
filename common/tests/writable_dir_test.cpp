#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/writable_dir.hpp"

namespace fs = std::filesystem;
using corvane::common::ensure_writable_dir;

namespace {

class WritableDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("cv-writable-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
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
  EXPECT_FALSE(ensure_writable_dir(root / "file"));
}

TEST_F(WritableDir, ReadOnlyFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through permission bits";
  fs::create_directories(root / "ro");
  fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(ensure_writable_dir(root / "ro"));
  EXPECT_FALSE(ensure_writable_dir(root / "ro" / "child"));
}

}  // namespace
