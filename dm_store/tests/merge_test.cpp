/*
 * Checks how repeated writes about the same message or conversation are combined. The MergeRules
 * tests feed tables of inputs to the text functions that choose a state, transport, label or
 * preview. ConversationRows writes rows directly through upsert_dm_conversation and reads them
 * back, while MessageUpsert goes through dm_store_incoming_message and judges the outcome by the
 * listings, the emitted events and the stderr lines. Within a test the writes build on one
 * another, so their order is part of what is checked.
 */
#include "dm_store/text.hpp"
#include "support.hpp"

using namespace dmtest;

// The known states rank queued, server_received, delivered, read, and the higher one wins
// whichever side it comes from. An unknown text ranks with queued, which is why "queued" and
// "weird" replace each other in both directions.
TEST(MergeRules, DeliveryStateRanks) {
  struct Case {
    const char* stored;
    const char* incoming;
    const char* merged;
  } cases[] = {
      {"read", "delivered", "read"},
      {"delivered", "server_received", "delivered"},
      {"server_received", "delivered", "delivered"},
      {"delivered", "read", "read"},
      {"queued", "server_received", "server_received"},
      {"read", "read", "read"},
      {"queued", "weird", "weird"},      // equal rank 0: the incoming text wins
      {"weird", "queued", "queued"},
      {"READ", "queued", "queued"},      // case matters: "READ" ranks 0
      {" delivered ", "queued", "delivered"},  // compared and answered trimmed
      {"read", "", "read"},
      {"", "", ""},
  };
  // EXPECT_EQ lets the loop run on after a mismatch, so the streamed pair is what tells the
  // failing row apart.
  for (const auto& c : cases)
    EXPECT_EQ(merge_dm_delivery_state(c.stored, c.incoming), c.merged) << c.stored << " + " << c.incoming;
}

// Server and direct combine to hybrid in either order, and hybrid then survives both. Connecting
// does not combine: it replaces server and is itself replaced by direct. A blank incoming kind
// keeps the stored one, two blanks give server, and the answer comes back trimmed and in lower
// case.
TEST(MergeRules, TransportKinds) {
  struct Case {
    const char* stored;
    const char* incoming;
    const char* merged;
  } cases[] = {
      {"server", "direct", "hybrid"}, {"direct", "server", "hybrid"}, {"hybrid", "server", "hybrid"},
      {"hybrid", "direct", "hybrid"}, {"server", "hybrid", "hybrid"}, {"server", "connecting", "connecting"},
      {"connecting", "direct", "direct"}, {"server", "", "server"},   {"", "", "server"},
      {"", "Direct", "direct"},        {" SERVER ", "server", "server"}, {"Direct", "  ", "direct"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merge_dm_transport_kind(c.stored, c.incoming), c.merged) << c.stored << " + " << c.incoming;
}

// The kind is matched trimmed and without regard to case; an unknown kind gets the server label.
TEST(MergeRules, TransportLabels) {
  EXPECT_EQ(transport_label_of("direct"), "прямое соединение");
  EXPECT_EQ(transport_label_of(" CONNECTING "), "ожидание прямого канала");
  EXPECT_EQ(transport_label_of("Hybrid"), "гибридная доставка");
  EXPECT_EQ(transport_label_of("server"), "через сервер");
  EXPECT_EQ(transport_label_of("pigeon"), "через сервер");
}

// A body of 80 characters fits whole; one of 81 is cut to 77 plus three dots, which makes 80
// again. Whitespace runs, including no-break and ideographic spaces, shrink to one space and
// vanish at the ends.
TEST(MergeRules, Previews) {
  std::string eighty(80, 'a'), eighty_one(81, 'a');
  // Each of these letters takes two bytes in UTF-8, so a cut at 77 bytes would end in the middle
  // of the 39th letter.
  std::string cyr;
  for (int i = 0; i < 81; ++i) cyr += "ж";
  std::string cyr77;
  for (int i = 0; i < 77; ++i) cyr77 += "ж";
  struct Case {
    std::string body, preview;
  } cases[] = {
      {eighty, eighty},
      {eighty_one, std::string(77, 'a') + "..."},
      {cyr, cyr77 + "..."},  // counted in characters, not bytes
      {"  a \t\n b\u00a0\u3000c  ", "a b c"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_of(c.body), c.preview) << c.body;
  EXPECT_EQ(trim("\u2003 x \u2029"), "x");
}

// Works on conversation rows alone, with no message behind them, so counts and previews come only
// from the writes made here.
class ConversationRows : public StoreFixture {
 protected:
  // Owner and peer are fixed, so successive calls hit the same row unless the test changes the
  // peer. The delta adjusts the unread count; the override, when given, sets it.
  ConversationWrite w(std::string time, std::string preview, std::int64_t delta = 0,
                      std::optional<std::int64_t> override_ = std::nullopt, std::string label = "") {
    return {"o", digest("p", "alex"), std::move(preview), std::move(time), delta, override_, std::nullopt,
            std::move(label)};
  }
  DmConversationSummary row() {
    auto d = db();
    auto r = read_dm_conversation(d, "o", "p");
    EXPECT_TRUE(r && *r);
    return **r;
  }
  // ASSERT_TRUE returns without a value and so needs a void function; row() has to return a
  // summary and uses EXPECT_TRUE instead.
  void put(const ConversationWrite& cw) {
    auto d = db();
    auto r = upsert_dm_conversation(d, cw);
    ASSERT_TRUE(r) << r.error();
  }
};

// One row is carried through every step: its unread count goes 1, 2, 2, 0, 0, 0.
TEST_F(ConversationRows, MergeRules) {
  put(w("2026-01-02", "first", 1, std::nullopt, "  "));
  auto r = row();
  EXPECT_EQ(r.unread_count, 1);
  EXPECT_EQ(r.preview, "first");
  EXPECT_FALSE(r.online_hint);
  EXPECT_EQ(r.transport_label, "через сервер");

  put(w("2026-01-01", "older", 1));  // an earlier time counts but does not replace the preview
  r = row();
  EXPECT_EQ(r.unread_count, 2);
  EXPECT_EQ(r.preview, "first");
  EXPECT_EQ(r.last_message_at, "2026-01-02");

  // An equal time is recent enough to replace the preview.
  put(w("2026-01-02", "same time"));
  EXPECT_EQ(row().preview, "same time");

  // A blank time never displaces a stored one, so the preview stays. The delta still applies: 2 -
  // 10 is floored at 0.
  put(w("", "blank time", -10));
  r = row();
  EXPECT_EQ(r.unread_count, 0);
  EXPECT_EQ(r.preview, "same time");

  // The override beats the delta: adding 5 would give 5, but -5 is taken and floored at 0.
  put(w("2026-01-03", "x", 5, -5, "прямое соединение"));
  r = row();
  EXPECT_EQ(r.unread_count, 0);
  EXPECT_EQ(r.transport_label, "прямое соединение");
  // A blank label keeps the stored one; only a new row falls back to the server label.
  put(w("2026-01-03", "x", 0, std::nullopt, " "));
  EXPECT_EQ(row().transport_label, "прямое соединение");
}

TEST_F(ConversationRows, BlankTimeOnANewRowSortsLast) {
  put(w("", "no time"));
  ConversationWrite other = w("2026-01-01", "x");
  other.peer = digest("q", "bob");
  put(other);
  auto list = dm_list_local_conversations(app, "o");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->conversations.size(), 2u);
  EXPECT_EQ(list->conversations[0].peer.user_id, "q");
  EXPECT_EQ(list->conversations[1].preview, "no time");
}

// All three rows share one time, so the name decides. In plain byte order "Bob" would come before
// "alex". The padded owner in the query must still match.
TEST_F(ConversationRows, ListOrderIgnoresAsciiCaseAndSkipsOtherOwners) {
  for (auto [id, name, unread] : {std::tuple{"1", "Bob", 2}, {"2", "alex", -3}, {"3", "Яна", 1}}) {
    ConversationWrite cw{"o", digest(id, name), "p", "2026-01-01", 0, unread, std::nullopt, ""};
    put(cw);
  }
  // With its later time this row would head the list, and its 7 would raise the total from 3 to
  // 10, if owners were mixed.
  ConversationWrite foreign{"other", digest("9", "aaron"), "p", "2026-01-05", 0, 7, std::nullopt, ""};
  put(foreign);
  auto list = dm_list_local_conversations(app, " o ");
  ASSERT_TRUE(list);
  std::vector<std::string> order;
  for (const auto& c : list->conversations) order.push_back(c.peer.username);
  EXPECT_EQ(order, (std::vector<std::string>{"alex", "Bob", "Яна"}));
  EXPECT_EQ(list->unread_total, 3);  // a count below zero adds nothing (it is stored as 0 here)
  // An owner without rows is a success with an empty list, not an error.
  auto empty = dm_list_local_conversations(app, "nobody");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->conversations.empty());
  EXPECT_EQ(empty->unread_total, 0);
}

// Message upsert through the incoming-message command.
class MessageUpsert : public StoreFixture {
 protected:
  // The digest is passed apart from the message so that a test can make the two peer ids disagree.
  void store(const DmMessageItem& m, const DmUserDigest& peer) {
    auto r = dm_store_incoming_message(app, "o", peer, m);
    ASSERT_TRUE(r) << r.error();
  }
  void store(const DmMessageItem& m) { store(m, digest(m.peer_user_id)); }
  std::vector<DmMessageItem> all(const std::string& peer = "p") {
    auto r = dm_list_local_messages(app, "o", peer, 1000);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<DmMessageItem>{};
  }
};

TEST_F(MessageUpsert, NormalisesWhatItStores) {
  auto m = msg("  u1 ", 5, "p", " 2026-01-01 ", "  body kept  ", "  ", "  DIRECT ");
  m.direction = "outgoing";  // ignored: the flag decides
  m.local_temp_id = "   ";
  m.delivered_at = " ";
  store(m, digest("  "));  // a blank digest id falls back to the message's peer
  // Listing by "p" finds the row only if the blank digest id was replaced by the message's own
  // peer.
  auto rows = all();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].message_uuid, "u1");
  EXPECT_EQ(rows[0].direction, "incoming");
  EXPECT_EQ(rows[0].transport_kind, "direct");
  EXPECT_EQ(rows[0].delivery_state, "delivered");
  EXPECT_EQ(rows[0].created_at, "2026-01-01");
  EXPECT_EQ(rows[0].body, "  body kept  ");
  EXPECT_FALSE(rows[0].local_temp_id || rows[0].delivered_at);
  auto list = dm_list_local_conversations(app, "o");
  ASSERT_EQ(list->conversations.size(), 1u);
  EXPECT_EQ(list->conversations[0].peer.user_id, "p");
  EXPECT_EQ(list->conversations[0].transport_label, "прямое соединение");
  EXPECT_EQ(list->conversations[0].preview, "body kept");
}

// Untrimmed, " p " and "p" would make two conversations with one unread message each.
TEST_F(MessageUpsert, ConversationKeyIsTheTrimmedPeerId) {
  store(msg("a", 1, "p", "t1"), digest(" p "));
  store(msg("b", 2, "p", "t2"), digest("p"));
  auto list = dm_list_local_conversations(app, "o");
  ASSERT_EQ(list->conversations.size(), 1u);
  EXPECT_EQ(list->conversations[0].unread_count, 2);
}

// Three arrivals of one message, each linked to the row by a different identity, must end as a
// single row with the gaps filled in.
TEST_F(MessageUpsert, MergeKeepsWhatTheIncomingMessageLacks) {
  auto first = msg("u1", std::nullopt, "p", "local-time", "text", "queued");
  first.local_temp_id = "tmp1";
  first.delivered_at = "d1";
  store(first);
  auto echo = msg("", 77, "p", "server-time", "   ", "server_received", "direct");
  // With no uuid here and no server id stored yet, the temporary id is the only link to the first
  // message.
  echo.local_temp_id = "tmp1";
  echo.delivered_at = "d2";
  echo.read_at = "r2";
  store(echo);
  // This one can match only by server id 77, which the echo has just added to the row.
  auto second = msg("", 77, "p", "later-time", "", "delivered");
  second.read_at = "r3";
  store(second);
  auto rows = all();
  ASSERT_EQ(rows.size(), 1u);
  const auto& m = rows[0];
  EXPECT_EQ(m.message_uuid, "u1");
  EXPECT_EQ(m.server_message_id, 77);
  EXPECT_EQ(m.local_temp_id, "tmp1");
  EXPECT_EQ(m.body, "text");
  EXPECT_EQ(m.created_at, "server-time");  // the first message with a server id sets it, once
  // Both times are set once: d1 was there before d2, and r2 filled an empty field before r3 came.
  EXPECT_EQ(m.delivered_at, "d1");
  EXPECT_EQ(m.read_at, "r2");
  EXPECT_EQ(m.delivery_state, "delivered");
  EXPECT_EQ(m.transport_kind, "hybrid");
  // Only the first arrival counted as unread.
  EXPECT_EQ(dm_list_local_conversations(app, "o")->unread_total, 1);
  EXPECT_EQ(events("insert").size(), 1u);
  auto applied = events("merge-applied");
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0]["rowId"], 1);
  EXPECT_EQ(applied[0]["transportKind"], "hybrid");
  EXPECT_EQ(applied[0]["serverMessageId"], 77);
}

// Equal peer, time and body do not make two messages duplicates; only the ids are compared.
TEST_F(MessageUpsert, MessagesWithoutAnyIdentityAreAlwaysNew) {
  store(msg("", std::nullopt, "p", "t"));
  store(msg(" ", std::nullopt, "p", "t"));
  EXPECT_EQ(count("dm_messages"), 2);
}

// Server id 10 already belongs to a row of peer p, so the message for q is not merged into it; the
// insert tried next breaks the unique constraint and the call fails.
TEST_F(MessageUpsert, ThreadMismatchIsRefusedAndChangesNothing) {
  store(msg("u1", 10, "p", "t1"));
  testing::internal::CaptureStderr();
  auto r = dm_store_incoming_message(app, "o", digest("q"), msg("u2", 10, "q", "t2"));
  // The capture ends before the first assertion, so a failing ASSERT cannot leave stderr
  // redirected.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Не удалось сохранить локальное сообщение Лички после thread mismatch: "))
      << r.error();
  EXPECT_NE(r.error().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_NE(err.find("📨 [dm-local-store] merge-rejected-thread-mismatch owner=o existing_row_id=1 existing_uuid=u1 "
                     "existing_server_id=Some(10) existing_peer=p existing_direction=incoming incoming_uuid=u2 "
                     "incoming_server_id=Some(10) incoming_peer=q incoming_direction=incoming "
                     "incoming_transport=server incoming_state=delivered\n"),
            std::string::npos)
      << err;
  // The event is emitted although the call itself fails.
  auto ev = events("merge-rejected-thread-mismatch");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["existingPeerUserId"], "p");
  EXPECT_EQ(count("dm_messages"), 1);
  // A count of 1 shows that no conversation was left behind for q.
  EXPECT_EQ(count("dm_conversations"), 1);
}

// The quote and the backslash show the escaping: stderr prints the uuid raw but the temporary id
// quoted and escaped, while the JSON event escapes both.
TEST_F(MessageUpsert, DiagnosticLinesOfInsertAndMerge) {
  auto m = msg("u\"1", 3, "p", "t");
  m.local_temp_id = "x\\y";
  testing::internal::CaptureStderr();
  store(m);
  // The second store of the same message takes the merge path: a merge-hit line, then
  // merge-applied with unread_incremented=false.
  store(m);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("📨 [dm-local-store] insert owner=o uuid=u\"1 server_id=Some(3) local_temp_id=Some(\"x\\\\y\") "
                     "peer=p direction=incoming transport=server state=delivered unread_incremented=true\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("📨 [dm-local-store] merge-hit owner=o existing_row_id=1 existing_uuid=u\"1 "
                     "existing_server_id=Some(3) peer=p direction=incoming incoming_transport=server "
                     "incoming_state=delivered\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("📨 [dm-local-store] merge-applied owner=o row_id=1 uuid=u\"1 server_id=Some(3) peer=p "
                     "direction=incoming transport=server state=delivered unread_incremented=false\n"),
            std::string::npos)
      << err;
  auto ins = events("insert");
  ASSERT_EQ(ins.size(), 1u);
  // The whole serialised text is compared, so an added, missing or renamed field fails as well;
  // the keys come in alphabetical order.
  EXPECT_EQ(ins[0].dump(),
            R"({"action":"insert","deliveryState":"delivered","direction":"incoming","localTempId":"x\\y",)"
            R"("messageUuid":"u\"1","ownerUserId":"o","peerUserId":"p","serverMessageId":3,"transportKind":"server"})");
}
