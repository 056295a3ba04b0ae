/*
 * Plays real sounds through the session and judges them from outside, by recording a sink's
 * monitor and by asking the audio server about this process's stream. The session and the server's
 * default sink outlive a single test, so a test sets the default or names a device where the
 * choice matters. Recordings are compared by peak, by tone level at a known frequency and by
 * ratios to a full-volume run. The last test points the process at a server that does not exist,
 * which also ends the session.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "native_audio/devices.hpp"
#include "native_audio/mixer_volume.hpp"
#include "native_audio/session.hpp"
#include "native_audio/tests/pulse_fixture.hpp"

using namespace corvane;
using namespace corvane::native_audio;
using namespace corvane::native_audio::testing;
namespace fs = std::filesystem;

namespace {


// Declared first: before anything here opens a stream the process has no mixer entry.
TEST(MixerVolume, NoStreamAnswersNoneAndChangesNothing) {
  CV_REQUIRE_PULSE();
  // With shuffled or repeated tests a stream may exist already, and then the absence checked here
  // cannot be observed.
  if (own_stream_index() >= 0 || native_audio_session_device_id()) GTEST_SKIP() << "a stream of this process is already open";
  auto got = get_native_audio_session_volume();
  ASSERT_TRUE(got) << got.error();
  // Having no stream is a success that holds no value, not an error; the same goes for setting the
  // volume below.
  EXPECT_EQ(*got, std::nullopt);
  auto set = set_native_audio_session_volume(40);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, std::nullopt);
  EXPECT_EQ(audio_session_volume_json(*set).dump(), "null");
}

TEST(PlaybackSession, OpensOnTheChosenAndOnTheDefaultDevice) {
  CV_REQUIRE_PULSE();
  // Pins the default, so that "speakers" in the table can stand for the default device being used.
  pactl("set-default-sink speakers");
  struct Case {
    std::optional<std::string> device_id;
    std::string remembered;
    std::string sink;
  } cases[] = {
      {"audiooutput:headphones:1", "audiooutput:headphones:1", "headphones"},
      {std::nullopt, "audiooutput:default", "speakers"},
      {" audiooutput:headphones:1 ", "audiooutput:headphones:1", "headphones"},
      {"  ", "audiooutput:default", "speakers"},
      // Other letter case is not the default id: nothing matches and the default device plays.
      {"AUDIOOUTPUT:DEFAULT", "AUDIOOUTPUT:DEFAULT", "speakers"},
      {"audiooutput:unplugged-headset:1", "audiooutput:unplugged-headset:1", "speakers"},
      {"audiooutput:speakers:1", "audiooutput:speakers:1", "speakers"},
  };
  // Each id differs from the one before it, so each step after the first has to replace the open
  // session instead of keeping it.
  for (const auto& c : cases) {
    auto r = ensure_native_audio_output_session(c.device_id, 100);
    ASSERT_TRUE(r) << r.error();
    // The session remembers the trimmed request, not the device that plays.
    // "audiooutput:unplugged-headset:1" is remembered as asked even though the sound goes to
    // speakers.
    EXPECT_EQ(native_audio_session_device_id(), c.remembered);
    EXPECT_EQ(own_stream_sink(), c.sink) << c.remembered;
  }
  // The same id again keeps the stream that is open; idle, it is corked (sends nothing).
  long stream = own_stream_index();
  ASSERT_TRUE(ensure_native_audio_output_session("audiooutput:speakers:1", 100));
  // A reopened stream would get a new index from the server, so an equal index shows that the old
  // stream was kept.
  EXPECT_EQ(own_stream_index(), stream);
  EXPECT_TRUE(own_stream_corked());
}

TEST(MixerVolume, SetThirtyFiveReadsBackFromTheServer) {
  CV_REQUIRE_PULSE();
  // The open session gives the process its mixer entry; without one, the reads and writes below
  // would answer none.
  ASSERT_TRUE(ensure_native_audio_output_session(std::nullopt, 35));
  EXPECT_EQ(own_stream_volume_percent(), 35);
  auto got = get_native_audio_session_volume();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::optional<std::uint8_t>(35));
  EXPECT_EQ(audio_session_volume_json(*got).dump(), R"({"volumePercent":35,"sessionActive":true})");

  // Values above 100 are cut to 100, up to 255, the largest the type can carry.
  struct Case {
    std::uint8_t set;
    std::uint8_t applied;
  } cases[] = {{0, 0}, {100, 100}, {150, 100}, {255, 100}, {35, 35}};
  for (const auto& c : cases) {
    auto r = set_native_audio_session_volume(c.set);
    ASSERT_TRUE(r) << r.error();
    // The answer is the volume applied, not the one asked for, and the next check confirms it with
    // the server.
    EXPECT_EQ(*r, std::optional<std::uint8_t>(c.applied));
    EXPECT_EQ(own_stream_volume_percent(), c.applied) << int(c.set);
  }
  // A volume changed in the mixer is what the application reads.
  pactl("set-sink-input-volume " + std::to_string(own_stream_index()) + " 13%");
  // Reading goes to the server, so a level set from outside replaces the 35 left by the loop.
  EXPECT_EQ(*get_native_audio_session_volume(), std::optional<std::uint8_t>(13));
}

// Keeps the playback's own outcome beside the recording, so a test can report the error before it
// analyses samples.
struct Recorded {
  std::expected<void, std::string> result;
  std::vector<float> samples;
};

// Records a sink's monitor around one playback. The recorder must be running before the sound
// starts, or the opening samples would be lost, and the sink recorded need not be the one that
// plays.
template <class F>
Recorded record(const std::string& sink, F play) {
  MonitorRecorder rec(sink);
  rec.wait_until_recording();
  auto r = play();
  // Leaves time for the end of the sound to reach the recorder before it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return {r, rec.stop()};
}

TEST(TestTone, PlaysThreeNotesOnTheChosenDeviceOnly) {
  CV_REQUIRE_PULSE();
  auto on_speakers = record("speakers", [] { return play_native_audio_output_test_tone("audiooutput:speakers:1", 100); });
  ASSERT_TRUE(on_speakers.result) << on_speakers.result.error();
  const auto& s = on_speakers.samples;
  // 1000 Hz is none of the three notes, so it serves as the background level that each note must
  // exceed tenfold.
  for (double f : {523.25, 659.25, 783.99})
    EXPECT_GT(tone_level(s, f), 10 * tone_level(s, 1000.0)) << f;
  // 0.28 full-scale sine for 380 ms: the loudest part of the recording.
  EXPECT_NEAR(peak(s), 0.28, 0.01);

  // Speakers are recorded while headphones play, so near silence here shows that the tone did not
  // leak to another device.
  auto elsewhere = record("speakers", [] { return play_native_audio_output_test_tone("audiooutput:headphones:1", 100); });
  ASSERT_TRUE(elsewhere.result) << elsewhere.result.error();
  EXPECT_LT(rms(elsewhere.samples), 1e-4);
}

TEST(FilePlayback, GainScalesTheLevelAndVolumeZeroIsSilent) {
  CV_REQUIRE_PULSE();
  TempDir dir;
  auto wav = (dir.path / "tone.wav").string();
  write_sine_wav(wav, 1000, 0.5, 500);
  auto play = [&](std::uint8_t volume, float gain) {
    // The spaces around the path check that it is trimmed before the file is opened.
    auto r = record("speakers", [&] { return play_native_audio_output_file("audiooutput:speakers:1", volume, "  " + wav + " ", gain); });
    EXPECT_TRUE(r.result) << r.result.error();
    // A silent recording has no tone to compare, and the cases with zero gain or zero volume
    // expect exactly that.
    if (peak(r.samples) > 0) {
      EXPECT_GT(tone_level(r.samples, 1000.0), 10 * tone_level(r.samples, 440.0));
    }
    return peak(r.samples);
  };
  // Later runs are divided by this one, so they test the scaling and not the absolute level.
  double full = play(100, 1.0f);
  EXPECT_NEAR(full, 0.5, 0.01);
  EXPECT_NEAR(play(100, 0.5f) / full, 0.5, 0.05);
  // A gain of 2.5 is limited to 1, so the ratio stays at 1 instead of 2.5.
  EXPECT_NEAR(play(100, 2.5f) / full, 1.0, 0.05);
  // A negative gain is limited to 0, which gives true digital silence, hence the exact comparison.
  EXPECT_EQ(play(100, -1.0f), 0.0);
  EXPECT_EQ(play(0, 1.0f), 0.0);
  // The mixer volume applies to the file too: 50% in the mixer is pa's cubic curve, 0.125 linear.
  EXPECT_NEAR(play(50, 1.0f) / full, 0.125, 0.01);
}

// Encodes a second of a 1 kHz sine at half scale with GStreamer's own encoders; false when the
// encoder is not installed.
bool encode_sine(const std::string& encoder, const std::string& path) {
  gst_init(nullptr, nullptr);
  // 47 buffers of 1024 samples make 48128 samples, just over a second at 48 kHz.
  std::string desc = "audiotestsrc num-buffers=47 samplesperbuffer=1024 freq=1000 volume=0.5 ! audioconvert ! " + encoder +
                     " ! filesink name=out";
  GError* err = nullptr;
  GstElement* p = gst_parse_launch(desc.c_str(), &err);
  // GStreamer can return an error together with a partly built pipeline, so both have to be
  // released.
  if (err) {
    g_error_free(err);
    if (p) gst_object_unref(p);
    return false;
  }
  GstElement* out = gst_bin_get_by_name(GST_BIN(p), "out");
  // Setting the path as a property keeps it out of the parsed description, where spaces or quotes
  // would need escaping.
  g_object_set(out, "location", path.c_str(), nullptr);
  gst_object_unref(out);
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  // Waiting for the end of the stream lets the muxer finish the file. After 20 seconds without a
  // message the result is null, which counts as failure.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // An element has to be back in the NULL state before its last reference is dropped.
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return ok;
}

TEST(FilePlayback, CommonFormatsDecode) {
  CV_REQUIRE_PULSE();
  TempDir dir;
  struct Case {
    const char* name;
    const char* encoder;
  } cases[] = {
      {"sound.flac", "flacenc"},
      {"sound.mp3", "lamemp3enc"},
      {"sound.ogg", "vorbisenc ! oggmux"},
      {"sound.opus", "audioresample ! opusenc ! oggmux"},
      {"sound.m4a", "avenc_aac ! mp4mux"},
      // The format comes from the content, not from the name.
      {"sound-flac.wav", "flacenc"},
  };
  for (const auto& c : cases) {
    auto path = (dir.path / c.name).string();
    if (!encode_sine(c.encoder, path)) {
      // A missing encoder fails the test but does not stop it, so the other formats are still
      // checked.
      ADD_FAILURE() << "the test cannot encode " << c.name << " (" << c.encoder << " missing?)";
      continue;
    }
    auto r = record("speakers", [&] { return play_native_audio_output_file(std::nullopt, 100, path, 1.0f); });
    ASSERT_TRUE(r.result) << c.name << ": " << r.result.error();
    // The sine's amplitude over the part that sounds; lossy codecs may add a click at the start.
    auto first = std::find_if(r.samples.begin(), r.samples.end(), [](float v) { return std::abs(v) > 0.05f; });
    // base() turns the reverse iterator into a forward one just past the last loud sample, so
    // first and last bound the sounding part. When nothing is loud, first is the end and last the
    // beginning, and the assertion below fails.
    auto last = std::find_if(r.samples.rbegin(), r.samples.rend(), [](float v) { return std::abs(v) > 0.05f; }).base();
    ASSERT_LT(first, last) << c.name << " is silent";
    std::vector<float> sounding(first, last);
    // The level is doubled before it is compared with the encoded amplitude of 0.5, so a measured
    // level between 0.225 and 0.275 passes.
    EXPECT_NEAR(2 * steady_tone_level(sounding, 1000.0), 0.5, 0.05) << c.name;
    EXPECT_GT(tone_level(sounding, 1000.0), 10 * tone_level(sounding, 440.0)) << c.name;
  }
}

TEST(FilePlayback, ErrorsOfPathAndDecoder) {
  CV_REQUIRE_PULSE();
  TempDir dir;
  auto text = dir.path / "notes.wav";
  std::ofstream(text) << "this is not a sound, only a few words of text\n";
  auto empty = play_native_audio_output_file(std::nullopt, 100, " \t", 1.0f);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Путь к локальному аудиофайлу не указан.");
  // The device was opened before the path was looked at.
  EXPECT_EQ(native_audio_session_device_id(), "audiooutput:default");

  // The path is opened once before any decoding, so a missing file gives the system's reason and
  // not a decoder error.
  auto missing = play_native_audio_output_file(std::nullopt, 100, (dir.path / "absent.mp3").string(), 1.0f);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Не удалось открыть локальный аудиофайл для нативного воспроизведения: No such file or directory");

  // The name ends in .wav but the content is text. The trial decode refuses it before a playback
  // pipeline is built, which is why the decoding message is expected and the session stays open.
  auto bad = play_native_audio_output_file(std::nullopt, 100, text.string(), 1.0f);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Не удалось декодировать локальный аудиофайл для нативного воспроизведения: ")) << bad.error();
  EXPECT_EQ(native_audio_session_device_id(), "audiooutput:default");
}

TEST(FilePlayback, SoundsDoNotOverlap) {
  CV_REQUIRE_PULSE();
  TempDir dir;
  auto wav = (dir.path / "short.wav").string();
  write_sine_wav(wav, 800, 0.3, 400);
  auto start = std::chrono::steady_clock::now();
  // Both calls run on threads of their own and ask for the same device. The session lock is held
  // for the whole playback, so one has to wait for the other.
  auto a = std::async(std::launch::async, [&] { return play_native_audio_output_file(std::nullopt, 100, wav, 1.0f); });
  auto b = std::async(std::launch::async, [&] { return play_native_audio_output_file(std::nullopt, 100, wav, 1.0f); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  // Two 400 ms sounds played in turn take at least their sum.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
}

TEST(FilePlayback, ADeviceThatDisappearsEndsThePlaybackWithAnError) {
  CV_REQUIRE_PULSE();
  TempDir dir;
  auto wav = (dir.path / "long.wav").string();
  // The sound lasts 20 seconds, so it is still playing when the sink goes after about 1.5 seconds,
  // and the 10-second wait below ends well before the sound could finish by itself.
  write_sine_wav(wav, 600, 0.3, 20000);
  std::string module = pactl("load-module module-null-sink sink_name=vanishing sink_properties=device.description=Vanishing");
  ASSERT_FALSE(module.empty());
  auto play = std::async(std::launch::async,
                         [&] { return play_native_audio_output_file("audiooutput:vanishing:1", 100, wav, 1.0f); });
  // Gives the session time to open and the playback time to start before the device is taken away.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  pactl("unload-module " + module);
  ASSERT_EQ(play.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "playback outlived its device";
  auto r = play.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Не удалось воспроизвести звук на устройстве вывода: ")) << r.error();
  // The lock was released: the next sound plays.
  EXPECT_TRUE(play_native_audio_output_test_tone(std::nullopt, 100));
}

// A session whose device is unloaded under it is opened anew by the next sound on the same id
// (on the default device, as for any id that matches no device).
TEST(PlaybackSession, ADeviceUnloadedMidSessionIsOpenedAgain) {
  CV_REQUIRE_PULSE();
  pactl("set-default-sink speakers");
  std::string module = pactl("load-module module-null-sink sink_name=replugged sink_properties=device.description=Replugged");
  ASSERT_FALSE(module.empty());
  const std::string id = "audiooutput:replugged:1";
  ASSERT_TRUE(ensure_native_audio_output_session(id, 100));
  // Shows that the stream really was on the sink about to be unloaded; otherwise the switch to
  // speakers would prove nothing.
  ASSERT_EQ(own_stream_sink(), "replugged");

  pactl("unload-module " + module);
  // The session check finds the sink gone and drops the session, then the id matches no device and
  // the default is opened.
  auto tone = play_native_audio_output_test_tone(id, 100);
  EXPECT_TRUE(tone) << tone.error();
  EXPECT_EQ(native_audio_session_device_id(), id);
  EXPECT_EQ(own_stream_sink(), "speakers");
}

}  // namespace

namespace {

TEST(PlaybackSession, WithoutAnAudioServer) {
  const char* old = std::getenv("PULSE_SERVER");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("PULSE_SERVER", "unix:/nonexistent/corvane-test/native", 1);
  struct Case {
    std::optional<std::string> device_id;
    // The two ids fail at different steps. A named device needs the server's list, so listing
    // fails first; the default can be tried without a list, so the failure comes from opening the
    // stream.
    const char* error_start;
  } cases[] = {
      {"audiooutput:nowhere:1", "Не удалось получить список устройств вывода: "},
      {std::nullopt, "Не удалось открыть системное устройство вывода по умолчанию: "},
  };
  for (const auto& c : cases) {
    auto r = ensure_native_audio_output_session(c.device_id, 50);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    // A failed switch leaves no session behind.
    EXPECT_EQ(native_audio_session_device_id(), std::nullopt);
    // The tone opens the session first and passes its error on unchanged, so the same beginning is
    // expected.
    auto tone = play_native_audio_output_test_tone(c.device_id, 50);
    ASSERT_FALSE(tone);
    EXPECT_TRUE(tone.error().starts_with(c.error_start)) << tone.error();
  }
  auto list = list_native_audio_devices();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("Не удалось получить список устройств вывода: ")) << list.error();
  auto volume = get_native_audio_session_volume();
  ASSERT_FALSE(volume);
  EXPECT_TRUE(volume.error().starts_with("Не удалось прочитать громкость Corvane из Windows mixer: ")) << volume.error();
  // A variable that was not set is removed again instead of being left empty.
  if (saved) ::setenv("PULSE_SERVER", saved->c_str(), 1);
  else ::unsetenv("PULSE_SERVER");
}

}  // namespace
