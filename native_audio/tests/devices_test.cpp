/*
 * Checks how device labels become slugs, how slugs become numbered ids, and how an id is turned
 * back into a device. The first tests feed in literal labels and need no audio server. The last
 * one runs the same rules against a live server, changing its default devices and loading a
 * temporary sink, so its expectations depend on the sinks and sources the fixture provides.
 */
#include <gtest/gtest.h>

#include "native_audio/devices.hpp"
#include "native_audio/tests/pulse_fixture.hpp"

using namespace corvane;
using namespace corvane::native_audio;
namespace pulse_test = corvane::native_audio::testing;

namespace {

// The cases fix these rules: letters are lowered, a run of other characters becomes one hyphen,
// and hyphens at the ends are dropped. Cyrillic counts as other, so "Динамики (Realtek(R) Audio)"
// keeps only "realtek-r-audio". Each apostrophe turns into an underscore while a literal
// underscore is a separator, hence "a''b" gives "a__b" but "a__b" gives "a-b". A part made only of
// apostrophes vanishes, and a label with nothing left becomes "audio-device".
TEST(AudioDeviceSlug, Examples) {
  struct Case {
    const char* label;
    const char* slug;
  } cases[] = {
      {"Speakers", "speakers"},
      {"Динамики (Realtek(R) Audio)", "realtek-r-audio"},
      {"Микрофон (USB Audio Device)", "usb-audio-device"},
      {"Headset's mic", "headset_s-mic"},
      {"Line In [2]_x", "line-in-2-x"},
      {"Микрофон", "audio-device"},
      {"Неизвестное устройство вывода", "audio-device"},
      {"Line  In", "line-in"},
      {"\u00a0 Speakers\u3000", "speakers"},
      {"a__b", "a-b"},
      {"a''b", "a__b"},
      {"'a'-''-b", "_a_-b"},
      {"HDMI\u2009Out", "hdmi-out"},
      {"\u212Aelvin", "kelvin"},
      {"", "audio-device"},
      {"---", "audio-device"},
  };
  for (const auto& c : cases) EXPECT_EQ(audio_device_slug(c.label), c.slug) << c.label;
}

// Keeps the list's order, so one comparison checks both the ids and their positions.
std::vector<std::string> ids(const std::vector<AudioDeviceEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

TEST(AudioDeviceList, DefaultFirstThenOrdinalsPerLabel) {
  auto list = list_audio_devices_of_kind("audiooutput", {{"Speakers"}, {"Speakers"}}, std::string("Speakers"));
  // Two devices give three rows, because the default is an extra row in front and its device is
  // still listed under its own id. The assertion stops the test before the indexing below can run
  // past the end.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "audiooutput:default");
  EXPECT_EQ(list[0].label, "По умолчанию - Speakers (по умолчанию)");
  EXPECT_TRUE(list[0].is_default);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"audiooutput:default", "audiooutput:speakers:1", "audiooutput:speakers:2"}));
  EXPECT_FALSE(list[1].is_default);
  // Equal labels stay equal on screen; only the ordinal in the id tells the devices apart.
  EXPECT_EQ(list[2].label, "Speakers");
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(to_json(list[0]).dump(),
            R"j({"id":"audiooutput:default","label":"По умолчанию - Speakers (по умолчанию)","kind":"audiooutput","isDefault":true})j");
}

TEST(AudioDeviceList, LabelsNotSlugsAreCountedAndBlankNamesFallBack) {
  auto out = list_audio_devices_of_kind(
      "audiooutput", {{"Динамики (Realtek(R) Audio)"}, {"Наушники (Realtek(R) Audio)"}, {std::nullopt}, {" \t"}},
      std::string("   "));
  // Two different labels that share a slug both get ordinal 1, so ids can collide. The missing
  // name and the blank one both take the fallback label, so they count as 1 and 2. The blank
  // default name adds no default row.
  EXPECT_EQ(ids(out), (std::vector<std::string>{"audiooutput:realtek-r-audio:1", "audiooutput:realtek-r-audio:1",
                                                "audiooutput:audio-device:1", "audiooutput:audio-device:2"}));
  EXPECT_EQ(out[2].label, "Неизвестное устройство вывода");
  auto in = list_audio_devices_of_kind("audioinput", {{std::nullopt}, {"Speakers"}}, std::nullopt);
  EXPECT_EQ(in[0].label, "Неизвестный микрофон");
  EXPECT_EQ(in[1].id, "audioinput:speakers:1");
  EXPECT_EQ(list_audio_devices_of_kind("audioinput", {}, std::nullopt).size(), 0u);
  // Inner white space stays in the label.
  EXPECT_EQ(list_audio_devices_of_kind("audiooutput", {{" Line  In "}}, std::nullopt)[0].label, "Line  In");
}

TEST(AudioDeviceList, FindOutputDeviceTakesTheFirstMatch) {
  std::vector<LibraryDevice> devs{{"Динамики (Realtek(R) Audio)"}, {"Наушники (Realtek(R) Audio)"}, {"Speakers"}, {"Speakers"}, {std::nullopt}};
  // Devices 0 and 1 both carry this id, and the earlier one wins.
  EXPECT_EQ(find_output_device(devs, "audiooutput:realtek-r-audio:1"), 0u);
  // The ordinal counts devices with that label, while the answer is an index into the whole list:
  // the second "Speakers" is at index 3.
  EXPECT_EQ(find_output_device(devs, "audiooutput:speakers:2"), 3u);
  EXPECT_EQ(find_output_device(devs, "audiooutput:audio-device:1"), 4u);
  EXPECT_EQ(find_output_device(devs, "audiooutput:speakers:3"), std::nullopt);
  // Ids are compared with case, so this one matches nothing.
  EXPECT_EQ(find_output_device(devs, "AUDIOOUTPUT:speakers:1"), std::nullopt);
}

TEST(AudioDeviceList, FromTheAudioServer) {
  CV_REQUIRE_PULSE();
  // The defaults are set first because the leading row of each list is built from them.
  pulse_test::pactl("set-default-sink speakers");
  pulse_test::pactl("set-default-source mic");
  auto list = list_native_audio_devices();
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(ids(list->outputs),
            (std::vector<std::string>{"audiooutput:default", "audiooutput:speakers:1", "audiooutput:headphones:1"}));
  EXPECT_EQ(list->outputs[0].label, "По умолчанию - Speakers (по умолчанию)");
  EXPECT_EQ(list->outputs[2].label, "Headphones");
  // Monitors of the output devices are not inputs.
  ASSERT_EQ(list->inputs.size(), 2u);
  EXPECT_EQ(list->inputs[0].id, "audioinput:default");
  EXPECT_TRUE(list->inputs[0].is_default);
  EXPECT_EQ(list->inputs[0].label, "По умолчанию - Microphone (по умолчанию)");
  EXPECT_EQ(list->inputs[1].kind, "audioinput");
  EXPECT_EQ(list->inputs[1].id, "audioinput:microphone:1");

  // A second device with the same label comes after the others in the server's order.
  std::string module = pulse_test::pactl("load-module module-null-sink sink_name=speakers_two sink_properties=device.description=Speakers");
  auto again = list_native_audio_devices();
  // Unloaded before the assertion, so a failed listing does not leave the extra sink on the server
  // for later tests.
  pulse_test::pactl("unload-module " + module);
  ASSERT_TRUE(again) << again.error();
  // The new sink takes ordinal 2 for its label but stays behind Headphones, since rows are not
  // grouped by label.
  EXPECT_EQ(ids(again->outputs), (std::vector<std::string>{"audiooutput:default", "audiooutput:speakers:1",
                                                           "audiooutput:headphones:1", "audiooutput:speakers:2"}));
  auto json = to_json(*again);
  EXPECT_EQ(json.begin().key(), "outputs");
}

}  // namespace
