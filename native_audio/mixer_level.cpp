/*
 * Turns a mixer level into a percent, and a percent into its JSON answer.
 */
#include <algorithm>
#include <cmath>

#include "native_audio/mixer_volume.hpp"

namespace corvane::native_audio {

std::uint8_t mixer_percent(double level) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(level)) return 0;
  level = std::clamp(level, 0.0, 1.0);
  return static_cast<std::uint8_t>(std::clamp(std::round(level * 100.0), 0.0, 100.0));
}

Answer audio_session_volume_json(const std::optional<std::uint8_t>& percent) {
  if (!percent) return Answer(nullptr);
  Answer a = Answer::object();
  a["volumePercent"] = *percent;
  a["sessionActive"] = true;
  return a;
}

}  // namespace corvane::native_audio
