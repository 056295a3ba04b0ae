/*
 * Keeps one summary row per owner and peer in step with message writes. A write is folded over the
 * stored row by folded_conversation, and the complete result goes back through a single
 * insert-or-update statement. upsert_dm_conversation reads, folds and writes at once, while
 * ConversationBatch folds in memory and writes only in flush. Until that flush,
 * list_dm_conversations and read_dm_conversation, which query the table directly, don't see the
 * batched changes.
 */
#include "dm_store/store.hpp"
#include "dm_store/text.hpp"

namespace corvane::dm_store {
namespace {

// Reads the eleven columns after the peer id, starting at `first`.
Result<DmConversationSummary> read_summary_columns(const sql::Stmt& s, int first, std::string peer_user_id) {
  DmConversationSummary out;
  out.peer.user_id = std::move(peer_user_id);
  CV_TRY(username, s.text(first + 0));
  CV_TRY(nickname, s.text(first + 1));
  CV_TRY(real_name, s.text(first + 2));
  CV_TRY(role, s.text(first + 3));
  CV_TRY(avatar, s.opt_text(first + 4));
  CV_TRY(title, s.opt_text(first + 5));
  CV_TRY(preview, s.text(first + 6));
  CV_TRY(last_at, s.text(first + 7));
  CV_TRY(unread, s.int64(first + 8));
  CV_TRY(online, s.int64(first + 9));
  CV_TRY(label, s.text(first + 10));
  out.peer.username = std::move(username);
  out.peer.game_nickname = std::move(nickname);
  out.peer.real_name = std::move(real_name);
  out.peer.role = std::move(role);
  out.peer.avatar_url = std::move(avatar);
  out.peer.custom_title = std::move(title);
  out.preview = std::move(preview);
  out.last_message_at = std::move(last_at);
  out.unread_count = unread;
  // Any positive number counts as online; write_conversation stores 1 or 0.
  out.online_hint = online > 0;
  out.transport_label = std::move(label);
  return out;
}

// The order must match the offsets 0 to 10 in read_summary_columns. The peer id is left out
// because read_dm_conversation already has it and list_dm_conversations selects it in front, as
// column 0.
constexpr std::string_view kSummaryColumns =
    "peer_username, peer_game_nickname, peer_real_name, peer_role, peer_avatar_url, peer_custom_title,"
    " preview, last_message_at, unread_count, online_hint, transport_label";

}  // namespace

// A conversation that doesn't exist is a success holding an empty optional, so callers can tell it
// from a failed read.
Result<std::optional<DmConversationSummary>> read_dm_conversation(sql::Db& db, const std::string& owner,
                                                                  const std::string& peer_user_id) {
  auto fail = [](const std::string& e) { return std::unexpected("Не удалось прочитать локальную переписку: " + e); };
  auto s = db.prepare("SELECT " + std::string(kSummaryColumns) +
                      " FROM dm_conversations WHERE owner_user_id = ?1 AND peer_user_id = ?2 LIMIT 1");
  if (!s) return fail(s.error());
  if (auto r = s->bind(1, std::string_view(owner)); !r) return fail(r.error());
  if (auto r = s->bind(2, std::string_view(peer_user_id)); !r) return fail(r.error());
  auto row = s->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<DmConversationSummary>{};
  auto summary = read_summary_columns(*s, 0, peer_user_id);
  if (!summary) return fail(summary.error());
  return std::optional<DmConversationSummary>(std::move(*summary));
}

namespace {

// Whether the fold takes the write's time and preview; an equal time counts as not earlier. Times
// are compared as plain byte strings.
bool takes_write_time(const std::optional<DmConversationSummary>& row, const ConversationWrite& w) {
  // With a row at "10:05", a write at "10:04" is refused and one at "10:05" is taken. A blank
  // write time never wins, and a blank stored time loses to any time that isn't blank. Byte order
  // follows time order only while the times share one format: "9:30" sorts after "10:05".
  return !is_blank(w.last_message_at) &&
         !(row && !is_blank(row->last_message_at) && w.last_message_at < row->last_message_at);
}

}  // namespace

DmConversationSummary folded_conversation(std::optional<DmConversationSummary> row, ConversationWrite w) {
  DmConversationSummary out;
  // An override replaces the count outright; otherwise the delta is added to the stored count, or
  // to 0 without a row. The result is held at 0 or above: 3 with delta 1 gives 4, and 3 with delta
  // -5 gives 0.
  std::int64_t unread = w.unread_override ? *w.unread_override : (row ? row->unread_count : 0) + w.unread_delta;
  out.unread_count = unread < 0 ? 0 : unread;
  // Time and preview move together, so the preview belongs to the time shown. The test has to come
  // before the moves below, which empty the strings it compares.
  if (takes_write_time(row, w)) {
    out.last_message_at = std::move(w.last_message_at);
    out.preview = std::move(w.preview);
  } else {
    out.last_message_at = row ? std::move(row->last_message_at) : std::string();
    // Without a row this branch means the write's time was blank; its preview is still used, as
    // there is no older one to keep.
    out.preview = row ? std::move(row->preview) : std::move(w.preview);
  }
  out.online_hint = w.online_hint ? *w.online_hint : row ? row->online_hint : false;
  out.transport_label = !is_blank(w.transport_label) ? std::move(w.transport_label)
                        : row                       ? std::move(row->transport_label)
                                                    : std::string("через сервер");
  // The digest is replaced whole, even by a write whose time was refused, so an empty name in the
  // write overwrites a stored one.
  out.peer = std::move(w.peer);
  return out;
}

namespace {

// Overwrites every column outside the key, so the caller must pass a complete folded summary, not
// just the changed fields. SQLite accepts the conflict clause only if a unique index or primary
// key covers owner and peer.
Done write_conversation(sql::Db& db, const std::string& owner, const DmConversationSummary& c) {
  auto fail = [](const std::string& e) { return std::unexpected("Не удалось обновить локальную переписку: " + e); };
  auto s = db.prepare(
      "INSERT INTO dm_conversations (owner_user_id, peer_user_id, peer_username, peer_game_nickname,"
      " peer_real_name, peer_role, peer_avatar_url, peer_custom_title, preview, last_message_at, unread_count,"
      " online_hint, transport_label) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
      " ON CONFLICT (owner_user_id, peer_user_id) DO UPDATE SET peer_username = excluded.peer_username,"
      " peer_game_nickname = excluded.peer_game_nickname, peer_real_name = excluded.peer_real_name,"
      " peer_role = excluded.peer_role, peer_avatar_url = excluded.peer_avatar_url,"
      " peer_custom_title = excluded.peer_custom_title, preview = excluded.preview,"
      " last_message_at = excluded.last_message_at, unread_count = excluded.unread_count,"
      " online_hint = excluded.online_hint, transport_label = excluded.transport_label");
  if (!s) return fail(s.error());
  auto b = s->bind_all(owner, c.peer.user_id, c.peer.username, c.peer.game_nickname, c.peer.real_name, c.peer.role,
                       c.peer.avatar_url, c.peer.custom_title, c.preview, c.last_message_at, c.unread_count,
                       std::int64_t{c.online_hint ? 1 : 0}, c.transport_label);
  if (!b) return fail(b.error());
  if (auto r = s->run(); !r) return fail(r.error());
  return {};
}

}  // namespace

Done upsert_dm_conversation(sql::Db& db, const ConversationWrite& w) {
  auto stored = read_dm_conversation(db, w.owner_user_id, w.peer.user_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return write_conversation(db, w.owner_user_id, folded_conversation(*stored, w));
}

// Pending rows come first, so a caller sees writes that flush hasn't stored yet; then rows read
// earlier, then the table.
Result<std::optional<DmConversationSummary>> ConversationBatch::read(sql::Db& db, const std::string& owner,
                                                                     const std::string& peer_user_id) {
  KeyView key(owner, peer_user_id);
  if (auto it = rows_.find(key); it != rows_.end()) {
    // A body waiting to become the preview is shown as the preview it will become.
    auto row = std::optional(it->second.summary);
    if (it->second.preview_is_body) row->preview = preview_of(row->preview);
    return row;
  }
  if (auto it = stored_.find(key); it != stored_.end()) return it->second;
  auto stored = read_dm_conversation(db, owner, peer_user_id);
  // A missing conversation is remembered too, which saves a second query for it. A failed read is
  // not remembered.
  if (stored) stored_.emplace(Key(owner, peer_user_id), *stored);
  return stored;
}

Done ConversationBatch::add(sql::Db& db, ConversationWrite w, bool preview_is_body) {
  auto it = rows_.find(KeyView(w.owner_user_id, w.peer.user_id));
  if (it == rows_.end()) {
    auto stored = read(db, w.owner_user_id, w.peer.user_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Mirrors the fold's choice of preview: the write's text is used when its time wins or when
    // there is no row. It must be worked out before the row and the write are moved from.
    bool takes = takes_write_time(*stored, w) || !*stored;
    Key key(w.owner_user_id, w.peer.user_id);
    rows_.emplace(std::move(key), Row{folded_conversation(std::move(*stored), std::move(w)), takes && preview_is_body});
    return {};
  }
  Row& row = it->second;
  std::optional<DmConversationSummary> before(std::move(row.summary));
  // The flag changes only when the fold takes the new preview. If an older write is refused, the
  // kept text keeps its own flag, so a raw body is still shortened and a finished preview is left
  // as it is.
  if (takes_write_time(before, w)) row.preview_is_body = preview_is_body;
  row.summary = folded_conversation(std::move(before), std::move(w));
  return {};
}

Done ConversationBatch::flush(sql::Db& db) {
  for (auto& [key, row] : rows_) {
    // Shortening waits until here, so several messages added to one conversation cost one
    // preview_of call in the flush.
    if (row.preview_is_body) row.summary.preview = preview_of(row.summary.preview);
    if (auto r = write_conversation(db, key.first, row.summary); !r) return r;
  }
  // Reached only when every row was written; on an error the pending rows stay. The rows read
  // earlier are dropped as well, because they hold the values from before this flush.
  rows_.clear();
  stored_.clear();
  return {};
}

Result<DmConversationList> list_dm_conversations(sql::Db& db, const std::string& owner) {
  // Newest conversations come first, and those with an empty time sort last. Equal times are
  // ordered by username, ignoring ASCII case.
  auto s = db.prepare("SELECT peer_user_id, " + std::string(kSummaryColumns) +
                      " FROM dm_conversations WHERE owner_user_id = ?1"
                      " ORDER BY last_message_at DESC, peer_username COLLATE NOCASE ASC");
  if (!s) return std::unexpected("Не удалось подготовить список локальных переписок: " + s.error());
  if (auto r = s->bind(1, std::string_view(owner)); !r)
    return std::unexpected("Не удалось прочитать список локальных переписок: " + r.error());
  auto fail = [](const std::string& e) { return std::unexpected("Не удалось разобрать локальную переписку: " + e); };
  DmConversationList out;
  for (;;) {
    auto row = s->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto peer = s->text(0);
    if (!peer) return fail(peer.error());
    auto summary = read_summary_columns(*s, 1, std::move(*peer));
    if (!summary) return fail(summary.error());
    // Counts of zero or below are left out of the total, so 3, -1 and 2 add up to 5.
    if (summary->unread_count > 0) out.unread_total += summary->unread_count;
    out.conversations.push_back(std::move(*summary));
  }
  return out;
}

}  // namespace corvane::dm_store
