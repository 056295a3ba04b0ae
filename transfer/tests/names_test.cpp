/*
 * Pins down how paths and file names from users and peers become places on disk. The tests follow
 * the steps of a download: clean the typed folder, make the file name fit for one folder, find a
 * free name, create the folder, and commit the finished file. Expected values are written out in
 * tables, and the file system cases work in a fresh TempDir. Tests of the default folder swap
 * environment variables inside blocks, so each setting ends with its block.
 */
#include <gtest/gtest.h>

#include "transfer/local_files/names.hpp"
#include "transfer/local_files/text.hpp"
#include "transfer/tests/test_util.hpp"

using namespace corvane::transfer;
using namespace corvane::transfer::testing;

namespace {

// One pair of enclosing quotes goes, and blanks inside it stay. A one-letter share becomes an
// upper-case drive, with or without the dollar sign; doubled and trailing backslashes go, except
// the one that makes "D:\" a root. Longer share names are left as they are.
TEST(NormalizeLocalPath, QuotesBlanksAndAdminShares) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  \"D:\\Games\\Inbox\"  ", "D:\\Games\\Inbox"},
      {"\" spaced \"", " spaced "},
      {"a\"b", "a\"b"},
      {"\\\\host\\c$\\Users\\Public\\", "C:\\Users\\Public"},
      {"\\\\host\\d$\\Transfers\\\\new\\", "D:\\Transfers\\new"},
      {"\\\\host\\D$", "D:\\"},
      {"\\\\host\\D$\\", "D:\\"},
      {"\\\\host\\e\\files", "E:\\files"},
      {"\\\\host\\share\\x", "\\\\host\\share\\x"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"\\\\host", "\\\\host"},
      {"\u00a0/tmp/x\u3000", "/tmp/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_local_path(c.in), c.out) << c.in;
}

TEST(SanitizeTransferFileName, ReplacesUnsafeCharactersAndKeepsNamesInsideTheFolder) {
  // Outer spaces are trimmed while a tab turns into an underscore. Separators are replaced, so
  // "../../x" ends as one plain name, and names of nothing but dots or blanks become file.bin. The
  // split literal keeps the hex escapes from swallowing the letters after them.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a:b?.txt", "a_b_.txt"},
      {"  report.pdf  ", "report.pdf"},
      {"\tx", "_x"},
      {"", "file.bin"},
      {"   ", "file.bin"},
      {"Отчёт №5.docx", "Отчёт №5.docx"},
      {"../../x", ".._.._x"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b", "a_b"},
      {".", "file.bin"},
      {"..", "file.bin"},
      {" ... ", "file.bin"},
      {"a\x7f" "b\xc2\x85" "c", "a_b_c"},
      {"😀.png", "😀.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_transfer_file_name(c.in), c.out) << c.in;

  // 404 bytes go in; the cut has to come out of the stem so that the extension survives.
  std::string longname(400, 'a');
  auto cut = sanitize_transfer_file_name(longname + ".pdf");
  EXPECT_LE(cut.size(), 240u);
  EXPECT_TRUE(cut.ends_with(".pdf"));
  std::string cyr;
  // Each of these letters takes two bytes, so a cut at an odd byte would split one and lossy_utf8
  // would then change the text.
  for (int i = 0; i < 200; ++i) cyr += "ж";
  auto cut2 = sanitize_transfer_file_name(cyr);
  EXPECT_LE(cut2.size(), 240u);
  EXPECT_EQ(lossy_utf8(cut2), cut2) << "cut inside a character";
}

TEST(UniqueFilePath, NumberedNamesAndTheCopyFallback) {
  TempDir d;
  EXPECT_EQ(unique_file_path(d.path(), "report.pdf"), d / "report.pdf");
  write_file(d / "report.pdf", "x");
  EXPECT_EQ(unique_file_path(d.path(), "report.pdf"), d / "report (1).pdf");
  write_file(d / "report (1).pdf", "x");
  EXPECT_EQ(unique_file_path(d.path(), "report.pdf"), d / "report (2).pdf");

  // The number goes before the last extension. A leading dot starts no extension, and trailing
  // dots and blanks are dropped before the number is added.
  struct Case {
    const char* name;
    const char* next;
  } cases[] = {{"archive.tar.gz", "archive.tar (1).gz"}, {".env", ".env (1)"}, {"README", "README (1)"},
               {"notes.", "notes (1)"}, {"a. ", "a (1)"}};
  for (const auto& c : cases) {
    write_file(d / c.name, "x");
    EXPECT_EQ(unique_file_path(d.path(), c.name), d / c.next) << c.name;
  }
  fs::create_directory(d / "data.bin");
  EXPECT_EQ(unique_file_path(d.path(), "data.bin"), d / "data (1).bin");
  // A check that follows links would call this name free, since the link's target does not exist.
  fs::create_symlink(d / "nowhere", d / "dangling.txt");
  EXPECT_EQ(unique_file_path(d.path(), "dangling.txt"), d / "dangling (1).txt");

  TempDir full;
  write_file(full / "a.txt", "");
  // With a.txt and the numbers 1 to 10000 all taken, the search gives up counting and falls back
  // to the copy name.
  for (int i = 1; i <= 10000; ++i) write_file(full / ("a (" + std::to_string(i) + ").txt"), "");
  EXPECT_EQ(unique_file_path(full.path(), "a.txt"), full / "a-copy.txt");
}

TEST(TransferDownloadDir, PreferredAndDefaultFolders) {
  TempDir d;
  auto quoted = get_or_create_transfer_download_dir("  \"" + (d / "Inbox").string() + "\"  ");
  ASSERT_TRUE(quoted) << quoted.error();
  EXPECT_EQ(*quoted, (d / "Inbox").string());
  EXPECT_TRUE(fs::is_directory(d / "Inbox"));

  {
    ScopedEnv profile("USERPROFILE", (d / "profile").c_str());
    for (std::optional<std::string> p : {std::optional<std::string>{}, std::optional<std::string>(""),
                                         std::optional<std::string>("  \t")}) {
      auto r = get_or_create_transfer_download_dir(p);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, (d / "profile" / "Documents" / "Файлы Корвейна").string());
    }
    EXPECT_TRUE(fs::is_directory(d / "profile" / "Documents" / "Файлы Корвейна"));
  }
  {
    // A blank USERPROFILE counts as not set, so HOME decides. XDG_CONFIG_HOME is unset to make the
    // lookup use .config under that home.
    ScopedEnv profile("USERPROFILE", "   ");
    ScopedEnv home("HOME", (d / "home").c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(default_transfer_dir(), d / "home" / "Documents" / "CorvaneFiles");
    fs::create_directories(d / "home" / ".config");
    write_file(d / "home" / ".config" / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
    EXPECT_EQ(default_transfer_dir(), d / "home" / "Документы" / "CorvaneFiles");
    // A documents entry that is just the home folder means the folder is switched off, so the
    // plain Documents name is used again.
    write_file(d / "home" / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(default_transfer_dir(), d / "home" / "Documents" / "CorvaneFiles");
  }
  {
    ScopedEnv profile("USERPROFILE", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(default_transfer_dir(), fs::path("CorvaneFiles"));
  }
  write_file(d / "plain", "x");
  auto err = get_or_create_transfer_download_dir((d / "plain").string());
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().starts_with("Не удалось создать папку: ")) << err.error();
}

TEST(PendingFile, NeverReplacesAFileThatAppearedMeanwhile) {
  TempDir d;
  fs::path target = unique_file_path(d.path(), "a.txt");
  PendingFile f;
  ASSERT_TRUE(f.create(d.path()));
  ASSERT_TRUE(f.write_all("new", 3));
  // The name was free when it was chosen and is taken before the commit, so commit has to find the
  // next number itself.
  write_file(target, "theirs");
  auto done = f.commit(target, "a.txt");
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, d / "a (1).txt");
  EXPECT_EQ(read_file(target), "theirs");
  EXPECT_EQ(read_file(*done), "new");

  {
    PendingFile dropped;
    ASSERT_TRUE(dropped.create(d.path()));
    ASSERT_TRUE(dropped.write_all("partial", 7));
  }
  // The two files are a.txt and a (1).txt; the dropped file went when its block ended without a
  // commit.
  int files = 0;
  for (auto& e : fs::directory_iterator(d.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2) << "an unfinished file was left behind";
}

}  // namespace
