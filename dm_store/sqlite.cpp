/*
 * Runs SQL through libsqlite3 and turns its result codes into values or message texts. Db owns the
 * connection and a cache of compiled statements; prepare lends one out as a Stmt, which is bound,
 * stepped and read, and which gives the statement back when released. Transaction sends its BEGIN,
 * COMMIT and ROLLBACK through the same Db. A cached Stmt points into the cache, so it must be gone
 * before its Db is destroyed or assigned over, and a Transaction needs its Db to stay at the same
 * address.
 */
#include "dm_store/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace corvane::dm_store::sql {

namespace {
// Texts beyond these are one-off statements, not worth a place in the cache.
constexpr std::size_t kCacheEntries = 96;
constexpr std::size_t kCacheTextLimit = 4096;
}  // namespace

// The statement is reset and its bindings cleared before the flag drops, so the next borrower
// starts at the first row with every parameter NULL. The pointers are nulled at the end, so a
// second call does nothing.
void Stmt::release() {
  if (!s_) return;
  if (lent_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    *lent_ = false;
  } else {
    sqlite3_finalize(s_);
  }
  s_ = nullptr;
  lent_ = nullptr;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    release();
    s_ = o.s_;
    db_ = o.db_;
    lent_ = o.lent_;
    o.s_ = nullptr;
    o.lent_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() { release(); }

std::string Stmt::error() const { return sqlite3_errmsg(db_); }

// The message lives in the connection and a later call can replace it, so it is copied out at
// once.
static Status bind_result(int rc, sqlite3* db) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(std::string(sqlite3_errmsg(db)));
}

Status Stmt::bind(int index, std::int64_t v) { return bind_result(sqlite3_bind_int64(s_, index, v), db_); }

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
Status Stmt::bind(int index, std::string_view v) {
  // An empty view may carry a null pointer, which SQLite would store as NULL.
  return bind_result(sqlite3_bind_text64(s_, index, v.empty() ? "" : v.data(), v.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8),
                     db_);
}

Status Stmt::bind(int index, const std::optional<std::int64_t>& v) { return v ? bind(index, *v) : bind_null(index); }

Status Stmt::bind(int index, const std::optional<std::string>& v) {
  return v ? bind(index, std::string_view(*v)) : bind_null(index);
}

Status Stmt::bind_null(int index) { return bind_result(sqlite3_bind_null(s_, index), db_); }

Res<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return {};
  }
}

Res<bool> Stmt::run_unless_refused() {
  int rc = sqlite3_step(s_);
  while (rc == SQLITE_ROW) rc = sqlite3_step(s_);
  if (rc == SQLITE_DONE) return true;
  // Only a UNIQUE violation gives false. Primary key and NOT NULL violations have other extended
  // codes and are returned as errors.
  if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) return false;
  return std::unexpected(error());
}

void Stmt::reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

std::string Stmt::column_type_error(int col, int type) const {
  const char* name = sqlite3_column_name(s_, col);
  const char* kind = type == SQLITE_NULL      ? "NULL"
                     : type == SQLITE_INTEGER ? "INTEGER"
                     : type == SQLITE_FLOAT   ? "REAL"
                     : type == SQLITE_TEXT    ? "TEXT"
                                              : "BLOB";
  return fmt::format("invalid column type {} at index {} ({})", kind, col, name ? name : "?");
}

Res<std::int64_t> Stmt::int64(int col) const {
  // The type is checked before the value is fetched because SQLite would otherwise convert
  // silently: the text 'abc' would read as 0.
  int t = sqlite3_column_type(s_, col);
  if (t != SQLITE_INTEGER) return std::unexpected(column_type_error(col, t));
  return static_cast<std::int64_t>(sqlite3_column_int64(s_, col));
}

Res<std::optional<std::int64_t>> Stmt::opt_int64(int col) const {
  int t = sqlite3_column_type(s_, col);
  if (t == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (t != SQLITE_INTEGER) return std::unexpected(column_type_error(col, t));
  return std::optional<std::int64_t>(sqlite3_column_int64(s_, col));
}

Res<std::string> Stmt::text(int col) const {
  int t = sqlite3_column_type(s_, col);
  if (t != SQLITE_TEXT) return std::unexpected(column_type_error(col, t));
  // The text is fetched before its byte count, so the count belongs to the UTF-8 form. Building
  // from that count keeps embedded zero bytes.
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}

Res<std::optional<std::string>> Stmt::opt_text(int col) const {
  if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::optional<std::string>{};
  auto r = text(col);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>(std::move(*r));
}

// Finalizes lent statements as well and frees their flags, hence the rule that no cached Stmt may
// still be out. A moved-from Db has no cache, which the null check covers.
void Db::finalize_cache() {
  if (!cache_) return;
  for (auto& [text, c] : *cache_) sqlite3_finalize(c.stmt);
  cache_->clear();
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    finalize_cache();
    if (h_) sqlite3_close_v2(h_);
    h_ = o.h_;
    // Only the pointer to the map changes hands, so flags held by Stmts lent from `o` stay valid.
    cache_ = std::move(o.cache_);
    o.h_ = nullptr;
  }
  return *this;
}

Db::~Db() {
  finalize_cache();
  if (h_) sqlite3_close_v2(h_);
}

Res<Db> Db::open(const std::filesystem::path& file, bool create) {
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(file.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // text is copied first. Without a handle only the code can be described.
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    if (h) sqlite3_close_v2(h);
    return std::unexpected(std::move(msg));
  }
  sqlite3_extended_result_codes(h, 0);
  sqlite3_busy_timeout(h, 5000);
  return Db(h);
}

Res<Stmt> Db::prepare(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<Cache>();
  bool cacheable = sql.size() <= kCacheTextLimit;
  if (cacheable) {
    auto it = cache_->find(sql);
    if (it != cache_->end()) {
      if (!it->second.lent) {
        it->second.lent = true;
        return Stmt(it->second.stmt, h_, &it->second.lent);
      }
      // The cached statement is in use and a text has one entry, so this one is compiled
      // separately and finalized on release.
      cacheable = false;
    } else {
      // Nothing is evicted: with 95 entries a new text takes the last place, and later new texts
      // are compiled on each call.
      cacheable = cache_->size() < kCacheEntries;
    }
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    return std::unexpected(error());
  }
  // `s` is null when the text holds no statement, such as only a comment, and that is not cached.
  if (cacheable && s) {
    auto [it, fresh] = cache_->emplace(std::string(sql), Cached{s, true});
    return Stmt(s, h_, &it->second.lent);
  }
  return Stmt(s, h_);
}

Status Db::exec_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(h_, text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string msg = err ? err : error();
  sqlite3_free(err);
  return std::unexpected(std::move(msg));
}

// Runs only the first statement of the text, since prepare discards the tail; exec_batch handles
// several.
Status Db::exec(std::string_view sql) {
  auto s = prepare(sql);
  if (!s) return std::unexpected(std::move(s.error()));
  return s->run();
}

std::int64_t Db::changes() const { return sqlite3_changes64(h_); }

bool Db::autocommit() const { return h_ && sqlite3_get_autocommit(h_) != 0; }

int Db::max_params() const { return sqlite3_limit(h_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }

std::string Db::error() const { return h_ ? sqlite3_errmsg(h_) : "no connection"; }

Res<Transaction> Transaction::begin(Db& db) {
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(std::move(r.error()));
  return Transaction(&db);
}

Transaction::~Transaction() {
  // Also runs after a failed COMMIT, because db_ is cleared only on success.
  if (db_) (void)db_->exec("ROLLBACK");
}

// Must not be called again after it succeeds, since db_ is then null.
Status Transaction::commit() {
  auto r = db_->exec("COMMIT");
  if (r) db_ = nullptr;
  return r;
}

}  // namespace corvane::dm_store::sql
