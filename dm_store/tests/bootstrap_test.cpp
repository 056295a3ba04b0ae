// The snapshot merge takes shortcuts (messages inserted before any lookup, conversation rows
// folded in memory, previews made once); it must leave exactly the store, and send exactly the
// events, that storing its pending messages one call at a time does.
#include "dm_store/text.hpp"
#include "support.hpp"

using namespace dmtest;

namespace {

// Every row of the message and conversation tables, ids included.
constexpr const char* kRows =
    "SELECT json_array((SELECT json_group_array(json_array(id, owner_user_id, peer_user_id, message_uuid,"
    " server_message_id, local_temp_id, direction, body, transport_kind, delivery_state, created_at, delivered_at,"
    " read_at)) FROM (SELECT * FROM dm_messages ORDER BY id)),"
    " (SELECT json_group_array(json_array(owner_user_id, peer_user_id, peer_username, peer_game_nickname,"
    " peer_real_name, peer_role, peer_avatar_url, peer_custom_title, preview, last_message_at, unread_count,"
    " online_hint, transport_label)) FROM (SELECT * FROM dm_conversations ORDER BY owner_user_id, peer_user_id)))";

// Two stored rows with one thread identity: the thread's unique index cannot be made again.
constexpr const char* kWithoutThreadIndex =
    "DROP INDEX idx_dm_messages_owner_thread_uuid;"
    " INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, direction, body, created_at)"
    " VALUES ('o', 'p', 'a', 'incoming', 'copy', 't0')";

struct Outcome {
  std::string rows;
  std::vector<std::string> events;
  std::string error;  // of the merge, or of the last failing call (a failing case has one message)
};

DmUserDigest unknown_peer(const DmMessageItem& m) {
  return {m.peer_user_id, "Пользователь", "", "", "member", std::nullopt, std::nullopt};
}

DmMessageItem with(DmMessageItem m, std::optional<std::string> temp) {
  m.local_temp_id = std::move(temp);
  return m;
}

class BootstrapEquivalence : public StoreFixture {
 protected:
  // Stores `before` one call at a time, then runs `setup`, then stores `pending` through `store`.
  template <class Store>
  Outcome run(const std::shared_ptr<FakeApp>& a, const std::vector<DmMessageItem>& before, const char* setup,
              Store store) {
    for (const auto& m : before) {
      auto r = dm_store_incoming_message(a, "o", digest(m.peer_user_id), m);
      EXPECT_TRUE(r) << r.error();
    }
    if (setup) {
      auto d = open_dm_store(a);
      EXPECT_TRUE(d && d->exec_batch(setup));
    }
    {
      std::lock_guard lock(a->mu);
      a->emitted.clear();
    }
    Outcome out;
    out.error = store();
    auto d = open_dm_store(a);
    auto s = d->prepare(kRows);
    if (s && s->step() && s->opt_text(0)) out.rows = s->opt_text(0)->value_or("");
    std::lock_guard lock(a->mu);
    for (const auto& e : a->emitted) out.events.push_back(e.event + e.payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    return out;
  }
};

TEST_F(BootstrapEquivalence, MergeLeavesTheStoreOfOneCallPerMessage) {
  const std::string bad_utf8 = "p\xff";
  struct Case {
    const char* what;
    std::vector<DmMessageItem> before, pending;
    const char* setup = nullptr;
    std::vector<DmConversationSummary> summaries = {};
  } cases[] = {
      {"all new, keys with spaces, two peers",
       {msg("x", 1, "p", "t1")},
       {with(msg(" a ", 2, " p ", " t2 ", "  много   слов  "), " tmp "), msg("b", 3, "q", "t3"), msg("c", 4, "p", "t0")}},
      {"repeats inside the snapshot by uuid, service id and temporary id",
       {},
       {msg("a", 1, "p", "t1"), msg("a", 2, "p", "t2", "again", "read"), msg("z", 1, "p", "t3"),
        with(msg("c", std::nullopt, "p", "t4"), "tmp"), with(msg("d", std::nullopt, "p", "t5"), " tmp ")}},
      {"stored before, found by each key and merged",
       {msg("a", 1, "p", "t1"), msg("b", 2, "p", "t2"), with(msg("c", std::nullopt, "p", "t3"), "tmp")},
       {msg("a", 9, "p", "t4", "", "read", "direct"), msg("z", 2, "p", "t5"),
        with(msg("y", 10, "p", "t6"), "tmp")}},
      {"a service id of another peer's row is skipped, the rest merged",
       {msg("a", 1, "p", "t1")},
       {msg("clash", 1, "q", "t2"), msg("fine", 2, "q", "t3")}},
      {"a peer id that is not UTF-8", {msg("a", std::nullopt, bad_utf8, "t1")}, {msg("a", 5, bad_utf8, "t2")}},
      {"a store without the thread's unique index", {msg("a", 1, "p", "t1")}, {msg("a", 7, "p", "t2")},
       kWithoutThreadIndex},
      {"a blank peer id whose thread a stored row holds", {msg("x", std::nullopt, "", "t1")},
       {msg("x", std::nullopt, " ", "t2")}},
      {"a summary newer than the pending messages keeps its own preview",
       {msg("x", 1, "p", "t1")},
       {msg("a", 2, " p", "t2", "новое"), msg("b", 3, "q", "t9", "позже")},
       nullptr,
       {{digest(" p ", "srv"), "  два   пробела ", "t5", 4, true, "гибридная доставка"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto merging = make_app(tmp.path() / ("merge" + std::to_string(n)));
    auto single = make_app(tmp.path() / ("single" + std::to_string(n)));
    ++n;
    Outcome merged = run(merging, c.before, c.setup, [&] {
      DmServerBootstrapResponse snap;
      snap.conversations = c.summaries;
      snap.pending_incoming = c.pending;
      auto r = dm_merge_server_bootstrap(merging, "o", snap);
      return r ? std::string() : r.error();
    });
    Outcome one_by_one = run(single, c.before, c.setup, [&] {
      std::string error;
      DmServerBootstrapResponse summaries;
      summaries.conversations = c.summaries;
      if (auto r = dm_merge_server_bootstrap(single, "o", summaries); !r) error = r.error();
      for (const auto& m : c.pending) {
        // The merge takes a peer's digest from the snapshot's summary of it.
        DmUserDigest peer = unknown_peer(m);
        for (const auto& s : c.summaries)
          if (trim(s.peer.user_id) == trim(m.peer_user_id)) peer = s.peer, peer.user_id = trim(s.peer.user_id);
        auto r = dm_store_incoming_message(single, "o", peer, m);
        // A clash with another thread is skipped by the merge and fails only its own call here.
        if (!r && r.error().find("thread mismatch") == std::string::npos) error = r.error();
      }
      return error;
    });
    EXPECT_FALSE(merged.rows.empty()) << c.what;
    EXPECT_EQ(merged.error, one_by_one.error) << c.what;
    EXPECT_EQ(merged.rows, one_by_one.rows) << c.what;
    EXPECT_EQ(merged.events, one_by_one.events) << c.what;
  }
}

}  // namespace
