#include "native_audio/session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "native_audio/devices.hpp"
#include "native_audio/gst_pipeline.hpp"
#include "native_audio/mixer_volume.hpp"
#include "native_audio/pulse.hpp"
#include "common/text.hpp"

namespace corvane::native_audio {
namespace {

using namespace std::chrono_literals;

constexpr auto kOpenTimeout = 5s;
// Beyond the sound's own length: the time to start the stream and drain the device's buffer.
constexpr auto kPlaybackMargin = 3s;
// A file whose decoder cannot tell its length still ends the wait after this.
constexpr auto kUnknownDurationLimit = 30min;
constexpr int kRate = 48000;

constexpr const char* kLockError = "Не удалось получить доступ к состоянию нативной аудиосессии.";

struct OpenOutputSession {
  std::string device_id;
  // The audio server's name of the device; none when the server's default was opened blindly.
  std::optional<std::string> sink_name;
  // A silent endless sine that keeps the stream (and the application's mixer entry) alive;
  // paused (the stream corked) once the stream is open, so an idle session costs no wake-ups.
  gst::Pipeline keepalive;
};

struct NativeAudioSessionState {
  std::mutex mu;
  bool poisoned = false;
  std::optional<OpenOutputSession> session;
};

NativeAudioSessionState& native_audio_session() {
  static NativeAudioSessionState* state = new NativeAudioSessionState();
  return *state;
}

// Holds the session lock; an exception leaving the holder's scope marks the record poisoned.
class SessionLock {
 public:
  SessionLock() : state_(native_audio_session()), lock_(state_.mu), exceptions_(std::uncaught_exceptions()) {}
  ~SessionLock() {
    if (std::uncaught_exceptions() > exceptions_) state_.poisoned = true;
  }
  bool poisoned() const { return state_.poisoned; }
  std::optional<OpenOutputSession>& session() { return state_.session; }

 private:
  NativeAudioSessionState& state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// Sets a device on the pipeline's pulsesink named "sink"; none leaves the server's choice.
// A new stream starts at the application's mixer volume, so that every sound of the process is
// heard at the one level the user chose; without `volume` the server picks the level.
void target_sink(const gst::Pipeline& p, const std::optional<std::string>& sink_name, std::optional<double> volume) {
  GstElement* sink = p.child("sink");
  if (!sink) return;
  g_object_set(sink, "client-name", "Corvane", nullptr);
  if (sink_name) g_object_set(sink, "device", sink_name->c_str(), nullptr);
  if (volume) g_object_set(sink, "volume", *volume, nullptr);
}

std::expected<gst::Pipeline, std::string> open_keepalive(const std::optional<std::string>& sink_name,
                                                         const char* prepare_error, const char* open_error) {
  auto p = gst::parse(
      "audiotestsrc is-live=true wave=sine freq=440 volume=0 samplesperbuffer=480 ! "
      "audio/x-raw,format=F32LE,rate=48000,channels=1 ! audioconvert ! audioresample ! pulsesink name=sink");
  if (!p) return std::unexpected(prepare_error + p.error());
  target_sink(*p, sink_name, std::nullopt);
  // The sink opens its stream on the first buffer; it is paused once one has passed, so the
  // stream stays (corked) without a buffer every 10 ms.
  struct Flow {
    std::mutex mu;
    std::condition_variable cv;
    bool passed = false;
  };
  auto flow = std::make_shared<Flow>();
  GstPad* pad = gst_element_get_static_pad(p->child("sink"), "sink");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* f = static_cast<std::shared_ptr<Flow>*>(data);
        std::lock_guard l((*f)->mu);
        (*f)->passed = true;
        (*f)->cv.notify_all();
        return GST_PAD_PROBE_REMOVE;
      },
      new std::shared_ptr<Flow>(flow), [](gpointer data) { delete static_cast<std::shared_ptr<Flow>*>(data); });
  gst_object_unref(pad);
  if (auto r = p->reach(GST_STATE_PLAYING, kOpenTimeout); !r) return std::unexpected(open_error + r.error());
  {
    std::unique_lock l(flow->mu);
    if (!flow->cv.wait_for(l, kOpenTimeout, [&] { return flow->passed; }))
      return std::unexpected(open_error + std::string("the stream did not start"));
  }
  if (auto r = p->reach(GST_STATE_PAUSED, kOpenTimeout); !r) return std::unexpected(open_error + r.error());
  return std::move(*p);
}

struct Choice {
  std::optional<std::string> sink_name;  // none: no default device known
};

std::expected<Choice, std::string> choose_device(const std::string& requested) {
  auto client = pulse::Client::connect();
  std::optional<std::vector<pulse::Device>> sinks;
  if (requested != kDefaultOutputId) {
    if (!client) return std::unexpected("Не удалось получить список устройств вывода: " + client.error());
    auto listed = client->sinks();
    if (!listed) return std::unexpected("Не удалось получить список устройств вывода: " + listed.error());
    if (auto at = find_output_device(library_devices(*listed), requested)) return Choice{(*listed)[*at].name};
    sinks = std::move(*listed);
  }
  if (!client) return Choice{};
  auto defaults = client->defaults();
  if (!defaults || !defaults->sink) return Choice{};
  if (!sinks) {
    auto listed = client->sinks();
    if (!listed) return Choice{};
    sinks = std::move(*listed);
  }
  for (const auto& d : *sinks)
    if (d.name == *defaults->sink) return Choice{d.name};
  return Choice{};
}

std::vector<float> test_tone_samples() {
  struct Tone {
    double freq;
    int ms;
  } tones[] = {{523.25, 110}, {659.25, 110}, {783.99, 160}};
  std::vector<float> out;
  for (const auto& t : tones) {
    int n = kRate * t.ms / 1000;
    for (int i = 0; i < n; ++i)
      out.push_back(static_cast<float>(0.28 * std::sin(2.0 * std::numbers::pi * t.freq * i / kRate)));
  }
  return out;
}

// None while the server lists the device; otherwise why it counts as gone.
std::optional<std::string> sink_missing(pulse::Client& client, const std::string& name) {
  auto sinks = client.sinks();
  if (!sinks) return "the audio server is gone: " + sinks.error();
  for (const auto& d : *sinks)
    if (d.name == name) return std::nullopt;
  return std::string("the output device is gone");
}

bool sink_present(const std::string& name) {
  auto client = pulse::Client::connect();
  return client && !sink_missing(*client, name);
}

// Stops a playback whose device has left the audio server; the stream itself may not say so.
gst::Pipeline::Watch device_watch(const std::optional<std::string>& sink_name) {
  if (!sink_name) return {};
  auto client = std::make_shared<std::optional<pulse::Client>>();
  return [client, name = *sink_name]() -> std::optional<std::string> {
    if (!*client) {
      auto c = pulse::Client::connect();
      if (!c) return "the audio server is gone: " + c.error();
      client->emplace(std::move(*c));
    }
    return sink_missing(**client, name);
  };
}

std::string playback_error(const std::string& cause) {
  return "Не удалось воспроизвести звук на устройстве вывода: " + cause;
}

}  // namespace

std::string native_audio_session_status_error() { return "Нативная аудиосессия Corvane пока не инициализирована."; }

std::optional<std::string> native_audio_session_device_id() {
  SessionLock lock;
  if (lock.poisoned() || !lock.session()) return std::nullopt;
  return lock.session()->device_id;
}

std::expected<void, std::string> ensure_native_audio_output_session(const std::optional<std::string>& device_id,
                                                                    std::uint8_t volume_percent) {
  std::string requested = device_id ? std::string(common::trim_ws(*device_id)) : std::string();
  if (requested.empty()) requested = kDefaultOutputId;
  {
    SessionLock lock;
    if (lock.poisoned()) return std::unexpected(std::string(kLockError));
    auto& session = lock.session();
    // A session whose device left the audio server is dropped: its stream went elsewhere or
    // failed, and every sound aimed at the gone device would fail until another id was asked for.
    if (session && session->sink_name && !sink_present(*session->sink_name)) session.reset();
    if (!session || session->device_id != requested) {
      session.reset();
      auto choice = choose_device(requested);
      if (!choice) return std::unexpected(choice.error());
      std::expected<gst::Pipeline, std::string> stream =
          choice->sink_name ? open_keepalive(choice->sink_name, "Не удалось подготовить выбранное устройство вывода: ",
                                             "Не удалось открыть поток выбранного устройства вывода: ")
                            : open_keepalive(std::nullopt, "Не удалось открыть системное устройство вывода по умолчанию: ",
                                             "Не удалось открыть системное устройство вывода по умолчанию: ");
      if (!stream) return std::unexpected(stream.error());
      session = OpenOutputSession{requested, choice->sink_name, std::move(*stream)};
    }
  }
  std::this_thread::sleep_for(120ms);
  auto applied = set_native_audio_session_volume(volume_percent);
  if (!applied) return std::unexpected(applied.error());
  return {};
}

std::expected<void, std::string> play_native_audio_output_test_tone(const std::optional<std::string>& device_id,
                                                                     std::uint8_t volume_percent) {
  if (auto r = ensure_native_audio_output_session(device_id, volume_percent); !r) return r;
  SessionLock lock;
  if (lock.poisoned()) return std::unexpected(std::string(kLockError));
  if (!lock.session()) return std::unexpected(native_audio_session_status_error());

  auto p = gst::parse("appsrc name=src format=time ! audioconvert ! audioresample ! pulsesink name=sink");
  if (!p) return std::unexpected(playback_error(p.error()));
  target_sink(*p, lock.session()->sink_name, current_stream_volume_linear());
  auto* src = p->child("src");
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "rate", G_TYPE_INT, kRate,
                                      "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
  gst_app_src_set_caps(GST_APP_SRC(src), caps);
  gst_caps_unref(caps);
  auto samples = test_tone_samples();
  GstBuffer* buf = gst_buffer_new_memdup(samples.data(), samples.size() * sizeof(float));
  GST_BUFFER_PTS(buf) = 0;
  GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(samples.size(), GST_SECOND, kRate);
  gst_app_src_push_buffer(GST_APP_SRC(src), buf);
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  auto length = std::chrono::milliseconds(samples.size() * 1000 / kRate);
  if (auto r = p->play_to_end(length + kPlaybackMargin, device_watch(lock.session()->sink_name)); !r) return std::unexpected(playback_error(r.error()));
  p->reset();
  return {};
}

std::expected<void, std::string> play_native_audio_output_file(const std::optional<std::string>& device_id,
                                                                std::uint8_t volume_percent, const std::string& file_path,
                                                                float gain) {
  if (auto r = ensure_native_audio_output_session(device_id, volume_percent); !r) return r;
  std::string path(common::trim_ws(file_path));
  if (path.empty()) return std::unexpected(std::string("Путь к локальному аудиофайлу не указан."));

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("Не удалось открыть локальный аудиофайл для нативного воспроизведения: " +
                           std::string(std::strerror(errno)));
  ::close(fd);

  // The decoder is tried without the lock: only a file that decodes takes the device.
  const char* decode_error = "Не удалось декодировать локальный аудиофайл для нативного воспроизведения: ";
  std::optional<std::chrono::nanoseconds> length;
  {
    auto probe = gst::parse("filesrc name=file ! decodebin ! audioconvert ! fakesink");
    if (!probe) return std::unexpected(decode_error + probe.error());
    g_object_set(probe->child("file"), "location", path.c_str(), nullptr);
    if (auto r = probe->reach(GST_STATE_PAUSED, kOpenTimeout); !r) return std::unexpected(decode_error + r.error());
    length = probe->duration();
  }

  SessionLock lock;
  if (lock.poisoned()) return std::unexpected(std::string(kLockError));
  if (!lock.session()) return std::unexpected(native_audio_session_status_error());

  auto p = gst::parse("filesrc name=file ! decodebin ! audioconvert ! audioresample ! volume name=gain ! pulsesink name=sink");
  if (!p) return std::unexpected(playback_error(p.error()));
  g_object_set(p->child("file"), "location", path.c_str(), nullptr);
  double factor = std::isnan(gain) ? 0.0 : std::clamp(static_cast<double>(gain), 0.0, 1.0);
  g_object_set(p->child("gain"), "volume", factor, nullptr);
  target_sink(*p, lock.session()->sink_name, current_stream_volume_linear());
  auto limit = length ? std::chrono::duration_cast<std::chrono::milliseconds>(*length) + kPlaybackMargin
                      : std::chrono::milliseconds(kUnknownDurationLimit);
  if (auto r = p->play_to_end(limit, device_watch(lock.session()->sink_name)); !r) return std::unexpected(playback_error(r.error()));
  p->reset();
  return {};
}

}  // namespace corvane::native_audio
