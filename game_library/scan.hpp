#pragma once
// Folder scan jobs: each scan walks its roots on a thread of its own and publishes its progress in
// a process-wide table that the status and cancel commands read.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "game_library/candidates.hpp"

namespace corvane::game_library {

inline constexpr std::size_t MAX_SCAN_CANDIDATES = 5000;

struct GameScanStatus {
  std::string scan_id;
  std::string state;  // "running", "completed", "cancelled", "failed"
  std::uint64_t scanned_files = 0;
  std::uint64_t scanned_dirs = 0;
  std::vector<GameExeCandidate> candidates;
  std::optional<std::string> error;
};

Answer to_answer(const GameScanStatus& s);

// The trimmed texts that name existing folders (links followed), in order, repeats kept.
std::vector<std::string> clean_scan_roots(const std::vector<std::string>& root_paths);

class ScanJobs {
 public:
  // Starts a thread that runs the given body; throws std::system_error when it cannot.
  using ThreadLauncher = std::function<void(std::function<void()>)>;

  ScanJobs();
  explicit ScanJobs(ThreadLauncher launcher);
  ~ScanJobs();

  // The table the commands use; created on first use, lives for the process.
  static ScanJobs& global();

  std::expected<GameScanStatus, std::string> start(const std::vector<std::string>& root_paths);
  std::expected<GameScanStatus, std::string> status(std::string_view scan_id);
  std::expected<GameScanStatus, std::string> cancel(std::string_view scan_id);

  // Makes the table unusable, as an exception escaping under its lock would.
  void poison_for_testing();

 private:
  struct State;
  std::shared_ptr<State> state_;
  ThreadLauncher launcher_;
};

}  // namespace corvane::game_library
