/*
 * Defines plain data types for messages, conversations, the outbox and a store reset, and declares
 * the functions that carry them to and from JSON. Of these, DmConversationList, DmOutboxItem and
 * DmResetResult have a writer but no reader, while DmStatusUpdate and DmServerBootstrapResponse
 * have a reader but no writer. The Record specialisations at the end tie each readable type to its
 * name and reader, so code in args can reach them by type.
 */
#pragma once
// The direct-message records that cross the command bridge, their readers (object and array
// form, exact error texts) and their JSON writers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/args.hpp"
#include "common/json.hpp"

namespace corvane::dm_store {

// The defaulted equality picks up a new field by itself, but JSON does not: the field must also be
// added to the table in read_user_digest and to to_json.
struct DmUserDigest {
  std::string user_id;
  std::string username;
  std::string game_nickname;
  std::string real_name;
  std::string role;
  std::optional<std::string> avatar_url;
  std::optional<std::string> custom_title;
  bool operator==(const DmUserDigest&) const = default;
};

struct DmMessageItem {
  std::string message_uuid;
  // May be empty, in which case to_json writes null.
  std::optional<std::int64_t> server_message_id;
  std::optional<std::string> local_temp_id;
  std::string peer_user_id;
  std::string direction;
  std::string body;
  std::string transport_kind;
  std::string delivery_state;
  std::string created_at;
  std::optional<std::string> delivered_at;
  std::optional<std::string> read_at;
  bool operator==(const DmMessageItem&) const = default;
};

struct DmStatusUpdate {
  std::string message_uuid;
  std::optional<std::int64_t> message_id;
  std::string peer_user_id;
  std::string delivery_state;
  std::optional<std::string> transport_kind;
  std::optional<std::string> delivered_at;
  std::optional<std::string> read_at;
};

// Its equality relies on that of DmUserDigest, so a difference in one peer field makes two
// summaries unequal.
struct DmConversationSummary {
  DmUserDigest peer;
  std::string preview;
  std::string last_message_at;
  // The initialisers here and on online_hint only cover default construction. A received object
  // must still supply both, since neither type is optional.
  std::int64_t unread_count = 0;
  bool online_hint = false;
  std::string transport_label;
  bool operator==(const DmConversationSummary&) const = default;
};

struct DmConversationList {
  std::vector<DmConversationSummary> conversations;
  // Stored separately from the unread_count values and written as set; nothing here keeps the two
  // in step.
  std::int64_t unread_total = 0;
};

// The array form follows the table in read_bootstrap, so reordering these fields alone does not
// change the accepted input.
struct DmServerBootstrapResponse {
  std::int64_t unread_total = 0;
  std::vector<DmConversationSummary> conversations;
  std::vector<DmMessageItem> pending_incoming;
  std::vector<DmStatusUpdate> status_updates;
};

// local_temp_id is a plain string here but optional in DmMessageItem, so an outbox entry is
// written with text for it, never null.
struct DmOutboxItem {
  std::string local_temp_id;
  std::string message_uuid;
  std::string peer_user_id;
  std::string body;
  std::string created_at;
  std::int64_t retry_count = 0;
  bool operator==(const DmOutboxItem&) const = default;
};

struct DmResetResult {
  std::string backup_path;
  // Paths after renaming, each ending in ".disabled-" and the reset's suffix, in the order
  // database, -shm, -wal. Files that did not exist are left out.
  std::vector<std::string> touched_files;
  bool restart_required = true;
};

Answer to_json(const DmUserDigest& d);
Answer to_json(const DmMessageItem& m);
Answer to_json(const std::vector<DmMessageItem>& list);
Answer to_json(const DmConversationSummary& s);
Answer to_json(const DmConversationList& l);
Answer to_json(const DmOutboxItem& o);
Answer to_json(const std::vector<DmOutboxItem>& list);
Answer to_json(const DmResetResult& r);

// Whole-value readers: an object in the object form, an array in the array form.
args::Read<DmUserDigest> read_user_digest(const Json& v);
args::Read<DmMessageItem> read_message_item(const Json& v);
args::Read<DmStatusUpdate> read_status_update(const Json& v);
args::Read<DmConversationSummary> read_conversation_summary(const Json& v);
args::Read<DmServerBootstrapResponse> read_bootstrap(const Json& v);

}  // namespace corvane::dm_store

namespace corvane::args {

// A specialisation must be declared before code that would instantiate Record for its type, so
// include this header wherever these types are read through args.
template <>
struct Record<dm_store::DmUserDigest> {
  // Repeats the name that the reader passes to read_record for its error texts; change both
  // together.
  static constexpr std::string_view name = "DmUserDigest";
  static Read<dm_store::DmUserDigest> read_json(const Json& v) { return dm_store::read_user_digest(v); }
};
template <>
struct Record<dm_store::DmMessageItem> {
  static constexpr std::string_view name = "DmMessageItem";
  static Read<dm_store::DmMessageItem> read_json(const Json& v) { return dm_store::read_message_item(v); }
};
template <>
struct Record<dm_store::DmStatusUpdate> {
  static constexpr std::string_view name = "DmStatusUpdate";
  static Read<dm_store::DmStatusUpdate> read_json(const Json& v) { return dm_store::read_status_update(v); }
};
template <>
struct Record<dm_store::DmConversationSummary> {
  static constexpr std::string_view name = "DmConversationSummary";
  static Read<dm_store::DmConversationSummary> read_json(const Json& v) {
    return dm_store::read_conversation_summary(v);
  }
};
template <>
struct Record<dm_store::DmServerBootstrapResponse> {
  static constexpr std::string_view name = "DmServerBootstrapResponse";
  static Read<dm_store::DmServerBootstrapResponse> read_json(const Json& v) { return dm_store::read_bootstrap(v); }
};

}  // namespace corvane::args
