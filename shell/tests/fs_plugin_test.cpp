/*
 * Drives the shell's file commands against a real folder tree in the system's temporary directory
 * and checks both their answers and the path patterns that limit them. The fixture builds the tree
 * and the patterns afresh for each test, then passes JSON arguments through one of two helpers:
 * one for commands that finish in a single call, one for commands that also take a resource table.
 * An id handed out by that table carries an open file from call to call until it is closed or the
 * table is cleared. Results are often read back from disk as well, so a right answer with a wrong
 * side effect still fails.
 */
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
    // The process id and the test name together keep test processes running side by side from
    // sharing a tree.
    base = fs::temp_directory_path() / ("cv-fsplugin-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed never reached TearDown; what it left under the same name would upset
    // checks such as the entry count of read_dir.
    fs::remove_all(base);
    paths.download = base / "Downloads";
    paths.app_local_data = base / "local";
    paths.app_data = base / "roaming";
    paths.resource = base / "res";
    // These folders must exist before the two streams below open, because std::ofstream creates
    // files but not folders.
    for (auto& d : {paths.download / "sub", paths.app_local_data, paths.app_data, paths.resource / "models" / "deep"})
      fs::create_directories(d);
    std::ofstream(paths.resource / "models" / "model.bin") << "MODEL";
    std::ofstream(paths.resource / "models" / "deep" / "inner.bin") << "INNER";
    cap.fs_scope = {"$DOWNLOAD", "$DOWNLOAD/*", "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPDATA", "$APPDATA/*"};
    // Kept apart from the list above because it serves read_file alone; read_text_file on the same
    // model is expected to be refused.
    cap.fs_read_file_scope = {"$RESOURCE/models/*"};
  }
  void TearDown() override { fs::remove_all(base); }

  // `known` starts false and the command must set it, so a misspelled command name fails here
  // instead of passing as an expected refusal.
  std::expected<corvane::Answer, std::string> call(const char* command, Json args) {
    bool known = false;
    auto r = plugins::fs_command(command, args, cap, paths, &known);
    EXPECT_TRUE(known) << command;
    return r;
  }

  // Same check as in `call`, but with the fixture's table, so an id returned by one call can be
  // used by the next.
  std::expected<corvane::Answer, std::string> handle(const char* command, Json args) {
    bool known = false;
    auto r = plugins::fs_handle_command(command, args, cap, paths, table, &known);
    EXPECT_TRUE(known) << command;
    return r;
  }
  // Answers -1 when the open failed, which lets a test go on to its own check of the id without
  // reading a value that is not there.
  std::int64_t open(const fs::path& p, Json options) {
    auto r = handle("open", {{"path", p.string()}, {"options", options}});
    EXPECT_TRUE(r) << r.error();
    return r ? r->get<std::int64_t>() : -1;
  }
  // Reads through a stream of its own in binary mode, so it sees what is on disk, not what an open
  // handle remembers.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path base;
  AppPaths paths;
  Capability cap;
  plugins::ResourceTable table;
};

TEST_F(FsPlugin, ReadFileReachesOnlyTheModelsFolderBesideTheGlobalScope) {
  auto model = (paths.resource / "models" / "model.bin").string();
  auto r = call("read_file", {{"path", model}});
  ASSERT_TRUE(r) << r.error();
  // The numbers are the ASCII codes of "MODEL", the content written in SetUp.
  EXPECT_EQ(*r, corvane::Answer::binary({77, 79, 68, 69, 76}));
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
    // The parent is created even for rows that must fail, so a refusal comes from the patterns and
    // not from a missing folder.
    fs::create_directories(c.path.parent_path());
    auto r = call("write_text_file", {{"path", c.path.string()}, {"data", "привет"}});
    EXPECT_EQ(bool(r), c.allowed) << c.path << (r ? "" : ": " + r.error());
    // A refused write must leave no file behind, not even an empty one.
    EXPECT_EQ(fs::exists(c.path), c.allowed) << c.path;
  }
}

TEST_F(FsPlugin, BytesTextAndFolders) {
  auto file = (paths.app_local_data / "data.bin").string();
  // 0 and 255 are the ends of the byte range, and the zero also shows that the data is not cut at
  // a null byte.
  ASSERT_TRUE(call("write_file", {{"path", file}, {"data", {0, 255, 7}}}));
  EXPECT_EQ(*call("read_file", {{"path", file}}), corvane::Answer::binary({0, 255, 7}));
  // 256 and -1 lie just outside a byte and must be refused, not wrapped to 0 and 255. The size of
  // 3 checked below shows the earlier content was kept.
  EXPECT_FALSE(call("write_file", {{"path", file}, {"data", {256}}}));
  EXPECT_FALSE(call("write_file", {{"path", file}, {"data", {-1}}}));
  EXPECT_EQ(*call("exists", {{"path", file}}), true);
  auto st = call("stat", {{"path", file}});
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["size"], 3);
  EXPECT_EQ((*st)["isFile"], true);
  auto dir = (paths.app_local_data / "a" / "b").string();
  // Without `recursive` the missing parent "a" makes this fail; the same path succeeds on the next
  // line.
  EXPECT_FALSE(call("mkdir", {{"path", dir}}));
  ASSERT_TRUE(call("mkdir", {{"path", dir}, {"recursive", true}}));
  auto list = call("read_dir", {{"path", paths.app_local_data.string()}});
  ASSERT_TRUE(list);
  // The two entries are data.bin and "a"; the nested "b" is not counted, since the listing covers
  // one level.
  EXPECT_EQ(list->size(), 2u);
  auto moved = (paths.app_local_data / "moved.bin").string();
  ASSERT_TRUE(call("rename", {{"oldPath", file}, {"newPath", moved}}));
  // The new path is checked as well as the old one. The remove that follows can only succeed if
  // this refused rename left the file in place.
  EXPECT_FALSE(call("rename", {{"oldPath", moved}, {"newPath", (base / "out.bin").string()}}));
  ASSERT_TRUE(call("remove", {{"path", moved}}));
  EXPECT_FALSE(call("remove", {{"path", moved}}));
  EXPECT_FALSE(call("exists", {{"path", "relative.txt"}}));
  EXPECT_FALSE(call("exists", {{"path", 7}}));
}

TEST_F(FsPlugin, HandlesReadWriteSeekAndTruncateARealFile) {
  auto file = paths.app_local_data / "h.bin";
  auto rid = open(file, {{"write", true}, {"read", true}, {"create", true}});
  ASSERT_GT(rid, 0);
  EXPECT_EQ(*handle("write", {{"rid", rid}, {"data", {1, 2, 3, 4, 5}}}), 5);
  // Whence 0 counts from the start and 2 from the end. Offset 1 makes the next two bytes 2 and 3;
  // offset -1 in a file of 5 bytes gives position 4, where only the byte 5 is left.
  EXPECT_EQ(*handle("seek", {{"rid", rid}, {"offset", 1}, {"whence", 0}}), 1);
  EXPECT_EQ(*handle("read", {{"rid", rid}, {"len", 2}}), corvane::Answer::binary({2, 3}));
  EXPECT_EQ(*handle("seek", {{"rid", rid}, {"offset", -1}, {"whence", 2}}), 4);
  EXPECT_EQ(*handle("read", {{"rid", rid}, {"len", 10}}), corvane::Answer::binary({5}));
  // At the end of the file a read succeeds with an empty answer, it is not an error.
  EXPECT_EQ(*handle("read", {{"rid", rid}, {"len", 10}}), corvane::Answer::binary(std::vector<std::uint8_t>{}));
  EXPECT_FALSE(handle("seek", {{"rid", rid}, {"offset", 0}, {"whence", 3}}));
  EXPECT_FALSE(handle("seek", {{"rid", rid}, {"offset", -10}, {"whence", 0}}));
  EXPECT_EQ((*handle("fstat", {{"rid", rid}}))["size"], 5);
  ASSERT_TRUE(handle("ftruncate", {{"rid", rid}, {"len", 2}}));
  EXPECT_EQ(slurp(file), std::string("\x01\x02", 2));
  EXPECT_FALSE(handle("write", {{"rid", rid}, {"data", {300}}}));

  // Closing releases the descriptor: the id answers nothing afterwards.
  EXPECT_EQ(plugins::close_resource(table, {{"rid", rid}}), "");
  // No `len` is given, yet the expected error is about the id.
  EXPECT_EQ(handle("read", {{"rid", rid}}).error(), "resource id " + std::to_string(rid) + " is invalid");
  EXPECT_NE(plugins::close_resource(table, {{"rid", rid}}), "");

  // With no `len` the file is cut to zero bytes.
  ASSERT_TRUE(handle("truncate", {{"path", file.string()}}));
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_FALSE(handle("truncate", {{"path", (base / "outside.bin").string()}}));
}

TEST_F(FsPlugin, OpenFollowsTheScopeAndTheOptions) {
  auto file = paths.app_local_data / "o.txt";
  std::ofstream(file) << "abc";
  struct Case {
    const char* name;
    fs::path path;
    Json options;
    bool opens;
  } cases[] = {
      {"read by default", file, Json::object(), true},
      {"outside every scope", base / "o.txt", Json::object(), false},
      {"a sub-folder of the download folder", paths.download / "sub" / "x.txt", {{"write", true}, {"create", true}}, false},
      {"create without write", paths.app_local_data / "new.txt", {{"create", true}}, false},
      {"createNew on an existing file", file, {{"write", true}, {"createNew", true}}, false},
      {"a missing file without create", paths.app_local_data / "missing.txt", Json::object(), false},
      {"a folder", paths.app_local_data, Json::object(), false},
      {"truncate with append", file, {{"append", true}, {"truncate", true}}, false},
  };
  for (const auto& c : cases) {
    auto r = handle("open", {{"path", c.path.string()}, {"options", c.options}});
    EXPECT_EQ(r.has_value(), c.opens) << c.name;
  }
  // Only the first row opens a file and nothing closes it, so one entry remains; the refused rows
  // must not leave any.
  EXPECT_EQ(table.size(), 1u);
  // The content also shows that the refused truncate with append did not empty the file first.
  EXPECT_EQ(slurp(file), "abc");

  auto app = open(file, {{"append", true}});
  ASSERT_TRUE(handle("write", {{"rid", app}, {"data", {100}}}));
  auto trunc = open(file, {{"write", true}, {"truncate", true}});
  ASSERT_GT(trunc, 0);
  EXPECT_EQ(slurp(file), "");
  auto ro = open(file, Json::object());
  EXPECT_FALSE(handle("write", {{"rid", ro}, {"data", {1}}}));
  // Dropping the page's table closes everything it held.
  table.clear();
  EXPECT_FALSE(handle("fstat", {{"rid", ro}}));
}

TEST_F(FsPlugin, TextLinesComeOneByOneAndEndWithNull) {
  auto file = paths.app_data / "lines.txt";
  // Covers a CRLF ending, an empty line in the middle and a last line without a line break.
  std::ofstream(file, std::ios::binary) << "первая\r\nsecond\n\nlast";
  auto r = handle("read_text_file_lines", {{"path", file.string()}});
  ASSERT_TRUE(r) << r.error();
  Json rid{{"rid", *r}};
  std::vector<corvane::Answer> got;
  // Five answers are expected, the last one null. The bound of six keeps a reader that never ends
  // from hanging the test.
  for (int i = 0; i < 6; ++i) {
    auto line = handle("read_text_file_lines_next", rid);
    if (!line) break;
    got.push_back(*line);
    if (line->is_null()) break;
  }
  EXPECT_EQ(got, (std::vector<corvane::Answer>{"первая", "second", "", "last", nullptr}));
  // The reader is gone once the file ended.
  EXPECT_FALSE(handle("read_text_file_lines_next", rid));
  EXPECT_FALSE(handle("read_text_file_lines", {{"path", (paths.app_data / "deep" / "x.txt").string()}}));
}

}  // namespace

TEST_F(FsPlugin, ASaveDialogGrantWidensOnlyWritesToThatPath) {
  auto outside = base / "elsewhere";
  fs::create_directories(outside);
  auto chosen = outside / "report.log";
  plugins::WriteGrants grants{chosen};
  // Like `call`, but hands over the grants as the extra last argument.
  auto with = [&](const char* command, Json args) {
    bool known = false;
    return plugins::fs_command(command, args, cap, paths, &known, &grants);
  };
  // The extra "." makes this text differ from the granted path, so the grant has to match the file
  // meant and not the exact spelling.
  auto dotted = (outside / "." / "report.log").string();
  ASSERT_TRUE(with("write_text_file", {{"path", dotted}, {"data", "ok"}}));
  EXPECT_EQ(slurp(chosen), "ok");
  ASSERT_TRUE(with("write_file", {{"path", chosen.string()}, {"data", Json::array({65})}}));
  EXPECT_EQ(slurp(chosen), "A");
  // The grant is for writing that file: no sibling, no read, no other command.
  auto sibling = (outside / "other.log").string();
  EXPECT_EQ(with("write_text_file", {{"path", sibling}, {"data", "x"}}).error(), "forbidden path: " + sibling);
  // The file exists by now, so these refusals cannot be put down to a missing file.
  EXPECT_FALSE(with("read_text_file", {{"path", chosen.string()}}));
  EXPECT_FALSE(with("remove", {{"path", chosen.string()}}));
  EXPECT_FALSE(with("rename", {{"oldPath", chosen.string()}, {"newPath", sibling}}));
  // Without grants the same write is refused.
  EXPECT_FALSE(call("write_text_file", {{"path", chosen.string()}, {"data", "x"}}));
}
