/*
 * Binds the direct-message commands to the local message store. Every handler follows one path:
 * read the arguments, call the store function with the app handle, and let answer() turn the
 * result into a value or an error. All but the reset name the owning user first, and the store
 * gets that id with each call because no current user is kept here. A failed read returns before
 * the store is called.
 */
#include "app_host/commands/commands.hpp"
#include "dm_store/commands.hpp"

namespace corvane::app_host {
namespace dm = corvane::dm_store;

namespace {

// Takes the result by value so that the error text can be moved out instead of copied.
template <class T>
Outcome answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  // A plain 64-bit number, say 3, is answered as the number 3; other types go through their
  // dm::to_json overload. The choice is made at compile time, so the number case needs no such
  // overload.
  if constexpr (std::is_same_v<T, std::int64_t>) return Answer(*r);
  else return dm::to_json(*r);
}

}  // namespace

void register_dm_commands(CommandIndex& index) {
  index.add_sync("dm_list_local_conversations", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    return answer(dm::dm_list_local_conversations(c.app, owner));
  });
  index.add_sync("dm_list_local_messages", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    CV_TRY(peer, a.required<std::string>("peerUserId"));
    // Passed on as given: no default and no upper bound is applied at this level.
    CV_TRY(limit, a.required<std::uint64_t>("limit"));
    return answer(dm::dm_list_local_messages(c.app, owner, peer, limit));
  });
  index.add_sync("dm_list_pending_outbox", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    return answer(dm::dm_list_pending_outbox(c.app, owner));
  });
  // The entry is named by localTempId, the same argument that creating a message and applying its
  // send result read.
  index.add_sync("dm_increment_outbox_retry", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    CV_TRY(temp, a.required<std::string>("localTempId"));
    return answer(dm::dm_increment_outbox_retry(c.app, owner, temp));
  });
  index.add_sync("dm_create_local_outgoing", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    // This is a whole user object, as in dm_store_incoming_message; the commands that only refer
    // to a peer read the text peerUserId instead.
    CV_TRY(peer, a.required<dm::DmUserDigest>("peer"));
    CV_TRY(body, a.required<std::string>("body"));
    CV_TRY(temp, a.required<std::string>("localTempId"));
    CV_TRY(uuid, a.required<std::string>("messageUuid"));
    CV_TRY(created, a.required<std::string>("createdAt"));
    CV_TRY(transport, a.required<std::string>("transportKind"));
    // The last five arguments are all strings, so their order is not checked by the compiler and
    // must follow the store function.
    return answer(dm::dm_create_local_outgoing(c.app, owner, peer, body, temp, uuid, created, transport));
  });
  index.add_sync("dm_apply_server_send_result", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    CV_TRY(peer, a.required<std::string>("peerUserId"));
    CV_TRY(temp, a.required<std::string>("localTempId"));
    CV_TRY(uuid, a.required<std::string>("messageUuid"));
    // A send result may come without a server id; the empty optional is handed on and not replaced
    // by 0.
    CV_TRY(server_id, a.optional<std::int64_t>("serverMessageId"));
    CV_TRY(state, a.required<std::string>("deliveryState"));
    CV_TRY(created, a.required<std::string>("createdAt"));
    CV_TRY(transport, a.required<std::string>("transportKind"));
    return answer(
        dm::dm_apply_server_send_result(c.app, owner, peer, temp, uuid, server_id, state, created, transport));
  });
  index.add_sync("dm_store_incoming_message", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    CV_TRY(peer, a.required<dm::DmUserDigest>("peer"));
    CV_TRY(message, a.required<dm::DmMessageItem>("message"));
    return answer(dm::dm_store_incoming_message(c.app, owner, peer, message));
  });
  index.add_sync("dm_apply_status_updates", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    // The list is converted as a whole before the store call, so one unreadable entry stops the
    // command with no update passed on.
    CV_TRY(updates, a.required<std::vector<dm::DmStatusUpdate>>("updates"));
    return answer(dm::dm_apply_status_updates(c.app, owner, updates));
  });
  index.add_sync("dm_mark_local_read", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    CV_TRY(peer, a.required<std::string>("peerUserId"));
    // An empty list is not turned away here and reaches the store like any other.
    CV_TRY(ids, a.required<std::vector<std::string>>("messageUuids"));
    return answer(dm::dm_mark_local_read(c.app, owner, peer, ids));
  });
  index.add_sync("dm_delete_local_conversation", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    CV_TRY(peer, a.required<std::string>("peerUserId"));
    return answer(dm::dm_delete_local_conversation(c.app, owner, peer));
  });
  index.add_sync("dm_merge_server_bootstrap", [](const CallContext& c, const args::Args& a) -> Outcome {
    CV_TRY(owner, a.required<std::string>("ownerUserId"));
    // The server's response arrives as one object and is fully converted first, so the merge never
    // starts on a half-read payload.
    CV_TRY(payload, a.required<dm::DmServerBootstrapResponse>("payload"));
    return answer(dm::dm_merge_server_bootstrap(c.app, owner, payload));
  });
  // The one command here without an owner: it takes no arguments and hands the store only the app
  // handle.
  index.add_sync("dm_reset_local_data", [](const CallContext& c, const args::Args&) -> Outcome {
    return answer(dm::dm_reset_local_data(c.app));
  });
}

}  // namespace corvane::app_host
