#pragma once
// Audio device lists as the front end receives them, and the id rule that finds a device again.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace corvane::native_audio {
namespace pulse {
struct Device;
}

inline constexpr std::string_view kOutputKind = "audiooutput";
inline constexpr std::string_view kInputKind = "audioinput";
inline constexpr std::string_view kDefaultOutputId = "audiooutput:default";

struct AudioDeviceEntry {
  std::string id;
  std::string label;
  std::string kind;
  bool is_default = false;
};

struct AudioDeviceList {
  std::vector<AudioDeviceEntry> outputs;
  std::vector<AudioDeviceEntry> inputs;
};

Answer to_json(const AudioDeviceEntry& e);
Answer to_json(const AudioDeviceList& l);

// One device as the audio library names it; no name when it cannot be read.
struct LibraryDevice {
  std::optional<std::string> name;
};

// The audio server's devices as the id rule sees them: an empty description is a name that
// cannot be read.
std::vector<LibraryDevice> library_devices(const std::vector<pulse::Device>& devices);

// "speakers", "realtek-r-audio"; never empty.
std::string audio_device_slug(std::string_view label);

// The entries of one list: the default entry first (when the default has a non-blank name), then
// every device with its label and the ordinal of that label.
std::vector<AudioDeviceEntry> list_audio_devices_of_kind(std::string_view kind, const std::vector<LibraryDevice>& devices,
                                                         const std::optional<std::string>& default_name);

// The position in `devices` of the first output device whose id is `id`.
std::optional<std::size_t> find_output_device(const std::vector<LibraryDevice>& devices, std::string_view id);

// Both lists from the system's audio server.
std::expected<AudioDeviceList, std::string> list_native_audio_devices();

}  // namespace corvane::native_audio
