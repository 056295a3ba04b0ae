/*
 * Builds the audio device lists and gives each device an id of the form kind, label slug and
 * ordinal. The id is not stored anywhere: find_output_device rebuilds the ids from the current
 * devices and compares, so listing and lookup must both go through device_entries. Changing the
 * slug or the numbering changes the ids that callers already hold.
 */
#include "native_audio/devices.hpp"

#include <map>

#include "common/text.hpp"

namespace corvane::native_audio {

Answer to_json(const AudioDeviceEntry& e) {
  Answer a = Answer::object();
  a["id"] = e.id;
  a["label"] = e.label;
  a["kind"] = e.kind;
  a["isDefault"] = e.is_default;
  return a;
}

Answer to_json(const AudioDeviceList& l) {
  Answer a = Answer::object();
  // Set before the loop so that an empty list is written as an empty array instead of a missing
  // key.
  a["outputs"] = Answer::array();
  for (const auto& e : l.outputs) a["outputs"].push_back(to_json(e));
  a["inputs"] = Answer::array();
  for (const auto& e : l.inputs) a["inputs"].push_back(to_json(e));
  return a;
}

// Works in two passes: each code point becomes a lower-case letter, a digit, '-' or '_', then the
// pieces between dashes are joined again. "Realtek(R) Audio" maps to "realtek-r--audio" and comes
// out as "realtek-r-audio".
std::string audio_device_slug(std::string_view label) {
  std::string trimmed(common::trim_ws(label));
  std::string mapped;
  for (std::size_t i = 0; i < trimmed.size();) {
    char32_t c = common::next_code_point(trimmed, i);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) mapped += static_cast<char>(c);
      else if (common::is_unicode_space(c) || c == '(' || c == ')' || c == '-' || c == '[' || c == ']' || c == '_') mapped += '-';
      else mapped += '_';
    } else if (c == 0x212A) {
      mapped += 'k';  // KELVIN SIGN lower-cases to an ASCII k
    } else if (c == 0x0130) {
      mapped += "i_";  // capital I with dot lower-cases to i and a combining dot
    } else {
      mapped += common::is_unicode_space(c) ? '-' : '_';
    }
  }
  std::string out;
  std::size_t start = 0;
  // The bound is inclusive so that the search also ends properly when the text finishes with a
  // dash or is empty.
  while (start <= mapped.size()) {
    std::size_t dash = mapped.find('-', start);
    if (dash == std::string::npos) dash = mapped.size();
    std::string_view piece(mapped.data() + start, dash - start);
    // Drops pieces that are empty or only underscores: "Mic & Line" maps to "mic-_-line" and gives
    // "mic-line". Underscores next to letters stay, so "C++ Mic" gives "c__-mic".
    if (piece.find_first_not_of('_') != std::string_view::npos) {
      if (!out.empty()) out += '-';
      out += piece;
    }
    start = dash + 1;
  }
  // A label with no ASCII letters or digits, such as one wholly in Cyrillic, usually ends up here.
  return out.empty() ? "audio-device" : out;
}

namespace {

std::string device_label(std::string_view kind, const LibraryDevice& d) {
  // A missing name and a blank one are treated alike, so no entry has an empty label.
  std::string label = d.name ? std::string(common::trim_ws(*d.name)) : std::string();
  if (!label.empty()) return label;
  return kind == kOutputKind ? "Неизвестное устройство вывода" : "Неизвестный микрофон";
}

// The listed devices with their ids, without the default entry.
std::vector<AudioDeviceEntry> device_entries(std::string_view kind, const std::vector<LibraryDevice>& devices) {
  std::vector<AudioDeviceEntry> out;
  std::map<std::string, unsigned> counts;
  for (const auto& d : devices) {
    std::string label = device_label(kind, d);
    // Counts equal labels from 1 in list order: two devices called "Speakers" get
    // audiooutput:speakers:1 and audiooutput:speakers:2, and swapping them swaps the ids.
    unsigned ordinal = ++counts[label];
    std::string id = std::string(kind) + ":" + audio_device_slug(label) + ":" + std::to_string(ordinal);
    out.push_back({std::move(id), std::move(label), std::string(kind), false});
  }
  return out;
}

}  // namespace

std::vector<AudioDeviceEntry> list_audio_devices_of_kind(std::string_view kind, const std::vector<LibraryDevice>& devices,
                                                         const std::optional<std::string>& default_name) {
  std::vector<AudioDeviceEntry> out;
  // The default is an extra entry with a fixed id; the device behind it is still listed under its
  // own id, with is_default false.
  if (default_name) {
    std::string name(common::trim_ws(*default_name));
    if (!name.empty())
      out.push_back({std::string(kind) + ":default", "По умолчанию - " + name + " (по умолчанию)", std::string(kind), true});
  }
  for (auto& e : device_entries(kind, devices)) out.push_back(std::move(e));
  return out;
}

std::optional<std::size_t> find_output_device(const std::vector<LibraryDevice>& devices, std::string_view id) {
  auto entries = device_entries(kOutputKind, devices);
  // Each device yields exactly one entry in the same order, so an index here is also an index into
  // devices. The default id is not among these entries and gives nullopt.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].id == id) return i;
  return std::nullopt;
}

}  // namespace corvane::native_audio
