/*
 * Takes the local message database out of use while keeping a copy. Under the store lock it closes
 * the kept store, folds the log into the main file, picks one unused suffix for the backup folder
 * and the disabled names, then copies and renames each database file in turn. The result names the
 * backup folder and the renamed files; a filesystem error in these steps is returned as a message
 * instead.
 */
#include <ctime>
#include <mutex>
#include <system_error>

#include "dm_store/commands.hpp"
#include "dm_store/text.hpp"

namespace corvane::dm_store {
namespace fs = std::filesystem;
namespace {

// With a four-digit year the text has 15 characters, which fits the buffer. Local time can repeat
// when the clock is set back, and the suffix search in dm_reset_local_data covers that too.
std::string local_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// Looks at the link itself, so a dangling symbolic link also counts as taken.
bool taken(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Folds the write-ahead log into the database so the copied main file is complete by itself.
void checkpoint(const fs::path& db_file) {
  if (!taken(db_file)) return;
  // A failure is ignored here; the -wal file is copied as well, so changes not folded in still go
  // into the backup.
  auto db = sql::Db::open(db_file, false);
  if (db) (void)db->exec_batch("PRAGMA wal_checkpoint(TRUNCATE);");
}

}  // namespace

Result<DmResetResult> dm_reset_local_data(const AppHandle& app) {
  fs::path dir = dm_store_path(app);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("Не удалось подготовить папку локальных ЛС: " + ec.message());

  // Held until return, so the checkpoint, copies and renames all happen under one lock.
  std::unique_lock lock(store_lock());
  close_kept_dm_store();
  const std::string db_name(kDbFileName);
  checkpoint(dir / db_name);

  const std::string stamp = local_stamp();
  const std::vector<std::string> names = {db_name, db_name + "-shm", db_name + "-wal"};
  fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path();
  fs::path backup_root = parent / "backup";

  // A second reset within the same second takes the next free counter suffix, so no earlier
  // backup or disabled file is ever overwritten.
  fs::path backup;
  std::string suffix;
  for (int n = 1;; ++n) {
    suffix = n == 1 ? stamp : stamp + "-" + std::to_string(n);
    bool free = !taken(backup_root / ("local-dm-reset-" + suffix));
    // One suffix must be free for the backup folder and all three disabled names. If any of them
    // already uses the plain stamp, n = 2 tries the stamp with "-2".
    for (const auto& name : names) free = free && !taken(dir / (name + ".disabled-" + suffix));
    if (free) break;
  }
  backup = backup_root / ("local-dm-reset-" + suffix);
  fs::create_directories(backup, ec);
  if (ec) return std::unexpected("Не удалось создать backup локальных ЛС: " + ec.message());

  DmResetResult result;
  result.backup_path = common::path_text(backup);
  for (const auto& name : names) {
    fs::path live = dir / name;
    if (!taken(live)) continue;
    // The copy comes before the rename, so a failed copy leaves this file under its live name.
    fs::copy_file(live, backup / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected("Не удалось сохранить backup локальных ЛС: " + ec.message());
    fs::path disabled = dir / (name + ".disabled-" + suffix);
    fs::rename(live, disabled, ec);
    if (ec) return std::unexpected("Не удалось отключить локальный DM-файл: " + ec.message());
    result.touched_files.push_back(common::path_text(disabled));
  }
  result.restart_required = true;
  return result;
}

}  // namespace corvane::dm_store
