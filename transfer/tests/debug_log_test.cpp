/*
 * Tests two log writers: the client debug log, whose numbered files wrap from 09 to 00 under an
 * index kept in a state file, and the transfer log, which has one file per login and date. Some
 * checks go through call() with JSON arguments and compare the answer text; others call the
 * functions directly to inspect the returned path, count or error. The tests write into temporary
 * directories, then read the files back, so names, contents and folder placement are checked
 * together.
 */
#include <gtest/gtest.h>

#include "transfer/debug_log.hpp"
#include "transfer/tests/test_util.hpp"

using namespace corvane;
using namespace corvane::transfer;
using namespace corvane::transfer::testing;

namespace {

// Trimming stops at the first character that is not a space, dot or underscore, so an outer
// asterisk shields the underscores behind it. A tab is not in the set and stays, and ". _ ." is
// used up entirely.
TEST(LogNameSegment, TrimsBlanksDotsAndUnderscoresOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"*__john.doe__*", "*__john.doe__*"}, {"__john.doe__", "john.doe"}, {". _ .", ""},
               {"-_name_-", "-_name_-"}, {"\t name", "\t name"}, {"a_b.c", "a_b.c"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(trim_log_name_segment(c.in), c.out) << c.in;
}

TEST(ClientDebugLog, LoginParts) {
  // Trimming has to cover the underscores that replacement produces: "../x" becomes ".._x" and
  // then "x". Trimming only beforehand would leave "_x". A login with nothing left falls back to
  // "unknown", and 60 characters are cut to 48.
  struct Case {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {{std::nullopt, "unknown"},
               {"", "unknown"},
               {"...", "unknown"},
               {"Иван Петров", "Иван Петров"},
               {"a/b:c", "a_b_c"},
               {"__name__", "name"},
               {"../x", "x"},
               {"..\\..\\etc", "etc"},
               {std::string(60, 'q'), std::string(48, 'q')},
               {"a#b", "a_b"}};
  for (const auto& c : cases) EXPECT_EQ(client_log_login_part(c.in), c.out) << c.in.value_or("<none>");
}

TEST(ClientDebugLog, RecordsStateAndAnswer) {
  TempDir d;
  std::string base = (d / "transfer").string();
  // CR and LF each turn into one space, hence the two spaces in "a  b", which keeps a record on
  // one line. The blank and empty entries are dropped, so four inputs count as two written lines.
  auto a = call("append_client_debug_log_lines",
                {{"preferredPath", base}, {"ownerLogin", "ivan"}, {"lines", {"a\r\nb", " ", "", "c"}}});
  ASSERT_TRUE(a.ok) << a.text;
  fs::path dir = d / "transfer" / "CorvaneLogs";
  fs::path file = dir / "corvane-client-debug-ivan-00.log";
  EXPECT_EQ(a.text, Answer({{"dir", dir.string()}, {"filePath", file.string()}, {"writtenLines", 2}}).dump());
  EXPECT_EQ(read_file(file), "a  b\nc\n");
  EXPECT_EQ(read_file(dir / "corvane-client-debug-state.txt"), "0");

  // A record of exactly 24,000 characters is kept whole. One more character cuts it to 24,000, and
  // the marker is added on top of that length.
  std::string exact(24'000, 'x'), over(24'001, 'y');
  auto r = append_client_debug_log_lines(base, "ivan", {exact, over});
  ASSERT_TRUE(r);
  EXPECT_EQ(read_file(file), "a  b\nc\n" + exact + "\n" + std::string(24'000, 'y') + "...[truncated]\n");

  // An empty list is not an error: the result still names the file that would be used, with a
  // count of zero.
  auto none = append_client_debug_log_lines(base, std::nullopt, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->written_lines, 0u);
  EXPECT_EQ(none->file_path, (dir / "corvane-client-debug-unknown-00.log").string());
}

TEST(ClientDebugLog, IndexFromStateFileOrOlderNames) {
  TempDir d;
  std::string base = d.path().string();
  fs::path dir = d / "CorvaneLogs";
  fs::create_directories(dir);
  // Whitespace around the stored index is accepted, and the call writes it back in plain form as
  // "7".
  write_file(dir / "corvane-client-debug-state.txt", " 7 \n");
  EXPECT_EQ(append_client_debug_log_lines(base, "x", {"l"})->file_path, (dir / "corvane-client-debug-x-07.log").string());
  EXPECT_EQ(read_file(dir / "corvane-client-debug-state.txt"), "7");

  write_file(dir / "corvane-client-debug-03.log", "old");
  write_file(dir / "corvane-client-debug-05.log", "old");
  // The times are set by hand so that the newer file has the lower number. Picking 03 then proves
  // that modification time decides, not the highest index.
  fs::last_write_time(dir / "corvane-client-debug-03.log", fs::file_time_type::clock::now());
  fs::last_write_time(dir / "corvane-client-debug-05.log", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Valid indexes are 0 to 9, so "12" and "-1" are as unusable as "abc". The bad text is written
  // again in each round because a call replaces the state file's content.
  for (const char* bad : {"12", "-1", "abc"}) {
    write_file(dir / "corvane-client-debug-state.txt", bad);
    EXPECT_EQ(append_client_debug_log_lines(base, "x", {"l"})->file_path, (dir / "corvane-client-debug-x-03.log").string())
        << bad;
  }
  // Files x-07 and x-03 from the calls above are still in the folder, yet the index falls to 00.
  // Only the older names without a login count when the state is unusable.
  fs::remove(dir / "corvane-client-debug-03.log");
  fs::remove(dir / "corvane-client-debug-05.log");
  write_file(dir / "corvane-client-debug-state.txt", "zz");
  EXPECT_EQ(append_client_debug_log_lines(base, "x", {"l"})->file_path, (dir / "corvane-client-debug-x-00.log").string());
}

TEST(ClientDebugLog, RotatesPastOneHundredMebibytes) {
  TempDir d;
  std::string base = d.path().string();
  fs::path dir = d / "CorvaneLogs";
  fs::create_directories(dir);
  write_file(dir / "corvane-client-debug-state.txt", "9");
  write_file(dir / "corvane-client-debug-u-09.log", "");
  // The limit is 104,857,600 bytes and this leaves ten free. "123456789" plus its newline fills
  // them exactly and stays in file 09; the next "x" no longer fits, so the index wraps to 0.
  fs::resize_file(dir / "corvane-client-debug-u-09.log", 104'857'590);
  // Wrapping must empty the file it moves to. If it appended instead, this text would still
  // precede "x".
  write_file(dir / "corvane-client-debug-u-00.log", "stale content");
  write_file(dir / "corvane-client-debug-v-09.log", "");

  auto fits = append_client_debug_log_lines(base, "u", {"123456789"});  // 10 bytes: exactly at the limit
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->file_path, (dir / "corvane-client-debug-u-09.log").string());
  auto moved = append_client_debug_log_lines(base, "u", {"x"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->file_path, (dir / "corvane-client-debug-u-00.log").string());
  EXPECT_EQ(read_file(dir / "corvane-client-debug-u-00.log"), "x\n");
  EXPECT_EQ(read_file(dir / "corvane-client-debug-state.txt"), "0");

  // An empty file takes any record; the other login writes its own file of the shared index.
  std::string huge(24'000, 'h');
  // Login v still has an empty 09 file, but u's rotation moved the index for both, so v now writes
  // to 00.
  auto other = append_client_debug_log_lines(base, "v", {huge});
  EXPECT_EQ(other->file_path, (dir / "corvane-client-debug-v-00.log").string());
}

TEST(TransferDebugLog, NamesFromHostileLoginsStayInTheFolder) {
  TempDir d;
  std::string dir = (d / "logs").string();
  // Spaces inside a login become underscores here, while the client log keeps them. As there,
  // replacement and trimming turn "../x" into "x", and a login that trims to nothing gets a fixed
  // name.
  struct Case {
    std::optional<std::string> login;
    std::string part;
  } cases[] = {{std::nullopt, "unknown-user"},
               {"", "unknown-user"},
               {" _ _ ", "unknown-user"},
               {"Иван Петров", "Иван_Петров"},
               {"a:b", "a_b"},
               {"a/b", "a_b"},
               {"../x", "x"},
               {"...", "unknown-user"},
               {"..", "unknown-user"},
               {"..\\..\\evil", "evil"}};
  for (const auto& c : cases) {
    auto a = call("append_transfer_debug_log_lines",
                  {{"dirPath", dir}, {"ownerLogin", c.login ? Json(*c.login) : Json(nullptr)}, {"dateStamp", "2025-01-31"},
                   {"lines", {"one"}}});
    ASSERT_TRUE(a.ok) << a.text;
    fs::path expected = d / "logs" / (c.part + "_corvane-transfer-2025-01-31.log");
    EXPECT_EQ(a.text, Json(expected.string()).dump()) << c.login.value_or("<none>");
  }
  // The log folder sits one level below the temporary directory, so a name that climbed out
  // through ".." would show up here as a second entry.
  for (auto& e : fs::directory_iterator(d.path())) EXPECT_EQ(e.path(), d / "logs") << "a log left its folder";
}

TEST(TransferDebugLog, DatesRecordsAndErrors) {
  TempDir d;
  std::string dir = d.path().string();
  // Dots in the date are replaced as well, giving 2025_01_31. The date "../../" below is reduced
  // to nothing and becomes "unknown-date".
  auto path = append_transfer_debug_log_lines(dir, "u", "2025.01.31", {"a\r\nb", "   ", ""});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (d / "u_corvane-transfer-2025_01_31.log").string());
  EXPECT_EQ(read_file(*path), "a  b\n");
  EXPECT_EQ(*append_transfer_debug_log_lines(dir, "u", "../../", {}), (d / "u_corvane-transfer-unknown-date.log").string());
  // The file is created even when there are no lines to write.
  auto empty = append_transfer_debug_log_lines(dir, "w", "2025-02-01", {});
  EXPECT_TRUE(fs::exists(*empty));

  // Folder and date are both blank here, so the message also fixes the order of the checks: folder
  // first.
  EXPECT_EQ(call("append_transfer_debug_log_lines", {{"dirPath", " "}, {"dateStamp", ""}, {"lines", Json::array()}}).text,
            "Папка логов не указана");
  EXPECT_EQ(call("append_transfer_debug_log_lines", {{"dirPath", dir}, {"dateStamp", " "}, {"lines", Json::array()}}).text,
            "Дата лог-файла не указана");
  // Leaving the date out fails while the arguments are decoded, with a different text from the one
  // for a blank date.
  auto no_date = call("append_transfer_debug_log_lines", {{"dirPath", dir}, {"lines", Json::array()}});
  EXPECT_TRUE(no_date.text.starts_with("invalid args `dateStamp`")) << no_date.text;
  // A regular file stands where the folder should be, so creating the folder has to fail.
  write_file(d / "file", "");
  auto bad = append_transfer_debug_log_lines((d / "file").string(), "u", "1", {});
  EXPECT_TRUE(bad.error().starts_with("Не удалось создать папку логов: "));
}

TEST(TransferDebugLog, NativeStepLines) {
  TempDir d;
  auto line_file = [&](const char* date) { return d / ("ann_corvane-transfer-" + std::string(date) + ".log"); };
  // The dot in the time becomes an underscore while the colons stay. An empty level is written as
  // INFO, and the blank message below adds no line at all.
  TransferLogTarget t{d.path().string(), "ann", "2025-01-31", "12:30:01.250", 42};
  write_transfer_log_line(t, "error", "broke\nhere");
  write_transfer_log_line(t, "", "plain");
  write_transfer_log_line(t, "info", "   ");
  EXPECT_EQ(read_file(line_file("2025-01-31")),
            "[12:30:01_250] [file:42] [NATIVE:ERROR] broke here\n[12:30:01_250] [file:42] [NATIVE:INFO] plain\n");

  // Without stamps the line still gets written, under "unknown-date" and with a time of 00:00:00.
  TransferLogTarget no_stamps{d.path().string(), "ann", std::nullopt, std::nullopt, 7};
  write_transfer_log_line(no_stamps, "success", "done");
  EXPECT_EQ(read_file(line_file("unknown-date")), "[00:00:00] [file:7] [NATIVE:SUCCESS] done\n");

  TempDir quiet;
  // Only a positive file id produces a line; a missing, zero or negative one is skipped silently
  // and creates no file.
  for (auto id : {std::optional<std::int64_t>{}, std::optional<std::int64_t>(0), std::optional<std::int64_t>(-3)})
    write_transfer_log_line({quiet.path().string(), "ann", "2025-01-31", "1", id}, "info", "x");
  write_transfer_log_line({std::string("  "), "ann", "2025-01-31", "1", 5}, "info", "x");
  write_transfer_log_line({std::nullopt, "ann", "2025-01-31", "1", 5}, "info", "x");
  EXPECT_TRUE(fs::is_empty(quiet.path()));
}

}  // namespace
