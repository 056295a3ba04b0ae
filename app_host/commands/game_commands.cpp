/*
 * Binds the game library commands: folder scans, checks for running games, and lookups in the
 * Igromania catalogue. Scans live in one shared ScanJobs object, so a scan started by one call can
 * be queried or cancelled by later calls through its scanId. The catalogue lookups run as Jobs on
 * blocking threads, while the rest answer directly from the handler.
 */
#include "app_host/commands/commands.hpp"
#include "game_library/igromania.hpp"
#include "game_library/scan.hpp"
#include "game_library/tracked_games.hpp"

namespace corvane::app_host {
namespace {

namespace gl = corvane::game_library;

// Start, status and cancel all yield a scan status, so they share this conversion.
Outcome scan_answer(std::expected<gl::GameScanStatus, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return gl::to_answer(*r);
}

// Keeps three results apart: an error, a successful search that found nothing, answered with null,
// and a found value.
template <class T>
Outcome optional_answer(std::expected<std::optional<T>, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  // One star opens the expected and leaves the optional to be tested; the second star below opens
  // that.
  if (!*r) return answer_null();
  return gl::to_answer(**r);
}

}  // namespace

void register_game_commands(CommandIndex& index) {
  index.add_sync("game_library_start_scan", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(root_paths, a.required<std::vector<std::string>>("rootPaths"));
    return scan_answer(gl::ScanJobs::global().start(root_paths));
  });
  index.add_sync("game_library_get_scan_status", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(scan_id, a.required<std::string>("scanId"));
    return scan_answer(gl::ScanJobs::global().status(scan_id));
  });
  index.add_sync("game_library_cancel_scan", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(scan_id, a.required<std::string>("scanId"));
    return scan_answer(gl::ScanJobs::global().cancel(scan_id));
  });
  index.add_sync("game_library_check_tracked_games", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(games, a.required<std::vector<gl::TrackedGameProcess>>("games"));
    // This check returns a plain value, so only the argument read can fail.
    return Answer(gl::game_library_check_tracked_games(games));
  });
  index.add_sync("is_bdo_process_running", [](const CallContext&, const args::Args&) -> Outcome {
    return Answer(gl::is_bdo_process_running());
  });

  index.add_async("game_library_resolve_igromania_game", RunsOn::Blocking, "Не удалось дождаться поиска Игромании: ",
                  [](const CallContext&, const args::Args& a) -> std::expected<Job, std::string> {
                    CV_TRY(query, a.required<std::string>("query"));
                    return Job([query = std::move(query)]() -> Outcome {
                      // The origin is fetched inside the Job, at the time the lookup runs.
                      return optional_answer(gl::game_library_resolve_igromania_game(query, gl::igromania_origin()));
                    });
                  });
  index.add_async("game_library_parse_igromania_card", RunsOn::Blocking, "Не удалось дождаться парсинга Игромании: ",
                  [](const CallContext&, const args::Args& a) -> std::expected<Job, std::string> {
                    CV_TRY(url, a.required<std::string>("url"));
                    return Job([url = std::move(url)]() -> Outcome {
                      return optional_answer(gl::game_library_parse_igromania_card(url, gl::igromania_origin()));
                    });
                  });
}

}  // namespace corvane::app_host
