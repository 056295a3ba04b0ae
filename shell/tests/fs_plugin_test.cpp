#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/plugins/fs_plugin.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::Json;
using namespace corvane::shell;

class FsPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("cv-fsplugin-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    paths.download = base / "Downloads";
    paths.app_local_data = base / "local";
    paths.app_data = base / "roaming";
    paths.resource = base / "res";
    for (auto& d : {paths.download / "sub", paths.app_local_data, paths.app_data, paths.resource / "models" / "deep"})
      fs::create_directories(d);
    std::ofstream(paths.resource / "models" / "model.bin") << "MODEL";
    std::ofstream(paths.resource / "models" / "deep" / "inner.bin") << "INNER";
    cap.fs_scope = {"$DOWNLOAD", "$DOWNLOAD/*", "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPDATA", "$APPDATA/*"};
    cap.fs_read_file_scope = {"$RESOURCE/models/*"};
  }
  void TearDown() override { fs::remove_all(base); }

  std::expected<corvane::Answer, std::string> call(const char* command, Json args) {
    bool known = false;
    auto r = plugins::fs_command(command, args, cap, paths, &known);
    EXPECT_TRUE(known) << command;
    return r;
  }

  fs::path base;
  AppPaths paths;
  Capability cap;
};

TEST_F(FsPlugin, ReadFileReachesOnlyTheModelsFolderBesideTheGlobalScope) {
  auto model = (paths.resource / "models" / "model.bin").string();
  auto r = call("read_file", {{"path", model}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, corvane::Answer::array({77, 79, 68, 69, 76}));
  auto text = call("read_text_file", {{"path", model}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "forbidden path: " + model);
  auto deeper = (paths.resource / "models" / "deep" / "inner.bin").string();
  EXPECT_FALSE(call("read_file", {{"path", deeper}}));
}

TEST_F(FsPlugin, WritesFollowTheFolderPatterns) {
  struct Case {
    fs::path path;
    bool allowed;
  } cases[] = {
      {paths.download / "a.txt", true},
      {paths.download / "sub" / "a.txt", false},
      {paths.app_local_data / "x" / "y" / "z.txt", true},
      {paths.app_data / "a.txt", true},
      {paths.app_data / "inner" / "a.txt", false},
      {base / "elsewhere.txt", false},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.path.parent_path());
    auto r = call("write_text_file", {{"path", c.path.string()}, {"data", "привет"}});
    EXPECT_EQ(bool(r), c.allowed) << c.path << (r ? "" : ": " + r.error());
    EXPECT_EQ(fs::exists(c.path), c.allowed) << c.path;
  }
}

TEST_F(FsPlugin, BytesTextAndFolders) {
  auto file = (paths.app_local_data / "data.bin").string();
  ASSERT_TRUE(call("write_file", {{"path", file}, {"data", {0, 255, 7}}}));
  EXPECT_EQ(*call("read_file", {{"path", file}}), corvane::Answer::array({0, 255, 7}));
  EXPECT_FALSE(call("write_file", {{"path", file}, {"data", {256}}}));
  EXPECT_FALSE(call("write_file", {{"path", file}, {"data", {-1}}}));
  EXPECT_EQ(*call("exists", {{"path", file}}), true);
  auto st = call("stat", {{"path", file}});
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["size"], 3);
  EXPECT_EQ((*st)["isFile"], true);
  auto dir = (paths.app_local_data / "a" / "b").string();
  EXPECT_FALSE(call("mkdir", {{"path", dir}}));
  ASSERT_TRUE(call("mkdir", {{"path", dir}, {"recursive", true}}));
  auto list = call("read_dir", {{"path", paths.app_local_data.string()}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  auto moved = (paths.app_local_data / "moved.bin").string();
  ASSERT_TRUE(call("rename", {{"oldPath", file}, {"newPath", moved}}));
  EXPECT_FALSE(call("rename", {{"oldPath", moved}, {"newPath", (base / "out.bin").string()}}));
  ASSERT_TRUE(call("remove", {{"path", moved}}));
  EXPECT_FALSE(call("remove", {{"path", moved}}));
  EXPECT_FALSE(call("exists", {{"path", "relative.txt"}}));
  EXPECT_FALSE(call("exists", {{"path", 7}}));
}

}  // namespace
