/*
 * Drives the store's commands through the fixture's app and compares what they answer, the rows
 * they leave (read back with plain SQL) and, in places, the emitted events and the lines on
 * standard error. Covered are listing, the outbox, send results, incoming messages, status
 * updates, read marks, deletion and the merge of a server snapshot. Steps within a test build on
 * the rows of earlier ones, so their order matters. Several inputs carry spaces on purpose, to
 * show that ids are trimmed before they are compared.
 */
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "support.hpp"

using namespace dmtest;


// Shorthands over the commands for the tests below. The helpers that assert return void, as
// ASSERT_TRUE requires, and a failed assertion leaves only the helper: the calling test runs on,
// already marked as failed.
class Commands : public StoreFixture {
 protected:
  // The peer's digest is made from the message's own peer id, so a test picks the conversation
  // through the message alone.
  void incoming(const DmMessageItem& m, const std::string& owner = "o") {
    auto r = dm_store_incoming_message(app, owner, digest(m.peer_user_id), m);
    ASSERT_TRUE(r) << r.error();
  }
  // Owner, peer, body and transport are fixed; tests vary only what identifies or orders the
  // message. Calling it again with the same temporary id is a valid step, used below to replay a
  // send.
  void create(const std::string& temp, const std::string& uuid, const std::string& created = "t") {
    auto r = dm_create_local_outgoing(app, "o", digest("p"), "body", temp, uuid, created, "server");
    ASSERT_TRUE(r) << r.error();
  }
  // A database that refuses every change of the message with this service id.
  void refuse_updates_of(int server_id) {
    // The trigger is stored in the database, so it also binds the connections that the commands
    // use. ABORT undoes just the refused statement and leaves the transaction open, so whether
    // earlier statements vanish depends on the command's own rollback, which is what the tests
    // check. The id is formatted into the text because SQLite allows no bound parameters inside a
    // trigger.
    auto d = db();
    ASSERT_TRUE(d.exec(fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON dm_messages WHEN OLD.server_message_id = {}"
                                   " BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                   server_id)));
  }
  // Keeps the order of the list, so comparing the result checks the sorting as well as the
  // contents.
  std::vector<std::string> uuids(const std::vector<DmMessageItem>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.message_uuid);
    return out;
  }
};

TEST_F(Commands, ListMessagesTakesTheNewestAndAnswersThemOldestFirst) {
  {
    // The block closes this connection, after its commit, before the command under test reads the
    // rows.
    auto d = db();
    auto tx = sql::Transaction::begin(d);
    for (int i = 0; i < 250; ++i) {
      auto s = d.prepare(
          "INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, direction, body, created_at)"
          " VALUES ('o', 'p', ?1, ?2, 'b', ?3)");
      // Odd numbers are incoming and even ones outgoing. The padded time sorts as text in the
      // order of i: 249 gives 249 / 60 = 4 and 249 % 60 = 9, so "00:04:09".
      ASSERT_TRUE(s->bind_all("m" + std::to_string(i), i % 2 ? "incoming" : "outgoing",
                              fmt::format("2026-01-01T00:{:02}:{:02}", i / 60, i % 60)));
      ASSERT_TRUE(s->run());
    }
    ASSERT_TRUE(tx->commit());
  }
  testing::internal::CaptureStderr();
  auto r = dm_list_local_messages(app, " o ", "p\t", 200);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 200u);
  // The newest 200 of m0 to m249 are m50 to m249, half of them odd, hence 100 incoming and 100
  // outgoing.
  EXPECT_EQ(r->front().message_uuid, "m50");
  EXPECT_EQ(r->back().message_uuid, "m249");
  // The last_ fields describe the newest message, m249, which is odd and so incoming. The insert
  // named no transport or state, so "server" and "queued" are the column defaults of the schema.
  EXPECT_EQ(err,
            "📬 [dm-local-store] list owner=o peer=p count=200 incoming=100 outgoing=100 last_uuid=m249 last_peer=p "
            "last_direction=incoming last_transport=server last_state=queued\n");
  auto ev = events("list");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].dump(),
            R"({"action":"list","activePeerUserId":"p","deliveryState":"queued","direction":"incoming",)"
            R"("incomingCount":100,"localTempId":null,"messageCount":200,"messageUuid":"m249","outgoingCount":100,)"
            R"("ownerUserId":"o","peerUserId":"p","serverMessageId":null,"transportKind":"server"})");

  // A limit of 0 still answers one message, the newest.
  auto one = dm_list_local_messages(app, "o", "p", 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(uuids(*one), std::vector<std::string>{"m249"});
}

TEST_F(Commands, ListMessagesTiesAndEmptyConversations) {
  incoming(msg("a", 1, "p", "same"));
  incoming(msg("b", 2, "p", "same"));
  {
    auto d = db();
    // Written with SQL because the commands set the direction themselves and would not store this
    // spelling.
    ASSERT_TRUE(d.exec("INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, direction, body,"
                       " created_at) VALUES ('o', 'p', 'c', 'Incoming', 'b', 'same')"));
  }
  auto all = dm_list_local_messages(app, "o", "p", 10);
  // All three times are equal, so the row id decides: oldest insert first, and with a limit of 1
  // the last one inserted, c, remains.
  EXPECT_EQ(uuids(*all), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(events("list").back()["incomingCount"], 2);  // "Incoming" counts as neither
  EXPECT_EQ(uuids(*dm_list_local_messages(app, "o", "p", 1)), std::vector<std::string>{"c"});

  testing::internal::CaptureStderr();
  auto none = dm_list_local_messages(app, "o", "nobody", 200);
  std::string err = testing::internal::GetCapturedStderr();
  // An unknown peer is an empty list and no error, and the call still logs its line with zero
  // counts.
  ASSERT_TRUE(none && none->empty());
  EXPECT_EQ(err, "📬 [dm-local-store] list owner=o peer=nobody count=0 incoming=0 outgoing=0 last_uuid= last_peer= "
                 "last_direction= last_transport= last_state=\n");
  auto ev = events("list").back();
  for (const char* k : {"deliveryState", "direction", "localTempId", "messageUuid", "serverMessageId", "transportKind"})
    EXPECT_TRUE(ev[k].is_null()) << k;
  EXPECT_EQ(ev["messageCount"], 0);
  // A limit beyond the signed range lists everything.
  EXPECT_EQ(dm_list_local_messages(app, "o", "p", UINT64_MAX)->size(), 3u);
}

TEST_F(Commands, OutboxCreateListRetryAndConflicts) {
  create(" t10 ", "u10", "same");
  create("t9", "u9", "same");
  create("t8", "", "early");
  auto list = dm_list_pending_outbox(app, "o");
  ASSERT_TRUE(list);
  std::vector<std::string> temps;
  for (const auto& o : *list) temps.push_back(o.local_temp_id);
  // Times are compared as text, so "early" comes before "same". The two equal times leave t10
  // ahead of t9, which is both their insertion order and their order as text.
  EXPECT_EQ(temps, (std::vector<std::string>{"t8", "t10", "t9"}));

  // Each call answers the count after its own increment, starting from 0 for a new row.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(dm_increment_outbox_retry(app, "o", " t10"), i);
  auto missing = dm_increment_outbox_retry(app, "o", "nope");
  EXPECT_EQ(missing.error(), "Локальный outbox для retry_count не найден");

  // The same temporary id again keeps its count; the message row is merged, not duplicated.
  create("t10", "u10");
  EXPECT_EQ(count("dm_outbox", "local_temp_id = 't10' AND retry_count = 3"), 1);
  EXPECT_EQ(count("dm_messages", "local_temp_id = 't10'"), 1);
  // Another temporary id with the uuid of t9 replaces that row; the new row starts at 0.
  ASSERT_TRUE(dm_increment_outbox_retry(app, "o", "t9"));
  // The count of t9 was raised to 1 just before, so the 0 expected for t11 shows that it is not
  // inherited from the replaced row.
  create("t11", "u9");
  EXPECT_EQ(count("dm_outbox", "local_temp_id = 't9'"), 0);
  EXPECT_EQ(count("dm_outbox", "local_temp_id = 't11' AND retry_count = 0"), 1);
  // Empty uuids never clash.
  create("t12", "");
  // The outbox's unique uuid index leaves out rows whose uuid is empty, so t8 and t12 can both
  // stay.
  EXPECT_EQ(count("dm_outbox", "local_temp_id IN ('t8', 't12')"), 2);
}

TEST_F(Commands, CreateOutgoingAnswersTheBuiltMessage) {
  // Has the peer and uuid of the message created next. Direction is part of the thread's unique
  // index, so the two rows can exist side by side; this one also accounts for the unread count of
  // 1 checked at the end.
  incoming(msg("u1", std::nullopt, "p", "t"));
  auto r = dm_create_local_outgoing(app, " o ", digest("p"), " body ", " tmp ", " u1 ", "c", "DIRECT");
  ASSERT_TRUE(r) << r.error();
  // The answer and the outbox row keep the uuid exactly as passed, while the message row holds it
  // trimmed and its transport in lower case. The temporary id is already trimmed in the answer.
  EXPECT_EQ(r->message_uuid, " u1 ");
  EXPECT_EQ(r->local_temp_id, "tmp");
  EXPECT_EQ(r->direction, "outgoing");
  EXPECT_EQ(r->delivery_state, "queued");
  EXPECT_EQ(r->transport_kind, "DIRECT");
  EXPECT_FALSE(r->server_message_id || r->delivered_at || r->read_at);
  EXPECT_EQ(scalar("SELECT message_uuid FROM dm_outbox"), " u1 ");
  EXPECT_EQ(scalar("SELECT message_uuid || '|' || transport_kind FROM dm_messages WHERE direction = 'outgoing'"),
            "u1|direct");
  // An outgoing message never raises the unread count.
  EXPECT_EQ(dm_list_local_conversations(app, "o")->unread_total, 1);
}

TEST_F(Commands, ServerSendResult) {
  create("tmp", "local-uuid", "local-time");
  // The row is found by peer and temporary id, and the server's uuid and time then replace the
  // local ones. The outbox entry goes in the same call.
  auto r = dm_apply_server_send_result(app, "o", " p ", " tmp", "srv-uuid", 500, "server_received", "srv-time",
                                       "server");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message_uuid, "srv-uuid");
  EXPECT_EQ(r->server_message_id, 500);
  EXPECT_EQ(r->delivery_state, "server_received");
  EXPECT_EQ(r->created_at, "srv-time");
  EXPECT_EQ(count("dm_outbox"), 0);

  // A late result does not move the state back and keeps the known server id.
  ASSERT_TRUE(dm_apply_status_updates(app, "o", {{"srv-uuid", 500, "p", "read", std::nullopt, "d", "r"}}));
  // Replays the send under the same temporary id, followed by a result without a service id:
  // "read" must outlast "server_received", and 500 must outlast the absent id.
  create("tmp", "srv-uuid");
  auto late = dm_apply_server_send_result(app, "o", "p", "tmp", "srv-uuid", std::nullopt, "server_received",
                                          "srv-time", "server");
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(late->delivery_state, "read");
  EXPECT_EQ(late->server_message_id, 500);
}

TEST_F(Commands, ServerSendResultWithoutItsMessageKeepsTheOutbox) {
  create("tmp", "u");
  // Each pair breaks one half of the lookup: the right temporary id under the wrong peer, then the
  // right peer with an unknown temporary id.
  for (auto [peer, temp] : {std::pair{"other-peer", "tmp"}, {"p", "unknown"}}) {
    auto r = dm_apply_server_send_result(app, "o", peer, temp, "u", 1, "delivered", "t", "server");
    EXPECT_EQ(r.error(), "Не удалось получить итог локальной отправки Лички: Query returned no rows");
  }
  EXPECT_EQ(count("dm_outbox"), 1);
  // The message row is still without a service id, so the failed calls left no part of their
  // result behind.
  EXPECT_EQ(count("dm_messages", "server_message_id IS NULL"), 1);

  // A server id that belongs to another message is refused and changes nothing.
  incoming(msg("x", 9, "p", "t"));
  // A service id is unique per owner whatever the peer or direction, so the outgoing message
  // cannot take 9 while the incoming x holds it.
  auto clash = dm_apply_server_send_result(app, "o", "p", "tmp", "u", 9, "delivered", "t", "server");
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().starts_with("Не удалось применить серверный результат отправки Лички: ")) << clash.error();
  EXPECT_EQ(count("dm_outbox"), 1);
}

TEST_F(Commands, IncomingMessagesCountUnreadOnce) {
  incoming(msg("a", 1, "p", "t1"));
  incoming(msg("a", 1, "p", "t1"));
  incoming(msg("b", 2, "p", "t2"));
  auto list = dm_list_local_conversations(app, "o");
  // Three calls but two messages: the repeat of a is merged into its row and adds nothing to the
  // count.
  EXPECT_EQ(list->conversations.at(0).unread_count, 2);
}

TEST_F(Commands, ConcurrentIncomingMessagesCountTwice) {
  // Creates the schema up front, so the threads compete over storing messages and not over
  // building the tables.
  ASSERT_TRUE(open_dm_store(app));
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // The thread and loop numbers make every uuid distinct, and there is no service id that
        // could match another row.
        auto m = msg(fmt::format("m{}-{}", t, i), std::nullopt, "p", "t");
        if (!dm_store_incoming_message(app, "o", digest("p"), m)) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // Two threads of 20 messages give 40; a count read by one thread and overwritten by the other
  // would leave less.
  EXPECT_EQ(dm_list_local_conversations(app, "o")->unread_total, 40);
}

TEST_F(Commands, StatusUpdates) {
  create("tmp", "out-1");
  // Moves out-1 on to "server_received" without giving it a service id, so the update below can
  // reach it by uuid alone.
  ASSERT_TRUE(dm_apply_server_send_result(app, "o", "p", "tmp", "out-1", std::nullopt, "server_received", "t", "server"));
  incoming(msg("in-1", 20, "p", "t", "hi", "delivered"));
  auto apply = [&](std::vector<DmStatusUpdate> u) { return dm_apply_status_updates(app, "o", u); };

  // By uuid: the outgoing row; by uuid alone an incoming message is not found.
  ASSERT_TRUE(apply({{"out-1", std::nullopt, "p", "delivered", "direct", "d1", std::nullopt},
                     {"in-1", std::nullopt, "p", "read", std::nullopt, std::nullopt, "r1"},
                     {"", std::nullopt, "p", "read", std::nullopt, std::nullopt, std::nullopt},
                     {"", 999, "p", "read", std::nullopt, std::nullopt, std::nullopt}}));
  // The three columns are joined into one text: state "delivered", transport "hybrid" from merging
  // the stored "server" with "direct", and time "d1". The other three updates of the call have no
  // target and must not make it fail.
  EXPECT_EQ(scalar("SELECT delivery_state || transport_kind || delivered_at FROM dm_messages WHERE message_uuid = "
                   "'out-1'"),
            "deliveredhybridd1");
  // The uuid lookup asks for an outgoing message, and this update carries no service id to fall
  // back on, so in-1 stays unread.
  EXPECT_EQ(scalar("SELECT read_at FROM dm_messages WHERE message_uuid = 'in-1'"), "NULL");

  // By service id in any direction; times are never replaced, states never go back.
  ASSERT_TRUE(apply({{"", 20, "p", "read", "  ", "dX", "r1"}, {"x", 20, "p", "delivered", std::nullopt, "dY", "r2"}}));
  // The first update fills both empty times, and its blank transport leaves "server" in place. The
  // second finds the same row through service id 20, but "delivered" ranks below "read", and dY
  // and r2 meet times already set.
  EXPECT_EQ(scalar("SELECT delivery_state || transport_kind || delivered_at || read_at FROM dm_messages WHERE "
                   "message_uuid = 'in-1'"),
            "readserverdXr1");
  // A stored uuid is never replaced by the update's.
  EXPECT_EQ(count("dm_messages", "message_uuid = 'x'"), 0);
}

TEST_F(Commands, FailingStatusUpdateRollsBackTheWholeCall) {
  incoming(msg("a", 1, "p", "t"));
  incoming(msg("b", 2, "p", "t"));
  // Set after both messages are stored; the trigger acts on updates of row 2 alone, so the first
  // update of the call goes through before the second is refused.
  refuse_updates_of(2);
  auto r = dm_apply_status_updates(app, "o",
                                   {{"x", 1, "p", "read", std::nullopt, std::nullopt, "r"},
                                    {"b", 2, "p", "read", std::nullopt, std::nullopt, std::nullopt},
                                    {"y", 1, "p", "read", std::nullopt, std::nullopt, std::nullopt}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось применить локальный статус Лички: refused");
  // Row 1 had already been given "read" and "r" when the call failed; finding "delivered" and no
  // read time shows that this change was undone too.
  EXPECT_EQ(scalar("SELECT delivery_state || coalesce(read_at, '-') FROM dm_messages WHERE server_message_id = 1"),
            "delivered-");
}

TEST_F(Commands, MarkRead) {
  for (auto [uuid, id] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}}) incoming(msg(uuid, id, "p", "t"));
  create("tmp", "a");  // an outgoing message with the same uuid is never marked
  // Blanks are dropped and the rest trimmed, which leaves a, b, a: two rows are marked, but the
  // event's count is 3 because the repeat is counted too. The last id left, a, becomes the read
  // state's uuid.
  auto r = dm_mark_local_read(app, " o", "p ", {" a ", "b", "a", "  "});
  ASSERT_TRUE(r) << r.error();
  // Message c has not been marked, yet the total is 0: marking some messages clears the whole
  // conversation's unread count.
  EXPECT_EQ(r->unread_total, 0);
  EXPECT_EQ(count("dm_messages", "read_at IS NOT NULL"), 2);
  EXPECT_EQ(count("dm_messages", "direction = 'outgoing' AND read_at IS NULL"), 1);
  EXPECT_EQ(scalar("SELECT coalesce(last_read_message_uuid, 'NULL') FROM dm_read_state"), "a");
  auto ev = events("mark-read");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].dump(), R"({"action":"mark-read","markedCount":3,"ownerUserId":"o","peerUserId":"p","unreadTotal":0})");
  std::string first_read = scalar("SELECT read_at FROM dm_messages WHERE message_uuid = 'a' AND direction = 'incoming'");
  // The fraction is absent or has three, six or nine digits, because read_mark_time drops trailing
  // groups of three zeros: "120000000" shrinks to "120000" and then to "120".
  EXPECT_TRUE(std::regex_match(first_read, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << first_read;

  // All blank: the whole conversation, and the read state's id goes back to NULL.
  auto all = dm_mark_local_read(app, "o", "p", {" "});
  ASSERT_TRUE(all);
  EXPECT_EQ(count("dm_messages", "direction = 'incoming' AND read_at IS NULL"), 0);
  // Marking the whole conversation reaches a again, but its first read time stays.
  EXPECT_EQ(scalar("SELECT read_at FROM dm_messages WHERE message_uuid = 'a' AND direction = 'incoming'"), first_read);
  EXPECT_EQ(scalar("SELECT coalesce(last_read_message_uuid, 'NULL') FROM dm_read_state"), "NULL");
  EXPECT_EQ(events("mark-read").back()["markedCount"], 0);

  // A peer without a conversation row: read state only, no row created.
  ASSERT_TRUE(dm_mark_local_read(app, "o", "stranger", {}));
  EXPECT_EQ(count("dm_conversations", "peer_user_id = 'stranger'"), 0);
  // One row for p, rewritten by the second call, and one for the stranger.
  EXPECT_EQ(count("dm_read_state"), 2);
}

TEST_F(Commands, MarkReadOfMoreIdsThanTheParameterLimit) {
  incoming(msg("first", 1, "p", "t"));
  incoming(msg("last", 2, "p", "t"));
  // The two stored messages sit at the ends of 40002 ids, more than SQLite's default limit of
  // 32766 bound parameters. Finding both marked shows that the list is worked through from its
  // first id to its last.
  std::vector<std::string> ids{"first"};
  for (int i = 0; i < 40000; ++i) ids.push_back("x" + std::to_string(i));
  ids.push_back("last");
  auto r = dm_mark_local_read(app, "o", "p", ids);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(count("dm_messages", "read_at IS NOT NULL"), 2);
  EXPECT_EQ(scalar("SELECT last_read_message_uuid FROM dm_read_state"), "last");
}

TEST_F(Commands, DeleteConversation) {
  incoming(msg("a", 1, "p", "t"));
  incoming(msg("b", 2, "q", "t"));
  create("tmp", "c");
  // Gives p a read state, so that each of the four tables checked below has a row to lose.
  ASSERT_TRUE(dm_mark_local_read(app, "o", "p", {}));
  EXPECT_EQ(dm_delete_local_conversation(app, "  ", "p").error(), "owner_user_id пуст");
  // With both ids blank the owner is reported, so it is checked first.
  EXPECT_EQ(dm_delete_local_conversation(app, "", "").error(), "owner_user_id пуст");
  EXPECT_EQ(dm_delete_local_conversation(app, "o", " ").error(), "peer_user_id пуст");
  auto unknown = dm_delete_local_conversation(app, "o", "nobody");
  ASSERT_TRUE(unknown);
  // Deleting an unknown conversation is no error and answers the list as it stands, here p and q.
  EXPECT_EQ(unknown->conversations.size(), 2u);

  auto r = dm_delete_local_conversation(app, " o ", " p ");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->conversations.size(), 1u);
  EXPECT_EQ(r->conversations[0].peer.user_id, "q");
  for (const char* table : {"dm_outbox", "dm_read_state", "dm_messages", "dm_conversations"})
    EXPECT_EQ(count(table, "peer_user_id = 'p'"), 0) << table;
  // The message that remains is b, from the conversation with q.
  EXPECT_EQ(count("dm_messages"), 1);
}

// Adds a builder for the snapshot's conversation summaries to the helpers above, for the tests of
// the merge.
class Bootstrap : public Commands {
 protected:
  // The username "srv-name" lets a test tell whether a conversation's peer came from the snapshot.
  DmConversationSummary summary(std::string peer, std::int64_t unread, std::string preview = "pv",
                                std::string at = "2026-01-01") {
    return {digest(std::move(peer), "srv-name"), std::move(preview), std::move(at), unread, true, "гибридная доставка"};
  }
};

TEST_F(Bootstrap, KeepsLocalUnreadAndCountsNewPendingMessages) {
  incoming(msg("a", 1, "p", "2025-12-01"));
  incoming(msg("b", 2, "p", "2025-12-02"));
  DmServerBootstrapResponse snap;
  snap.unread_total = 99;
  snap.conversations = {summary("p", 5), summary("q", 5)};
  // One new message for q, one repeat of a stored message, and one from a peer that no summary
  // describes.
  snap.pending_incoming = {msg("c", 3, "q", "2026-01-02"), msg("a", 1, "p", "2025-12-01"),
                           msg("d", 4, "stranger", "2026-01-03")};
  auto r = dm_merge_server_bootstrap(app, "o", snap);
  ASSERT_TRUE(r) << r.error();
  std::map<std::string, DmConversationSummary> by_peer;
  for (const auto& c : r->conversations) by_peer[c.peer.user_id] = c;
  // The snapshot's own counts are not taken over: p keeps its 2 local unread messages despite the
  // summary's 5, and q starts from nothing and gains 1 from its pending message. With 1 for the
  // stranger the total is 4, not 99.
  EXPECT_EQ(by_peer["p"].unread_count, 2);
  EXPECT_EQ(by_peer["q"].unread_count, 1);
  EXPECT_TRUE(by_peer["q"].online_hint);
  EXPECT_EQ(by_peer["q"].peer.username, "srv-name");
  // Without a summary the peer gets a placeholder name and role.
  EXPECT_EQ(by_peer["stranger"].peer.username, "Пользователь");
  EXPECT_EQ(by_peer["stranger"].peer.role, "member");
  EXPECT_EQ(r->unread_total, 4);

  // The same snapshot again stores nothing twice and leaves the counts.
  auto again = dm_merge_server_bootstrap(app, "o", snap);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->unread_total, 4);
  EXPECT_EQ(count("dm_messages"), 4);

  // An empty snapshot removes nothing; what it does not mention stays.
  auto empty = dm_merge_server_bootstrap(app, "o", {});
  EXPECT_EQ(empty->unread_total, 4);
}

TEST_F(Bootstrap, LaterSummaryOfTheSamePeerWins) {
  DmServerBootstrapResponse snap;
  auto second = summary("p", 0, "second", "2026-02-01");
  second.peer.username = "renamed";
  snap.conversations = {summary("p", 0, "first"), second};
  // Dated before both summaries, so storing it must leave the newer preview alone.
  snap.pending_incoming = {msg("m", 1, "p", "2025-01-01")};
  auto r = dm_merge_server_bootstrap(app, "o", snap);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->conversations.size(), 1u);
  EXPECT_EQ(r->conversations[0].peer.username, "renamed");
  EXPECT_EQ(r->conversations[0].preview, "second");
}

TEST_F(Bootstrap, ThreadMismatchIsSkippedAndTheRestMerged) {
  incoming(msg("a", 1, "p", "t"));
  DmServerBootstrapResponse snap;
  // Service id 1 already belongs to a message of p, so the same id under q cannot be merged into
  // that row. The second message has to be stored even though the one before it was skipped.
  snap.pending_incoming = {msg("clash", 1, "q", "t"), msg("fine", 2, "q", "t")};
  testing::internal::CaptureStderr();
  auto r = dm_merge_server_bootstrap(app, "o", snap);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find("📨 [dm-local-store] bootstrap-skip owner=o uuid=clash server_id=Some(1) peer=q"),
            std::string::npos)
      << err;
  // The rows are a and fine.
  EXPECT_EQ(count("dm_messages"), 2);
  EXPECT_EQ(count("dm_messages", "message_uuid = 'fine'"), 1);
}

TEST_F(Bootstrap, AFailingStepLeavesTheStoreAsItWas) {
  incoming(msg("a", 1, "p", "t"));
  incoming(msg("b", 2, "p", "t"));
  refuse_updates_of(2);
  DmServerBootstrapResponse snap;
  snap.conversations = {summary("new-peer", 0)};
  snap.pending_incoming = {msg("n1", 10, "new-peer", "t")};
  // The only part of the snapshot that touches the guarded row. The summary and the pending
  // message concern another peer, so if either remained after the failure, the merge would have
  // been left half done.
  snap.status_updates = {{"b", 2, "p", "read", std::nullopt, std::nullopt, std::nullopt}};
  auto r = dm_merge_server_bootstrap(app, "o", snap);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось применить локальный статус Лички: refused");
  EXPECT_EQ(count("dm_conversations", "peer_user_id = 'new-peer'"), 0);
  EXPECT_EQ(count("dm_messages", "message_uuid = 'n1'"), 0);
}

// A pending message is the same message as a stored one when any of its keys matches, whether
// the row was there before the merge or was written by an earlier message of the same snapshot.
TEST_F(Bootstrap, FindsAMessageStoredBeforeOrEarlierInTheSameSnapshot) {
  auto with_temp = [](DmMessageItem m, std::string temp) {
    m.local_temp_id = std::move(temp);
    return m;
  };
  // The byte 0xFF never occurs in valid UTF-8; a repeated message under such a peer id must still
  // be recognised.
  const std::string bad_utf8 = "p\xff";
  struct Case {
    const char* what;
    std::vector<DmMessageItem> before, pending;
    // Totals after both lists are stored. In the case where a row takes another uuid, b arrives
    // with service id 1 and renames the row of a; the later a has no service id and matches
    // nothing, so it makes a second row and the totals are 2 and 2.
    std::int64_t rows, unread;
  } cases[] = {
      {"repeated in the snapshot", {}, {msg("a", 1, "p", "t"), msg("a", 1, "p", "t")}, 1, 1},
      {"same uuid, new service id, in the snapshot", {}, {msg("a", 1, "p", "t"), msg("a", 2, "p", "t")}, 1, 1},
      {"same service id, new uuid, in the snapshot", {}, {msg("a", 1, "p", "t"), msg("b", 1, "p", "t")}, 1, 1},
      {"same temporary id, in the snapshot",
       {},
       {with_temp(msg("a", std::nullopt, "p", "t"), "tmp"), with_temp(msg("b", std::nullopt, "p", "t"), " tmp ")},
       1,
       1},
      {"stored before, found by its uuid", {msg("a", 1, "p", "t")}, {msg("a", 7, "p", "t")}, 1, 1},
      {"stored before, found by its service id", {msg("a", 1, "p", "t")}, {msg("z", 1, "p", "t")}, 1, 1},
      {"stored before, found by its temporary id",
       {with_temp(msg("a", std::nullopt, "p", "t"), "tmp")},
       {with_temp(msg("z", std::nullopt, "p", "t"), "tmp")},
       1,
       1},
      {"stored before under a peer id that is not UTF-8",
       {msg("a", std::nullopt, bad_utf8, "t")},
       {msg("a", std::nullopt, bad_utf8, "t")},
       1,
       1},
      {"uuid found after its row took another one",
       {},
       {msg("a", 1, "p", "t"), msg("b", 1, "p", "t"), msg("a", std::nullopt, "p", "t")},
       2,
       2},
      {"nothing in common", {msg("a", 1, "p", "t")}, {msg("b", 2, "p", "t"), msg("c", 3, "q", "t")}, 3, 3},
  };
  for (const auto& c : cases) {
    // The cases share one store and reuse the same uuids and service ids, so rows left by one
    // would be found by the next. The conversations go too, since they hold the unread counts.
    for (const char* table : {"dm_messages", "dm_conversations"}) ASSERT_TRUE(db().exec(std::string("DELETE FROM ") + table));
    for (const auto& m : c.before) incoming(m);
    DmServerBootstrapResponse snap;
    snap.pending_incoming = c.pending;
    auto r = dm_merge_server_bootstrap(app, "o", snap);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(count("dm_messages"), c.rows) << c.what;
    // A message that was merged into an existing row must not raise the count again, so in these
    // cases it equals the number of rows.
    EXPECT_EQ(r->unread_total, c.unread) << c.what;
  }
}
