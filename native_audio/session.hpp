#pragma once
// The one open output stream of the process and the sounds played through it. Every operation
// here blocks; callers run them on the blocking pool.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace corvane::native_audio {

// Opens the output stream on the device that `device_id` names (absent or blank: the system's
// default output), or keeps the one already open for that id, then applies `volume_percent` to the
// application's mixer volume.
std::expected<void, std::string> ensure_native_audio_output_session(const std::optional<std::string>& device_id,
                                                                    std::uint8_t volume_percent);

// The three-note test sound on the session's device; answers once it has played.
std::expected<void, std::string> play_native_audio_output_test_tone(const std::optional<std::string>& device_id,
                                                                     std::uint8_t volume_percent);

// One local sound file at `gain` (limited to 0..1); answers once it has played.
std::expected<void, std::string> play_native_audio_output_file(const std::optional<std::string>& device_id,
                                                                std::uint8_t volume_percent, const std::string& file_path,
                                                                float gain);

std::string native_audio_session_status_error();

// The id the open session was asked for; none without a session. For diagnostics and tests.
std::optional<std::string> native_audio_session_device_id();

}  // namespace corvane::native_audio
