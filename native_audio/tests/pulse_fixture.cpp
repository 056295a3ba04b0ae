/*
 * Gives the audio tests two views of what they play. One asks the daemon, through pactl's JSON
 * output, for the playback stream of this process and reads its volume, sink, index or corked
 * state. The other records a sink's monitor on a background thread, and the level functions reduce
 * the returned samples to one number. A test starts the recorder, waits until samples arrive,
 * plays its sound, then calls stop() and measures.
 */
#include "native_audio/tests/pulse_fixture.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>

#include "native_audio/pulse.hpp"

namespace corvane::native_audio::testing {

TempDir::TempDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkdtemp replaces the X characters inside tmpl itself, hence the writable data() pointer.
  path = ::mkdtemp(tmpl.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bool pulse_reachable() {
  // Connects once per process; a daemon started or stopped later does not change the answer.
  static const bool reachable = pulse::Client::connect().has_value();
  return reachable;
}

std::string pactl(const std::string& args) {
  std::string cmd = "pactl " + args + " 2>/dev/null";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

namespace {
nlohmann::json own_stream() {
  // With exceptions off, empty or broken output parses to a discarded value, which is no array and
  // so ends as null.
  auto j = nlohmann::json::parse(pactl("-f json list sink-inputs"), nullptr, false);
  if (!j.is_array()) return nullptr;
  for (auto& s : j) {
    auto pid = s["properties"].value("application.process.id", std::string());
    if (pid == std::to_string(::getpid())) return s;
  }
  return nullptr;
}
}  // namespace

int own_stream_volume_percent() {
  auto s = own_stream();
  if (s.is_null()) return -1;
  for (auto& [ch, v] : s["volume"].items()) {
    std::string p = v.value("value_percent", std::string());
    // The first listed channel stands for the stream, and stoi stops at the percent sign.
    return std::stoi(p);  // "35%"
  }
  return -1;
}

std::string own_stream_sink() {
  auto s = own_stream();
  if (s.is_null()) return {};
  // A stream carries its sink's index, so a second listing turns that into a name.
  auto sinks = nlohmann::json::parse(pactl("-f json list sinks"), nullptr, false);
  for (auto& k : sinks)
    if (k["index"] == s["sink"]) return k["name"];
  return {};
}

long own_stream_index() {
  auto s = own_stream();
  return s.is_null() ? -1 : s["index"].get<long>();
}

bool own_stream_corked() {
  auto s = own_stream();
  // False covers both a running stream and no stream at all.
  return !s.is_null() && s.value("corked", false);
}

MonitorRecorder::MonitorRecorder(const std::string& sink) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // 48000 samples * 4 bytes / 50 = 3840 bytes, the 960 floats that one read below takes.
  attr.fragsize = 48000 * 4 / 50;  // 20 ms
  int err = 0;
  std::string source = sink + ".monitor";
  pa_simple* s = pa_simple_new(nullptr, "corvane-tests", PA_STREAM_RECORD, source.c_str(), "monitor", &spec, nullptr,
                               &attr, &err);
  if (!s) {
    error_ = pa_strerror(err);
    ADD_FAILURE() << "cannot record " << source << ": " << error_;
    return;
  }
  // The thread owns s from here and frees it when the loop ends, after stop() or a failed read.
  thread_ = std::thread([this, s] {
    std::vector<float> chunk(960);
    while (!stop_) {
      int e = 0;
      if (pa_simple_read(s, chunk.data(), chunk.size() * sizeof(float), &e) < 0) break;
      std::lock_guard lock(mu_);
      samples_.insert(samples_.end(), chunk.begin(), chunk.end());
    }
    pa_simple_free(s);
  });
}

MonitorRecorder::~MonitorRecorder() { stop(); }

void MonitorRecorder::wait_until_recording() {
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lock(mu_);
      // 4800 samples are 100 ms of sound; 300 rounds of 10 ms give up after about 3 s.
      if (samples_.size() >= 4800) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the monitor delivered no samples";
}

std::vector<float> MonitorRecorder::stop() {
  stop_ = true;
  // joinable() lets stop() run again from the destructor, or after a failed open that started no
  // thread.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  return samples_;
}

double rms(const std::vector<float>& s) {
  if (s.empty()) return 0;
  double sum = 0;
  for (float v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / s.size());
}

double peak(const std::vector<float>& s) {
  double p = 0;
  for (float v : s) p = std::max(p, std::abs(static_cast<double>(v)));
  return p;
}

double tone_level(const std::vector<float>& s, double freq, int rate) {
  if (s.empty()) return 0;
  double w = 2 * std::numbers::pi * freq / rate, c = 2 * std::cos(w);
  double p1 = 0, p2 = 0;
  for (float v : s) {
    double p0 = v + c * p1 - p2;
    p2 = p1;
    p1 = p0;
  }
  // Squared magnitude at freq. Divided by the length after the root, a sine of amplitude 0.5 over
  // whole periods gives about 0.25; rounding can push a near-zero power below 0, hence the clamp.
  double power = p1 * p1 + p2 * p2 - c * p1 * p2;
  return std::sqrt(std::max(power, 0.0)) / s.size();
}

double steady_tone_level(const std::vector<float>& s, double freq, int rate) {
  const std::size_t block = static_cast<std::size_t>(rate / 50);
  std::vector<double> levels;
  for (std::size_t i = 0; i + block <= s.size(); i += block)
    levels.push_back(tone_level(std::vector<float>(s.begin() + i, s.begin() + i + block), freq, rate));
  if (levels.empty()) return tone_level(s, freq, rate);
  // With 8 blocks this is index 6, the seventh smallest level.
  auto at = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() * 3 / 4);
  std::nth_element(levels.begin(), at, levels.end());
  return *at;
}

void write_sine_wav(const std::string& path, double freq, double amplitude, int ms, int rate) {
  int n = rate * ms / 1000;
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  // The RIFF size counts the 36 header bytes after it plus the data: 1000 ms at 48000 Hz has 96000
  // data bytes, so 96036.
  u32(36 + n * 2);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(n * 2);
  for (int i = 0; i < n; ++i) {
    auto v = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * freq * i / rate)));
    u16(static_cast<uint16_t>(v));
  }
}

}  // namespace corvane::native_audio::testing
