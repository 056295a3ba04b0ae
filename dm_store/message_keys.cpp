#include <map>

#include "dm_store/store.hpp"
#include "dm_store/text.hpp"

namespace corvane::dm_store {
namespace {

// A key JSON carries to SQLite unchanged; any other is left for the lookup to decide.
bool travels(std::string_view key) { return key.find('\0') == std::string_view::npos && common::is_valid_utf8(key); }

using Thread = std::tuple<std::string, std::string, std::string>;  // peer, direction, uuid

// The keys `find_dm_message` looks a message up by, trimmed the same way.
struct LookupKeys {
  std::optional<std::int64_t> server_id;
  std::optional<std::string> temp_id;
  std::optional<Thread> thread;
};

LookupKeys lookup_keys(const DmMessageItem& m) {
  LookupKeys k;
  k.server_id = m.server_message_id;
  if (m.local_temp_id && !is_blank(*m.local_temp_id)) k.temp_id = trim(*m.local_temp_id);
  auto uuid = trim(m.message_uuid), peer = trim(m.peer_user_id), direction = trim(m.direction);
  if (!uuid.empty() && !peer.empty() && !direction.empty())
    k.thread.emplace(std::move(peer), std::move(direction), std::move(uuid));
  return k;
}

std::string json_text(const Json& list) { return list.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Each statement answers those of its listed keys that `find_dm_message`'s lookup of that kind
// would find, with the lookup's own condition.
constexpr std::string_view kHeldServerIds =
    "SELECT j.value FROM json_each(?2) AS j WHERE EXISTS (SELECT 1 FROM dm_messages"
    " WHERE owner_user_id = ?1 AND server_message_id = j.value)";
constexpr std::string_view kHeldTempIds =
    "SELECT j.value FROM json_each(?2) AS j WHERE EXISTS (SELECT 1 FROM dm_messages"
    " WHERE owner_user_id = ?1 AND local_temp_id = j.value)";
// One statement per peer and direction: the uuids of a thread travel as one flat array.
constexpr std::string_view kHeldUuids =
    "SELECT j.value FROM json_each(?4) AS j WHERE EXISTS (SELECT 1 FROM dm_messages WHERE owner_user_id = ?1"
    " AND peer_user_id = ?2 AND direction = ?3 AND message_uuid = j.value AND message_uuid <> '')";

template <class OnRow, class... Params>
Done held(sql::Db& db, std::string_view text, OnRow on_row, const Params&... params) {
  auto fail = [](const std::string& e) { return std::unexpected("Не удалось найти локальные сообщения Лички: " + e); };
  auto s = db.prepare(text);
  if (!s) return fail(s.error());
  if (auto b = s->bind_all(params...); !b) return fail(b.error());
  for (;;) {
    auto row = s->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    if (auto r = on_row(*s); !r) return fail(r.error());
  }
}

}  // namespace

Done MessageKeys::load(sql::Db& db, const std::string& owner, const std::vector<DmMessageItem>& messages) {
  Json server_ids = Json::array(), temp_ids = Json::array();
  std::map<std::pair<std::string, std::string>, Json> uuids;  // by peer and direction
  for (const auto& n : messages) {
    auto k = lookup_keys(n);
    if (k.server_id) server_ids.push_back(*k.server_id);
    if (k.temp_id) {
      if (travels(*k.temp_id))
        temp_ids.push_back(*k.temp_id);
      else
        temp_ids_.insert(*k.temp_id);
    }
    if (k.thread) {
      const auto& [peer, direction, uuid] = *k.thread;
      if (travels(uuid))
        uuids[{peer, direction}].push_back(uuid);
      else
        threads_.insert(*k.thread);
    }
  }
  if (!server_ids.empty()) {
    auto r = held(
        db, kHeldServerIds,
        [&](const sql::Stmt& s) -> Done {
          CV_TRY(id, s.int64(0));
          server_ids_.insert(id);
          return {};
        },
        owner, json_text(server_ids));
    if (!r) return r;
  }
  if (!temp_ids.empty()) {
    auto r = held(
        db, kHeldTempIds,
        [&](const sql::Stmt& s) -> Done {
          CV_TRY(id, s.text(0));
          temp_ids_.insert(std::move(id));
          return {};
        },
        owner, json_text(temp_ids));
    if (!r) return r;
  }
  for (const auto& [thread, list] : uuids) {
    const auto& [peer, direction] = thread;
    auto r = held(
        db, kHeldUuids,
        [&](const sql::Stmt& s) -> Done {
          CV_TRY(uuid, s.text(0));
          threads_.emplace(peer, direction, std::move(uuid));
          return {};
        },
        owner, peer, direction, json_text(list));
    if (!r) return r;
  }
  return {};
}

bool MessageKeys::may_be_stored(const DmMessageItem& n) const {
  auto k = lookup_keys(n);
  return (k.server_id && server_ids_.contains(*k.server_id)) || (k.temp_id && temp_ids_.contains(*k.temp_id)) ||
         (k.thread && threads_.contains(*k.thread));
}

void MessageKeys::add(const DmMessageItem& written) {
  // The values as they now stand in the row: a lookup finds the row by exactly these.
  if (written.server_message_id) server_ids_.insert(*written.server_message_id);
  if (written.local_temp_id) temp_ids_.insert(*written.local_temp_id);
  threads_.emplace(written.peer_user_id, written.direction, written.message_uuid);
}

}  // namespace corvane::dm_store
