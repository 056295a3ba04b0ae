/*
 * Applies one delivery or read update to a stored message: the target row is looked up first, the
 * update is folded into the row's present values in memory, and five columns are then written back
 * by row id. No transaction is opened here, so whoever calls it decides whether several updates
 * stand or fall together.
 */
#include "dm_store/store.hpp"
#include "dm_store/text.hpp"

namespace corvane::dm_store {

Done apply_dm_status_target(sql::Db& db, const std::string& owner, const DmStatusUpdate& update) {
  std::optional<StoredDmMessage> target;
  std::string uuid = trim(update.message_uuid);
  if (!uuid.empty()) {
    // By service id in any direction, else the owner's outgoing message of that peer and uuid.
    DmMessageItem key;
    key.server_message_id = update.message_id;
    key.peer_user_id = trim(update.peer_user_id);
    key.direction = "outgoing";
    key.message_uuid = uuid;
    auto found = find_dm_message(db, owner, key);
    if (!found) return std::unexpected(std::move(found.error()));
    target = std::move(*found);
  }
  // A blank uuid, or a lookup that found nothing, leaves the service id; without one the update is
  // dropped as a success.
  if (!target) {
    if (!update.message_id) return {};
    auto found = find_dm_message_by_server_id(db, owner, *update.message_id);
    if (!found) return std::unexpected("Не удалось найти статус-цель Лички: " + found.error());
    if (!*found) return {};
    target = std::move(*found);
  }

  const DmMessageItem& s = target->item;
  // The stored uuid wins, and the update's own only fills a blank one.
  std::string new_uuid = !is_blank(s.message_uuid) ? s.message_uuid : !uuid.empty() ? uuid : s.message_uuid;
  std::string transport = !update.transport_kind || is_blank(*update.transport_kind)
                              ? s.transport_kind
                              : merge_dm_transport_kind(s.transport_kind, *update.transport_kind);
  std::string state = merge_dm_delivery_state(s.delivery_state, update.delivery_state);
  // The first known time stays, so a repeated update with a later time changes neither column.
  auto delivered = s.delivered_at ? s.delivered_at : update.delivered_at;
  auto read = s.read_at ? s.read_at : update.read_at;

  auto fail = [](const std::string& e) { return std::unexpected("Не удалось применить локальный статус Лички: " + e); };
  auto st = db.prepare(
      "UPDATE dm_messages SET message_uuid = ?1, transport_kind = ?2, delivery_state = ?3, delivered_at = ?4,"
      " read_at = ?5 WHERE id = ?6");
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(new_uuid, transport, state, delivered, read, target->id); !b) return fail(b.error());
  if (auto r = st->run(); !r) return fail(r.error());
  return {};
}

}  // namespace corvane::dm_store
