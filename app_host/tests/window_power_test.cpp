/*
 * Checks that WindowPower holds a power request only while a chosen behaviour and a window in view
 * call for it, and that it carries the always-on-top choice to the windows. Most tests drive it
 * over fake windows and a recording backend, changing window state, calling apply as an event
 * would, and comparing the calls made. The last two use a real window manager and a D-Bus service,
 * and are skipped where there is no display or session bus.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_host/window_power.hpp"
#include "platform/keep_above.hpp"
#include "platform/testing/child_process.hpp"
#include "platform/testing/fake_power_requests.hpp"
#include "platform/testing/x11_test_window.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using namespace corvane::app_host;
using corvane::platform::testing::FakePowerRequests;
using corvane::shell::testing::FakeApp;
using corvane::shell::testing::FakeWindow;
using Calls = std::vector<std::string>;

namespace {

class WindowPowerTest : public ::testing::Test {
 protected:
  WindowPowerTest() {
    auto backend = std::make_unique<FakePowerRequests>();
    // The plain pointer is taken before the move and is valid only while power keeps the backend
    // alive.
    fake = backend.get();
    power = std::make_unique<WindowPower>(std::move(backend));
    main = app->add_window("main");
  }
  // Takes the recorded calls out of the log, so each comparison sees only what happened since the
  // previous one.
  Calls calls() { return fake->take(); }

  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  FakePowerRequests* fake = nullptr;
  std::unique_ptr<WindowPower> power;
  std::shared_ptr<FakeWindow> main;
};

const std::string kCreate = "create Corvane keeps visible windows awake";

TEST_F(WindowPowerTest, HeldOnlyWhileSomeWindowIsInView) {
  auto settings = app->add_window("settings-v2-window");
  // One window hidden and the other minimised leave nothing in view, so the first step stores the
  // choice without opening a request.
  settings->visible = false;
  main->minimized = true;
  // The steps build on each other: each expected list holds only the difference from the state
  // left by the step before. Release doesn't forget the chosen behaviour, so the last apply opens
  // a new request.
  struct Step {
    const char* what;
    std::function<void()> act;
    Calls expected;
  } steps[] = {
      {"behaviour with the only visible window minimised", [&] { ASSERT_TRUE(power->set_idle_behavior(app, "display_required")); }, {}},
      {"main restored", [&] { main->minimized = false; power->apply(app); }, {kCreate, "set Display"}},
      {"an unchanged state asks nothing", [&] { power->apply(app); power->apply(app); }, {}},
      {"every window hidden", [&] { main->visible = false; power->apply(app); }, {"clear Display", "close"}},
      {"settings shown", [&] { settings->visible = true; power->apply(app); }, {kCreate, "set Display"}},
      {"main's close request", [&] { power->release(); }, {"clear Display", "close"}},
      {"releasing twice", [&] { power->release(); }, {}},
      {"an event of the still visible settings window", [&] { power->apply(app); }, {kCreate, "set Display"}},
  };
  for (auto& s : steps) {
    s.act();
    EXPECT_EQ(calls(), s.expected) << s.what;
  }
}

// Changing the behaviour touches only the kinds that differ, and the request is closed when no
// kind is left. The text is matched exactly: Display_Required in another letter case switches
// everything off, yet the method still reports success.
TEST_F(WindowPowerTest, BehaviourTextsAndKinds) {
  struct Step {
    const char* behavior;
    Calls expected;
  } steps[] = {
      {"display_and_system_required", {kCreate, "set Display", "set System"}},
      {"display_required", {"clear System"}},  // same request, display kept
      {"display_required", {}},                // the same text twice: no second call
      {"Display_Required", {"clear Display", "close"}},
      {"display_and_system_required", {kCreate, "set Display", "set System"}},
      {"disabled", {"clear Display", "clear System", "close"}},
      {"", {}},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(power->set_idle_behavior(app, s.behavior)) << s.behavior;
    EXPECT_EQ(calls(), s.expected) << s.behavior;
  }
}

TEST_F(WindowPowerTest, UnreadableWindowStateCountsAsInView) {
  // No value stands for a state that couldn't be read; keeping the screen awake is the outcome
  // expected then.
  main->visible = std::nullopt;
  main->minimized = std::nullopt;
  ASSERT_TRUE(power->set_idle_behavior(app, "display_required"));
  EXPECT_EQ(calls(), (Calls{kCreate, "set Display"}));
}

TEST_F(WindowPowerTest, ErrorTexts) {
  fake->log->fail_create = "no D-Bus session bus";
  EXPECT_EQ(power->set_idle_behavior(app, "display_required").error(),
            "Не удалось создать Windows power request: no D-Bus session bus");
  fake->log->fail_create.reset();
  // Creation works from here on, so the next attempt opens the request and fails only at setting
  // the kind.
  fake->log->fail_set = "boom";
  EXPECT_EQ(power->set_idle_behavior(app, "display_required").error(), "Не удалось включить Windows power request Display: boom");
  fake->log->fail_set.reset();
  // The failed kind is tried again by the next event.
  power->apply(app);
  // The log covers three attempts: the failed create, then a create with a failed set, then apply.
  // The last adds only a set, because the request opened by the second attempt is still there.
  EXPECT_EQ(calls(), (Calls{"create Corvane keeps visible windows awake", kCreate, "set Display", "set Display"}));

  ASSERT_TRUE(power->set_idle_behavior(app, "display_and_system_required"));
  // Drops the calls of the successful change, so that the comparison below starts with the failing
  // clear.
  calls();
  fake->log->fail_clear = "gone";
  EXPECT_EQ(power->set_idle_behavior(app, "display_required").error(), "Не удалось очистить Windows power request System: gone");
  // A close request closes the request even when clearing fails.
  power->release();
  // The first entry comes from the refused change, the other two from release.
  EXPECT_EQ(calls(), (Calls{"clear System", "clear Display", "close"}));
  EXPECT_EQ(fake->log->open_requests, 0);
}

TEST_F(WindowPowerTest, AlwaysOnTopOnEveryWindowStoppingAtTheFirstRefusal) {
  // Windows are visited in the order they were added, which puts dm between main and games for the
  // refusal below.
  auto dm = app->add_window("dm-window");
  auto games = app->add_window("guild-games-window");
  ASSERT_TRUE(power->set_always_on_top(app, true));
  EXPECT_TRUE(main->on_top && dm->on_top && games->on_top);

  // A window opened later is put on top at its first event.
  auto later = app->add_window("community-point-window");
  // apply brings windows in line with the stored choice, not only the power request.
  power->apply(app);
  EXPECT_TRUE(later->on_top);

  // With dm refusing, main has already been changed and games has not been reached when the error
  // returns.
  dm->refuse_on_top = true;
  auto r = power->set_always_on_top(app, false);
  EXPECT_EQ(r.error(), "Не удалось применить режим окна поверх остальных: window \"dm-window\" refused the keep-above state");
  EXPECT_FALSE(main->on_top);
  EXPECT_TRUE(games->on_top);  // after the refusal nothing more is touched
  // The choice is kept: the next event applies it once the window accepts.
  dm->refuse_on_top = false;
  // This one call finishes what the refusal left undone: dm, games and the later window all drop
  // the state.
  power->apply(app);
  EXPECT_FALSE(dm->on_top || games->on_top || later->on_top);
}

// A window whose keep-above change delivers a window event on the same thread, as a toolkit
// may do synchronously.
class ReentrantWindow : public FakeWindow {
 public:
  // Only references are kept, so the WindowPower and the handle must be alive whenever the
  // window's state is set.
  ReentrantWindow(WindowPower& p, shell::AppHandle& a) : FakeWindow("main"), power(p), app(a) {}
  bool set_always_on_top(bool on) override {
    // Both calls come back into WindowPower while its own call to this window is still running. If
    // it held a non-recursive lock across that call, the thread would wait for itself here.
    power.apply(app);
    power.release();
    // The base setter runs last, so the nested calls still see the old on_top value.
    return FakeWindow::set_always_on_top(on);
  }
  WindowPower& power;
  shell::AppHandle& app;
};

TEST_F(WindowPowerTest, EventsDeliveredWhileApplyingDoNotDeadlock) {
  auto app2 = std::make_shared<FakeApp>();
  // The window stores a reference to this handle, so it has to be a named variable that lasts
  // through the calls below.
  shell::AppHandle handle = app2;
  app2->wins.push_back(std::make_shared<ReentrantWindow>(*power, handle));
  ASSERT_TRUE(power->set_always_on_top(handle, true));
  power->apply(handle);
  EXPECT_TRUE(app2->wins[0]->on_top);
}

class ThrowingApp : public FakeApp {
 public:
  std::vector<shell::WindowHandle> windows() override { throw std::runtime_error("window list failed"); }
};

// An exception while the window list is read becomes an error text, and the failure lasts: later
// calls with a healthy app fail too. The two setters answer with their own lock texts, whereas
// apply and release return quietly and make no backend call.
TEST_F(WindowPowerTest, FailureInsideTheLockPoisonsIt) {
  auto bad = std::make_shared<ThrowingApp>();
  EXPECT_EQ(power->set_always_on_top(bad, true).error(), "Не удалось заблокировать состояние окон Corvane.");
  EXPECT_EQ(power->set_idle_behavior(app, "display_required").error(), "Не удалось заблокировать состояние Windows idle-power.");
  EXPECT_EQ(power->set_always_on_top(app, true).error(), "Не удалось заблокировать состояние окон Corvane.");
  power->apply(app);
  power->release();
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(main->on_top);
}

// ---- real window manager and real D-Bus ----

// A shell window over a plain X window, keep-above through the platform layer.
class X11ShellWindow : public FakeWindow {
 public:
  X11ShellWindow(std::string label, std::uint64_t id) : FakeWindow(std::move(label)) { handle = id; }
  // The base setter is not called, so on_top says nothing for this window; the test reads the
  // state from the window manager.
  bool set_always_on_top(bool on) override { return platform::set_keep_above(handle, on).has_value(); }
};

TEST(WindowPowerX11, AlwaysOnTopReadBackFromTheWindowManager) {
  if (!platform::testing::have_display()) GTEST_SKIP() << "no X display (source scripts/test-env.sh)";
  platform::testing::X11TestWindow a({.title = "main"}), b({.title = "dm", .x = 500});
  ASSERT_TRUE(a.ok() && b.ok());
  auto app = std::make_shared<FakeApp>();
  app->wins.push_back(std::make_shared<X11ShellWindow>("main", a.id()));
  app->wins.push_back(std::make_shared<X11ShellWindow>("dm-window", b.id()));
  WindowPower power(std::make_unique<FakePowerRequests>());
  // Reads the window's state list anew at each call, which lets the waits below poll it.
  auto above = [&](platform::testing::X11TestWindow& w) {
    auto st = w.net_wm_state();
    return std::find(st.begin(), st.end(), w.atom("_NET_WM_STATE_ABOVE")) != st.end();
  };
  ASSERT_TRUE(power.set_always_on_top(app, true));
  // The window manager acts on the request in its own time, so the state is polled instead of read
  // once.
  EXPECT_TRUE(platform::testing::eventually([&] { return above(a) && above(b); }));
  ASSERT_TRUE(power.set_always_on_top(app, false));
  EXPECT_TRUE(platform::testing::eventually([&] { return !above(a) && !above(b); }));
}

TEST(WindowPowerDbus, ScreensaverInhibitFollowsTheWindows) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A variable that is set but empty counts as no bus.
  if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session bus (source scripts/test-env.sh)";
  platform::testing::ChildProcess service({FAKE_SCREENSAVER});
  // The service has to report itself ready before the first request, or the Inhibit call could
  // come too early.
  ASSERT_EQ(service.read_line(), "ready");
  auto app = std::make_shared<FakeApp>();
  auto main = app->add_window("main");
  WindowPower power(platform::make_power_requests());
  ASSERT_TRUE(power.set_idle_behavior(app, "display_required"));
  // The number after the arrow identifies this hold. UnInhibit must give the same number back, and
  // the next hold gets a new one, 2.
  EXPECT_EQ(service.read_line(), "Inhibit Corvane|Corvane keeps visible windows awake -> 1");
  main->minimized = true;
  power.apply(app);
  EXPECT_EQ(service.read_line(), "UnInhibit 1");
  main->minimized = false;
  power.apply(app);
  EXPECT_EQ(service.read_line(), "Inhibit Corvane|Corvane keeps visible windows awake -> 2");
  power.release();
  EXPECT_EQ(service.read_line(), "UnInhibit 2");
}

}  // namespace
