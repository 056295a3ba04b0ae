#pragma once
// Test helpers around the PulseAudio daemon of scripts/test-env.sh: reachability, pactl, a
// recorder on a sink's monitor and simple signal measures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::native_audio::testing {

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "cv-audio");
  ~TempDir();
  std::filesystem::path path;
};

bool pulse_reachable();

#define CV_REQUIRE_PULSE()                                                                       \
  do {                                                                                           \
    if (!::corvane::native_audio::testing::pulse_reachable())                                    \
      GTEST_SKIP() << "no PulseAudio server reachable (source scripts/test-env.sh to start one)"; \
  } while (0)

// Runs pactl with `args`; the standard output.
std::string pactl(const std::string& args);

// The volume percent PulseAudio shows for this process's first playback stream; -1 without one.
int own_stream_volume_percent();
// The sink name of this process's first playback stream; empty without one.
std::string own_stream_sink();
// The index of this process's first playback stream; -1 without one.
long own_stream_index();
// Whether this process's first playback stream is corked (open, sending nothing).
bool own_stream_corked();

// Records a sink's monitor (mono, 48 kHz, float) on a thread of its own until stopped.
class MonitorRecorder {
 public:
  explicit MonitorRecorder(const std::string& sink);
  ~MonitorRecorder();
  // Waits until the monitor delivers samples, so that nothing played afterwards is missed.
  void wait_until_recording();
  std::vector<float> stop();

 private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<float> samples_;
  std::thread thread_;
  std::string error_;
};

double rms(const std::vector<float>& s);
double peak(const std::vector<float>& s);
// The amplitude of one frequency in the signal (Goertzel), for a sine of amplitude a about a/2·√2.
double tone_level(const std::vector<float>& s, double freq, int rate = 48000);
// The level of a tone that sounds throughout: tone_level over each 20 ms block, the upper
// quartile of the blocks. A loaded machine's playback may drop out now and then; a dropout is
// silence, not a quieter tone, and a click at the start is one loud block: neither moves it.
double steady_tone_level(const std::vector<float>& s, double freq, int rate = 48000);

// A mono 16-bit PCM WAV file with a sine of `freq` at `amplitude` (0..1).
void write_sine_wav(const std::string& path, double freq, double amplitude, int ms, int rate = 48000);

}  // namespace corvane::native_audio::testing
