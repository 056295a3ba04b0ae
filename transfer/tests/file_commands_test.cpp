/*
 * Tests the commands that inspect, delete, open, read, hash and save local files, and the pair
 * that lifts and restores a file's read-only state. Most cases pass JSON through call() and
 * compare its text: the whole message where it is fixed, or just the prefix where a system cause
 * follows. Direct calls are used where the returned value or error itself matters. Opening is
 * tested by putting a recording script named xdg-open first on PATH, so no desktop is needed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "transfer/local_files/file_commands.hpp"
#include "transfer/tests/test_util.hpp"

using namespace corvane;
using namespace corvane::transfer;
using namespace corvane::transfer::testing;

namespace {

// The mask drops the file type bits, so the result compares directly with chmod values. If stat
// fails, the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FileCommands, EmptyPathTexts) {
  // The wording differs between commands, so each one is paired with its own text. A path of
  // spaces, tabs and newlines counts as empty.
  struct Case {
    const char* cmd;
    const char* text;
  } cases[] = {{"delete_local_file_path", "Путь к локальному файлу пуст"},
               {"get_local_file_metadata", "Путь к локальному файлу пуст"},
               {"open_local_file_with_system", "Путь к файлу пуст"},
               {"open_local_folder_with_system", "Путь к папке пуст"},
               {"read_local_file_bytes_for_transfer", "Путь к файлу пуст"},
               {"compute_file_sha1", "Путь к файлу пуст"}};
  for (const auto& c : cases) {
    for (const char* blank : {"", " \t\n "}) {
      auto a = call(c.cmd, {{"path", blank}});
      EXPECT_FALSE(a.ok) << c.cmd;
      EXPECT_EQ(a.text, c.text) << c.cmd;
    }
  }
  auto save = call("save_file_bytes_to_transfer_dir", {{"dirPath", "  "}, {"fileName", "a"}, {"bytes", Json::array()}});
  EXPECT_EQ(save.text, "Папка для сохранения не указана");
}

TEST(FileCommands, WrongKindAndMissingPaths) {
  TempDir d;
  write_file(d / "f.txt", "abc");
  std::string dir = d.path().string(), file = (d / "f.txt").string(), missing = (d / "nope").string();
  // A directory exists and can be examined, so this must give the "not a file" text and not the
  // read failure expected below for a missing path.
  for (const char* cmd : {"delete_local_file_path", "get_local_file_metadata", "open_local_file_with_system",
                          "read_local_file_bytes_for_transfer", "compute_file_sha1"}) {
    EXPECT_EQ(call(cmd, {{"path", dir}}).text, "Указанный путь не является файлом") << cmd;
  }
  EXPECT_EQ(call("open_local_folder_with_system", {{"path", file}}).text, "Указанный путь не является папкой");

  // Deleting a file that is already gone succeeds and answers false; the other commands treat a
  // missing path as an error.
  auto del = call("delete_local_file_path", {{"path", missing}});
  EXPECT_TRUE(del.ok);
  EXPECT_EQ(del.text, "false");
  struct Case {
    const char* cmd;
    const char* prefix;
  } cases[] = {{"get_local_file_metadata", "Не удалось прочитать файл: "},
               {"open_local_file_with_system", "Не удалось прочитать файл: "},
               {"open_local_folder_with_system", "Не удалось прочитать папку: "},
               {"read_local_file_bytes_for_transfer", "Не удалось прочитать файл: "},
               {"compute_file_sha1", "Не удалось прочитать файл: "}};
  for (const auto& c : cases) {
    auto a = call(c.cmd, {{"path", missing}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with(c.prefix)) << c.cmd << ": " << a.text;
    // The text must be longer than its prefix, which shows that the system's reason was appended.
    EXPECT_GT(a.text.size(), std::string(c.prefix).size()) << "no system cause";
  }
}

TEST(FileCommands, MetadataAndDelete) {
  TempDir d;
  write_file(d / "отчёт.pdf", std::string(1234, 'x'));
  // The spaces around the path are trimmed before use, while the non-ASCII name comes back
  // unchanged.
  auto m = call("get_local_file_metadata", {{"path", "  " + (d / "отчёт.pdf").string() + " "}});
  ASSERT_TRUE(m.ok) << m.text;
  EXPECT_EQ(m.text, R"({"file_name":"отчёт.pdf","size_bytes":1234})");

  write_file(d / "ro.txt", "x");
  // Removing a file on POSIX depends on write permission for its directory, so a file without its
  // own write bit can still be deleted.
  fs::permissions(d / "ro.txt", fs::perms::owner_read);
  auto del = call("delete_local_file_path", {{"path", (d / "ro.txt").string()}});
  EXPECT_EQ(del.text, "true");
  EXPECT_FALSE(fs::exists(d / "ro.txt"));
}

TEST(FileCommands, ReadWithAndWithoutLimit) {
  TempDir d;
  // Growing a file with resize_file fills it with zero bytes, which gives large sizes without
  // building the content in memory.
  auto sized = [&](const char* name, std::uintmax_t n) {
    write_file(d / name, "");
    fs::resize_file(d / name, n);
    return (d / name).string();
  };
  // The default limit is 20 MiB, 20 × 1024 × 1024 = 20,971,520 bytes, and it is inclusive: the
  // first file is read and the one a byte longer is refused.
  std::string exact = sized("exact.bin", 20'971'520), over = sized("over.bin", 20'971'521), empty = sized("empty.bin", 0);
  write_file(d / "small.bin", std::string("\x00\x01\xff", 3));
  std::string small = (d / "small.bin").string();

  auto whole = read_local_file_bytes_for_transfer(exact, std::nullopt);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 20'971'520u);
  EXPECT_FALSE(read_local_file_bytes_for_transfer(over, std::nullopt));
  // A caller's limit is inclusive too: three bytes pass with a limit of 3 and fail with 2.
  EXPECT_TRUE(read_local_file_bytes_for_transfer(small, 3));
  auto refused = read_local_file_bytes_for_transfer(small, 2);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Файл слишком большой")) << refused.error();

  // The file is empty as well, so this text shows that a zero limit is reported before the content
  // is considered.
  EXPECT_EQ(call("read_local_file_bytes_for_transfer", {{"path", empty}, {"maxSizeBytes", 0}}).text,
            "Лимит чтения файла равен 0");
  EXPECT_EQ(call("read_local_file_bytes_for_transfer", {{"path", empty}, {"maxSizeBytes", 5}}).text, "Файл пуст");
  EXPECT_EQ(call("read_local_file_bytes_for_transfer", {{"path", empty}}).text, "Файл пуст");
  // A null limit means the same as none. The byte 0xff must come out as 255, not as a negative
  // number.
  auto bytes = call("read_local_file_bytes_for_transfer", {{"path", small}, {"maxSizeBytes", nullptr}});
  EXPECT_TRUE(bytes.ok);
  EXPECT_EQ(bytes.text, "[0,1,255]");
  // A negative limit is rejected while the arguments are decoded, so the message names the
  // argument and the command.
  auto neg = call("read_local_file_bytes_for_transfer", {{"path", small}, {"maxSizeBytes", -1}});
  EXPECT_FALSE(neg.ok);
  EXPECT_TRUE(neg.text.starts_with("invalid args `maxSizeBytes` for command `read_local_file_bytes_for_transfer`: "))
      << neg.text;
}

// A size check made before reading is not enough if the file grows in between. The file starts at
// 1,000 bytes and passes the 5,000 limit after eight chunks (1,000 + 8 × 512 = 5,096). From then
// on a refusal is fine, but a successful read must still stay within the limit.
TEST(FileCommands, ReadHoldsNoMoreThanItsLimitWhileTheFileGrows) {
  TempDir d;
  fs::path p = d / "growing.log";
  write_file(p, std::string(1000, 'a'));
  constexpr std::uint64_t limit = 5000;
  // Both threads set and read this flag: the writer when it finishes, the test when it has read
  // enough. It must therefore be atomic.
  std::atomic<bool> done{false};
  // The writer stops on its own after 4 MiB, whatever the reader does.
  std::thread writer([&] {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    std::string chunk(512, 'b');
    for (int i = 0; i < 8192 && !done; ++i) {
      out << chunk;
      // Without the flush, chunks would wait in the stream's buffer and the reader would see
      // growth in fewer, larger jumps.
      out.flush();
    }
    done = true;
  });
  int reads = 0;
  while (!done && reads < 200) {
    auto r = read_local_file_bytes_for_transfer(p.string(), limit);
    if (r) {
      EXPECT_LE(r->size(), limit);
    }
    ++reads;
  }
  // Set before joining so that a writer still running stops early. The join must come before the
  // locals it captured by reference go out of scope.
  done = true;
  writer.join();
}

TEST(FileCommands, SaveWithNameClashes) {
  TempDir d;
  std::string dir = (d / "new" / "inbox").string();
  // Neither "new" nor "inbox" exists yet, so the save has to create both levels. The name is
  // trimmed and its colon replaced, giving a_b.txt.
  auto first = call("save_file_bytes_to_transfer_dir", {{"dirPath", " " + dir + " "}, {"fileName", " a:b.txt "}, {"bytes", {104, 105}}});
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text, Json((d / "new" / "inbox" / "a_b.txt").string()).dump());
  EXPECT_EQ(read_file(d / "new" / "inbox" / "a_b.txt"), "hi");
  // The clash is found on the cleaned name, and the counter goes before the extension. Empty
  // content is allowed when saving, although reading an empty file is an error.
  auto second = call("save_file_bytes_to_transfer_dir", {{"dirPath", dir}, {"fileName", "a:b.txt"}, {"bytes", Json::array()}});
  EXPECT_EQ(second.text, Json((d / "new" / "inbox" / "a_b (1).txt").string()).dump());
  EXPECT_EQ(fs::file_size(d / "new" / "inbox" / "a_b (1).txt"), 0u);
  // Nothing usable remains of "..", so the default name is used and the file stays inside the
  // folder.
  auto hostile = call("save_file_bytes_to_transfer_dir", {{"dirPath", dir}, {"fileName", ".."}, {"bytes", {1}}});
  EXPECT_EQ(hostile.text, Json((d / "new" / "inbox" / "file.bin").string()).dump());

  // 256 does not fit in a byte, so the whole call is refused before anything is written, including
  // the valid first element.
  auto bad = call("save_file_bytes_to_transfer_dir", {{"dirPath", dir}, {"fileName", "z"}, {"bytes", {1, 256}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.text.starts_with("invalid args `bytes`")) << bad.text;
  EXPECT_FALSE(fs::exists(d / "new" / "inbox" / "z"));
  // The three expected entries are a_b.txt, a_b (1).txt and file.bin; anything more would be a
  // leftover of saving.
  int entries = 0;
  for (auto& e : fs::directory_iterator(d / "new" / "inbox")) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 3) << "a temporary file was left behind";

  write_file(d / "blocker", "x");
  auto blocked = save_file_bytes_to_transfer_dir((d / "blocker").string(), "a", std::vector<std::uint8_t>{1});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Не удалось создать папку: "));
}

TEST(FileCommands, Sha1OfKnownFiles) {
  TempDir d;
  write_file(d / "abc", "abc");
  write_file(d / "empty", "");
  // SHA-1 works on 64-byte blocks, so this file covers 1,024 full blocks, beside the short and the
  // empty input.
  write_file(d / "block", std::string(65536, 'a'));
  struct Case {
    const char* name;
    const char* digest;
  } cases[] = {{"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
               {"empty", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
               {"block", "79db5888b5d38e10afbdbd14a19cd1caa9044c65"}};
  for (const auto& c : cases) {
    // The leading spaces check that hashing trims its path as well.
    auto r = compute_file_sha1("  " + (d / c.name).string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.digest) << c.name;
  }
}

TEST(ReadOnlyAttribute, OwnerWriteBitOnly) {
  TempDir d;
  fs::path p = d / "shared.bin";
  write_file(p, "x");
  ::chmod(p.c_str(), 0644);
  // The returned flag says whether the mode was changed. Callers hand it to
  // restore_source_readonly, so false here means there is nothing to undo.
  auto writable = clear_source_readonly(p.string());
  ASSERT_TRUE(writable);
  EXPECT_FALSE(*writable);
  EXPECT_EQ(mode_of(p), 0644u);

  ::chmod(p.c_str(), 0444);
  // 0444 becomes 0644: just the owner's write bit is added, and restoring with true takes it away
  // again.
  auto cleared = clear_source_readonly(p.string());
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(*cleared);
  EXPECT_EQ(mode_of(p), 0644u) << "only the owner may gain write access";
  EXPECT_TRUE(restore_source_readonly(p.string(), true));
  EXPECT_EQ(mode_of(p), 0444u);

  // A flag that was never set leaves even a writable file alone.
  ::chmod(p.c_str(), 0600);
  EXPECT_TRUE(restore_source_readonly(p.string(), false));
  EXPECT_EQ(mode_of(p), 0600u);
  // Restoring a file that has disappeared counts as success, whereas clearing one, as below, is an
  // error that names the path.
  EXPECT_TRUE(restore_source_readonly((d / "gone").string(), true));

  auto missing = clear_source_readonly((d / "gone").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Не удалось прочитать метаданные исходного файла " + (d / "gone").string() + ": "));
}

// A stand-in for the desktop's handler that records what it was given.
class FakeOpener {
 public:
  FakeOpener() {
    fs::create_directories(bin_.path());
    fs::path script = bin_ / "xdg-open";
    // The script records the argument count, the first argument and the environment variable. It
    // writes to a temporary name and then renames it, so wait_output cannot see "out" while it is
    // half written.
    write_file(script, "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' \"$#\" \"$1\" \"$CORVANE_OPEN_PATH\" > \"" + (bin_ / "out").string() +
                           ".tmp\"\nmv \"" + (bin_ / "out").string() + ".tmp\" \"" + (bin_ / "out").string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    // The script's folder comes first so that it wins over a real xdg-open; the system folders
    // stay because the script itself needs mv.
    path_.emplace("PATH", (bin_.path().string() + ":/usr/bin:/bin").c_str());
  }
  // The script may still be running when the command returns, so this polls for up to 500 × 10 ms,
  // or five seconds.
  std::string wait_output() {
    for (int i = 0; i < 500 && !fs::exists(bin_ / "out"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(bin_ / "out");
  }

 private:
  // Members are destroyed in reverse order, so the PATH override ends while the folder it points
  // to still exists.
  TempDir bin_;
  std::optional<ScopedEnv> path_;
};

TEST(OpenWithSystem, PathTravelsAsOneArgumentAndInTheEnvironment) {
  TempDir d;
  // A shell would split or expand this name at its quote, spaces, dollar sign, backticks and
  // semicolon. A recorded count of 1 and an unchanged path show that it was passed on literally.
  fs::path odd = d / "it's $HOME [x] `id`; rm -rf .txt";
  write_file(odd, "x");
  {
    FakeOpener opener;
    auto a = call("open_local_file_with_system", {{"path", odd.string()}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    EXPECT_EQ(opener.wait_output(), "1\n" + odd.string() + "\n" + odd.string() + "\n");
  }
  {
    // A new opener starts with no "out" file, so the wait cannot be satisfied by the previous
    // block's result.
    FakeOpener opener;
    auto a = call("open_local_folder_with_system", {{"path", d.path().string()}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(opener.wait_output(), "1\n" + d.path().string() + "\n" + d.path().string() + "\n");
  }
  {
    // PATH now holds only a folder without xdg-open, so the launch fails and the text carries both
    // the command's prefix and the launcher's.
    ScopedEnv path("PATH", d.path().c_str());
    auto a = call("open_local_file_with_system", {{"path", odd.string()}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.starts_with("Не удалось открыть файл: Не удалось открыть путь через xdg-open: ")) << a.text;
  }
}

}  // namespace

namespace {

TEST(ByteArrayAnswer, MatchesTheGeneralWriter) {
  std::vector<std::uint8_t> all(256);
  // Each byte value occurs once, in falling order from 255 to 0, so numbers of one, two and three
  // digits are compared with the general writer, along with their order.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  EXPECT_EQ(app_host::byte_array_json(all.data(), all.size()), Answer(all).dump());
  // A null pointer is accepted together with a length of zero.
  EXPECT_EQ(app_host::byte_array_json(nullptr, 0), "[]");
  EXPECT_EQ(app_host::dump_answer(Answer::binary({7})), "[7]");
}

}  // namespace
