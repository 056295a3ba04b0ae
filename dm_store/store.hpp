#pragma once
// The store's internals shared by its commands: folder and connection, conversation rows,
// message upsert and merge rules, and the two diagnostic channels.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "dm_store/records.hpp"
#include "dm_store/sqlite.hpp"
#include "shell/app.hpp"

namespace corvane::dm_store {

template <class T>
using Result = std::expected<T, std::string>;
using Done = std::expected<void, std::string>;

inline constexpr std::string_view kDbFileName = "direct_messages.sqlite";
inline constexpr std::string_view kDebugEvent = "cv:dm:local-store-debug";

// The store folder: "CorvaneDm" under the first candidate that passes the write probe.
std::filesystem::path dm_store_path(const shell::AppHandle& app);
// An open connection whose schema is current. Starts no transaction.
Result<sql::Db> open_dm_store(const shell::AppHandle& app);

// A connection for one command call. The connection of the last call is kept open, with its
// prepared statements, and lent to the next call on the same database file: opening (the folder,
// the schema batch, the migrations) costs more than most calls' own work. A file that was
// replaced or removed since is opened anew.
class StoreLease;
Result<StoreLease> lease_dm_store(const shell::AppHandle& app);
void close_kept_dm_store();
class StoreLease {
 public:
  StoreLease(sql::Db db, std::filesystem::path file, std::uint64_t dev, std::uint64_t ino, bool reusable = true)
      : db_(std::move(db)), file_(std::move(file)), dev_(dev), ino_(ino), reusable_(reusable) {}
  StoreLease(StoreLease&&) = default;
  StoreLease& operator=(StoreLease&&) = delete;
  ~StoreLease();
  sql::Db& db() { return db_; }

 private:
  friend Result<StoreLease> lease_dm_store(const shell::AppHandle& app);
  friend void close_kept_dm_store();
  sql::Db db_;
  std::filesystem::path file_;
  std::uint64_t dev_ = 0, ino_ = 0;
  bool reusable_ = true;
};
// Call it with the store lock held (shared).
Result<StoreLease> lease_dm_store(const shell::AppHandle& app);
// Closes the kept connection; the local-data reset calls it before it moves the files.
void close_kept_dm_store();

// Replaces the connection's folding of its log into the database after commits: past SQLite's
// own mark of 1000 pages that work is handed to a thread of its own, which the call does not wait
// for; past 8000 (that thread fell behind) the committing call folds it itself.
void fold_log_in_background(sql::Db& db);

// Command calls hold it shared for their whole connection; the local-data reset holds it
// exclusively while it moves the files, so no call of this process opens them mid-move.
std::shared_mutex& store_lock();

// Sends "cv:dm:local-store-debug" to every window; the payload's members come out sorted by
// name. A failing emitter is ignored.
void emit_dm_store_debug(const shell::AppHandle& app, const Json& payload);
// The same with a payload already built with its members in name order.
void emit_dm_store_debug(const shell::AppHandle& app, const Answer& payload);
// One diagnostic line on standard error (the newline is added).
void store_log(std::string_view line);
// While one lives on a thread, that thread's diagnostic lines are gathered and written together
// when it ends or 64 KiB have gathered: a snapshot merge writes thousands of lines.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

 private:
  std::string lines_;
  bool outermost_ = false;
};

// Conversation rows.
Result<std::optional<DmConversationSummary>> read_dm_conversation(sql::Db& db, const std::string& owner,
                                                                  const std::string& peer_user_id);
struct ConversationWrite {
  std::string owner_user_id;
  DmUserDigest peer;
  std::string preview;
  std::string last_message_at;
  std::int64_t unread_delta = 0;
  std::optional<std::int64_t> unread_override;
  std::optional<bool> online_hint;
  std::string transport_label;
};
Done upsert_dm_conversation(sql::Db& db, const ConversationWrite& w);
// The row a write leaves, from the row before it (none for a new conversation).
DmConversationSummary folded_conversation(std::optional<DmConversationSummary> row, ConversationWrite w);
// Conversation writes of one call folded in memory and written once per conversation: the
// snapshot merge touches each conversation many times. Reads see the folded rows.
class ConversationBatch {
 public:
  Result<std::optional<DmConversationSummary>> read(sql::Db& db, const std::string& owner,
                                                    const std::string& peer_user_id);
  // With `preview_is_body`, the write's preview is the message body it is made from: only the
  // body that ends up in the row is made into its preview, once, when the batch is written.
  Done add(sql::Db& db, ConversationWrite w, bool preview_is_body = false);
  Done flush(sql::Db& db);

 private:
  using Key = std::pair<std::string, std::string>;  // owner, peer
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::tie(a.first, a.second) < std::tie(b.first, b.second);
    }
  };
  using KeyView = std::pair<std::string_view, std::string_view>;
  struct Row {
    DmConversationSummary summary;
    bool preview_is_body = false;
  };
  std::map<Key, Row, KeyLess> rows_;
  // Rows as read from the database before this batch changed them.
  std::map<Key, std::optional<DmConversationSummary>, KeyLess> stored_;
};
Result<DmConversationList> list_dm_conversations(sql::Db& db, const std::string& owner);

// Messages. The eleven columns of a `DmMessageItem`, in record order.
inline constexpr std::string_view kMessageColumns =
    "message_uuid, server_message_id, local_temp_id, peer_user_id, direction, body, transport_kind,"
    " delivery_state, created_at, delivered_at, read_at";
// Reads those columns from the current row, the first of them at `first`.
Result<DmMessageItem> read_message_columns(const sql::Stmt& s, int first);

struct StoredDmMessage {
  std::int64_t id = 0;
  DmMessageItem item;
};
Result<std::optional<StoredDmMessage>> find_dm_message(sql::Db& db, const std::string& owner,
                                                       const DmMessageItem& key);
// The owner's row with that service id; errors are the database's own text.
Result<std::optional<StoredDmMessage>> find_dm_message_by_server_id(sql::Db& db, const std::string& owner,
                                                                    std::int64_t server_message_id);
std::string merge_dm_delivery_state(std::string_view stored, std::string_view incoming);
std::string merge_dm_transport_kind(std::string_view stored, std::string_view incoming);
int delivery_rank(std::string_view state);
std::string transport_label_of(std::string_view transport_kind);

// A message as the store keeps it: ids and times trimmed, direction from `incoming`, the peer's
// id from the digest when it has one.
DmMessageItem normalize_dm_message(const DmUserDigest& peer, const DmMessageItem& message, bool incoming);

struct UpsertError {
  std::string text;
  // The found row belongs to another thread (peer or direction); nothing was written.
  bool thread_mismatch = false;
};
// With `batch`, the conversation write goes into it instead of the database. With `insert_first`
// (`unique_message_keys` holds on this store), the message is inserted at once and looked up only
// when a unique index refuses it.
std::expected<void, UpsertError> upsert_dm_message(const shell::AppHandle& app, sql::Db& db, const std::string& owner,
                                                   const DmUserDigest& peer, const DmMessageItem& message,
                                                   bool incoming, ConversationBatch* batch = nullptr,
                                                   bool insert_first = false);
// Each key `find_dm_message` finds a row by (service id, temporary id, thread identity) has its
// unique index on this store, so an insert is refused exactly when a lookup could find a row. An
// old store whose rows broke the thread index's uniqueness has none.
Result<bool> unique_message_keys(sql::Db& db);

// Applies one delivery or read update; a missing target is no error.
Done apply_dm_status_target(sql::Db& db, const std::string& owner, const DmStatusUpdate& update);

// The time of a read mark: RFC 3339 in UTC, fraction only when not zero, "+00:00".
std::string read_mark_time();

}  // namespace corvane::dm_store
