/*
 * Stores single messages without duplicating them and passes each change on to the conversation
 * summary. upsert_dm_message normalises the input, looks for an existing row by server id,
 * temporary id or thread identity, then inserts a new row or merges into the one found. The
 * resulting row supplies the time, preview and transport label of a ConversationWrite, which goes
 * to the table at once or into a ConversationBatch. No transaction is opened here, so if the
 * conversation write fails, undoing the message write is up to the caller.
 */
#include <fmt/format.h>

#include "dm_store/store.hpp"
#include "dm_store/text.hpp"

namespace corvane::dm_store {
namespace {


// These forms go only into log lines: 7 becomes Some(7) and a missing value becomes None.
std::string some(const std::optional<std::int64_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }
std::string some(const std::optional<std::string>& v) { return v ? "Some(" + args::quoted(*v) + ")" : "None"; }

// Turns a blank string into a missing one, so that merged, which tests only for presence, doesn't
// let a blank id or time replace a stored one.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// Gives a message the form that lookups and merges compare. The peer id comes from the digest,
// with the message's own as fallback, and the direction comes from the flag alone, whatever the
// message says. The body is kept exactly as it came.
DmMessageItem normalize_dm_message(const DmUserDigest& peer, const DmMessageItem& m, bool incoming) {
  DmMessageItem n;
  n.peer_user_id = trim(peer.user_id);
  if (n.peer_user_id.empty()) n.peer_user_id = trim(m.peer_user_id);
  n.message_uuid = trim(m.message_uuid);
  n.server_message_id = m.server_message_id;
  n.local_temp_id = trimmed_or_absent(m.local_temp_id);
  n.direction = incoming ? "incoming" : "outgoing";
  n.body = m.body;
  n.transport_kind = ascii_lower(trim(m.transport_kind));
  if (n.transport_kind.empty()) n.transport_kind = "server";
  n.delivery_state = trim(m.delivery_state);
  // A blank state becomes "delivered" for an incoming message and "queued" for an outgoing one.
  // Only surrounding blanks are removed; unlike the transport kind, the state keeps its letter
  // case.
  if (n.delivery_state.empty()) n.delivery_state = incoming ? "delivered" : "queued";
  n.created_at = trim(m.created_at);
  n.delivered_at = trimmed_or_absent(m.delivered_at);
  n.read_at = trimmed_or_absent(m.read_at);
  return n;
}

namespace {

Answer opt_answer(const std::optional<std::int64_t>& v) { return v ? Answer(*v) : Answer(nullptr); }
Answer opt_answer(const std::optional<std::string>& v) { return v ? Answer(*v) : Answer(nullptr); }

// The event of one upsert action from one message's values; `row_id` and `existing` add the found
// row's members. Built with the members in name order, the order every store event has.
Answer message_event(std::string_view action, const std::string& owner, const DmMessageItem& m,
                     std::optional<std::int64_t> row_id = std::nullopt, const DmMessageItem* existing = nullptr) {
  Answer e = Answer::object();
  e["action"] = action;
  e["deliveryState"] = m.delivery_state;
  e["direction"] = m.direction;
  if (existing) {
    e["existingDirection"] = existing->direction;
    e["existingPeerUserId"] = existing->peer_user_id;
  }
  e["localTempId"] = opt_answer(m.local_temp_id);
  e["messageUuid"] = m.message_uuid;
  e["ownerUserId"] = owner;
  e["peerUserId"] = m.peer_user_id;
  // The row's members are left out entirely when there is no row, whereas a missing server or
  // temporary id is written as null.
  if (row_id) e["rowId"] = *row_id;
  e["serverMessageId"] = opt_answer(m.server_message_id);
  e["transportKind"] = m.transport_kind;
  return e;
}

// Column 0 is the row id and the message columns start at 1, matching the SELECT that lookup_text
// builds.
Result<StoredDmMessage> read_stored(const sql::Stmt& s) {
  CV_TRY(id, s.int64(0));
  CV_TRY(item, read_message_columns(s, 1));
  return StoredDmMessage{id, std::move(item)};
}

// The text of a lookup of the first row matching `where`.
std::string lookup_text(std::string_view where) {
  return "SELECT id, " + std::string(kMessageColumns) + " FROM dm_messages WHERE " + std::string(where) + " LIMIT 1";
}

// Errors go back without a user-facing prefix, which find_dm_message adds. No match is a success
// with an empty optional.
template <class... A>
Result<std::optional<StoredDmMessage>> lookup(sql::Db& db, const std::string& text, const A&... params) {
  auto s = db.prepare(text);
  if (!s) return std::unexpected(std::move(s.error()));
  if (auto b = s->bind_all(params...); !b) return std::unexpected(std::move(b.error()));
  auto row = s->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<StoredDmMessage>{};
  auto m = read_stored(*s);
  if (!m) return std::unexpected(std::move(m.error()));
  return std::optional<StoredDmMessage>(std::move(*m));
}

// Only prepares and binds, because the callers run it differently: insert_message treats a refusal
// as an error, while the insert-first path of upsert_dm_message takes it as a sign to look for the
// existing row.
Result<sql::Stmt> insert_statement(sql::Db& db, const std::string& owner, const DmMessageItem& m) {
  auto s = db.prepare(
      "INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, server_message_id, local_temp_id,"
      " direction, body, transport_kind, delivery_state, created_at, delivered_at, read_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!s) return std::unexpected(std::move(s.error()));
  if (auto b = s->bind_all(owner, m.peer_user_id, m.message_uuid, m.server_message_id, m.local_temp_id, m.direction,
                           m.body, m.transport_kind, m.delivery_state, m.created_at, m.delivered_at, m.read_at);
      !b)
    return std::unexpected(std::move(b.error()));
  return s;
}

sql::Status insert_message(sql::Db& db, const std::string& owner, const DmMessageItem& m) {
  auto s = insert_statement(db, owner, m);
  if (!s) return std::unexpected(std::move(s.error()));
  return s->run();
}

// Combines two versions of one message field by field. Incoming ids and body win when present,
// state and transport follow their own merge rules, and stored times are mostly kept. Peer and
// direction can be copied from the input because the caller has already checked that they equal
// the stored ones.
DmMessageItem merged(const DmMessageItem& stored, const DmMessageItem& in) {
  DmMessageItem m;
  m.server_message_id = in.server_message_id ? in.server_message_id : stored.server_message_id;
  m.message_uuid = !is_blank(in.message_uuid) ? in.message_uuid : stored.message_uuid;
  m.local_temp_id = in.local_temp_id ? in.local_temp_id : stored.local_temp_id;
  m.peer_user_id = in.peer_user_id;
  m.direction = in.direction;
  m.body = !is_blank(in.body) ? in.body : stored.body;
  m.transport_kind = merge_dm_transport_kind(stored.transport_kind, in.transport_kind);
  m.delivery_state = merge_dm_delivery_state(stored.delivery_state, in.delivery_state);
  // The service's time replaces the local time of a row that had no server id yet.
  bool take_incoming_time =
      is_blank(stored.created_at) || (!stored.server_message_id && in.server_message_id.has_value());
  // A row written locally without a server id takes the incoming time when id 42 arrives. A later
  // copy with id 42 finds the id already stored and leaves the time alone, so the message doesn't
  // move again.
  m.created_at = take_incoming_time ? in.created_at : stored.created_at;
  // The first delivery or read time recorded stays; later ones are ignored.
  m.delivered_at = stored.delivered_at ? stored.delivered_at : in.delivered_at;
  m.read_at = stored.read_at ? stored.read_at : in.read_at;
  return m;
}

}  // namespace

// Reads eleven columns from `first` on, in the order of kMessageColumns. The initializer at the
// end is positional, so it must also follow the member order of DmMessageItem; most members are
// strings, and a swap could compile unnoticed.
Result<DmMessageItem> read_message_columns(const sql::Stmt& s, int first) {
  CV_TRY(uuid, s.text(first));
  CV_TRY(server_id, s.opt_int64(first + 1));
  CV_TRY(temp, s.opt_text(first + 2));
  CV_TRY(peer, s.text(first + 3));
  CV_TRY(direction, s.text(first + 4));
  CV_TRY(body, s.text(first + 5));
  CV_TRY(transport, s.text(first + 6));
  CV_TRY(state, s.text(first + 7));
  CV_TRY(created, s.text(first + 8));
  CV_TRY(delivered, s.opt_text(first + 9));
  CV_TRY(read, s.opt_text(first + 10));
  return DmMessageItem{std::move(uuid),      server_id,       std::move(temp),      std::move(peer),
                       std::move(direction), std::move(body), std::move(transport), std::move(state),
                       std::move(created),   std::move(delivered), std::move(read)};
}

// Orders the states by progress so that a late report can't move a message back. Every state not
// named here, "queued" included, ranks 0, and the comparison is case-sensitive.
int delivery_rank(std::string_view state) {
  auto t = trim(state);
  if (t == "read") return 3;
  if (t == "delivered") return 2;
  if (t == "server_received") return 1;
  return 0;
}

// Stored "read" with incoming "delivered" compares 2 with 3 and stays "read"; stored "queued" with
// incoming "server_received" moves on. On equal ranks the incoming state wins, so states of rank 0
// replace one another. That includes a blank one, which normalize_dm_message fills in beforehand
// for upserts.
std::string merge_dm_delivery_state(std::string_view stored, std::string_view incoming) {
  return delivery_rank(incoming) >= delivery_rank(stored) ? trim(incoming) : trim(stored);
}

// Records every route a message has taken: "server" and "direct" in either order give "hybrid",
// and "hybrid" then stays whatever follows. Other differing pairs take the incoming kind, so
// "connecting" followed by "direct" gives "direct". A blank side yields to the other, and two
// blanks give "server".
std::string merge_dm_transport_kind(std::string_view stored, std::string_view incoming) {
  auto s = ascii_lower(trim(stored));
  auto i = ascii_lower(trim(incoming));
  if (i.empty()) return s.empty() ? "server" : s;
  if (s.empty()) return i;
  if (s == i) return s;
  if (s == "hybrid" || i == "hybrid") return "hybrid";
  if ((s == "server" && i == "direct") || (s == "direct" && i == "server")) return "hybrid";
  return i;
}

std::string transport_label_of(std::string_view transport_kind) {
  auto k = ascii_lower(trim(transport_kind));
  if (k == "direct") return "прямое соединение";
  if (k == "connecting") return "ожидание прямого канала";
  if (k == "hybrid") return "гибридная доставка";
  // Covers "server" as well as a blank or unknown kind.
  return "через сервер";
}

Result<std::optional<StoredDmMessage>> find_dm_message_by_server_id(sql::Db& db, const std::string& owner,
                                                                    std::int64_t server_message_id) {
  // The query text is built on the first call and reused afterwards.
  static const std::string text = lookup_text("owner_user_id = ?1 AND server_message_id = ?2");
  return lookup(db, text, owner, server_message_id);
}

// Tries the keys in a fixed order and returns the first hit, so if the server id and the temporary
// id belong to different rows, the server id decides. The first two lookups search all of the
// owner's messages, not one thread, so the row found may have another peer or direction; the
// caller has to check that.
Result<std::optional<StoredDmMessage>> find_dm_message(sql::Db& db, const std::string& owner,
                                                       const DmMessageItem& key) {
  auto fail = [](const std::string& e) { return std::unexpected("Не удалось найти локальное сообщение Лички: " + e); };
  if (key.server_message_id) {
    auto r = find_dm_message_by_server_id(db, owner, *key.server_message_id);
    if (!r) return fail(r.error());
    if (*r) return r;
  }
  if (key.local_temp_id && !is_blank(*key.local_temp_id)) {
    static const std::string text = lookup_text("owner_user_id = ?1 AND local_temp_id = ?2");
    auto r = lookup(db, text, owner, trim(*key.local_temp_id));
    if (!r) return fail(r.error());
    if (*r) return r;
  }
  auto uuid = trim(key.message_uuid), peer = trim(key.peer_user_id), direction = trim(key.direction);
  // A uuid identifies a message only together with its peer and direction, so this lookup is
  // skipped if any of the three is blank.
  if (!uuid.empty() && !peer.empty() && !direction.empty()) {
    static const std::string text =
        lookup_text("owner_user_id = ?1 AND peer_user_id = ?2 AND direction = ?3 AND message_uuid = ?4"
                    // Lets the planner use the partial unique index on the thread identity.
                    " AND message_uuid <> ''");
    auto r = lookup(db, text, owner, peer, direction, uuid);
    if (!r) return std::unexpected("Не удалось найти локальное сообщение Лички по thread identity: " + r.error());
    return r;
  }
  return std::optional<StoredDmMessage>{};
}

// Tells whether all three named indexes on the message table exist; two out of three give false.
// Only the names are checked, not the columns or the uniqueness.
Result<bool> unique_message_keys(sql::Db& db) {
  auto s = db.prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'dm_messages' AND name IN"
      " ('idx_dm_messages_owner_server', 'idx_dm_messages_owner_temp', 'idx_dm_messages_owner_thread_uuid')");
  if (!s) return std::unexpected(std::move(s.error()));
  // A count without grouping yields exactly one row, so only an error needs checking before column
  // 0 is read.
  auto row = s->step();
  if (!row) return std::unexpected(std::move(row.error()));
  auto n = s->int64(0);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n == 3;
}

// Writes one message and its conversation summary. With insert_first the insert is tried before
// any lookup, which saves the search for a new message but relies on unique indexes to refuse one
// already stored. A null batch means the conversation is written immediately.
std::expected<void, UpsertError> upsert_dm_message(const shell::AppHandle& app, sql::Db& db, const std::string& owner,
                                                   const DmUserDigest& peer, const DmMessageItem& message,
                                                   bool incoming, ConversationBatch* batch, bool insert_first) {
  // The mismatch flag is set in one case only, a failed insert after a thread mismatch, so the
  // caller can tell it from other failures.
  auto fail = [](std::string text, bool mismatch = false) {
    return std::unexpected(UpsertError{std::move(text), mismatch});
  };
  DmMessageItem n = normalize_dm_message(peer, message, incoming);
  bool inserted = false;
  if (insert_first) {
    auto s = insert_statement(db, owner, n);
    Result<bool> r = s ? s->run_unless_refused() : Result<bool>(std::unexpected(std::move(s.error())));
    if (!r) return fail("Не удалось сохранить локальное сообщение Лички: " + r.error());
    inserted = *r;
  }
  // Starts as a success with no row. After a successful first insert it stays that way, so the
  // code below takes the new-message branch and skips the second insert.
  Result<std::optional<StoredDmMessage>> found;
  if (!inserted) found = find_dm_message(db, owner, n);
  if (!found) return fail(std::move(found.error()));

  DmMessageItem stored;
  std::int64_t unread_delta = 0;
  if (!*found) {
    if (!inserted)
      if (auto r = insert_message(db, owner, n); !r)
        return fail("Не удалось сохранить локальное сообщение Лички: " + r.error());
    // Only a new incoming row raises the unread count. A second delivery of the same message ends
    // in the merge branch with a delta of 0 and isn't counted twice.
    unread_delta = incoming ? 1 : 0;
    store_log(fmt::format("📨 [dm-local-store] insert owner={} uuid={} server_id={} local_temp_id={} peer={} "
                          "direction={} transport={} state={} unread_incremented={}",
                          owner, n.message_uuid, some(n.server_message_id), some(n.local_temp_id), n.peer_user_id,
                          n.direction, n.transport_kind, n.delivery_state, unread_delta > 0));
    emit_dm_store_debug(app, message_event("insert", owner, n));
    stored = std::move(n);
  } else {
    const StoredDmMessage& row = **found;
    // The thread lookup already matches peer and direction, so a mismatch can only come from a hit
    // by server or temporary id. Merging here would move a stored message into another
    // conversation.
    if (row.item.peer_user_id != n.peer_user_id || row.item.direction != n.direction) {
      store_log(fmt::format(
          "📨 [dm-local-store] merge-rejected-thread-mismatch owner={} existing_row_id={} existing_uuid={} "
          "existing_server_id={} existing_peer={} existing_direction={} incoming_uuid={} incoming_server_id={} "
          "incoming_peer={} incoming_direction={} incoming_transport={} incoming_state={}",
          owner, row.id, row.item.message_uuid, some(row.item.server_message_id), row.item.peer_user_id,
          row.item.direction, n.message_uuid, some(n.server_message_id), n.peer_user_id, n.direction,
          n.transport_kind, n.delivery_state));
      emit_dm_store_debug(app, message_event("merge-rejected-thread-mismatch", owner, n, row.id, &row.item));
      // The new row carries the same server or temporary id, so the unique index refuses it.
      if (auto r = insert_message(db, owner, n); !r)
        return fail("Не удалось сохранить локальное сообщение Лички после thread mismatch: " + r.error(), true);
      stored = std::move(n);
    } else {
      store_log(fmt::format("📨 [dm-local-store] merge-hit owner={} existing_row_id={} existing_uuid={} "
                            "existing_server_id={} peer={} direction={} incoming_transport={} incoming_state={}",
                            owner, row.id, row.item.message_uuid, some(row.item.server_message_id),
                            row.item.peer_user_id, row.item.direction, n.transport_kind, n.delivery_state));
      emit_dm_store_debug(app, message_event("merge-hit", owner, n, row.id));

      DmMessageItem m = merged(row.item, n);
      auto s = db.prepare(
          "UPDATE dm_messages SET message_uuid = ?1, server_message_id = ?2, local_temp_id = ?3, peer_user_id = ?4,"
          " direction = ?5, body = ?6, transport_kind = ?7, delivery_state = ?8, created_at = ?9,"
          " delivered_at = ?10, read_at = ?11 WHERE id = ?12");
      // A failure to prepare is carried in the same status as one from binding or running, so the
      // single check below handles all three.
      sql::Status r = s ? s->bind_all(m.message_uuid, m.server_message_id, m.local_temp_id, m.peer_user_id,
                                      m.direction, m.body, m.transport_kind, m.delivery_state, m.created_at,
                                      m.delivered_at, m.read_at, row.id)
                        : sql::Status(std::unexpected(s.error()));
      if (r) r = s->run();
      if (!r) return fail("Не удалось обновить локальное сообщение Лички: " + r.error());

      store_log(fmt::format("📨 [dm-local-store] merge-applied owner={} row_id={} uuid={} server_id={} peer={} "
                            "direction={} transport={} state={} unread_incremented=false",
                            owner, row.id, m.message_uuid, some(m.server_message_id), m.peer_user_id, m.direction,
                            m.transport_kind, m.delivery_state));
      emit_dm_store_debug(app, message_event("merge-applied", owner, m, row.id));
      stored = std::move(m);
    }
  }

  // The conversation is keyed by the same normalised peer id as its messages.
  ConversationWrite w;
  w.owner_user_id = owner;
  w.peer = peer;
  // The digest may carry an untrimmed or blank id, so the stored message's id replaces it;
  // otherwise " 17 " and "17" would become two conversations.
  w.peer.user_id = stored.peer_user_id;
  w.last_message_at = std::move(stored.created_at);
  w.unread_delta = unread_delta;
  w.transport_label = transport_label_of(stored.transport_kind);
  if (batch) {
    // The batch gets the whole body, flagged as such, and shortens it when it is read or flushed.
    // If a newer message replaces it before then, the work is never done.
    w.preview = std::move(stored.body);
    if (auto r = batch->add(db, std::move(w), true); !r) return fail(std::move(r.error()));
    return {};
  }
  // Without a batch the text goes straight to the table, so it has to be shortened here.
  w.preview = preview_of(stored.body);
  if (auto r = upsert_dm_conversation(db, w); !r) return fail(std::move(r.error()));
  return {};
}

}  // namespace corvane::dm_store
