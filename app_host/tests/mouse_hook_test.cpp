/*
 * Follows a mouse button event from its JSON payload to the events the application emits. The
 * payload is tested alone first, then the hook's loop with a fake watcher and a string log, and
 * last the real background thread with clicks made by xdotool. In that last test the hook thread
 * appends to the fake application's list while the test reads it, so access goes through the
 * fake's mutex.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app_host/host_services.hpp"
#include "app_host/mouse_hook.hpp"
#include "platform/testing/fake_input.hpp"
#include "platform/testing/x11_test_window.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using namespace corvane::app_host;
using corvane::platform::MouseButton;
using corvane::platform::MouseButtonEvent;
using corvane::shell::testing::FakeApp;

namespace {

// The whole text is compared, which fixes the key order as well as the values. Modifiers are named
// as Ctrl, Alt, Shift and then the button, and the time passed in, 42, appears unchanged.
TEST(VoiceInputMousePayload, ShortcutNamesModifiersInFixedOrder) {
  struct Case {
    // Filled in the order button, pressed, ctrl, alt, shift: {Back, false, true, false, true} is a
    // release with Ctrl and Shift held. Flags left out are false.
    MouseButtonEvent e;
    const char* json;
  } cases[] = {
      {{MouseButton::Middle, true},
       R"({"shortcut":"MouseMiddle","button":"MouseMiddle","state":"Pressed","ctrl":false,"alt":false,"shift":false,"triggeredAt":42})"},
      {{MouseButton::Back, false, true, false, true},
       R"({"shortcut":"CommandOrControl+Shift+MouseBack","button":"MouseBack","state":"Released","ctrl":true,"alt":false,"shift":true,"triggeredAt":42})"},
      {{MouseButton::Forward, true, true, true, true},
       R"({"shortcut":"CommandOrControl+Alt+Shift+MouseForward","button":"MouseForward","state":"Pressed","ctrl":true,"alt":true,"shift":true,"triggeredAt":42})"},
      {{MouseButton::Middle, true, false, true, false},
       R"({"shortcut":"Alt+MouseMiddle","button":"MouseMiddle","state":"Pressed","ctrl":false,"alt":true,"shift":false,"triggeredAt":42})"},
  };
  for (const auto& c : cases) EXPECT_EQ(voice_input_mouse_shortcut_payload(c.e, 42).dump(), c.json);
}

TEST(VoiceInputMouseHook, ReportsEveryEventAndSaysItIsActive) {
  auto app = std::make_shared<FakeApp>();
  std::ostringstream log;
  // The thread's body is called directly and returns once the fake has handed out its two events,
  // so the log and the list can be read without a lock.
  voice_input_mouse_hook_thread(
      app,
      [] {
        return std::expected<std::unique_ptr<platform::MouseButtonWatcher>, std::string>(
            std::make_unique<platform::testing::FakeMouseButtonWatcher>(std::vector<MouseButtonEvent>{
                {MouseButton::Middle, true}, {MouseButton::Middle, false}}));
      },
      log);
  EXPECT_EQ(log.str(), "[voice-input-mode] mouse hook active for middle/back/forward buttons\n");
  ASSERT_EQ(app->emitted.size(), 2u);
  EXPECT_EQ(app->emitted[0].event, "corvane://voice-input-mouse-shortcut");
  EXPECT_EQ(app->emitted[0].target, "");
  EXPECT_EQ(app->emitted[0].payload["state"], "Pressed");
  EXPECT_EQ(app->emitted[1].payload["state"], "Released");
  // The lower bound makes sure the time is in milliseconds since the epoch; a value in seconds
  // would be about a thousand times too small.
  EXPECT_GT(app->emitted[0].payload["triggeredAt"].get<std::int64_t>(), 1'700'000'000'000);
}

// A watcher that cannot be created ends the body with a log line holding the reason, and no event
// is emitted.
TEST(VoiceInputMouseHook, InstallationFailureWritesOneLine) {
  auto app = std::make_shared<FakeApp>();
  std::ostringstream log;
  voice_input_mouse_hook_thread(
      app, [] { return std::expected<std::unique_ptr<platform::MouseButtonWatcher>, std::string>(std::unexpected("no X display")); },
      log);
  EXPECT_EQ(log.str(), "[voice-input-mode] mouse hook registration failed: no X display\n");
  EXPECT_TRUE(app->emitted.empty());
}

// The real thread as the setup hook starts it, fed by xdotool. Once per process.
TEST(VoiceInputMouseHookX11, ClicksReachEveryWindowAsShortcutEvents) {
  if (!platform::testing::have_display()) GTEST_SKIP() << "no X display (source scripts/test-env.sh)";
  using platform::testing::xdotool;
  platform::testing::X11TestWindow target({.title = "click target", .x = 200, .y = 200});
  // The pointer must be over the test's own window, so that the clicks do not land on something
  // else on the display.
  target.activate();
  ASSERT_TRUE(target.point_at());

  auto app = std::make_shared<FakeApp>();
  start_voice_input_mouse_hook_thread(app);
  auto second = std::make_shared<FakeApp>();
  start_voice_input_mouse_hook_thread(second);  // starts nothing
  // Gives the hook thread time to install itself; a click made before that would be missed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Waits for at least n events, then 150 ms more so that surplus ones are caught and break the
  // comparison. It empties the list, so each call returns only what came since the last one.
  auto take = [&](std::size_t n) {
    platform::testing::eventually([&] {
      std::lock_guard l(app->mu);
      return app->emitted.size() >= n;
    });
    // Sleeps without the lock, because the hook thread needs it to add further events.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::lock_guard l(app->mu);
    std::vector<std::string> out;
    for (auto& e : app->emitted) {
      EXPECT_EQ(e.event, "corvane://voice-input-mouse-shortcut");
      auto p = e.payload;
      // The time differs on every run and is removed from a copy, leaving the rest to be compared
      // as text.
      p.erase("triggeredAt");
      out.push_back(p.dump());
    }
    app->emitted.clear();
    return out;
  };
  // The assignments follow the payload's key order, since the dumped texts are compared.
  auto event = [](const char* shortcut, const char* button, const char* state, bool ctrl, bool alt, bool shift) {
    Answer a = Answer::object();
    a["shortcut"] = shortcut;
    a["button"] = button;
    a["state"] = state;
    a["ctrl"] = ctrl;
    a["alt"] = alt;
    a["shift"] = shift;
    return a.dump();
  };

  ASSERT_TRUE(xdotool("click 2"));
  EXPECT_EQ(take(2), (std::vector<std::string>{event("MouseMiddle", "MouseMiddle", "Pressed", false, false, false),
                                               event("MouseMiddle", "MouseMiddle", "Released", false, false, false)}));
  // The pauses make sure the modifiers are held before the press and still held at the release, so
  // both events carry them.
  ASSERT_TRUE(xdotool("keydown ctrl+shift sleep 0.2 click 8 sleep 0.2 keyup ctrl+shift"));
  EXPECT_EQ(take(2), (std::vector<std::string>{
                         event("CommandOrControl+Shift+MouseBack", "MouseBack", "Pressed", true, false, true),
                         event("CommandOrControl+Shift+MouseBack", "MouseBack", "Released", true, false, true)}));
  ASSERT_TRUE(xdotool("keydown alt sleep 0.2 click 9 sleep 0.2 keyup alt"));
  EXPECT_EQ(take(2), (std::vector<std::string>{event("Alt+MouseForward", "MouseForward", "Pressed", false, true, false),
                                               event("Alt+MouseForward", "MouseForward", "Released", false, true, false)}));
  ASSERT_TRUE(xdotool("click 1 click 3"));
  // take(0) has nothing to wait for, so the time for an unwanted left or right click event to
  // appear is given here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(take(0).empty());
  // The first call's application got all the events, so the second start neither replaced it nor
  // added another receiver.
  EXPECT_TRUE(second->emitted.empty());
}

}  // namespace
