/*
 * Implements the local direct-message commands: listing conversations, messages and the outbox,
 * recording outgoing and incoming messages, applying send results, statuses and read marks,
 * deleting a conversation and merging a server snapshot. Each command hands a lambda to
 * with_store, which supplies the leased connection and, for writes, the transaction around it.
 * Inside the lambda an error is returned as text, usually with a Russian prefix naming the failed
 * step, and that return is what makes a write roll back. The owner id is trimmed before it is used
 * as a key. Commands that return a conversation list read it on the same connection after their
 * own writes, so the list already includes them.
 */
#include "dm_store/commands.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "dm_store/text.hpp"

namespace corvane::dm_store {
namespace {

template <class T>
using R = Result<T>;

// Runs `body` on the store's connection while holding the store lock shared. With `write`, the body
// runs inside one BEGIN IMMEDIATE … COMMIT and any error rolls all of its writes back.
template <class F>
auto with_store(const AppHandle& app, bool write, F&& body) -> decltype(body(std::declval<sql::Db&>())) {
  // Declared first and so destroyed last: the transaction, the lease and the shared lock are all
  // gone before the batch ends.
  LogBatch log;
  std::shared_lock lock(store_lock());
  auto lease = lease_dm_store(app);
  if (!lease) return std::unexpected(std::move(lease.error()));
  sql::Db& db = lease->db();
  if (!write) return body(db);
  auto tx = sql::Transaction::begin(db);
  if (!tx) return std::unexpected("Не удалось начать запись в локальную БД Лички: " + tx.error());
  auto result = body(db);
  if (!result) return result;
  if (auto c = tx->commit(); !c) return std::unexpected("Не удалось завершить запись в локальную БД Лички: " + c.error());
  return result;
}

// Keeps the key in the event with a null value when the optional is empty, instead of dropping the
// key.
Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// A plain read: no transaction is opened, and the list comes straight from list_dm_conversations.
R<DmConversationList> dm_list_local_conversations(const AppHandle& app, const std::string& owner_user_id) {
  return with_store(app, false, [&](sql::Db& db) { return list_dm_conversations(db, trim(owner_user_id)); });
}

// Returns the newest `limit` messages of one thread, oldest first. With messages at times 1, 2 and
// 3 and a limit of 2, the result is 2 then 3. A limit of 0 is raised to 1.
R<std::vector<DmMessageItem>> dm_list_local_messages(const AppHandle& app, const std::string& owner_user_id,
                                                     const std::string& peer_user_id, std::uint64_t limit) {
  return with_store(app, false, [&](sql::Db& db) -> R<std::vector<DmMessageItem>> {
    // The inner query sorts descending so that LIMIT keeps the newest rows; the outer one turns
    // them back to ascending order. The inner query also selects id because the outer ORDER BY
    // needs it to break ties between equal created_at values. The outer list leaves it out, so the
    // message columns start at index 0.
    auto s = db.prepare("SELECT " + std::string(kMessageColumns) + " FROM (SELECT id, " +
                        std::string(kMessageColumns) +
                        " FROM dm_messages WHERE owner_user_id = ?1 AND peer_user_id = ?2"
                        " ORDER BY created_at DESC, id DESC LIMIT ?3) ORDER BY created_at ASC, id ASC");
    if (!s) return std::unexpected("Не удалось подготовить чтение локальных сообщений Лички: " + s.error());
    std::string owner = trim(owner_user_id), peer = trim(peer_user_id);
    // A limit beyond the signed range asks for everything.
    auto bounded = static_cast<std::int64_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(limit, 1), std::numeric_limits<std::int64_t>::max()));
    // Owner and peer are bound in trimmed form, and the same trimmed strings go into the log line
    // and the event below.
    if (auto b = s->bind_all(owner, peer, bounded); !b)
      return std::unexpected("Не удалось прочитать локальные сообщения Лички: " + b.error());
    std::vector<DmMessageItem> out;
    for (;;) {
      // A step has three outcomes: an error, false once the rows run out, or true with a row to
      // read. One unreadable row fails the whole listing; no partial list is returned.
      auto row = s->step();
      if (!row) return std::unexpected("Не удалось разобрать локальное сообщение Лички: " + row.error());
      if (!*row) break;
      auto m = read_message_columns(*s, 0);
      if (!m) return std::unexpected("Не удалось разобрать локальное сообщение Лички: " + m.error());
      out.push_back(std::move(*m));
    }
    std::int64_t incoming = 0, outgoing = 0;
    for (const auto& m : out) {
      // Each comparison adds 0 or 1. A message with some other direction would count in neither
      // sum, so the two need not add up to the message count.
      incoming += m.direction == "incoming";
      outgoing += m.direction == "outgoing";
    }
    // The rows are in ascending order, so the back element is the newest message. The pointer aims
    // into `out`, which must not grow or be moved from until the log line and the event have been
    // built.
    const DmMessageItem* last = out.empty() ? nullptr : &out.back();
    store_log(fmt::format("📬 [dm-local-store] list owner={} peer={} count={} incoming={} outgoing={} last_uuid={} "
                          "last_peer={} last_direction={} last_transport={} last_state={}",
                          owner, peer, out.size(), incoming, outgoing, last ? last->message_uuid : "",
                          last ? last->peer_user_id : "", last ? last->direction : "",
                          last ? last->transport_kind : "", last ? last->delivery_state : ""));
    // The event has the same keys for an empty thread as for a full one: the counts are 0 and the
    // fields taken from the last message are null.
    Json e = Json::object();
    e["action"] = "list";
    e["activePeerUserId"] = peer;
    e["ownerUserId"] = owner;
    e["peerUserId"] = peer;
    e["messageCount"] = out.size();
    e["incomingCount"] = incoming;
    e["outgoingCount"] = outgoing;
    e["deliveryState"] = last ? Json(last->delivery_state) : Json(nullptr);
    e["direction"] = last ? Json(last->direction) : Json(nullptr);
    // Null has two sources here: no message at all, or a last message that carries no temporary
    // id.
    e["localTempId"] = last ? or_null(last->local_temp_id) : Json(nullptr);
    e["messageUuid"] = last ? Json(last->message_uuid) : Json(nullptr);
    e["serverMessageId"] = last && last->server_message_id ? Json(*last->server_message_id) : Json(nullptr);
    e["transportKind"] = last ? Json(last->transport_kind) : Json(nullptr);
    // Emitted inside the lambda, so the shared store lock and the lease are still held during this
    // call; dm_mark_local_read emits after both are released.
    emit_dm_store_debug(app, e);
    return out;
  });
}

// Lists the outbox of one owner across all peers, oldest first, with local_temp_id settling equal
// times so that the order is stable between calls.
R<std::vector<DmOutboxItem>> dm_list_pending_outbox(const AppHandle& app, const std::string& owner_user_id) {
  return with_store(app, false, [&](sql::Db& db) -> R<std::vector<DmOutboxItem>> {
    auto s = db.prepare(
        "SELECT local_temp_id, message_uuid, peer_user_id, body, created_at, retry_count FROM dm_outbox"
        " WHERE owner_user_id = ?1 ORDER BY created_at ASC, local_temp_id ASC");
    if (!s) return std::unexpected("Не удалось подготовить локальный outbox Лички: " + s.error());
    if (auto b = s->bind(1, trim(owner_user_id)); !b)
      return std::unexpected("Не удалось прочитать локальный outbox Лички: " + b.error());
    std::vector<DmOutboxItem> out;
    // Reading a row in its own lambda lets a failure in any column come back as one error, which
    // the loop then prefixes in a single place. The indexes follow the column order of the SELECT
    // above.
    auto read_row = [&]() -> R<DmOutboxItem> {
      CV_TRY(temp, s->text(0));
      CV_TRY(uuid, s->text(1));
      CV_TRY(peer, s->text(2));
      CV_TRY(body, s->text(3));
      CV_TRY(created, s->text(4));
      CV_TRY(retries, s->int64(5));
      return DmOutboxItem{std::move(temp), std::move(uuid), std::move(peer), std::move(body), std::move(created),
                          retries};
    };
    for (;;) {
      auto row = s->step();
      if (!row) return std::unexpected("Не удалось разобрать локальный outbox Лички: " + row.error());
      if (!*row) break;
      auto item = read_row();
      if (!item) return std::unexpected("Не удалось разобрать локальный outbox Лички: " + item.error());
      out.push_back(std::move(*item));
    }
    return out;
  });
}

// Adds one to the entry's retry count and returns the new value. The update and the read share one
// write transaction, so no other writer can change the count between them.
R<std::int64_t> dm_increment_outbox_retry(const AppHandle& app, const std::string& owner_user_id,
                                          const std::string& local_temp_id) {
  return with_store(app, true, [&](sql::Db& db) -> R<std::int64_t> {
    std::string owner = trim(owner_user_id), temp = trim(local_temp_id);
    auto up = db.prepare(
        "UPDATE dm_outbox SET retry_count = coalesce(retry_count, 0) + 1 WHERE owner_user_id = ?1 AND"
        " local_temp_id = ?2");
    // A failed prepare is carried into `r`, so the single check below covers prepare, bind and
    // run. The other write commands use the same pattern.
    sql::Status r = up ? up->bind_all(owner, temp) : sql::Status(std::unexpected(up.error()));
    if (r) r = up->run();
    if (!r) return std::unexpected("Не удалось увеличить retry_count Лички: " + r.error());

    auto fail = [](const std::string& e) { return std::unexpected("Не удалось прочитать retry_count Лички: " + e); };
    auto s = db.prepare(
        "SELECT coalesce(retry_count, 0) FROM dm_outbox WHERE owner_user_id = ?1 AND local_temp_id = ?2 LIMIT 1");
    if (!s) return fail(s.error());
    if (auto b = s->bind_all(owner, temp); !b) return fail(b.error());
    auto row = s->step();
    if (!row) return fail(row.error());
    // An UPDATE that matches no row is not an error in SQL, so a missing entry is noticed only
    // here, when the SELECT finds nothing.
    if (!*row) return std::unexpected(std::string("Локальный outbox для retry_count не найден"));
    auto v = s->int64(0);
    if (!v) return fail(v.error());
    return *v;
  });
}

// Writes the outbox entry and the visible message in one transaction, so a queued message cannot
// exist in one table without the other. The returned item is the one built here, not a row read
// back.
R<DmMessageItem> dm_create_local_outgoing(const AppHandle& app, const std::string& owner_user_id,
                                          const DmUserDigest& peer, const std::string& body,
                                          const std::string& local_temp_id, const std::string& message_uuid,
                                          const std::string& created_at, const std::string& transport_kind) {
  return with_store(app, true, [&](sql::Db& db) -> R<DmMessageItem> {
    std::string owner = trim(owner_user_id), temp = trim(local_temp_id);
    // REPLACE would drop the old row together with its count, so the subquery carries retry_count
    // over. An entry that had reached 3 is written again with 3; a new one finds no row, and
    // coalesce turns the NULL into 0.
    auto s = db.prepare(
        "INSERT OR REPLACE INTO dm_outbox (owner_user_id, local_temp_id, message_uuid, peer_user_id, body,"
        " created_at, retry_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, coalesce((SELECT retry_count FROM dm_outbox"
        " WHERE owner_user_id = ?1 AND local_temp_id = ?2), 0))");
    sql::Status r = s ? s->bind_all(owner, temp, message_uuid, peer.user_id, body, created_at)
                      : sql::Status(std::unexpected(s.error()));
    if (r) r = s->run();
    if (!r) return std::unexpected("Не удалось записать локальный outbox Лички: " + r.error());

    // The message starts as "queued" and outgoing. It holds the same trimmed temporary id as the
    // outbox row, which is how dm_apply_server_send_result later finds both.
    DmMessageItem m{message_uuid, std::nullopt, temp, peer.user_id, "outgoing", body, transport_kind, "queued",
                    created_at, std::nullopt, std::nullopt};
    if (auto u = upsert_dm_message(app, db, owner, peer, m, false); !u) return std::unexpected(std::move(u.error().text));
    return m;
  });
}

// Finds the message by its temporary id, updates it, clears its outbox entry and returns the row
// as stored. The stored row can differ from the arguments, since the state is merged and an
// earlier server id may be kept.
R<DmMessageItem> dm_apply_server_send_result(const AppHandle& app, const std::string& owner_user_id,
                                             const std::string& peer_user_id, const std::string& local_temp_id,
                                             const std::string& message_uuid,
                                             std::optional<std::int64_t> server_message_id,
                                             const std::string& delivery_state, const std::string& created_at,
                                             const std::string& transport_kind) {
  return with_store(app, true, [&](sql::Db& db) -> R<DmMessageItem> {
    std::string owner = trim(owner_user_id), peer = trim(peer_user_id), temp = trim(local_temp_id);
    auto apply_fail = [](const std::string& e) {
      return std::unexpected("Не удалось применить серверный результат отправки Лички: " + e);
    };
    // A late send result must not move a delivered or read message back, nor forget its server id.
    auto cur = db.prepare(
        "SELECT id, delivery_state FROM dm_messages WHERE owner_user_id = ?1 AND peer_user_id = ?2 AND"
        " local_temp_id = ?3 LIMIT 1");
    if (!cur) return apply_fail(cur.error());
    if (auto b = cur->bind_all(owner, peer, temp); !b) return apply_fail(b.error());
    auto found = cur->step();
    if (!found) return apply_fail(found.error());
    // Stays 0 when no message matches, which leaves the outbox entry alone and leads to the "no
    // rows" error at the end.
    std::int64_t updated = 0;
    if (*found) {
      auto id = cur->int64(0);
      auto state = cur->text(1);
      if (!id) return apply_fail(id.error());
      if (!state) return apply_fail(state.error());
      // coalesce keeps the stored server id when the result brings none: with 42 stored, an empty
      // id leaves 42, while 43 replaces it. The delivery state is not simply overwritten either:
      // merge_dm_delivery_state chooses it from the stored and the reported state.
      auto up = db.prepare(
          "UPDATE dm_messages SET message_uuid = ?1, server_message_id = coalesce(?2, server_message_id),"
          " delivery_state = ?3, created_at = ?4, transport_kind = ?5 WHERE id = ?6");
      sql::Status r = up ? up->bind_all(message_uuid, server_message_id,
                                        merge_dm_delivery_state(*state, delivery_state), created_at, transport_kind,
                                        *id)
                         : sql::Status(std::unexpected(up.error()));
      if (r) r = up->run();
      if (!r) return apply_fail(r.error());
      // Must be read right after the update, because the next write on this connection, such as
      // the outbox delete, changes the count.
      updated = db.changes();
    }
    // The outbox entry goes away only once the message row has taken the result; otherwise the
    // pending send would be lost with nothing to show for it.
    if (updated == 1) {
      auto del = db.prepare("DELETE FROM dm_outbox WHERE owner_user_id = ?1 AND local_temp_id = ?2");
      sql::Status r = del ? del->bind_all(owner, temp) : sql::Status(std::unexpected(del.error()));
      if (r) r = del->run();
      if (!r) return std::unexpected("Не удалось очистить локальный outbox Лички: " + r.error());
    }
    auto s = db.prepare("SELECT " + std::string(kMessageColumns) +
                        " FROM dm_messages WHERE owner_user_id = ?1 AND peer_user_id = ?2 AND local_temp_id = ?3"
                        " LIMIT 1");
    if (!s) return std::unexpected("Не удалось подготовить чтение обновлённого сообщения Лички: " + s.error());
    auto result_fail = [](const std::string& e) {
      return std::unexpected("Не удалось получить итог локальной отправки Лички: " + e);
    };
    if (auto b = s->bind_all(owner, peer, temp); !b) return result_fail(b.error());
    auto row = s->step();
    if (!row) return result_fail(row.error());
    // Reached when the temporary id is unknown in this thread. Returning an error here ends the
    // transaction without a commit.
    if (!*row) return result_fail("Query returned no rows");
    auto m = read_message_columns(*s, 0);
    if (!m) return result_fail(m.error());
    return std::move(*m);
  });
}

// A message that clashes with another thread fails this call as any other error does, whereas
// dm_merge_server_bootstrap logs it and goes on.
R<DmConversationList> dm_store_incoming_message(const AppHandle& app, const std::string& owner_user_id,
                                                const DmUserDigest& peer, const DmMessageItem& message) {
  return with_store(app, true, [&](sql::Db& db) -> R<DmConversationList> {
    std::string owner = trim(owner_user_id);
    if (auto u = upsert_dm_message(app, db, owner, peer, message, true); !u)
      return std::unexpected(std::move(u.error().text));
    return list_dm_conversations(db, owner);
  });
}

// Applies the updates in the order given, all or nothing: an error in one undoes those before it.
// An empty list changes nothing and just returns the conversations.
R<DmConversationList> dm_apply_status_updates(const AppHandle& app, const std::string& owner_user_id,
                                              const std::vector<DmStatusUpdate>& updates) {
  return with_store(app, true, [&](sql::Db& db) -> R<DmConversationList> {
    std::string owner = trim(owner_user_id);
    for (const auto& u : updates)
      if (auto r = apply_dm_status_target(db, owner, u); !r) return std::unexpected(std::move(r.error()));
    return list_dm_conversations(db, owner);
  });
}

// Marks incoming messages of one peer as read. Blank ids are dropped first; if none remain, all
// unread incoming messages of the thread are marked, otherwise only the listed ones.
R<DmConversationList> dm_mark_local_read(const AppHandle& app, const std::string& owner_user_id,
                                         const std::string& peer_user_id,
                                         const std::vector<std::string>& message_uuids) {
  std::string owner = trim(owner_user_id), peer = trim(peer_user_id);
  std::vector<std::string> ids;
  ids.reserve(message_uuids.size());
  for (const auto& id : message_uuids)
    if (auto t = trim(id); !t.empty()) ids.push_back(std::move(t));

  auto list = with_store(app, true, [&](sql::Db& db) -> R<DmConversationList> {
    // Taken once, so the messages and the read state written below carry the same time.
    std::string now = read_mark_time();
    auto mark_fail = [](const std::string& e) {
      return std::unexpected("Не удалось отметить локальные сообщения Лички как прочитанные: " + e);
    };
    // The `read_at IS NULL` condition keeps the first read time when a message is marked again,
    // and the direction test leaves the owner's own messages untouched.
    constexpr std::string_view kUpdate =
        "UPDATE dm_messages SET read_at = ?1 WHERE read_at IS NULL AND owner_user_id = ?2 AND peer_user_id = ?3"
        " AND direction = 'incoming'";
    if (ids.empty()) {
      auto s = db.prepare(kUpdate);
      sql::Status r = s ? s->bind_all(now, owner, peer) : sql::Status(std::unexpected(s.error()));
      if (r) r = s->run();
      if (!r) return mark_fail(r.error());
    } else {
      // One statement for the whole list: the ids travel as one JSON array parameter.
      auto s = db.prepare(std::string(kUpdate) +
                          " AND message_uuid <> '' AND message_uuid IN (SELECT value FROM json_each(?4))");
      if (!s) return std::unexpected("Не удалось подготовить локальный read-update Лички: " + s.error());
      // json_each unpacks the array into rows, so the SQL text stays the same for one id or a
      // thousand. The replace handler matters because the default one throws on invalid UTF-8, and
      // the exception would leave this function instead of an error result.
      sql::Status r = s->bind_all(now, owner, peer, Json(ids).dump(-1, ' ', false, Json::error_handler_t::replace));
      if (r) r = s->run();
      if (!r) return mark_fail(r.error());
    }
    // This is the last id in the caller's order, not the newest by time. When the whole thread is
    // marked there is no id, and NULL is stored.
    std::optional<std::string> last_id = ids.empty() ? std::nullopt : std::optional<std::string>(ids.back());
    // Keeps one row per owner and peer: a second mark overwrites the first. The numeric message id
    // is reset to NULL so that it cannot disagree with the uuid stored beside it.
    auto rs = db.prepare(
        "INSERT INTO dm_read_state (owner_user_id, peer_user_id, last_read_message_id, last_read_message_uuid,"
        " last_read_at) VALUES (?1, ?2, NULL, ?3, ?4) ON CONFLICT (owner_user_id, peer_user_id) DO UPDATE SET"
        " last_read_message_id = NULL, last_read_message_uuid = excluded.last_read_message_uuid,"
        " last_read_at = excluded.last_read_at");
    sql::Status r = rs ? rs->bind_all(owner, peer, last_id, now) : sql::Status(std::unexpected(rs.error()));
    if (r) r = rs->run();
    if (!r) return std::unexpected("Не удалось обновить локальный read-state Лички: " + r.error());

    // Only an existing conversation is rewritten, with its peer, preview, time and labels as just
    // read and its unread count set to 0. A missing one is not created.
    auto row = read_dm_conversation(db, owner, peer);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) {
      const auto& c = **row;
      ConversationWrite w{owner, c.peer, c.preview, c.last_message_at, 0, 0, c.online_hint, c.transport_label};
      if (auto u = upsert_dm_conversation(db, w); !u) return std::unexpected(std::move(u.error()));
    }
    return list_dm_conversations(db, owner);
  });
  // From here on the transaction has been committed and the lock released, so the event reports
  // only a change that took effect.
  if (!list) return list;
  Json e = Json::object();
  e["action"] = "mark-read";
  // Counts the non-blank ids of the request, not the rows changed, so it is 0 when the whole
  // thread was marked.
  e["markedCount"] = ids.size();
  e["ownerUserId"] = owner;
  e["peerUserId"] = peer;
  e["unreadTotal"] = list->unread_total;
  emit_dm_store_debug(app, e);
  return list;
}

// Removes one peer's rows from four tables in one transaction. A conversation that does not exist
// is no error: the deletes match nothing and the current list is returned.
R<DmConversationList> dm_delete_local_conversation(const AppHandle& app, const std::string& owner_user_id,
                                                   const std::string& peer_user_id) {
  return with_store(app, true, [&](sql::Db& db) -> R<DmConversationList> {
    std::string owner = trim(owner_user_id), peer = trim(peer_user_id);
    // The ids are checked after trimming, so one made only of spaces is refused as well.
    if (owner.empty()) return std::unexpected(std::string("owner_user_id пуст"));
    if (peer.empty()) return std::unexpected(std::string("peer_user_id пуст"));
    static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
        {"dm_outbox", "Не удалось удалить локальный outbox переписки: "},
        {"dm_read_state", "Не удалось удалить локальный read-state переписки: "},
        {"dm_messages", "Не удалось удалить локальные сообщения переписки: "},
        {"dm_conversations", "Не удалось удалить локальную переписку: "},
    };
    // SQL parameters cannot stand for table names, so the name is joined into the text. It comes
    // from the fixed list above, while the ids are still bound.
    for (auto [table, text] : kSteps) {
      auto s = db.prepare("DELETE FROM " + std::string(table) + " WHERE owner_user_id = ?1 AND peer_user_id = ?2");
      sql::Status r = s ? s->bind_all(owner, peer) : sql::Status(std::unexpected(s.error()));
      if (r) r = s->run();
      if (!r) return std::unexpected(std::string(text) + r.error());
    }
    return list_dm_conversations(db, owner);
  });
}

// Merges a snapshot in a fixed order: conversations, pending messages, the batch flush, then
// status updates. Apart from a message that clashes with another thread, any error undoes the
// whole merge.
R<DmConversationList> dm_merge_server_bootstrap(const AppHandle& app, const std::string& owner_user_id,
                                                const DmServerBootstrapResponse& payload) {
  return with_store(app, true, [&](sql::Db& db) -> R<DmConversationList> {
    std::string owner = trim(owner_user_id);
    ConversationBatch conversations;
    // Peers of this snapshot by their normalised id; a later summary of the same peer wins.
    std::map<std::string, DmUserDigest, std::less<>> directory;
    for (const auto& summary : payload.conversations) {
      DmUserDigest peer = summary.peer;
      peer.user_id = trim(peer.user_id);
      // Filled while the conversations are walked, so that the message loop below can find the
      // full peer details by id alone.
      directory[peer.user_id] = peer;
      // Read before the new values are added, because the unread count has to be carried over. A
      // conversation not yet stored starts at 0, and the pending messages are merged after that.
      auto stored = conversations.read(db, owner, peer.user_id);
      if (!stored) return std::unexpected(std::move(stored.error()));
      // The local unread count stands; the service's count for the conversation is not used.
      ConversationWrite w{owner,
                          peer,
                          summary.preview,
                          summary.last_message_at,
                          0,
                          *stored ? (*stored)->unread_count : 0,
                          summary.online_hint,
                          summary.transport_label};
      if (auto r = conversations.add(db, std::move(w)); !r) return std::unexpected(std::move(r.error()));
    }
    // Each message is inserted first and looked up only when a unique index refuses it: most
    // pending messages are new.
    auto insert_first = unique_message_keys(db);
    if (!insert_first) return std::unexpected("Не удалось найти локальные сообщения Лички: " + insert_first.error());
    for (const auto& message : payload.pending_incoming) {
      // `peer` points either into the directory, which no longer changes, or at `unknown`, which
      // is declared inside the loop and so outlives the upsert call.
      const DmUserDigest* peer = nullptr;
      DmUserDigest unknown;
      if (auto it = directory.find(trim(message.peer_user_id)); it != directory.end()) {
        peer = &it->second;
      } else {
        // A sender without a summary in this snapshot still gets a digest, with a generic display
        // name, so the message is stored rather than dropped.
        unknown = {message.peer_user_id, "Пользователь", "", "", "member", std::nullopt, std::nullopt};
        peer = &unknown;
      }
      // Passing the batch lets the message work on the same pending conversation rows as the
      // summaries above.
      auto u = upsert_dm_message(app, db, owner, *peer, message, true, &conversations, *insert_first);
      if (u) continue;
      // One message that clashes with another thread must not block every later merge.
      if (!u.error().thread_mismatch) return std::unexpected(std::move(u.error().text));
      store_log(fmt::format("📨 [dm-local-store] bootstrap-skip owner={} uuid={} server_id={} peer={} reason={}",
                            owner, trim(message.message_uuid),
                            message.server_message_id ? fmt::format("Some({})", *message.server_message_id)
                                                      : std::string("None"),
                            trim(message.peer_user_id), u.error().text));
    }
    // Has to come before the steps below: the status updates and the final list are given only the
    // connection, not the batch, so they cannot see what it still holds.
    if (auto r = conversations.flush(db); !r) return std::unexpected(std::move(r.error()));
    // Applied after the messages, so an update may refer to a message that arrived in this same
    // snapshot.
    for (const auto& update : payload.status_updates)
      if (auto r = apply_dm_status_target(db, owner, update); !r) return std::unexpected(std::move(r.error()));
    return list_dm_conversations(db, owner);
  });
}

}  // namespace corvane::dm_store
