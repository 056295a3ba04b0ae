#pragma once
// Which tracked games run now, and whether the Black Desert Online client runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/args.hpp"
#include "game_library/processes.hpp"

namespace corvane::game_library {

struct TrackedGameProcess {
  std::string local_id;
  std::string tracking_exe_name;
  std::optional<std::string> tracking_exe_path;
};

// "C:/Games/X.exe " -> "c:\games\x.exe"; nothing else is resolved.
std::string normalize_process_path(std::string_view path);

std::vector<std::string> check_tracked_games(const std::vector<TrackedGameProcess>& games,
                                             const std::vector<ProcessEntry>& processes);
bool is_bdo_client_running(const std::vector<ProcessEntry>& processes);

// The two command bodies, each on a fresh snapshot.
std::vector<std::string> game_library_check_tracked_games(const std::vector<TrackedGameProcess>& games);
bool is_bdo_process_running();

}  // namespace corvane::game_library

template <>
struct corvane::args::Record<corvane::game_library::TrackedGameProcess> {
  static constexpr std::string_view name = "TrackedGameProcess";
  static constexpr std::array<std::string_view, 3> fields = {"localId", "trackingExeName", "trackingExePath"};
  static Read<corvane::game_library::TrackedGameProcess> read(const Fields& f) {
    CV_TRY(local_id, f.required<std::string>("localId"));
    CV_TRY(exe_name, f.required<std::string>("trackingExeName"));
    CV_TRY(exe_path, f.optional<std::string>("trackingExePath"));
    return corvane::game_library::TrackedGameProcess{std::move(local_id), std::move(exe_name), std::move(exe_path)};
  }
};
