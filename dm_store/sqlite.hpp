#pragma once
// A small RAII layer over libsqlite3: one connection, prepared statements with numbered
// parameters, typed column reads. Every failure is answered as SQLite's own message text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::dm_store::sql {

template <class T>
using Res = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3_stmt* s, sqlite3* db) : s_(s), db_(db) {}
  // A statement of its connection's cache: reset and handed back instead of finalized.
  Stmt(sqlite3_stmt* s, sqlite3* db, bool* lent) : s_(s), db_(db), lent_(lent) {}
  Stmt(Stmt&& o) noexcept : s_(o.s_), db_(o.db_), lent_(o.lent_) {
    o.s_ = nullptr;
    o.lent_ = nullptr;
  }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1.
  Status bind(int index, std::int64_t v);
  Status bind(int index, std::string_view v);
  Status bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Status bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Status bind(int index, const std::optional<std::int64_t>& v);
  Status bind(int index, const std::optional<std::string>& v);
  Status bind_null(int index);
  // Binds the values to parameters 1, 2, … in order; stops at the first failure.
  template <class... A>
  Status bind_all(const A&... values) {
    int index = 0;
    Status st;
    ((st = st ? bind(++index, values) : st), ...);
    return st;
  }

  // True while a row is available, false when the statement is done.
  Res<bool> step();
  // Runs a statement that answers no rows we care about; rows are stepped over.
  Status run();
  // Runs a write; false when a unique index refused the row, in which case nothing was written.
  Res<bool> run_unless_refused();
  void reset();

  // Columns are numbered from 0. A NULL read as a required value is an error.
  Res<std::int64_t> int64(int col) const;
  Res<std::optional<std::int64_t>> opt_int64(int col) const;
  Res<std::string> text(int col) const;
  Res<std::optional<std::string>> opt_text(int col) const;

 private:
  std::string error() const;
  std::string column_type_error(int col, int type) const;
  void release();
  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
  bool* lent_ = nullptr;
};

class Db {
 public:
  Db() = default;
  Db(Db&& o) noexcept : h_(o.h_), cache_(std::move(o.cache_)) { o.h_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Read-write, created when missing, no URI file names, no per-connection mutex (a connection
  // stays on one thread), and a 5000 ms wait on a locked database.
  static Res<Db> open(const std::filesystem::path& file, bool create = true);

  // Statements of a fixed text are prepared once per connection and kept: the store runs the
  // same few dozen texts on every call. A text already in use by a live Stmt is prepared anew.
  Res<Stmt> prepare(std::string_view sql);
  // Several statements separated by semicolons, each run once in order; stops at the first error.
  Status exec_batch(std::string_view sql);
  // Prepare, bind nothing, run once.
  Status exec(std::string_view sql);

  std::int64_t changes() const;
  // False while a transaction is open on this connection.
  bool autocommit() const;
  // The largest parameter number a statement may use on this connection.
  int max_params() const;
  std::string error() const;
  sqlite3* raw() const { return h_; }

 private:
  explicit Db(sqlite3* h) : h_(h) {}
  void finalize_cache();
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  // Found by the statement text as given, with no copy of it made.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Cache = std::unordered_map<std::string, Cached, TextHash, std::equal_to<>>;
  sqlite3* h_ = nullptr;
  // Nodes keep their address when the map grows or moves, so a lent Stmt's flag stays valid.
  std::unique_ptr<Cache> cache_ = std::make_unique<Cache>();
};

// BEGIN IMMEDIATE on construction of `begin`; rolled back unless committed.
class Transaction {
 public:
  static Res<Transaction> begin(Db& db);
  Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

}  // namespace corvane::dm_store::sql
