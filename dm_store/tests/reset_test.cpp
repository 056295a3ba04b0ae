/*
 * Checks the reset command, which puts a copy of the store into a dated backup folder, moves the
 * live files aside under a disabled name and leaves it to the next command to create an empty
 * store. The cases go from a reset with nothing to move, through one with journal files present
 * and several in quick succession, to resets racing a thread that keeps writing.
 */
#include <regex>
#include <set>
#include <thread>

#include "support.hpp"

using namespace dmtest;

class Reset : public StoreFixture {
 protected:
  fs::path dir() const { return db_file().parent_path(); }
  fs::path backups() const { return tmp.path() / "local" / "backup"; }
};

// No command has opened the store yet, so no file is touched, but the backup folder is still made
// and a restart still asked for.
TEST_F(Reset, WithoutFilesCreatesTheBackupFolderOnly) {
  auto r = dm_reset_local_data(app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->touched_files.empty());
  EXPECT_TRUE(r->restart_required);
  EXPECT_TRUE(fs::is_directory(r->backup_path));
  EXPECT_TRUE(std::regex_match(fs::path(r->backup_path).filename().string(),
                               std::regex("local-dm-reset-\\d{8}_\\d{6}")))
      << r->backup_path;
  EXPECT_EQ(fs::path(r->backup_path).parent_path(), backups());
}

TEST_F(Reset, MovesTheFilesAsideKeepsACopyAndLeavesAnEmptyStore) {
  ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("p"), msg("u1", 1, "p", "t")));
  // A second connection keeps the journal files alive, as another window's call would.
  auto held = db();
  ASSERT_TRUE(fs::exists(dir() / "direct_messages.sqlite-wal"));
  auto r = dm_reset_local_data(app);
  ASSERT_TRUE(r) << r.error();
  // Closed after the reset, so the journal files were in use while they were being moved.
  held = sql::Db();

  ASSERT_EQ(r->touched_files.size(), 3u);
  std::regex disabled(".*/direct_messages\\.sqlite(|-shm|-wal)\\.disabled-\\d{8}_\\d{6}");
  const char* order[] = {"direct_messages.sqlite.", "direct_messages.sqlite-shm.", "direct_messages.sqlite-wal."};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::regex_match(r->touched_files[i], disabled)) << r->touched_files[i];
    EXPECT_TRUE(fs::path(r->touched_files[i]).filename().string().starts_with(order[i]));
    EXPECT_TRUE(fs::exists(r->touched_files[i]));
  }
  EXPECT_FALSE(fs::exists(db_file()));
  // The copy alone holds the message: the journal was folded into it first.
  auto copy = sql::Db::open(fs::path(r->backup_path) / "direct_messages.sqlite", false);
  ASSERT_TRUE(copy);
  auto s = copy->prepare("SELECT message_uuid FROM dm_messages");
  // value_or(false) makes a failed step and an empty table fail alike.
  ASSERT_TRUE(s && s->step().value_or(false));
  EXPECT_EQ(s->text(0).value_or(""), "u1");

  auto list = dm_list_local_conversations(app, "o");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->conversations.empty());
  EXPECT_TRUE(fs::exists(db_file()));
}

TEST_F(Reset, TwoResetsInOneSecondLoseNothing) {
  std::vector<DmResetResult> results;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("p"), msg("u" + std::to_string(i), i, "p", "t")));
    auto r = dm_reset_local_data(app);
    ASSERT_TRUE(r) << r.error();
    results.push_back(*r);
  }
  // Sets drop repeated paths, so a backup folder or moved file that reused an earlier name would
  // lower the counts. This matters because the names carry a time in whole seconds, which quick
  // resets can share.
  std::set<std::string> backups, files;
  for (const auto& r : results) {
    backups.insert(r.backup_path);
    for (const auto& f : r.touched_files) files.insert(f);
    EXPECT_TRUE(fs::exists(fs::path(r.backup_path) / "direct_messages.sqlite"));
  }
  EXPECT_EQ(backups.size(), 3u);
  EXPECT_EQ(files.size(), 3u * results[0].touched_files.size());
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;
}

// A store call that meets a reset has to wait and then work on the new file, so the writer may not
// see a single error. Its server ids start at 100, clear of the 1 used by u1.
TEST_F(Reset, WaitsForRunningCommandsAndTheyReopenAfterwards) {
  ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("p"), msg("u1", 1, "p", "t")));
  std::atomic<bool> stop = false;
  std::atomic<int> failures = 0;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i)
      if (!dm_store_incoming_message(app, "o", digest("p"), msg("w" + std::to_string(i), 100 + i, "p", "t")))
        ++failures;
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(dm_reset_local_data(app));
  stop = true;
  writer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
}
