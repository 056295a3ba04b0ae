/*
 * Runs folder scans as jobs in a table guarded by one mutex. start records a job under a new id
 * and then launches game_scan_thread, which walks the roots and writes counts, candidates and the
 * final state back through with_job. status and cancel find the job by its id and return a copy.
 * The thread holds its own reference to the shared State, so a scan can outlive the ScanJobs
 * object. Once an exception escapes under the table lock, the commands answer with an error text
 * and with_job does nothing.
 */
#include "game_library/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "game_library/poisonable.hpp"
#include "game_library/text.hpp"

namespace corvane::game_library {
namespace {

constexpr const char* kNoRoots = "Выберите хотя бы одну существующую папку для скана.";
constexpr const char* kCannotCreate = "Не удалось создать задачу скана.";
constexpr const char* kCannotRead = "Не удалось прочитать состояние скана.";
constexpr const char* kCannotCancel = "Не удалось остановить скан.";
constexpr const char* kNotFound = "Задача скана не найдена.";
constexpr const char* kTooMany = "Найдено слишком много .exe. Уточните папку скана.";
// This text and the next end in a colon and a space because the exception's message is appended.
constexpr const char* kThreadFailed = "Не удалось запустить поток скана: ";
constexpr const char* kScanBroken = "Скан прерван из-за ошибки: ";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct GameScanJob {
  GameScanStatus status;
  // Shared with the scan thread, which polls it without taking the table lock.
  CancelFlag cancel_flag;
};

struct Table {
  // No method here erases a job, so a finished scan can still be queried by its id.
  std::unordered_map<std::string, GameScanJob> jobs;
  std::uint64_t last_id_ms = 0;
};

#ifdef STATX_ATTR_MOUNT_ROOT
constexpr std::uint64_t kMountRoot = STATX_ATTR_MOUNT_ROOT;
#else
// Headers without the macro still build this way; whether the running kernel reports the bit is
// checked for each entry through stx_attributes_mask.
constexpr std::uint64_t kMountRoot = 0x00002000;
#endif

enum class EntryKind { Directory, File, Skipped };

struct Entry {
  std::string name;
  EntryKind kind;
};

// One listing per directory; the kind comes from the listing itself. Sub-folders cost one statx
// each (mount points), entries of file systems that report no types one statx each.
std::optional<std::vector<Entry>> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<Entry> out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    bool mount_root = false;
    if (type == DT_DIR || type == DT_UNKNOWN) {
      // Folders where another file system is mounted are passed over like links: they may lead
      // anywhere (the whole disk, /proc, a network share).
      struct statx stx {};
      if (::statx(::dirfd(dir), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE,
                  &stx) == 0) {
        if (type == DT_UNKNOWN) type = S_ISDIR(stx.stx_mode) ? DT_DIR : S_ISLNK(stx.stx_mode) ? DT_LNK : DT_REG;
        // The mask says whether the attribute is supported at all; without that bit the folder is
        // treated as an ordinary one.
        mount_root = (stx.stx_attributes_mask & kMountRoot) && (stx.stx_attributes & kMountRoot);
      } else if (type == DT_UNKNOWN) {
        continue;  // an entry that cannot be read
      }
    }
    // What is neither a link nor a folder counts as a file, sockets and devices included.
    EntryKind kind = type == DT_LNK || mount_root ? EntryKind::Skipped
                     : type == DT_DIR             ? EntryKind::Directory
                                                  : EntryKind::File;
    out.push_back({std::string(name), kind});
  }
  ::closedir(dir);
  return out;
}

// Avoids a doubled slash for the root folder: "/" and "games" give "/games".
std::string join_path(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The last dot decides: "Game.EXE" passes, "game.exe.bak" does not, and neither does a file named
// just ".exe".
bool has_exe_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::ascii_iequals(name.substr(dot + 1), "exe");
}

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

struct ScanJobs::State {
  Poisonable<Table> table;

  // Runs `fn` on the job under the table lock; skipped when the lock is poisoned or the job is gone.
  template <class F>
  void with_job(const std::string& scan_id, F&& fn) {
    auto t = table.lock();
    if (!t) return;
    auto it = t->jobs.find(scan_id);
    if (it == t->jobs.end()) return;
    // Still under the lock, so `fn` must not call with_job again: the mutex is not recursive. An
    // exception leaving `fn` poisons the table.
    fn(it->second.status);
  }

  void evaluate_exe_candidate(const std::string& scan_id, const std::string& exe_path, const std::string& root) {
    with_job(scan_id, [&](GameScanStatus& s) {
      // Tested before the candidate is built: with 5000 stored, the next .exe fails the job
      // whether or not it would qualify. Those already stored are kept.
      if (s.candidates.size() >= MAX_SCAN_CANDIDATES) {
        s.error = kTooMany;
        s.state = "failed";
        return;
      }
      // The number passed is one-based and follows the stored candidates; a file that yields none
      // does not use up a number.
      if (auto c = build_exe_candidate(exe_path, root, s.candidates.size() + 1)) {
        s.candidates.push_back(std::move(*c));
      }
    });
  }

  // Depth first, in listing order, with the open directories on an explicit stack so that deep
  // trees cannot exhaust the thread's stack. Links are never followed, so loops cannot form.
  void scan_directory_tree(const std::string& scan_id, const std::string& root, const std::atomic<bool>& cancel) {
    // A complete listing and the position reached in it. list_directory has closed its handle by
    // then, so depth costs memory, not open descriptors.
    struct Frame {
      std::string path;
      std::vector<Entry> entries;
      std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](std::string dir) {
      if (cancel.load()) return;
      // Counted before the listing is read, so a folder that cannot be opened still counts.
      with_job(scan_id, [](GameScanStatus& s) { ++s.scanned_dirs; });
      auto entries = list_directory(dir);
      if (!entries) return;
      stack.push_back({std::move(dir), std::move(*entries), 0});
    };

    // The root gets none of the link and mount checks made on entries, so a chosen folder that is
    // itself a link or a mount point is scanned.
    enter(root);
    while (!stack.empty()) {
      Frame& f = stack.back();
      // After a cancel each frame is popped in turn without reading more of its entries, which
      // empties the stack.
      if (f.next == f.entries.size() || cancel.load()) {
        stack.pop_back();
        continue;
      }
      // The position moves on before any descent, so the parent resumes at the following entry
      // when the child's frame is popped.
      const Entry& e = f.entries[f.next++];
      std::string path = join_path(f.path, e.name);
      if (e.kind == EntryKind::Directory) {
        enter(std::move(path));  // may reallocate the stack: `f` and `e` are not used after this
      } else if (e.kind == EntryKind::File) {
        const bool exe = has_exe_extension(e.name);
        with_job(scan_id, [](GameScanStatus& s) { ++s.scanned_files; });
        if (exe) evaluate_exe_candidate(scan_id, path, root);
      }
    }
  }

  void update_game_scan_job(const std::string& scan_id, const std::atomic<bool>& cancel) {
    with_job(scan_id, [&](GameScanStatus& s) {
      // Keeps the failure set on reaching the candidate limit, which would otherwise be
      // overwritten by "completed".
      if (s.state == "failed") return;
      // The flag is read under the same lock cancel() holds while setting it, so a cancel arriving
      // just before this point is not overwritten with "completed".
      s.state = cancel.load() ? "cancelled" : "completed";
    });
  }

  void game_scan_thread(const std::vector<std::string>& roots, const std::string& scan_id, const CancelFlag& cancel) {
    try {
      for (const auto& root : roots) {
        if (cancel->load()) break;
        scan_directory_tree(scan_id, root, *cancel);
      }
    } catch (const std::exception& e) {
      // Out of memory and the like: end this scan as failed rather than the whole program, and never
      // report a walk that stopped halfway as completed.
      std::fprintf(stderr, "[game-library] scan %s stopped: %s\n", scan_id.c_str(), e.what());
      // Built before the lock is taken, so running out of memory here cannot poison the table.
      std::string error = kScanBroken + std::string(e.what());
      with_job(scan_id, [&](GameScanStatus& s) {
        s.state = "failed";
        s.error = error;
      });
      return;
    }
    update_game_scan_job(scan_id, *cancel);
  }
};

Answer to_answer(const GameScanStatus& s) {
  Answer a = Answer::object();
  a["scanId"] = s.scan_id;
  a["state"] = s.state;
  a["scannedFiles"] = s.scanned_files;
  a["scannedDirs"] = s.scanned_dirs;
  Answer list = Answer::array();
  for (const auto& c : s.candidates) list.push_back(to_answer(c));
  a["candidates"] = std::move(list);
  // The key is present without an error too, holding null.
  a["error"] = s.error ? Answer(*s.error) : Answer(nullptr);
  return a;
}

std::vector<std::string> clean_scan_roots(const std::vector<std::string>& root_paths) {
  std::vector<std::string> out;
  for (const auto& raw : root_paths) {
    std::string_view t = common::trim_ws(raw);
    if (t.empty()) continue;
    std::error_code ec;
    // The error_code overload returns false for a path that is missing or cannot be examined,
    // where the other overload could throw.
    if (std::filesystem::is_directory(std::filesystem::path(t), ec)) out.emplace_back(t);
  }
  return out;
}

ScanJobs::ScanJobs()
    : ScanJobs([](std::function<void()> body) { std::thread(std::move(body)).detach(); }) {}

ScanJobs::ScanJobs(ThreadLauncher launcher) : state_(std::make_shared<State>()), launcher_(std::move(launcher)) {}

// Neither stops nor waits for running scans; their threads keep State alive through their own
// pointer.
ScanJobs::~ScanJobs() = default;

ScanJobs& ScanJobs::global() {
  static ScanJobs* jobs = new ScanJobs();  // never destroyed: detached scan threads may outlive exit
  return *jobs;
}

std::expected<GameScanStatus, std::string> ScanJobs::start(const std::vector<std::string>& root_paths) {
  auto roots = clean_scan_roots(root_paths);
  if (roots.empty()) return std::unexpected(std::string(kNoRoots));

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  GameScanStatus status;
  status.state = "running";
  {
    auto t = state_->table.lock();
    if (!t) return std::unexpected(std::string(kCannotCreate));
    // Two scans in the same millisecond still get distinct ids.
    std::uint64_t id = std::max(now_ms(), t->last_id_ms + 1);
    t->last_id_ms = id;
    status.scan_id = "scan-" + std::to_string(id);
    // The job must be in the table before the launch, since with_job silently skips an unknown id.
    // The lock ends with this block, so a launcher that runs the body at once does not block on
    // it.
    t->jobs[status.scan_id] = GameScanJob{status, cancel};
  }

  try {
    launcher_([state = state_, roots = std::move(roots), scan_id = status.scan_id, cancel] {
      state->game_scan_thread(roots, scan_id, cancel);
    });
  } catch (const std::exception& e) {
    // Nobody would ever finish this job: report it as failed instead of leaving it running.
    std::string error = kThreadFailed + std::string(e.what());
    state_->with_job(status.scan_id, [&](GameScanStatus& s) {
      s.state = "failed";
      s.error = error;
      // Copies the table's version so that the caller and later status calls see the same failure.
      status = s;
    });
    // Reached when with_job was skipped, as with a poisoned table; the caller still gets the
    // failure.
    if (status.state != "failed") {
      status.state = "failed";
      status.error = error;
    }
  }
  // After a normal launch this is the state from before the thread ran: "running" with zero
  // counts.
  return status;
}

std::expected<GameScanStatus, std::string> ScanJobs::status(std::string_view scan_id) {
  auto t = state_->table.lock();
  if (!t) return std::unexpected(std::string(kCannotRead));
  auto it = t->jobs.find(std::string(common::trim_ws(scan_id)));
  if (it == t->jobs.end()) return std::unexpected(std::string(kNotFound));
  return it->second.status;
}

std::expected<GameScanStatus, std::string> ScanJobs::cancel(std::string_view scan_id) {
  auto t = state_->table.lock();
  if (!t) return std::unexpected(std::string(kCannotCancel));
  auto it = t->jobs.find(std::string(common::trim_ws(scan_id)));
  if (it == t->jobs.end()) return std::unexpected(std::string(kNotFound));
  // The walk stops at its next look at the flag, so the counts may still rise a little after this
  // answer.
  it->second.cancel_flag->store(true);
  it->second.status.state = "cancelled";
  return it->second.status;
}

void ScanJobs::poison_for_testing() {
  try {
    // The guard must be alive when the exception is thrown: its destructor, run during unwinding,
    // sets the poisoned mark.
    auto t = state_->table.lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace corvane::game_library
