/*
 * Lets the app list, create, merge, mark, delete and reset locally held direct messages. Calls
 * about one account take owner_user_id as their scope, and a peer id or peer digest narrows some
 * of them to one conversation. The calls that take in messages, statuses, read marks, deletions or
 * a server bootstrap answer with a DmConversationList, the same type the listing call gives, while
 * the two calls for an outgoing message answer with that one message.
 */
#pragma once
// The direct-message store's command bodies. Each opens its own connection, runs its writes in
// one transaction and answers its result or one user-facing error text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dm_store/records.hpp"
#include "dm_store/store.hpp"

namespace corvane::dm_store {

using shell::AppHandle;

Result<DmConversationList> dm_list_local_conversations(const AppHandle& app, const std::string& owner_user_id);
Result<std::vector<DmMessageItem>> dm_list_local_messages(const AppHandle& app, const std::string& owner_user_id,
                                                          const std::string& peer_user_id, std::uint64_t limit);
Result<std::vector<DmOutboxItem>> dm_list_pending_outbox(const AppHandle& app, const std::string& owner_user_id);
Result<std::int64_t> dm_increment_outbox_retry(const AppHandle& app, const std::string& owner_user_id,
                                               const std::string& local_temp_id);
// The five arguments after the peer are all plain strings, so the compiler accepts them in any
// order and can't notice that local_temp_id and message_uuid were swapped.
Result<DmMessageItem> dm_create_local_outgoing(const AppHandle& app, const std::string& owner_user_id,
                                               const DmUserDigest& peer, const std::string& body,
                                               const std::string& local_temp_id, const std::string& message_uuid,
                                               const std::string& created_at, const std::string& transport_kind);
// The server id is optional while the temporary id and the uuid are not, so a send result can be
// passed on even when no server id is known.
Result<DmMessageItem> dm_apply_server_send_result(const AppHandle& app, const std::string& owner_user_id,
                                                  const std::string& peer_user_id, const std::string& local_temp_id,
                                                  const std::string& message_uuid,
                                                  std::optional<std::int64_t> server_message_id,
                                                  const std::string& delivery_state, const std::string& created_at,
                                                  const std::string& transport_kind);
Result<DmConversationList> dm_store_incoming_message(const AppHandle& app, const std::string& owner_user_id,
                                                     const DmUserDigest& peer, const DmMessageItem& message);
Result<DmConversationList> dm_apply_status_updates(const AppHandle& app, const std::string& owner_user_id,
                                                   const std::vector<DmStatusUpdate>& updates);
Result<DmConversationList> dm_mark_local_read(const AppHandle& app, const std::string& owner_user_id,
                                              const std::string& peer_user_id,
                                              const std::vector<std::string>& message_uuids);
Result<DmConversationList> dm_delete_local_conversation(const AppHandle& app, const std::string& owner_user_id,
                                                        const std::string& peer_user_id);
Result<DmConversationList> dm_merge_server_bootstrap(const AppHandle& app, const std::string& owner_user_id,
                                                     const DmServerBootstrapResponse& payload);
// Takes no owner, unlike the other commands here, so a caller can't limit the reset to one
// account.
Result<DmResetResult> dm_reset_local_data(const AppHandle& app);

}  // namespace corvane::dm_store
