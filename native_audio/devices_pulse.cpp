// The device lists from the audio server.
#include "native_audio/devices.hpp"
#include "native_audio/pulse.hpp"

namespace corvane::native_audio {

// Keeps the server's order and length: a device without a description stays in the list as an
// entry holding none instead of being dropped.
std::vector<LibraryDevice> library_devices(const std::vector<pulse::Device>& devices) {
  std::vector<LibraryDevice> out;
  for (const auto& d : devices)
    out.push_back({d.description.empty() ? std::nullopt : std::optional<std::string>(d.description)});
  return out;
}

namespace {

// Translates the server's internal name of the default into its description, the form
// library_devices passes on. No default, a name absent from the list and an empty description all
// give none.
std::optional<std::string> description_of(const std::vector<pulse::Device>& devices, const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  for (const auto& d : devices)
    if (d.name == *name) return d.description.empty() ? std::nullopt : std::optional<std::string>(d.description);
  return std::nullopt;
}

}  // namespace

std::expected<AudioDeviceList, std::string> list_native_audio_devices() {
  auto client = pulse::Client::connect();
  if (!client) return std::unexpected("Не удалось получить список устройств вывода: " + client.error());
  auto defaults = client->defaults();
  // Failing to learn the defaults is not fatal: both stay empty, description_of then gives none,
  // and the lists are still built.
  pulse::Defaults d = defaults ? *defaults : pulse::Defaults{};

  auto sinks = client->sinks();
  if (!sinks) return std::unexpected("Не удалось получить список устройств вывода: " + sinks.error());
  AudioDeviceList list;
  list.outputs = list_audio_devices_of_kind(kOutputKind, library_devices(*sinks), description_of(*sinks, d.sink));

  auto sources = client->sources();
  if (!sources) return std::unexpected("Не удалось получить список устройств ввода: " + sources.error());
  list.inputs = list_audio_devices_of_kind(kInputKind, library_devices(*sources), description_of(*sources, d.source));
  return list;
}

}  // namespace corvane::native_audio
