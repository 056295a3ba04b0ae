/*
 * Checks how opening the store upgrades a database written with the earlier schema, and what
 * happens when a unique index refuses the filling in of missing message uuids. Each case prepares
 * rows with plain SQL, lets an opening or a command run the migration, and then compares what the
 * tables hold. scalar and count open the store themselves, so a check can also be the step that
 * migrates; the last case reads through its own connection for that reason. A missing uuid is
 * derived from the server id, else from the temp id, else from the row id.
 */
#include "support.hpp"

using namespace dmtest;

namespace {

// The store's tables as they were before messages, outbox rows and read marks had uuids.
constexpr const char* kOldSchema = R"sql(
CREATE TABLE dm_conversations (
  owner_user_id TEXT NOT NULL, peer_user_id TEXT NOT NULL, peer_username TEXT NOT NULL DEFAULT '',
  peer_game_nickname TEXT NOT NULL DEFAULT '', peer_real_name TEXT NOT NULL DEFAULT '',
  peer_role TEXT NOT NULL DEFAULT 'novice', peer_avatar_url TEXT, peer_custom_title TEXT,
  preview TEXT NOT NULL DEFAULT '', last_message_at TEXT NOT NULL DEFAULT '', unread_count INTEGER NOT NULL DEFAULT 0,
  online_hint INTEGER NOT NULL DEFAULT 0, transport_label TEXT NOT NULL DEFAULT 'через сервер',
  PRIMARY KEY (owner_user_id, peer_user_id));
CREATE TABLE dm_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT, owner_user_id TEXT NOT NULL, peer_user_id TEXT NOT NULL,
  server_message_id INTEGER, local_temp_id TEXT, direction TEXT NOT NULL, body TEXT NOT NULL,
  transport_kind TEXT NOT NULL DEFAULT 'server', delivery_state TEXT NOT NULL DEFAULT 'queued',
  created_at TEXT NOT NULL, delivered_at TEXT, read_at TEXT);
CREATE UNIQUE INDEX idx_dm_messages_owner_server ON dm_messages (owner_user_id, server_message_id)
  WHERE server_message_id IS NOT NULL;
CREATE UNIQUE INDEX idx_dm_messages_owner_temp ON dm_messages (owner_user_id, local_temp_id)
  WHERE local_temp_id IS NOT NULL;
CREATE INDEX idx_dm_messages_owner_peer_created ON dm_messages (owner_user_id, peer_user_id, created_at, id);
CREATE TABLE dm_read_state (
  owner_user_id TEXT NOT NULL, peer_user_id TEXT NOT NULL, last_read_message_id INTEGER, last_read_at TEXT,
  PRIMARY KEY (owner_user_id, peer_user_id));
CREATE TABLE dm_outbox (
  owner_user_id TEXT NOT NULL, local_temp_id TEXT NOT NULL, peer_user_id TEXT NOT NULL, body TEXT NOT NULL,
  created_at TEXT NOT NULL, PRIMARY KEY (owner_user_id, local_temp_id));
CREATE INDEX idx_dm_messages_owner_uuid ON dm_messages (owner_user_id, server_message_id);
INSERT INTO dm_messages (owner_user_id, peer_user_id, server_message_id, local_temp_id, direction, body, created_at)
VALUES ('o', 'p', 41, 'tmp-a', 'incoming', 'with server id', 't1'),
       ('o', 'p', NULL, 'tmp-b', 'outgoing', 'with temp id', 't2'),
       ('o', 'p', NULL, '   ', 'outgoing', 'blank temp id', 't3'),
       ('o', 'p', NULL, NULL, 'incoming', 'no id at all', 't4');
INSERT INTO dm_outbox VALUES ('o', 'tmp-b', 'p', 'with temp id', 't2'), ('o', 'tmp-z', 'p', 'orphan', 't9');
INSERT INTO dm_read_state VALUES ('o', 'p', 41, 't5'), ('o', 'q', NULL, 't6');
)sql";

}  // namespace

// The four seeded messages cover the choice of identity. Server id 41 wins over temp id tmp-a and
// gives legacy-server-41; without a server id, tmp-b gives legacy-local-tmp-b. A temp id of three
// spaces counts as none, so the third row falls back to its row id, as does the fourth, which has
// neither.
TEST_F(StoreFixture, OldDatabaseIsMigratedOnOpening) {
  fs::create_directories(db_file().parent_path());
  {
    // The inner scope ends this connection before the store opens the file, so the migration meets
    // a database that the test no longer holds.
    auto old = sql::Db::open(db_file());
    ASSERT_TRUE(old);
    auto r = old->exec_batch(kOldSchema);
    ASSERT_TRUE(r) << r.error();
  }
  auto d = open_dm_store(app);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(scalar("SELECT group_concat(message_uuid, ',') FROM (SELECT message_uuid FROM dm_messages ORDER BY id)"),
            "legacy-server-41,legacy-local-tmp-b,legacy-row-3,legacy-row-4");
  // The queued row tmp-b ends with the same uuid as the message with its temp id, so the two still
  // belong together. tmp-z has no message and ends with an empty uuid; the new retry_count starts
  // at 0.
  EXPECT_EQ(scalar("SELECT group_concat(local_temp_id || '=' || message_uuid || '/' || retry_count, ',') FROM"
                   " (SELECT * FROM dm_outbox ORDER BY local_temp_id)"),
            "tmp-b=legacy-local-tmp-b/0,tmp-z=/0");
  // The mark at server id 41 now names legacy-server-41, and the mark without an id stays NULL.
  // Without coalesce the second entry would be NULL as a whole and group_concat would leave it
  // out.
  EXPECT_EQ(scalar("SELECT group_concat(peer_user_id || '=' || coalesce(last_read_message_uuid, 'NULL'), ',') FROM"
                   " (SELECT * FROM dm_read_state ORDER BY peer_user_id)"),
            "p=legacy-server-41,q=NULL");
  // The old schema has an index of this name over server_message_id, so a count of 0 shows that
  // the migration dropped it.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 'idx_dm_messages_owner_uuid'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('idx_dm_messages_owner_thread_uuid',"
                   " 'idx_dm_outbox_owner_uuid')"),
            "2");
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");

  // The migrated store works like a new one.
  auto list = dm_list_local_messages(app, "o", "p", 10);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->size(), 4u);
  auto outbox = dm_list_pending_outbox(app, "o");
  ASSERT_TRUE(outbox);
  EXPECT_EQ(outbox->size(), 2u);
}

// Row a holds the uuid legacy-server-7 while row b has server id 7 and a blank uuid. The backfill
// would derive the same text for b, in the same thread of the same owner, and the unique index
// refuses that.
TEST_F(StoreFixture, BackfillThatWouldBreakAUniqueIndexWaitsForTheNextOpening) {
  ASSERT_TRUE(open_dm_store(app));
  {
    auto d = db();
    // A row that already holds the uuid the backfill would give another one.
    ASSERT_TRUE(d.exec("INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, server_message_id,"
                       " direction, body, created_at) VALUES ('o', 'p', 'legacy-server-7', NULL, 'incoming', 'a', 't'),"
                       " ('o', 'p', ' ', 7, 'incoming', 'b', 't')"));
  }
  EXPECT_EQ(count("dm_messages", "message_uuid = ' '"), 1);  // left as it was, no error
  {
    auto d = db();
    // Renaming the uuid of a frees legacy-server-7, so the opening inside the next count can give
    // it to b.
    ASSERT_TRUE(d.exec("UPDATE dm_messages SET message_uuid = 'other' WHERE body = 'a'"));
  }
  EXPECT_EQ(count("dm_messages", "message_uuid = 'legacy-server-7'"), 1);
}

// The fixture's own checks open the store, migrations and all: this case reads and writes the file
// without them, so only the command calls migrate.
TEST_F(StoreFixture, BackfillRefusedAtAnOpeningIsTriedAgainAtTheNextCall) {
  ASSERT_TRUE(open_dm_store(app));
  auto raw = sql::Db::open(db_file());
  ASSERT_TRUE(raw);
  // Any failure gives -1, so a read that went wrong cannot pass for the 0 expected at the end.
  auto blank_rows = [&]() -> std::int64_t {
    auto s = raw->prepare("SELECT count(*) FROM dm_messages WHERE message_uuid = ' '");
    if (!s) return -1;
    auto row = s->step();
    if (!row || !*row) return -1;
    auto v = s->opt_int64(0);
    return v && *v ? **v : -1;
  };
  ASSERT_TRUE(raw->exec("INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, server_message_id,"
                        " direction, body, created_at) VALUES ('o', 'p', 'legacy-server-7', NULL, 'incoming', 'a', 't'),"
                        " ('o', 'p', ' ', 7, 'incoming', 'b', 't')"));
  // With the kept connection dropped, the list call below has to open the file and meets the blank
  // row there.
  close_kept_dm_store();
  // The call's opening cannot give the blank row its identity; the call still answers.
  ASSERT_TRUE(dm_list_local_messages(app, "o", "p", 10));
  EXPECT_EQ(blank_rows(), 1);
  // No close comes before the next call: a refused backfill must not be taken as done just because
  // the process already has the store open.
  ASSERT_TRUE(raw->exec("UPDATE dm_messages SET message_uuid = 'other' WHERE body = 'a'"));
  // The next call, in the same process, migrates.
  ASSERT_TRUE(dm_list_local_messages(app, "o", "p", 10));
  EXPECT_EQ(blank_rows(), 0);
}
