/*
 * Reads and sets this process's volume on the PulseAudio server. Each call opens a fresh
 * connection and looks up the streams by process id, so nothing is remembered between calls. The
 * first stream stands for the process when reading, while setting works through the list.
 */
#include "native_audio/mixer_volume.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "native_audio/pulse.hpp"

namespace corvane::native_audio {
namespace {

// The loudest channel counts, and PA_VOLUME_NORM is 100%: a stream boosted to 1.5 times that is
// still reported as 100.
std::uint8_t percent_of(const pa_cvolume& v) { return mixer_percent(static_cast<double>(pa_cvolume_max(&v)) / PA_VOLUME_NORM); }

using Streams = std::vector<pulse::SinkInput>;

// Hands back the connection with the list, so that the setter can change the streams without
// connecting again.
std::expected<std::pair<pulse::Client, Streams>, std::string> own_streams(const char* prefix) {
  auto client = pulse::Client::connect();
  if (!client) return std::unexpected(prefix + client.error());
  auto streams = client->sink_inputs_of_process(static_cast<std::uint32_t>(::getpid()));
  if (!streams) return std::unexpected(prefix + streams.error());
  return std::pair<pulse::Client, Streams>(std::move(*client), std::move(*streams));
}

}  // namespace

std::expected<std::optional<std::uint8_t>, std::string> get_native_audio_session_volume() {
  auto own = own_streams("Не удалось прочитать громкость Corvane из Windows mixer: ");
  if (!own) return std::unexpected(own.error());
  if (own->second.empty()) return std::optional<std::uint8_t>{};
  return std::optional<std::uint8_t>(percent_of(own->second.front().volume));
}

std::expected<std::optional<std::uint8_t>, std::string> set_native_audio_session_volume(std::uint8_t percent) {
  const char* prefix = "Не удалось записать громкость Corvane в Windows mixer: ";
  auto own = own_streams(prefix);
  if (!own) return std::unexpected(own.error());
  auto& [client, streams] = *own;
  if (streams.empty()) return std::optional<std::uint8_t>{};
  std::uint8_t applied = std::min<std::uint8_t>(percent, 100);
  // For 50 percent this is 32768, half of PA_VOLUME_NORM (65536).
  auto level = static_cast<pa_volume_t>(std::lround(applied / 100.0 * PA_VOLUME_NORM));
  // All streams of the process share the one mixer entry the user sees, so they move together;
  // one that ended since the listing is no failure.
  for (std::size_t i = 0; i < streams.size(); ++i) {
    pa_cvolume v = streams[i].volume;
    // Gives the channels one common level, so a left-right balance is not kept; a channel count of
    // 0 is raised to 1 because pa_cvolume_set rejects it.
    pa_cvolume_set(&v, v.channels ? v.channels : 1, level);
    auto r = client.set_sink_input_volume(streams[i].index, v);
    if (!r && i == 0) return std::unexpected(prefix + r.error());
  }
  return std::optional<std::uint8_t>(applied);
}

double current_stream_volume_linear() {
  auto client = pulse::Client::connect();
  if (!client) return 1.0;
  auto streams = client->sink_inputs_of_process(static_cast<std::uint32_t>(::getpid()));
  if (!streams || streams->empty()) return 1.0;
  // PulseAudio's scale is cubic, so this differs from the percent: half of PA_VOLUME_NORM gives
  // 0.125.
  return pa_sw_volume_to_linear(pa_cvolume_max(&streams->front().volume));
}

}  // namespace corvane::native_audio
