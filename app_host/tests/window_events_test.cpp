/*
 * Sends window events to the host's handlers over fake windows and reads back which windows were
 * closed and what was emitted. Some tests call handle_main_window_event alone; the last one goes
 * through on_window_event, which also forwards events to the window's own pages. The UTF-8
 * conversion applied to dropped paths is tested by itself as well.
 */
#include <gtest/gtest.h>

#include "app_host/app.hpp"
#include "shell/testing/fake_app.hpp"

namespace {

using namespace corvane;
using Kind = shell::WindowEvent::Kind;
using shell::testing::FakeApp;

struct Windows {
  // Must stay the first member, because the initializers below call add_window on it.
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<shell::testing::FakeWindow> main = app->add_window("main");
  std::shared_ptr<shell::testing::FakeWindow> settings = app->add_window("settings-v2-window");
  std::shared_ptr<shell::testing::FakeWindow> dm = app->add_window("dm-window");
  std::shared_ptr<shell::testing::FakeWindow> infra = app->add_window("infrastructure-window");
};

TEST(MainWindowEvents, CloseRequests) {
  struct Case {
    const char* window;
    Kind kind;
    bool settings_closed, dm_closed;
  } cases[] = {
      {"main", Kind::CloseRequested, true, true},
      {"settings-v2-window", Kind::CloseRequested, false, false},
      {"dm-window", Kind::CloseRequested, false, false},
      {"main", Kind::Destroyed, false, false},
      {"main", Kind::Moved, false, false},
      {"main", Kind::Focused, false, false},
  };
  for (const auto& c : cases) {
    // Fresh windows for each case, so a closed flag or an emitted event can't carry over.
    Windows w;
    auto target = w.app->window(c.window);
    app_host::handle_main_window_event(w.app, target, {c.kind, {}});
    EXPECT_EQ(w.settings->closed, c.settings_closed) << c.window;
    EXPECT_EQ(w.dm->closed, c.dm_closed) << c.window;
    // Closing main takes only the settings and dm windows with it; the infrastructure window stays
    // open.
    EXPECT_FALSE(w.infra->closed);
    EXPECT_FALSE(w.main->closed);  // the shell closes main itself after the listener
    // The secondary windows are asked to close, not destroyed.
    EXPECT_FALSE(w.settings->destroyed || w.dm->destroyed);
    EXPECT_TRUE(w.app->emitted.empty());
  }
}

TEST(MainWindowEvents, CloseOfMainWithoutSecondaryWindows) {
  auto app = std::make_shared<FakeApp>();
  auto main = app->add_window("main");
  app_host::handle_main_window_event(app, main, {Kind::CloseRequested, {}});
  EXPECT_TRUE(app->emitted.empty());
}

TEST(MainWindowEvents, FileDrops) {
  struct Case {
    const char* window;
    Kind kind;
    std::vector<std::string> paths;
    // No value means that nothing may be emitted, which differs from emitting an empty list.
    std::optional<std::vector<std::string>> emitted;
  } cases[] = {
      {"main", Kind::DragDrop, {"/home/u/a.txt", "/home/u/Лайк.png"}, {{"/home/u/a.txt", "/home/u/Лайк.png"}}},
      {"main", Kind::DragDrop, {"   "}, std::nullopt},
      {"main", Kind::DragDrop, {""}, std::nullopt},
      {"main", Kind::DragDrop, {"\t\n", "\xc2\xa0"}, std::nullopt},  // no-break space is white space too
      {"main", Kind::DragDrop, {" /tmp/x ", ""}, {{" /tmp/x "}}},     // kept untrimmed
      {"main", Kind::DragDrop, {"/tmp/\xff\xfe.bin"}, {{"/tmp/\xef\xbf\xbd\xef\xbf\xbd.bin"}}},
      {"main", Kind::DragDrop, {"/tmp/\xe2\x82"}, {{"/tmp/\xef\xbf\xbd"}}},
      {"dm-window", Kind::DragDrop, {"/tmp/a"}, std::nullopt},
      {"main", Kind::DragEnter, {}, std::nullopt},
      {"main", Kind::DragOver, {}, std::nullopt},
      {"main", Kind::DragLeave, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Windows w;
    // Invalid bytes turn into U+FFFD before the blank test. The two bytes ff fe give two
    // replacement characters, while the cut-off sequence e2 82 gives one, since both its bytes
    // belong to one valid beginning.
    app_host::handle_main_window_event(w.app, w.app->window(c.window), {c.kind, c.paths});
    if (!c.emitted) {
      EXPECT_TRUE(w.app->emitted.empty()) << c.window;
      continue;
    }
    ASSERT_EQ(w.app->emitted.size(), 1u);
    // An empty target marks a broadcast through emit rather than emit_to for one window.
    EXPECT_EQ(w.app->emitted[0].target, "");
    EXPECT_EQ(w.app->emitted[0].event, "cv://smart-attachment-file-drop");
    EXPECT_EQ(w.app->emitted[0].payload, (Answer{{"paths", *c.emitted}}));
    EXPECT_EQ(w.app->emitted[0].payload.dump(), Answer({{"paths", *c.emitted}}).dump());
  }
}

TEST(Utf8, LossyConversion) {
  EXPECT_EQ(app_host::lossy_utf8("plain"), "plain");
  EXPECT_EQ(app_host::lossy_utf8("\xd0\x9b"), "\xd0\x9b");
  // c0 can't start a sequence and af is a lone continuation byte, so each is replaced separately.
  EXPECT_EQ(app_host::lossy_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");  // overlong slash
  // After ed only 80 to 9f may follow, so ed is replaced alone, and then a0 and 80 each fail as
  // first bytes.
  EXPECT_EQ(app_host::lossy_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
  EXPECT_EQ(app_host::lossy_utf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

TEST(Setup, AlwaysSucceeds) {
  auto app = std::make_shared<FakeApp>();
  EXPECT_TRUE(app_host::on_app_setup(app));
}

}  // namespace

// Moved, Resized, ScaleChanged, Focused and Blurred produce one event addressed to the label of
// the window they happened to, main or not; the other kinds tried here send nothing.
TEST(WindowEvents, PositionSizeScaleAndFocusReachTheWindowsOwnPages) {
  struct Case {
    const char* window;
    Kind kind;
    const char* event;  // nullptr: nothing sent
  } cases[] = {
      {"main", Kind::Moved, "cv://window-moved"},
      {"main", Kind::Resized, "cv://window-resized"},
      {"main", Kind::ScaleChanged, "cv://window-scale-changed"},
      {"main", Kind::Focused, "cv://window-focused"},
      {"dm-window", Kind::Blurred, "cv://window-blurred"},
      {"main", Kind::Minimized, nullptr},
      {"main", Kind::Shown, nullptr},
  };
  for (const auto& c : cases) {
    Windows w;
    app_host::on_window_event(w.app, w.app->window(c.window), {c.kind, {}});
    if (!c.event) {
      EXPECT_TRUE(w.app->emitted.empty()) << c.window;
      continue;
    }
    ASSERT_EQ(w.app->emitted.size(), 1u) << c.event;
    EXPECT_EQ(w.app->emitted[0].target, c.window);
    EXPECT_EQ(w.app->emitted[0].event, c.event);
  }
}
