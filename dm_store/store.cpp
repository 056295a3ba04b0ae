#include "dm_store/store.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "common/time.hpp"
#include "common/writable_dir.hpp"
#include "dm_store/text.hpp"

namespace corvane::dm_store {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS dm_conversations (
  owner_user_id TEXT NOT NULL,
  peer_user_id TEXT NOT NULL,
  peer_username TEXT NOT NULL DEFAULT '',
  peer_game_nickname TEXT NOT NULL DEFAULT '',
  peer_real_name TEXT NOT NULL DEFAULT '',
  peer_role TEXT NOT NULL DEFAULT 'novice',
  peer_avatar_url TEXT,
  peer_custom_title TEXT,
  preview TEXT NOT NULL DEFAULT '',
  last_message_at TEXT NOT NULL DEFAULT '',
  unread_count INTEGER NOT NULL DEFAULT 0,
  online_hint INTEGER NOT NULL DEFAULT 0,
  transport_label TEXT NOT NULL DEFAULT 'через сервер',
  PRIMARY KEY (owner_user_id, peer_user_id)
);
CREATE TABLE IF NOT EXISTS dm_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_user_id TEXT NOT NULL,
  peer_user_id TEXT NOT NULL,
  message_uuid TEXT NOT NULL DEFAULT '',
  server_message_id INTEGER,
  local_temp_id TEXT,
  direction TEXT NOT NULL,
  body TEXT NOT NULL,
  transport_kind TEXT NOT NULL DEFAULT 'server',
  delivery_state TEXT NOT NULL DEFAULT 'queued',
  created_at TEXT NOT NULL,
  delivered_at TEXT,
  read_at TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_dm_messages_owner_server
  ON dm_messages (owner_user_id, server_message_id) WHERE server_message_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_dm_messages_owner_temp
  ON dm_messages (owner_user_id, local_temp_id) WHERE local_temp_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_dm_messages_owner_peer_created
  ON dm_messages (owner_user_id, peer_user_id, created_at, id);
CREATE TABLE IF NOT EXISTS dm_read_state (
  owner_user_id TEXT NOT NULL,
  peer_user_id TEXT NOT NULL,
  last_read_message_id INTEGER,
  last_read_message_uuid TEXT,
  last_read_at TEXT,
  PRIMARY KEY (owner_user_id, peer_user_id)
);
CREATE TABLE IF NOT EXISTS dm_outbox (
  owner_user_id TEXT NOT NULL,
  local_temp_id TEXT NOT NULL,
  message_uuid TEXT NOT NULL DEFAULT '',
  peer_user_id TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  retry_count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (owner_user_id, local_temp_id)
);
)sql";

// Run one by one at every opening; each error is dropped (a column that exists already, a
// backfill that would break a unique index and is tried again at the next call's opening).
constexpr std::string_view kMigrations[] = {
    "ALTER TABLE dm_messages ADD COLUMN message_uuid TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE dm_read_state ADD COLUMN last_read_message_uuid TEXT",
    "ALTER TABLE dm_outbox ADD COLUMN message_uuid TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE dm_outbox ADD COLUMN retry_count INTEGER NOT NULL DEFAULT 0",
    "DROP INDEX IF EXISTS idx_dm_messages_owner_uuid",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_dm_messages_owner_thread_uuid"
    " ON dm_messages (owner_user_id, peer_user_id, direction, message_uuid) WHERE message_uuid <> ''",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_dm_outbox_owner_uuid"
    " ON dm_outbox (owner_user_id, message_uuid) WHERE message_uuid <> ''",
    // Holds only the rows still without an identity, so the backfill below reads this small
    // index instead of the whole message table on every opening.
    "CREATE INDEX IF NOT EXISTS idx_dm_messages_blank_uuid"
    " ON dm_messages (id) WHERE trim(coalesce(message_uuid, ''), ' ') = ''",
    "UPDATE dm_messages SET message_uuid = CASE"
    " WHEN server_message_id IS NOT NULL THEN 'legacy-server-' || server_message_id"
    " WHEN local_temp_id IS NOT NULL AND trim(local_temp_id, ' ') <> '' THEN 'legacy-local-' || local_temp_id"
    " ELSE 'legacy-row-' || id END"
    " WHERE trim(coalesce(message_uuid, ''), ' ') = ''",
    "UPDATE dm_outbox SET message_uuid = coalesce((SELECT m.message_uuid FROM dm_messages m"
    " WHERE m.owner_user_id = dm_outbox.owner_user_id AND m.local_temp_id = dm_outbox.local_temp_id LIMIT 1),"
    " message_uuid)"
    " WHERE trim(coalesce(message_uuid, ''), ' ') = ''",
    "UPDATE dm_read_state SET last_read_message_uuid = 'legacy-server-' || last_read_message_id"
    " WHERE trim(coalesce(last_read_message_uuid, ''), ' ') = '' AND last_read_message_id IS NOT NULL",
};

// An environment variable that is set, valid UTF-8 and not blank; used as it stands.
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  if (!common::is_valid_utf8(s) || is_blank(s)) return std::nullopt;
  return fs::path(s);
}

std::optional<fs::path> xdg_dir(const char* var, const char* home_relative) {
  if (auto d = env_dir(var); d && d->is_absolute()) return d;
  if (auto home = env_dir("HOME")) return *home / home_relative;
  return std::nullopt;
}

}  // namespace

fs::path dm_store_path(const shell::AppHandle& app) {
  std::vector<fs::path> candidates;
  if (app) {
    auto local = app->paths().app_local_data;
    if (!local.empty()) candidates.push_back(local / "CorvaneDm");
  }
  // The Windows folders when their variables are set, else their XDG counterparts.
  if (auto d = env_dir("LOCALAPPDATA"); d || (d = xdg_dir("XDG_DATA_HOME", ".local/share")))
    candidates.push_back(*d / "Corvane" / "CorvaneDm");
  if (auto d = env_dir("APPDATA"); d || (d = xdg_dir("XDG_CONFIG_HOME", ".config")))
    candidates.push_back(*d / "Corvane" / "CorvaneDm");
  for (const auto& c : candidates)
    if (common::ensure_writable_dir(c)) return c;
  return fs::path("CorvaneDm");
}

namespace {

// The migrations in order; false when one of those that must take (all but the added columns,
// which fail once they exist) was refused, so the connection is opened, and they are tried,
// again at the next call.
bool run_migrations(sql::Db& db) {
  bool complete = true;
  for (auto m : kMigrations)
    if (!db.exec(m) && !m.starts_with("ALTER TABLE")) complete = false;
  return complete;
}

Result<sql::Db> open_store(const shell::AppHandle& app, bool* migrated) {
  fs::path dir = dm_store_path(app);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("Не удалось создать локальную папку Лички: " + ec.message());
  auto db = sql::Db::open(dir / kDbFileName);
  if (!db) return std::unexpected("Не удалось открыть локальную БД Лички: " + db.error());
  // A snapshot merge dirties a few hundred index pages; SQLite's 2 MiB default cache would spill
  // them to the log mid-transaction and read them back. Durability is unchanged.
  (void)db->exec("PRAGMA cache_size = -16384");
  if (auto r = db->exec_batch(kSchema); !r)
    return std::unexpected("Не удалось подготовить локальную схему Лички: " + r.error());
  const bool complete = run_migrations(*db);
  if (migrated) *migrated = complete;
  fold_log_in_background(*db);
  return std::move(*db);
}

}  // namespace

Result<sql::Db> open_dm_store(const shell::AppHandle& app) { return open_store(app, nullptr); }

namespace {

struct KeptConnection {
  std::mutex mu;
  std::optional<StoreLease> idle;
};

KeptConnection& kept() {
  // Never destroyed: a call may still give its connection back while static destructors run.
  static auto* k = new KeptConnection();
  return *k;
}

bool file_identity(const fs::path& file, std::uint64_t& dev, std::uint64_t& ino) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

}  // namespace

StoreLease::~StoreLease() {
  // A connection left inside a transaction (a failed rollback), or one whose migrations did not
  // all take, is not lent again.
  if (!db_.raw() || !db_.autocommit() || !reusable_) return;
  auto& k = kept();
  std::lock_guard lock(k.mu);
  if (!k.idle) k.idle.emplace(std::move(*this));
}

Result<StoreLease> lease_dm_store(const shell::AppHandle& app) {
  fs::path file = dm_store_path(app) / kDbFileName;
  std::optional<StoreLease> reuse;
  {
    auto& k = kept();
    std::lock_guard lock(k.mu);
    if (k.idle) {
      reuse.emplace(std::move(*k.idle));
      k.idle.reset();
    }
  }
  std::uint64_t dev = 0, ino = 0;
  if (reuse && reuse->file_ == file && file_identity(file, dev, ino) && dev == reuse->dev_ && ino == reuse->ino_)
    return std::move(*reuse);
  if (reuse) {
    // Not lent again: closed here.
    reuse->db_ = sql::Db();
    reuse.reset();
  }
  bool migrated = true;
  auto db = open_store(app, &migrated);
  if (!db) return std::unexpected(std::move(db.error()));
  if (!file_identity(file, dev, ino)) return StoreLease(std::move(*db), fs::path(), 0, 0, migrated);
  return StoreLease(std::move(*db), std::move(file), dev, ino, migrated);
}

void close_kept_dm_store() {
  std::optional<StoreLease> closing;
  auto& k = kept();
  std::lock_guard lock(k.mu);
  if (!k.idle) return;
  closing.emplace(std::move(*k.idle));
  k.idle.reset();
  closing->db_ = sql::Db();
}

std::shared_mutex& store_lock() {
  // Never destroyed: the log's folding thread may hold it while static destructors run.
  static auto* mu = new std::shared_mutex();
  return *mu;
}

void emit_dm_store_debug(const shell::AppHandle& app, const Json& payload) {
  if (app) emit_dm_store_debug(app, Answer(payload));
}

void emit_dm_store_debug(const shell::AppHandle& app, const Answer& payload) {
  if (!app) return;
  try {
    app->emit(kDebugEvent, payload);
  } catch (...) {
    // A window that cannot take the event does not change the command's answer.
  }
}

namespace {

thread_local std::string* t_log_lines = nullptr;
constexpr std::size_t kLogBatchBytes = 64 * 1024;

void write_log(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void store_log(std::string_view line) {
  if (std::string* lines = t_log_lines) {
    lines->append(line);
    *lines += '\n';
    if (lines->size() >= kLogBatchBytes) {
      write_log(*lines);
      lines->clear();
    }
    return;
  }
  std::string out(line);
  out += '\n';
  write_log(out);
}

LogBatch::LogBatch() : outermost_(t_log_lines == nullptr) {
  if (outermost_) t_log_lines = &lines_;
}

LogBatch::~LogBatch() {
  if (!outermost_) return;
  t_log_lines = nullptr;
  if (!lines_.empty()) write_log(lines_);
}

std::string read_mark_time() {
  // The common stamp always carries nine fraction digits; a read mark keeps only as many
  // groups of three as the value needs, and none for a whole second.
  std::string t = common::rfc3339_now();
  auto dot = t.find('.');
  auto plus = t.find('+', dot);
  if (dot == std::string::npos || plus == std::string::npos) return t;
  std::string frac = t.substr(dot + 1, plus - dot - 1);
  while (frac.size() >= 3 && frac.ends_with("000")) frac.resize(frac.size() - 3);
  return t.substr(0, dot) + (frac.empty() ? "" : "." + frac) + t.substr(plus);
}

}  // namespace corvane::dm_store
