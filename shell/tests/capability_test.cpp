/*
 * Checks the rules that decide what a page may reach, and how resources are typed, unpacked and
 * given their policy. The path tests run on a real directory tree, since symbolic links can only
 * be judged against the file system. Each of them gets its own tree from the Scopes fixture, which
 * builds it before the test and removes it afterwards. The other tests need no files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/capability.hpp"
#include "shell/resources.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane::shell;

// A star may stand for nothing, as in "mailto:*" against "mailto:", and the pattern must use up
// the whole text, so "main" does not match "main2".
TEST(Glob, WholeTextMatches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},         {"main", "main2", false},          {"*", "", true},
      {"https://*", "https://a", true}, {"https://*", "http://a", false}, {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},     {"*-window", "dm-window", true},   {"mailto:*", "mailto:", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

class Scopes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep trees apart when tests run in parallel.
    base = fs::temp_directory_path() / ("cv-scope-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    paths.download = base / "Downloads";
    paths.app_local_data = base / "local" / "com.velkoran.corvane";
    paths.app_data = base / "roaming" / "com.velkoran.corvane";
    paths.resource = base / "res";
    // "outside" lies beside the scoped folders, as a target for paths that try to climb out.
    for (auto& d : {paths.download / "sub", paths.app_local_data / "a" / "b", paths.app_data / "x",
                    paths.resource / "models" / "deep", base / "outside"})
      fs::create_directories(d);
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
  AppPaths paths;
  std::vector<std::string> fs_scope{"$DOWNLOAD", "$DOWNLOAD/*", "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPDATA", "$APPDATA/*"};
};

// The files named here are never created, so the check has to work for paths that do not exist
// yet. The rows with ".." begin with a scoped folder's text but lead to base/outside/f.
TEST_F(Scopes, PathPatterns) {
  struct Case {
    fs::path path;
    bool inside;
  } cases[] = {
      {paths.download, true},
      {paths.download / "file.txt", true},
      {paths.download / "sub" / "file.txt", false},  // one element below the download folder only
      {paths.app_local_data / "a" / "b" / "c.json", true},
      {paths.app_local_data, true},
      {paths.app_data / "settings.json", true},
      {paths.app_data / "x" / "deeper.json", false},
      {paths.download / ".." / "outside" / "f", false},
      {paths.app_local_data / ".." / ".." / "outside" / "f", false},
      {base / "outside" / "f", false},
      {"relative/path", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_in_scope(c.path, fs_scope, paths), c.inside) << c.path;
}

TEST_F(Scopes, SymbolicLinksCannotLeadOutOfAScope) {
  fs::create_directory_symlink(base / "outside", paths.app_local_data / "escape");
  EXPECT_FALSE(path_in_scope(paths.app_local_data / "escape" / "secret.txt", fs_scope, paths));
  // A link inside the scope that points inside it stays reachable.
  fs::create_directory_symlink(paths.app_local_data / "a", paths.app_local_data / "alias");
  EXPECT_TRUE(path_in_scope(paths.app_local_data / "alias" / "b" / "f", fs_scope, paths));
}

TEST_F(Scopes, UnknownOrUnsetVariablesMatchNothing) {
  AppPaths none;
  EXPECT_FALSE(path_in_scope("/tmp/x", {"$DOWNLOAD/*"}, none));
  EXPECT_FALSE(path_in_scope("/tmp/x", {"$NOWHERE/*"}, paths));
  EXPECT_EQ(expand_path_variables("$APPLOCALDATA/**", paths), (paths.app_local_data / "**").string());
  // The name is read to its end, not taken as "$APPDATA" followed by an X.
  EXPECT_EQ(expand_path_variables("$APPDATAX", paths), "");
}

TEST(Policy, HashesGoIntoScriptSrcOnly) {
  const std::string_view globals[] = {"'sha256-A'", "'sha256-B'"};
  const std::string_view page[] = {"'sha256-P'"};
  const PageHashes pages[] = {{"/index.html", page}};
  ResourceTable table{{}, globals, pages};
  EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self'; worker-src 'self';", table, "/index.html"),
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-P'; worker-src 'self';");
  // "/other.html" has no row in `pages`, so it gets the global hashes alone.
  EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'self';", table, "/other.html"),
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B';");
  // A directive whose name merely ends in "script-src" is not the one.
  EXPECT_EQ(policy_with_hashes("noscript-src x; script-src 'self';", table, "/other.html"),
            "noscript-src x; script-src 'self' 'sha256-A' 'sha256-B';");
  // Without a script-src directive, one holding just the hashes is appended.
  EXPECT_EQ(policy_with_hashes("default-src 'self';", table, "/x.html"), "default-src 'self'; script-src 'sha256-A' 'sha256-B';");
}

TEST(Resources, ADamagedBodyIsRefusedNotServed) {
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  ResourceEntry entry{"/x.js", junk, sizeof junk, 10};
  // Failure has to be nullopt, as an empty string would pass for a valid body of size zero.
  EXPECT_FALSE(decompress(entry));
}

TEST(Resources, ContentTypes) {
  // Covers the lowering of case, the use of the last extension only (".gz", not ".tar"), and a dot
  // that belongs to a folder.
  EXPECT_EQ(content_type_for("/a/b.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/models/m.tar.gz"), "application/gzip");
  EXPECT_EQ(content_type_for("/settings-v2/easter/max2.vtt"), "text/vtt; charset=utf-8");
  EXPECT_EQ(content_type_for("/x.d/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/startup/Start.mp4"), "video/mp4");
}

}  // namespace
