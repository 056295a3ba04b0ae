#pragma once
// The application's own volume in the system mixer: the volume of this process's playback streams
// on the audio server. No stream of this process means no mixer entry, answered as none.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace corvane::native_audio {

// The percent (0 to 100) of this process's first stream; none without a stream.
std::expected<std::optional<std::uint8_t>, std::string> get_native_audio_session_volume();
// Sets every stream of this process to `percent` (capped at 100) and answers the applied percent;
// none, and nothing changed, without a stream.
std::expected<std::optional<std::uint8_t>, std::string> set_native_audio_session_volume(std::uint8_t percent);

// A mixer level (nominally 0.0 to 1.0) as a percent: clamped, halves rounded away from zero;
// not a number gives 0.
std::uint8_t mixer_percent(double level);

// {"volumePercent": p, "sessionActive": true}, or null for none.
Answer audio_session_volume_json(const std::optional<std::uint8_t>& percent);

// The linear factor of this process's mixer volume, for a new stream to start at; 1.0 when this
// process has no stream or the server cannot be asked.
double current_stream_volume_linear();

}  // namespace corvane::native_audio
