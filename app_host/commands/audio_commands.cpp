/*
 * Connects command names to the native audio functions and turns their results into answers.
 * Device listing and folder questions are answered straight from the handler. Downloading, playing
 * and mixer work goes in two steps: the handler reads the arguments, then returns a Job that owns
 * copies of them and runs later on a blocking thread. An argument that can't be read ends the call
 * before a Job exists. Error texts from the audio code reach the caller unchanged.
 */
#include "app_host/commands/commands.hpp"
#include "native_audio/devices.hpp"
#include "native_audio/mixer_volume.hpp"
#include "native_audio/session.hpp"
#include "native_audio/sound_library.hpp"

namespace corvane::app_host {
namespace {

namespace na = corvane::native_audio;
using AsyncRead = std::expected<Job, std::string>;

// Collects the folders from which the sound library's place is chosen. A path the app reports as
// empty leaves its field unset, so that later code sees "not known" and not an empty path.
na::SoundLibraryRoots sound_roots(const shell::AppHandle& app) {
  na::SoundLibraryRoots roots;
  if (app) {
    auto paths = app->paths();
    if (!paths.app_local_data.empty()) roots.app_local_data = paths.app_local_data;
    if (!paths.executable_dir.empty()) roots.executable_dir = paths.executable_dir;
  }
  // Reached with an empty app handle too, so the executable's folder has a second source. The
  // app_local_data field has none and may stay unset.
  if (!roots.executable_dir) roots.executable_dir = na::current_executable_dir();
  return roots;
}

// For functions that succeed without a value: success is answered with null.
Outcome nothing_or_error(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return answer_null();
}

// There are three results: an error, a volume such as 40, and success with no volume. The last is
// not an error, so the empty optional goes on to the JSON builder.
Outcome volume_answer(const std::expected<std::optional<std::uint8_t>, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return na::audio_session_volume_json(*r);
}

// The commands that take only the output device and the mixer volume.
template <class Body>
AsyncCommand device_and_volume(Body body) {
  // This outer lambda runs when the call arrives and only reads arguments. The inner one does the
  // slow work, and it captures by value because the argument reader is a reference that need not
  // outlive the call.
  return [body](const CallContext&, const args::Args& a) -> AsyncRead {
    CV_TRY(device_id, a.optional<std::string>("deviceId"));
    CV_TRY(volume, a.required<std::uint8_t>("volumePercent"));
    return Job([body, device_id = std::move(device_id), volume]() -> Outcome {
      return nothing_or_error(body(device_id, volume));
    });
  };
}

}  // namespace

void register_audio_commands(CommandIndex& index) {
  // Each listing connects to the sound server anew (tens of milliseconds): not on the UI thread.
  index.add_sync("list_native_audio_devices", [](const CallContext&, const args::Args&) -> Outcome {
    auto list = na::list_native_audio_devices();
    if (!list) return std::unexpected(list.error());
    return na::to_json(*list);
  }, SyncOn::Worker);

  index.add_sync("get_or_create_sound_library_dir", [](const CallContext& ctx, const args::Args&) -> Outcome {
    auto dir = na::get_or_create_sound_library_dir(sound_roots(ctx.app));
    if (!dir) return std::unexpected(dir.error());
    return Answer(*dir);
  });

  index.add_sync("get_sound_library_runtime_info", [](const CallContext& ctx, const args::Args&) -> Outcome {
    return na::to_json(na::get_sound_library_runtime_info(sound_roots(ctx.app)));
  });

  // A missing authToken is allowed and travels on as an empty optional; url and fileName must be
  // present.
  index.add_async("sync_sound_file_to_library", RunsOn::Blocking, "Не удалось дождаться синхронизации звука: ",
                  [](const CallContext& ctx, const args::Args& a) -> AsyncRead {
                    CV_TRY(url, a.required<std::string>("url"));
                    CV_TRY(file_name, a.required<std::string>("fileName"));
                    CV_TRY(token, a.optional<std::string>("authToken"));
                    // The folder is chosen in the task; only the download takes a blocking thread.
                    auto folder = na::sound_library_dir(sound_roots(ctx.app));
                    // The roots need ctx.app, so the folder is worked out before this point and
                    // the Job carries the result without holding the app handle.
                    return Job([folder = std::move(folder), url = std::move(url), file_name = std::move(file_name),
                                token = std::move(token)]() -> Outcome {
                      auto path = na::sync_sound_file_to_library(folder, url, file_name, token);
                      if (!path) return std::unexpected(path.error());
                      return Answer(*path);
                    });
                  });

  index.add_async("ensure_native_audio_output_session", RunsOn::Blocking,
                  "Не удалось дождаться инициализации нативной аудиосессии: ",
                  device_and_volume(na::ensure_native_audio_output_session));

  index.add_async("play_native_audio_output_test_tone", RunsOn::Blocking,
                  "Не удалось дождаться завершения тестового нативного звука: ",
                  device_and_volume(na::play_native_audio_output_test_tone));

  index.add_async("play_native_audio_output_file", RunsOn::Blocking,
                  "Не удалось дождаться завершения нативного воспроизведения файла: ",
                  [](const CallContext&, const args::Args& a) -> AsyncRead {
                    CV_TRY(device_id, a.optional<std::string>("deviceId"));
                    CV_TRY(volume, a.required<std::uint8_t>("volumePercent"));
                    CV_TRY(path, a.required<std::string>("filePath"));
                    CV_TRY(gain, a.required<float>("playbackGainFactor"));
                    // Volume and gain are handed over as two separate values; nothing here
                    // combines or limits them.
                    return Job([device_id = std::move(device_id), volume, path = std::move(path), gain]() -> Outcome {
                      return nothing_or_error(na::play_native_audio_output_file(device_id, volume, path, gain));
                    });
                  });

  index.add_async("get_native_audio_session_volume", RunsOn::Blocking,
                  "Не удалось дождаться чтения громкости Corvane из Windows mixer: ",
                  [](const CallContext&, const args::Args&) -> AsyncRead {
                    return Job([]() -> Outcome { return volume_answer(na::get_native_audio_session_volume()); });
                  });

  index.add_async("set_native_audio_session_volume", RunsOn::Blocking,
                  "Не удалось дождаться обновления громкости Corvane в Windows mixer: ",
                  [](const CallContext&, const args::Args& a) -> AsyncRead {
                    CV_TRY(volume, a.required<std::uint8_t>("volumePercent"));
                    // The setter answers in the same form as the getter, so one conversion serves
                    // both.
                    return Job([volume]() -> Outcome { return volume_answer(na::set_native_audio_session_volume(volume)); });
                  });
}

}  // namespace corvane::app_host
