/*
 * Tests the store as a file on disk: where its folder is chosen, what the first opening creates,
 * which error texts come back, and how the connection kept between calls copes with locks,
 * replaced files and a growing log. Commands are run against a temporary folder and the result is
 * then read with SQL, through the fixture's helpers or the sqlite3 tool. Those helpers open the
 * store too, so reading can itself trigger a backfill. Environment variables and the working
 * folder belong to the whole process, so tests that change them put them back.
 */
#include <unistd.h>

#include <array>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "support.hpp"

using namespace dmtest;

namespace {

// Returns what the command wrote to standard output; its exit status is not looked at. If popen
// fails, the text returned is not empty, so it cannot be mistaken for a command without output.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::array<char, 4096> buf;
  while (auto n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// Environment variables set for one test and restored afterwards.
class EnvGuard {
 public:
  // The old value is saved at the first call for a name, so setting LOCALAPPDATA several times in
  // one test still restores what was there before the test. A null value unsets the variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      // getenv points into the environment, which the setenv below may change, so the text is
      // copied first.
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }

 private:
  // nullopt means the variable was not set at all, which the destructor restores by unsetting it;
  // an empty string means it was set but empty.
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST_F(StoreFixture, FirstOpenCreatesFolderFileAndSchemaInWalMode) {
  auto d = open_dm_store(app);
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(fs::exists(db_file()));
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  // The name filter leaves out SQLite's own entries, such as sqlite_sequence and the automatic
  // indexes behind the primary keys.
  std::string names =
      scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE name LIKE 'dm_%'"
             " OR name LIKE 'idx_dm_%' ORDER BY name)");
  EXPECT_EQ(names,
            "dm_conversations,dm_messages,dm_outbox,dm_read_state,idx_dm_messages_blank_uuid,"
            "idx_dm_messages_owner_peer_created,idx_dm_messages_owner_server,idx_dm_messages_owner_temp,"
            "idx_dm_messages_owner_thread_uuid,idx_dm_outbox_owner_uuid");
}

TEST_F(StoreFixture, ReopeningChangesNeitherSchemaNorRows) {
  ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("p"), msg("", std::nullopt, "p", "t1")));
  // scalar opens the store, so the first call of this lambda is already the opening that turns the
  // blank uuid into legacy-row-1. The two openings further down then have nothing left to change.
  auto schema = [&] { return scalar("SELECT group_concat(sql, ';') FROM sqlite_master"); };
  // The row without identity is given one by the first opening after it was stored.
  std::string before_schema = schema();
  std::string rows = scalar("SELECT group_concat(id || message_uuid || body, ',') FROM dm_messages");
  EXPECT_EQ(rows, "1legacy-row-1hi");
  ASSERT_TRUE(open_dm_store(app));
  ASSERT_TRUE(open_dm_store(app));
  EXPECT_EQ(schema(), before_schema);
  EXPECT_EQ(scalar("SELECT group_concat(id || message_uuid || body, ',') FROM dm_messages"), rows);
}

// EXPLAIN QUERY PLAN describes the update without running it. SQLite can use the index for this
// condition only if the two expressions agree, so rewording one without the other would bring back
// a scan of the whole table at each check.
TEST_F(StoreFixture, IdentityBackfillReadsOnlyTheSmallIndexOnACurrentDatabase) {
  auto d = db();
  auto s = d.prepare(
      "EXPLAIN QUERY PLAN UPDATE dm_messages SET message_uuid = 'x' WHERE trim(coalesce(message_uuid, ''), ' ') = ''");
  ASSERT_TRUE(s);
  // Column 3 of a plan row holds its readable description.
  std::string plan;
  while (s->step().value_or(false)) plan += s->text(3).value_or("") + "\n";
  EXPECT_NE(plan.find("USING INDEX idx_dm_messages_blank_uuid"), std::string::npos) << plan;
}

// SQLite does not read the header when it opens a file, so the 4096 letters are refused at the
// first statement, and the answer is the schema text, not one about opening.
TEST_F(StoreFixture, NotADatabaseAnswersTheSchemaText) {
  fs::create_directories(db_file().parent_path());
  std::ofstream(db_file()) << std::string(4096, 'x');
  auto d = open_dm_store(app);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("Не удалось подготовить локальную схему Лички: ")) << d.error();
  EXPECT_NE(d.error().find("not a database"), std::string::npos) << d.error();
}

// The order is the app's local data folder, then LOCALAPPDATA, then APPDATA. The app's own folder
// gets just CorvaneDm appended, the ones from the environment Corvane/CorvaneDm.
TEST_F(StoreFixture, FolderCandidatesInOrder) {
  EnvGuard env;
  fs::path local = tmp.path() / "localappdata", roaming = tmp.path() / "appdata", xdg = tmp.path() / "xdg-data";
  env.set("LOCALAPPDATA", local.c_str());
  env.set("APPDATA", roaming.c_str());
  env.set("XDG_DATA_HOME", xdg.c_str());
  EXPECT_EQ(dm_store_path(app), tmp.path() / "local" / "CorvaneDm");

  // No local-data folder from the shell: LOCALAPPDATA next.
  auto bare = make_app({});
  EXPECT_EQ(dm_store_path(bare), local / "Corvane" / "CorvaneDm");
  // A blank LOCALAPPDATA counts as unset: the XDG data home stands in for it.
  env.set("LOCALAPPDATA", "  \t");
  EXPECT_EQ(dm_store_path(bare), xdg / "Corvane" / "CorvaneDm");

  // A candidate the probe rejects (a file where the folder should be) is skipped.
  std::ofstream(tmp.path() / "blocked") << "x";
  env.set("LOCALAPPDATA", (tmp.path() / "blocked").c_str());
  // XDG_DATA_HOME is still set but not used: it stands in for a blank LOCALAPPDATA, not for one
  // that was rejected, so APPDATA is next.
  EXPECT_EQ(dm_store_path(make_app(tmp.path() / "blocked")), roaming / "Corvane" / "CorvaneDm");
}

// The last resort is the relative path CorvaneDm, which depends on the working folder. The test
// therefore moves into tmp/work first, and the file must appear there.
TEST_F(StoreFixture, AllCandidatesRejectedFallsBackToTheWorkingFolder) {
  EnvGuard env;
  std::ofstream(tmp.path() / "file") << "x";
  std::string file = (tmp.path() / "file").string();
  env.set("LOCALAPPDATA", file.c_str());
  env.set("APPDATA", file.c_str());
  auto blocked = make_app(tmp.path() / "file");
  auto cwd = fs::current_path();
  fs::create_directories(tmp.path() / "work");
  fs::current_path(tmp.path() / "work");
  EXPECT_EQ(dm_store_path(blocked), fs::path("CorvaneDm"));
  auto d = open_dm_store(blocked);
  EXPECT_TRUE(d) << d.error();
  EXPECT_TRUE(fs::exists(tmp.path() / "work" / "CorvaneDm" / "direct_messages.sqlite"));
  fs::current_path(cwd);
}

TEST_F(StoreFixture, FolderThatCannotBeCreatedAnswersTheFolderText) {
  // A file where the folder should be stops even root.
  EnvGuard env;
  std::ofstream(tmp.path() / "file") << "x";
  std::string file = (tmp.path() / "file").string();
  env.set("LOCALAPPDATA", file.c_str());
  env.set("APPDATA", file.c_str());
  auto cwd = fs::current_path();
  fs::create_directories(tmp.path() / "work");
  // Blocks the last resort as well, so that creating the folder fails and not merely the choice of
  // a candidate.
  std::ofstream(tmp.path() / "work" / "CorvaneDm") << "x";
  fs::current_path(tmp.path() / "work");
  auto d = open_dm_store(make_app(tmp.path() / "file"));
  // Restored before the assertions, because a failing ASSERT_FALSE returns from the test at once.
  fs::current_path(cwd);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("Не удалось создать локальную папку Лички: ")) << d.error();
}

// Reading with a separate program shows that the file does not depend on anything set up by the
// store's own connection.
TEST_F(StoreFixture, StoredFileIsReadableByTheSqliteTool) {
  if (run("command -v sqlite3").empty()) GTEST_SKIP() << "sqlite3 command-line tool not installed";
  ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("p"), msg("u1", 1, "p", "2026-01-01")));
  std::string file = db_file().string();
  EXPECT_EQ(run("sqlite3 '" + file + "' 'PRAGMA integrity_check'"), "ok\n");
  std::string schema = run("sqlite3 '" + file + "' .schema");
  for (const char* part :
       {"CREATE TABLE dm_conversations", "PRIMARY KEY (owner_user_id, peer_user_id)", "CREATE TABLE dm_messages",
        "id INTEGER PRIMARY KEY AUTOINCREMENT", "transport_label TEXT NOT NULL DEFAULT 'через сервер'",
        "CREATE TABLE dm_read_state", "CREATE TABLE dm_outbox", "PRIMARY KEY (owner_user_id, local_temp_id)",
        "CREATE UNIQUE INDEX idx_dm_messages_owner_server", "WHERE server_message_id IS NOT NULL",
        "CREATE UNIQUE INDEX idx_dm_messages_owner_thread_uuid", "CREATE UNIQUE INDEX idx_dm_outbox_owner_uuid"})
    EXPECT_NE(schema.find(part), std::string::npos) << part;
  // The join finds a conversation for the stored message, and its unread count is 1 after a single
  // incoming message.
  EXPECT_EQ(run("sqlite3 '" + file + "' \"SELECT owner_user_id, peer_user_id, message_uuid, unread_count FROM "
                "dm_messages JOIN dm_conversations USING (owner_user_id, peer_user_id)\""),
            "o|p|u1|1\n");
}

// BEGIN IMMEDIATE takes the write lock at once, and a second writer gets a busy error unless it is
// prepared to wait. The lock is held for about 300 ms, which the store call has to sit out.
TEST_F(StoreFixture, WaitsForAnotherConnectionsShortWriteLock) {
  ASSERT_TRUE(open_dm_store(app));
  auto other = sql::Db::open(db_file());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)other->exec("COMMIT");
  });
  auto r = dm_store_incoming_message(app, "o", digest("p"), msg("u", 1, "p", "t"));
  // Joined before the check, so the thread is done with the other connection by the time the test
  // ends.
  release.join();
  EXPECT_TRUE(r) << r.error();
}

// A BLOB stays a BLOB even in a TEXT column, so X'41' is stored as it is and reading body as text
// fails. The index in the message counts from zero: body is the sixth column read. The list call
// fails as a whole and leaves no list event.
TEST_F(StoreFixture, UnreadableStoredValueAnswersTheParseText) {
  {
    auto d = db();
    ASSERT_TRUE(d.exec("INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, direction, body,"
                       " created_at) VALUES ('o', 'p', 'u', 'incoming', X'41', 't')"));
  }
  auto r = dm_list_local_messages(app, "o", "p", 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось разобрать локальное сообщение Лички: invalid column type BLOB at index 5 (body)");
  EXPECT_TRUE(events("list").empty());
}

// The connection kept between calls follows the file: a store removed or replaced by someone else
// is opened anew, and what is written afterwards lands in the file that is there now.
TEST_F(StoreFixture, KeptConnectionFollowsTheFileOnDisk) {
  ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("p"), msg("before", 1, "p", "t1")));
  // The cases run in order on one store: the second replaces the file that the first made the
  // store create anew. The replacement is a valid database without the store's tables, so the
  // opening has to add them.
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"removed", [&] { fs::remove_all(db_file().parent_path()); }},
      {"replaced", [&] {
         fs::path other = tmp.path() / "other.sqlite";
         {
           auto d = sql::Db::open(other);
           ASSERT_TRUE(d && d->exec("CREATE TABLE unrelated (x)"));
         }
         // The log files go with the database, so that nothing of the old file is left beside the
         // new one.
         for (const char* tail : {"", "-wal", "-shm"}) fs::remove(db_file().string() + tail);
         fs::rename(other, db_file());
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    c.change();
    auto list = dm_list_local_messages(app, "o", "p", 10);
    ASSERT_TRUE(list) << c.what << ": " << list.error();
    EXPECT_TRUE(list->empty()) << c.what;
    std::string uuid = "after" + std::to_string(++n);
    ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("p"), msg(uuid, 10 + n, "p", "t2")));
    // Finding just the new uuid shows both that the write reached the present file and that no
    // earlier row came along.
    EXPECT_EQ(scalar("SELECT group_concat(message_uuid) FROM dm_messages"), uuid) << c.what;
  }
}

// A write that leaves a long log has it folded into the database file afterwards, though no
// call waits for that: the kept connection stays open, so nothing else would fold it.
TEST_F(StoreFixture, ALongLogIsFoldedIntoTheDatabaseFile) {
  ASSERT_TRUE(dm_store_incoming_message(app, "o", digest("p"), msg("before", 1, "p", "t")));
  auto before = fs::file_size(db_file());
  DmServerBootstrapResponse snap;
  // 20000 bodies of 120 bytes are 2,400,000 bytes, more than the 2 MiB (2,097,152 bytes) waited
  // for below, so the file must grow past that mark once the log is folded in.
  for (int i = 0; i < 20000; ++i)
    snap.pending_incoming.push_back(
        msg("m" + std::to_string(i), 10 + i, "peer" + std::to_string(i % 50), "t", std::string(120, 'b')));
  auto r = dm_merge_server_bootstrap(app, "o", snap);
  ASSERT_TRUE(r) << r.error();
  // The folding happens after the call has returned, so the size is polled. The limit of 60
  // seconds only bounds the wait; the check after the loop decides.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::file_size(db_file()) < before + 2 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(fs::file_size(db_file()), before + 2 * 1024 * 1024);
  EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
  // The 20000 merged messages plus the one stored first: merging removed nothing and lost nothing.
  EXPECT_EQ(count("dm_messages"), 20001);
}
