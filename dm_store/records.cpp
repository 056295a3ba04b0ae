/*
 * Turns received JSON into the direct-message records and turns records back into JSON for
 * answers. Each reader holds a compile-time table with a name, a required flag and a read function
 * per member, and read_record walks that table for both accepted shapes, so ordering and error
 * texts come from one place. The first failure ends the read with its text, and no partly filled
 * record is returned. Writing uses no table: the to_json overloads build objects key by key, and
 * nested records and lists go through the same overloads.
 */
#include "dm_store/records.hpp"

#include <array>
#include <string_view>

namespace corvane::dm_store {
namespace {

using args::Read;

// Declared without a body, so naming it for anything but a pointer to member fails to compile.
template <class>
struct MemberPtr;
template <class C, class M>
struct MemberPtr<M C::*> {
  using Class = C;
  using Type = M;
};

// One table row for a member of C. `read` is a plain function pointer, so members of different
// types fit in one array. It answers the error text, and nullopt means success.
template <class C>
struct Member {
  std::string_view name;
  bool required;
  std::optional<std::string> (*read)(const Json&, C&);
};

// Ptr is a template argument, not a stored value, so each member gets its own function with the
// one signature Member::read expects. On failure `out` is left untouched.
template <auto Ptr>
std::optional<std::string> read_member(const Json& v, typename MemberPtr<decltype(Ptr)>::Class& out) {
  auto r = args::read_value<typename MemberPtr<decltype(Ptr)>::Type>(v);
  if (!r) return std::move(r.error());
  out.*Ptr = std::move(*r);
  return std::nullopt;
}

// Whether a member is required follows from its C++ type through args::IsOptional, so changing a
// field's type in the header can also change whether object input must contain it. The name is
// kept as a view and must outlive the table, as the string literals below do.
template <auto Ptr>
constexpr Member<typename MemberPtr<decltype(Ptr)>::Class> member(std::string_view name) {
  return {name, !args::IsOptional<typename MemberPtr<decltype(Ptr)>::Type>::value, &read_member<Ptr>};
}

// The shared reading rules of every received record. Object form: the present members in the
// byte order of their names (the order the parsed object holds them), unknown names skipped,
// then the first missing required member in declaration order. Array form: one element per
// member in declaration order, exactly as many as there are members.
template <class C, std::size_t N>
Read<C> read_record(const Json& v, std::string_view name, const std::array<Member<C>, N>& members) {
  // Value-initialised, so an optional member absent from the object stays empty.
  C out{};
  std::string record = "struct " + std::string(name);
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (members[i].name != it.key()) continue;
        // A present member that cannot be read is reported before a missing one, since the
        // required check runs after this loop.
        if (auto err = members[i].read(it.value(), out)) return std::unexpected(std::move(*err));
        seen[i] = true;
        break;
      }
    }
    // For DmUserDigest, {"username":"a"} sets only seen[1], so this scan stops at index 0 with
    // "missing field `user_id`".
    for (std::size_t i = 0; i < N; ++i)
      if (members[i].required && !seen[i])
        return std::unexpected("missing field `" + std::string(members[i].name) + "`");
    return out;
  }
  if (v.is_array()) {
    for (std::size_t k = 0; k < N; ++k) {
      // Tested before v[k] is used, so no element past the end is indexed. Optional members need
      // an element too: for DmUserDigest, an array of one string fills user_id and then fails at k
      // = 1 with "invalid length 1, expected struct DmUserDigest with 7 elements".
      if (v.size() == k)
        return std::unexpected("invalid length " + std::to_string(k) + ", expected " + record + " with " +
                               std::to_string(N) + " elements");
      if (auto err = members[k].read(v[k], out)) return std::unexpected(std::move(*err));
    }
    // Reached after N elements were read, so a bad element is reported ahead of surplus length.
    // Eight elements for a seven-member record, the first seven readable, give "invalid length 8".
    if (v.size() > N)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return out;
  }
  return std::unexpected(args::invalid_type(v, record));
}

// An empty optional becomes null, so its key is still written instead of being left out.
Answer opt(const std::optional<std::string>& v) { return v ? Answer(*v) : Answer(nullptr); }
Answer opt(const std::optional<std::int64_t>& v) { return v ? Answer(*v) : Answer(nullptr); }

// Starts from an explicit array, so an empty list is written as an empty array and not as null. T
// needs its own to_json overload.
template <class T>
Answer list_json(const std::vector<T>& list) {
  Answer a = Answer::array();
  for (const auto& x : list) a.push_back(to_json(x));
  return a;
}

}  // namespace

// The row order is part of the format: in the array form, the element at index 2 is game_nickname
// because that row stands third. Moving or inserting a row changes which element each member
// takes, while the object form matches by name.
Read<DmUserDigest> read_user_digest(const Json& v) {
  using D = DmUserDigest;
  static constexpr std::array members{
      member<&D::user_id>("user_id"),       member<&D::username>("username"),
      member<&D::game_nickname>("game_nickname"), member<&D::real_name>("real_name"),
      member<&D::role>("role"),             member<&D::avatar_url>("avatar_url"),
      member<&D::custom_title>("custom_title"),
  };
  return read_record(v, "DmUserDigest", members);
}

Read<DmMessageItem> read_message_item(const Json& v) {
  using M = DmMessageItem;
  static constexpr std::array members{
      member<&M::message_uuid>("message_uuid"),     member<&M::server_message_id>("server_message_id"),
      member<&M::local_temp_id>("local_temp_id"),   member<&M::peer_user_id>("peer_user_id"),
      member<&M::direction>("direction"),           member<&M::body>("body"),
      member<&M::transport_kind>("transport_kind"), member<&M::delivery_state>("delivery_state"),
      member<&M::created_at>("created_at"),         member<&M::delivered_at>("delivered_at"),
      member<&M::read_at>("read_at"),
  };
  return read_record(v, "DmMessageItem", members);
}

// Not interchangeable with the message table: the numeric id is called message_id here, and
// transport_kind is optional where DmMessageItem requires it.
Read<DmStatusUpdate> read_status_update(const Json& v) {
  using U = DmStatusUpdate;
  static constexpr std::array members{
      member<&U::message_uuid>("message_uuid"),     member<&U::message_id>("message_id"),
      member<&U::peer_user_id>("peer_user_id"),     member<&U::delivery_state>("delivery_state"),
      member<&U::transport_kind>("transport_kind"), member<&U::delivered_at>("delivered_at"),
      member<&U::read_at>("read_at"),
  };
  return read_record(v, "DmStatusUpdate", members);
}

Read<DmConversationSummary> read_conversation_summary(const Json& v) {
  using S = DmConversationSummary;
  static constexpr std::array members{
      member<&S::peer>("peer"),
      member<&S::preview>("preview"),
      member<&S::last_message_at>("last_message_at"),
      member<&S::unread_count>("unread_count"),
      member<&S::online_hint>("online_hint"),
      member<&S::transport_label>("transport_label"),
  };
  return read_record(v, "DmConversationSummary", members);
}

// The three lists are required, so an object with nothing to report must still carry them as empty
// arrays.
Read<DmServerBootstrapResponse> read_bootstrap(const Json& v) {
  using B = DmServerBootstrapResponse;
  static constexpr std::array members{
      member<&B::unread_total>("unread_total"),
      member<&B::conversations>("conversations"),
      member<&B::pending_incoming>("pending_incoming"),
      member<&B::status_updates>("status_updates"),
  };
  return read_record(v, "DmServerBootstrapResponse", members);
}

Answer to_json(const DmUserDigest& d) {
  Answer a = Answer::object();
  a["user_id"] = d.user_id;
  a["username"] = d.username;
  a["game_nickname"] = d.game_nickname;
  a["real_name"] = d.real_name;
  a["role"] = d.role;
  a["avatar_url"] = opt(d.avatar_url);
  a["custom_title"] = opt(d.custom_title);
  return a;
}

Answer to_json(const DmMessageItem& m) {
  Answer a = Answer::object();
  a["message_uuid"] = m.message_uuid;
  a["server_message_id"] = opt(m.server_message_id);
  a["local_temp_id"] = opt(m.local_temp_id);
  a["peer_user_id"] = m.peer_user_id;
  a["direction"] = m.direction;
  a["body"] = m.body;
  a["transport_kind"] = m.transport_kind;
  a["delivery_state"] = m.delivery_state;
  a["created_at"] = m.created_at;
  a["delivered_at"] = opt(m.delivered_at);
  a["read_at"] = opt(m.read_at);
  return a;
}

Answer to_json(const std::vector<DmMessageItem>& list) { return list_json(list); }

Answer to_json(const DmConversationSummary& s) {
  Answer a = Answer::object();
  a["peer"] = to_json(s.peer);
  a["preview"] = s.preview;
  a["last_message_at"] = s.last_message_at;
  a["unread_count"] = s.unread_count;
  a["online_hint"] = s.online_hint;
  a["transport_label"] = s.transport_label;
  return a;
}

Answer to_json(const DmConversationList& l) {
  Answer a = Answer::object();
  a["conversations"] = list_json(l.conversations);
  a["unread_total"] = l.unread_total;
  return a;
}

Answer to_json(const DmOutboxItem& o) {
  Answer a = Answer::object();
  a["local_temp_id"] = o.local_temp_id;
  a["message_uuid"] = o.message_uuid;
  a["peer_user_id"] = o.peer_user_id;
  a["body"] = o.body;
  a["created_at"] = o.created_at;
  a["retry_count"] = o.retry_count;
  return a;
}

Answer to_json(const std::vector<DmOutboxItem>& list) { return list_json(list); }

// The keys here are camelCase, unlike the snake_case keys of the other writers.
Answer to_json(const DmResetResult& r) {
  Answer a = Answer::object();
  a["backupPath"] = r.backup_path;
  Answer files = Answer::array();
  for (const auto& f : r.touched_files) files.push_back(f);
  a["touchedFiles"] = std::move(files);
  a["restartRequired"] = r.restart_required;
  return a;
}

}  // namespace corvane::dm_store
