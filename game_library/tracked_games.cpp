/*
 * Matches tracked games against a process snapshot by executable name and, where one is given, by
 * path. Both sides go through the same trimming and ASCII lower-casing, so neither spelling
 * matters. The two functions without a process argument take a new snapshot on each call and hand
 * it to the ones that do the matching.
 */
#include "game_library/tracked_games.hpp"

#include <algorithm>

#include "game_library/candidates.hpp"
#include "game_library/text.hpp"

namespace corvane::game_library {

std::string normalize_process_path(std::string_view path) {
  std::string out = text::ascii_lower(common::trim_ws(path));
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::vector<std::string> check_tracked_games(const std::vector<TrackedGameProcess>& games,
                                             const std::vector<ProcessEntry>& processes) {
  std::vector<std::string> running;
  for (const auto& game : games) {
    const std::string name_key = text::ascii_lower(common::trim_ws(game.tracking_exe_name));
    // A blank name would match processes whose name is blank, and the Black Desert client has its
    // own check below.
    if (name_key.empty() || is_bdo_process_name(name_key)) continue;
    std::optional<std::string> path_key;
    if (game.tracking_exe_path) {
      auto p = normalize_process_path(*game.tracking_exe_path);
      // A blank path leaves path_key unset, so the game is then matched by name alone.
      if (!p.empty()) path_key = std::move(p);
    }
    const bool found = std::any_of(processes.begin(), processes.end(), [&](const ProcessEntry& p) {
      if (text::ascii_lower(common::trim_ws(p.name)) != name_key) return false;
      if (!path_key) return true;
      // A process with an unreadable path cannot satisfy a game that names one.
      return p.exe_path && normalize_process_path(text::lossy_utf8(*p.exe_path)) == *path_key;
    });
    // Ids follow the order of games, and a game listed twice is reported twice.
    if (found) running.push_back(game.local_id);
  }
  return running;
}

bool is_bdo_client_running(const std::vector<ProcessEntry>& processes) {
  // The launcher alone does not count: only the client itself means the member is in the game.
  return std::any_of(processes.begin(), processes.end(), [](const ProcessEntry& p) {
    auto key = text::ascii_lower(common::trim_ws(p.name));
    return key == "blackdesert64" || key == "blackdesert64.exe";
  });
}

std::vector<std::string> game_library_check_tracked_games(const std::vector<TrackedGameProcess>& games) {
  return check_tracked_games(games, process_snapshot());
}

bool is_bdo_process_running() { return is_bdo_client_running(process_snapshot()); }

}  // namespace corvane::game_library
