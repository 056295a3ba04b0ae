#pragma once
// A short-lived, blocking PulseAudio client: one connection per call, its own main loop, and every
// wait bounded so that a server that stops answering cannot hold a caller forever.
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::native_audio::pulse {

struct Device {
  std::uint32_t index = 0;
  std::string name;         // the server's name, used to open a stream on it
  std::string description;  // the name shown to the user; empty when the server has none
};

struct Defaults {
  std::optional<std::string> sink;
  std::optional<std::string> source;
};

struct SinkInput {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  pa_cvolume volume{};
};

class Client {
 public:
  // Connects to the session's server (PULSE_SERVER, the runtime folder); never spawns one.
  static std::expected<Client, std::string> connect();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) = delete;
  ~Client();

  std::expected<Defaults, std::string> defaults();
  // Output devices in the server's order.
  std::expected<std::vector<Device>, std::string> sinks();
  // Input devices in the server's order; the monitors of output devices are not inputs.
  std::expected<std::vector<Device>, std::string> sources();
  // The playback streams whose owning process is `pid`, in the server's order.
  std::expected<std::vector<SinkInput>, std::string> sink_inputs_of_process(std::uint32_t pid);
  std::expected<void, std::string> set_sink_input_volume(std::uint32_t index, const pa_cvolume& volume);

 private:
  Client() = default;
  // Runs the loop until `done` holds or the deadline passes.
  bool run_until(const std::function<bool()>& done, int timeout_ms);
  std::expected<void, std::string> wait_operation(pa_operation* op, const bool& finished);
  std::string last_error() const;

  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

}  // namespace corvane::native_audio::pulse
