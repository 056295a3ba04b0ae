// The Windows half of native audio against the Core Audio interfaces: a stand-in system for the
// session search, its failures and the device lists, and the system's own enumerator where Wine
// offers one.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "native_audio/mixer_volume.hpp"
#include "native_audio/tests/windows/fake_core_audio.hpp"
#include "native_audio/windows/core_audio.hpp"

using namespace corvane::native_audio;
using namespace corvane::native_audio::testing;

namespace {

// The pid the tests search for. It differs from the other pids in the fakes (1, 2 and 7) and from
// 999, which stands for a process without a session.
constexpr DWORD kOwn = 4242;

// Two rendering endpoints, one capture endpoint; our sessions are the second of endpoint 1 and
// the first of endpoint 2 (the capture endpoint between them has no part in the search).
FakeAudioSystem two_endpoints() {
  FakeAudioSystem s;
  // Two numberings apply here. In this vector Headphones is 2, and set_calls uses that number;
  // among rendering endpoints alone it is 1, because Microphone drops out, and failure steps such
  // as "endpoint#1" use that one.
  s.endpoints = {
      {"Speakers", eRender, {{.pid = 1, .level = 0.9f}, {.pid = 2, .level = 0.8f}}},
      {"Microphone", eCapture, {{.pid = kOwn, .level = 0.1f}}},
      {"Headphones", eRender, {{.pid = 7, .level = 0.7f}, {.pid = kOwn, .level = 0.25f}}},
      {"Monitor", eRender, {{.pid = kOwn, .level = 0.75f}}},
  };
  return s;
}

TEST(WinMixerSession, FirstOwnSessionIsReadAndSet) {
  auto sys = two_endpoints();
  // The enumerator keeps a reference to `sys`, so later changes to `sys` show through it and `sys`
  // must outlive it. It starts with one reference, which the test gives back by hand.
  auto* e = new FakeEnumerator(sys);
  auto got = win::get_session_volume(e, kOwn);
  ASSERT_TRUE(got) << got.error();
  // 25 comes from Headphones. A search that took in the capture endpoint would read 10, and one
  // that went on to the last match would read 75.
  EXPECT_EQ(*got, 25);

  // `percent` goes in, `applied` is the answer after the cap at 100, and `level` is what the
  // session receives; 150 therefore answers 100 and sets 1.0.
  struct Case {
    std::uint8_t percent, applied;
    float level;
  } sets[] = {{0, 0, 0.0f}, {100, 100, 1.0f}, {150, 100, 1.0f}, {255, 100, 1.0f}, {37, 37, 0.37f}};
  for (const auto& c : sets) {
    sys.set_calls.clear();
    auto r = win::set_session_volume(e, kOwn, c.percent);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.applied);
    // One entry shows that Monitor's session, which has the same pid, was left alone. Both sides
    // format the float with std::to_string, so 37 percent compares as "2/1=0.370000".
    EXPECT_EQ(sys.set_calls, std::vector<std::string>{"2/1=" + std::to_string(c.level)}) << int(c.percent);
  }
  // A process without a session: none, and nothing is set.
  sys.set_calls.clear();
  // value() throws when the search failed, so an error cannot pass for a missing session.
  EXPECT_EQ(win::get_session_volume(e, 999).value(), std::nullopt);
  EXPECT_EQ(win::set_session_volume(e, 999, 50).value(), std::nullopt);
  EXPECT_TRUE(sys.set_calls.empty());
  // The enumerator counts itself too, so it has to go before the live count can reach zero.
  e->Release();
  EXPECT_EQ(g_live_fakes.load(), 0) << "every interface the search took is released";
}

TEST(WinMixerSession, LevelsReadAsPercents) {
  // Halves go up (0.125 is 12.5 percent and reads as 13), levels outside 0 to 1 are clamped, and
  // NaN reads as 0.
  struct Case {
    float level;
    std::uint8_t percent;
  } cases[] = {{0.125f, 13}, {0.004f, 0}, {1.0f, 100}, {0.5f, 50}, {0.995f, 100}, {1.5f, 100}, {-0.2f, 0}, {NAN, 0}};
  for (const auto& c : cases) {
    FakeAudioSystem sys;
    sys.endpoints = {{"Speakers", eRender, {{.pid = kOwn, .level = c.level}}}};
    auto* e = new FakeEnumerator(sys);
    auto r = win::get_session_volume(e, kOwn);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::optional<std::uint8_t>(c.percent)) << c.level;
    e->Release();
  }
}

TEST(WinMixerSession, EachFailingStepAnswersItsTextAndReleasesEverything) {
  // Built with the same function as the messages under test, so the comparison holds in whatever
  // language the system describes the error. The ending with the code is checked separately after
  // the loop.
  const std::string code = win::hresult_text(E_FAIL);
  // `step` is a key of FakeAudioSystem::fail, and `text` is the message up to the system's
  // description. "session#1" already fails at Speakers, the first endpoint with a second session,
  // while "endpoint#1" fails at Headphones, after Speakers was walked without a match.
  struct Case {
    std::string step;
    std::string text;
  } cases[] = {
      {"endpoints", "Не удалось перечислить активные аудиовыходы Windows: "},
      {"endpoint count", "Не удалось получить количество аудиовыходов Windows: "},
      {"endpoint#1", "Не удалось получить аудиовыход Windows #1: "},
      {"activate", "Не удалось получить менеджер аудиосессий Windows: "},
      {"sessions", "Не удалось получить список аудиосессий Windows: "},
      {"session count", "Не удалось получить количество аудиосессий Windows: "},
      {"session#1", "Не удалось получить аудиосессию Windows #1: "},
      {"control2", "Не удалось привести аудиосессию Windows к Control2: "},
      {"pid", "Не удалось получить PID аудиосессии Windows: "},
      {"volume", "Не удалось получить интерфейс громкости аудиосессии Windows: "},
      {"get", "Не удалось прочитать громкость Corvane из Windows mixer: "},
      {"set", "Не удалось записать громкость Corvane в Windows mixer: "},
  };
  for (const auto& c : cases) {
    // A fresh system for each case, so that exactly one step fails.
    auto sys = two_endpoints();
    sys.fail[c.step] = E_FAIL;
    auto* e = new FakeEnumerator(sys);
    // Only writing reaches "set"; the other steps lie in the shared search or in reading.
    auto r = c.step == "set" ? win::set_session_volume(e, kOwn, 40) : win::get_session_volume(e, kOwn);
    ASSERT_FALSE(r) << c.step;
    EXPECT_EQ(r.error(), c.text + code);
    if (c.step == "get") EXPECT_TRUE(win::set_session_volume(e, kOwn, 40)) << "reading alone failed";
    e->Release();
    // Failures in the middle of the walk return early, while a collection, device or session may
    // still be held; zero shows that those were released as well.
    EXPECT_EQ(g_live_fakes.load(), 0) << c.step;
  }
  EXPECT_TRUE(code.ends_with("(0x80004005)")) << code;
}

// Flattens entries to "id|label", with "|default" where it applies, so that one comparison covers
// contents and order.
std::vector<std::string> ids(const std::vector<AudioDeviceEntry>& l) {
  std::vector<std::string> out;
  for (const auto& e : l) out.push_back(e.id + "|" + e.label + (e.is_default ? "|default" : ""));
  return out;
}

TEST(WinAudioDevices, ListsFromTheDeviceEnumerator) {
  FakeAudioSystem sys;
  // Covers a repeated name, a name padded with spaces, a missing name, a blank one, and a capture
  // endpoint that shares its name with the outputs.
  sys.endpoints = {
      {"Speakers", eRender, {}},   {"  Микрофон (USB Audio Device) ", eCapture, {}}, {std::nullopt, eRender, {}},
      {"Speakers", eRender, {}},   {"   ", eRender, {}},                               {"Speakers", eCapture, {}},
  };
  // Positions in `endpoints`, not in the list of one direction: 3 is the second Speakers.
  sys.default_render = 3;
  sys.default_capture = 1;
  auto* e = new FakeEnumerator(sys);
  auto l = win::list_devices(e);
  ASSERT_TRUE(l) << l.error();
  // Equal names are told apart by a rising number in the id. The missing and the blank name share
  // one placeholder label and are numbered together.
  EXPECT_EQ(ids(l->outputs), (std::vector<std::string>{
                                 "audiooutput:default|По умолчанию - Speakers (по умолчанию)|default",
                                 "audiooutput:speakers:1|Speakers",
                                 "audiooutput:audio-device:1|Неизвестное устройство вывода",
                                 "audiooutput:speakers:2|Speakers",
                                 "audiooutput:audio-device:2|Неизвестное устройство вывода",
                             }));
  // Inputs are numbered on their own, so Speakers is 1 again here. The label keeps its Cyrillic
  // part without the padding, while the id is built from the Latin part.
  EXPECT_EQ(ids(l->inputs), (std::vector<std::string>{
                                "audioinput:default|По умолчанию - Микрофон (USB Audio Device) (по умолчанию)|default",
                                "audioinput:usb-audio-device:1|Микрофон (USB Audio Device)",
                                "audioinput:speakers:1|Speakers",
                            }));

  // No defaults (or a blank default name): no default entries.
  sys.default_render = 4;
  sys.default_capture.reset();
  l = win::list_devices(e);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->outputs.front().is_default);
  EXPECT_FALSE(l->inputs.front().is_default);

  // The default names do not depend on this step, so the first thing to fail is the list of
  // outputs, and the message names outputs.
  sys.fail["endpoints"] = E_FAIL;
  l = win::list_devices(e);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "Не удалось получить список устройств вывода: " + win::hresult_text(E_FAIL));
  e->Release();
  EXPECT_EQ(g_live_fakes.load(), 0);
}

TEST(WinAudioDevices, SystemEnumeratorAnswersListsAndNoOwnSession) {
  auto l = list_native_audio_devices();
  ASSERT_TRUE(l) << l.error();
  // Only the prefix is checked, because the devices depend on the machine; empty lists pass as
  // well.
  for (const auto& e : l->outputs) EXPECT_TRUE(e.id.starts_with("audiooutput:")) << e.id;
  for (const auto& e : l->inputs) EXPECT_TRUE(e.id.starts_with("audioinput:")) << e.id;
  // Nothing of ours plays: no session in the mixer.
  auto v = get_native_audio_session_volume();
  // Skips for this one message and code only; any other error fails the assertion below.
  if (!v && v.error() == "Не удалось получить список аудиосессий Windows: " + win::hresult_text(E_NOTIMPL))
    GTEST_SKIP() << "this system's session manager lists no sessions (Wine): " << v.error();
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, std::nullopt);
  auto set = set_native_audio_session_volume(50);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, std::nullopt);
}

TEST(WinAudioDevices, SingleThreadedApartmentIsKeptAsItWas) {
  // A thread of its own, so that the apartment chosen here does not depend on the test runner's
  // thread or affect it.
  std::thread([] {
    // S_OK means the first initialisation on this thread. If the call under test uninitialised
    // once too often, this apartment would close and the later request for the multithreaded one
    // would succeed instead of answering RPC_E_CHANGED_MODE.
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    auto v = get_native_audio_session_volume();
    // Later steps may fail on a machine without audio; only a failure to initialise COM counts
    // against the code here.
    EXPECT_TRUE(v || !v.error().starts_with("Не удалось инициализировать COM")) << v.error();
    // Still the same apartment, still initialised once.
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    ::CoUninitialize();
  }).join();
}

}  // namespace
