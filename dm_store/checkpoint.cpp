#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "dm_store/store.hpp"

namespace corvane::dm_store {
namespace fs = std::filesystem;
namespace {

// SQLite's own mark for folding the log into the database.
constexpr int kBackgroundFrames = 1000;
// A log the background thread has not kept up with is folded by the committing call itself.
constexpr int kInlineFrames = 8000;

struct Checkpointer {
  std::mutex mu;
  std::condition_variable wake;
  std::optional<fs::path> pending;
  bool started = false;
};

Checkpointer& checkpointer() {
  // Never destroyed: its thread may still wait on it while static destructors run.
  static auto* c = new Checkpointer();
  return *c;
}

void fold(const fs::path& file) {
  // Shared, as a command call: the local-data reset does not move the files under it.
  std::shared_lock lock(store_lock());
  // Never creates the file: a store moved away or removed has nothing to fold.
  auto db = sql::Db::open(file, false);
  // The pragma, unlike the bare call, first opens the log on a connection that has read nothing.
  if (db) (void)db->exec_batch("PRAGMA wal_checkpoint(PASSIVE);");
}

void run(Checkpointer& c) {
  for (;;) {
    fs::path file;
    {
      std::unique_lock lock(c.mu);
      c.wake.wait(lock, [&] { return c.pending.has_value(); });
      file = std::move(*c.pending);
      c.pending.reset();
    }
    fold(file);
  }
}

void fold_in_background(fs::path file) {
  auto& c = checkpointer();
  std::lock_guard lock(c.mu);
  c.pending = std::move(file);
  if (!c.started) {
    c.started = true;
    std::thread([&c] { run(c); }).detach();
  }
  c.wake.notify_one();
}

// The log's length, in whole marks, when folding was last asked for: one request each time the
// log passes another mark, not one after every commit until the log starts over.
std::atomic<int> g_asked_marks = 0;

// Runs after each commit, which is already durable; `frames` is the length of the log.
int after_commit(void*, sqlite3* db, const char* schema, int frames) {
  int marks = frames / kBackgroundFrames;
  int asked = g_asked_marks.exchange(marks);
  if (frames >= kInlineFrames) {
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (marks > 0 && marks != asked) {
    const char* file = sqlite3_db_filename(db, schema);
    if (file && *file) fold_in_background(fs::path(file));
  }
  return SQLITE_OK;
}

}  // namespace

void fold_log_in_background(sql::Db& db) { sqlite3_wal_hook(db.raw(), after_commit, nullptr); }

}  // namespace corvane::dm_store
