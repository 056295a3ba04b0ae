// The desktop's top-level windows under Xvfb with openbox, read back through the X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/testing/child_process.hpp"
#include "platform/testing/x11_test_window.hpp"
#include "platform/top_level_windows.hpp"

using namespace corvane::platform;
using namespace corvane::platform::testing;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// before anything that needs the display.
#define REQUIRE_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "no X display (source scripts/test-env.sh)"

// Takes a fresh list on each call. A failed listing and an absent window both give nullopt, which
// lets callers poll it.
std::optional<TopLevelWindow> listed(TopLevelWindows& d, std::uint64_t id) {
  auto all = d.list();
  if (!all) return std::nullopt;
  for (auto& w : *all)
    if (w.id == id) return w;
  return std::nullopt;
}

// The outer frame from the client's own corner and the window manager's frame extents.
WindowBounds outer_of(X11TestWindow& w, int width, int height) {
  auto ext = w.frame_extents();
  auto [x, y] = w.origin();
  // Without frame extents the client rectangle is taken as the outer one.
  if (ext.size() < 4) return {x, y, width, height};
  // The extents come in the order left, right, top, bottom. A 300x200 client at (105, 125) with
  // extents 5, 5, 25, 5 gives an outer frame at (100, 100) of 310x230.
  return {x - static_cast<int>(ext[0]), y - static_cast<int>(ext[2]), width + static_cast<int>(ext[0] + ext[1]),
          height + static_cast<int>(ext[2] + ext[3])};
}

// Missing bounds equal nothing, so a poll on this goes on until bounds exist and match.
bool same(const std::optional<WindowBounds>& a, const WindowBounds& b) {
  return a && a->left == b.left && a->top == b.top && a->width == b.width && a->height == b.height;
}

}  // namespace

// Window a states its process id and has blanks around its title, while b leaves the process id
// out; the expectations below depend on these differences. Since b is created after a, activating
// a has to change the stacking order.
TEST(X11TopLevelWindows, EnumerationInStackingOrder) {
  REQUIRE_DISPLAY();
  auto desktop = open_top_level_windows();
  ASSERT_TRUE(desktop) << desktop.error();
  auto& d = **desktop;
  X11TestWindow a({.title = "  окно A \t", .instance = "cva", .cls = "CvA", .x = 100, .y = 100, .width = 300, .height = 200,
                   .pid = static_cast<std::uint32_t>(::getpid())});
  X11TestWindow b({.title = "window B", .cls = "CvB", .x = 200, .y = 150, .width = 320, .height = 240});
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a.activate());
  EXPECT_EQ(d.foreground(), a.id());

  std::vector<TopLevelWindow> all;
  // An id that is not in the list gets the position all.size(). That is why the poll below also
  // compares b with the size: a before b, and b inside the list, means that both were found.
  auto pos = [&](std::uint64_t id) { return std::ranges::find(all, id, &TopLevelWindow::id) - all.begin(); };
  // The window manager restacks after it announces the activation.
  EXPECT_TRUE(eventually([&] {
    // A failed listing becomes an empty one, where both positions are 0 and 0 < 0 keeps the poll
    // going.
    all = d.list().value_or(std::vector<TopLevelWindow>{});
    return pos(a.id()) < pos(b.id()) && pos(b.id()) < static_cast<long>(all.size());
  })) << "the active window is on top, and the top comes first";

  ASSERT_LT(pos(a.id()), static_cast<long>(all.size()));
  ASSERT_LT(pos(b.id()), static_cast<long>(all.size()));
  auto wa = *std::ranges::find(all, a.id(), &TopLevelWindow::id);
  EXPECT_EQ(wa.title, "окно A");
  EXPECT_EQ(wa.class_name, "CvA");
  EXPECT_EQ(wa.process_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(wa.visible);
  EXPECT_FALSE(wa.topmost);
  EXPECT_TRUE(same(wa.bounds, outer_of(a, 300, 200)));
  auto wb = *std::ranges::find(all, b.id(), &TopLevelWindow::id);
  EXPECT_EQ(wb.process_id, static_cast<std::uint32_t>(::getpid())) << "from the X server when the client does not say";
  EXPECT_EQ(d.process_executable(wb.process_id), "platform_tests");

  // X ids have their top three bits clear, so 0x7ffffff0 can't belong to a window. Calls on it
  // must report failure.
  EXPECT_FALSE(d.exists(0x7ffffff0));
  EXPECT_FALSE(d.request_close(0x7ffffff0));
  EXPECT_FALSE(d.place(0x7ffffff0, Stacking::Normal, {0, 0, 100, 100}));
}

TEST(X11TopLevelWindows, MinimisedOwnedAndRestored) {
  REQUIRE_DISPLAY();
  auto d = std::move(*open_top_level_windows());
  X11TestWindow owner({.title = "owner"});
  X11TestWindow w({.title = "owned", .x = 300, .y = 300});
  EXPECT_EQ(d->owner(w.id()), std::nullopt);
  std::uint32_t o = owner.id();
  // X lets one client change the properties of another's window, so a short-lived second
  // connection can set the owner.
  auto* c = xcb_connect(nullptr, nullptr);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w.id(), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &o);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // applied before we go
  xcb_disconnect(c);
  EXPECT_TRUE(eventually([&] { return d->owner(w.id()) == owner.id(); }));

  ASSERT_TRUE(xdotool("windowminimize " + std::to_string(w.id())));
  ASSERT_TRUE(eventually([&] { return d->is_minimized(w.id()); }));
  auto rec = listed(*d, w.id());
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->visible) << "a minimised window still counts as shown";
  d->restore(w.id());
  EXPECT_TRUE(eventually([&] { return !d->is_minimized(w.id()); }));
}

// The window manager marks a window iconic a moment before it unmaps it; a restore asked in that
// moment used to map a window still mapped, which did nothing, and the window stayed minimised.
TEST(X11TopLevelWindows, RestoreOfAWindowCaughtHalfMinimised) {
  REQUIRE_DISPLAY();
  auto d = std::move(*open_top_level_windows());
  X11TestWindow w({.title = "half minimised", .x = 320, .y = 320});
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(eventually([&] { return listed(*d, w.id()).has_value(); }));
  // The window manager's first step, taken by hand: iconic while still mapped.
  auto* c = xcb_connect(nullptr, nullptr);
  // 8 is the length of "WM_STATE"; the name is sent without its NUL.
  auto cookie = xcb_intern_atom(c, 0, 8, "WM_STATE");
  auto* atom = xcb_intern_atom_reply(c, cookie, nullptr);
  ASSERT_NE(atom, nullptr);
  // In WM_STATE 3 means iconic, and the 0 after it means no icon window.
  std::uint32_t iconic[] = {3, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w.id(), atom->atom, atom->atom, 32, 2, iconic);
  std::free(atom);
  // Waiting for this reply makes sure that the server has handled the property change before the
  // connection closes.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  ASSERT_TRUE(eventually([&] { return d->is_minimized(w.id()); }));

  // On its own thread, so that the minimise below can arrive while the restore is still at work.
  std::thread restoring([&] { d->restore(w.id()); });
  // Its second step comes later than the restore's own short settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(xdotool("windowminimize " + std::to_string(w.id())));
  // Joined before d is used again, so that two threads never call into it at once.
  restoring.join();
  EXPECT_TRUE(eventually([&] { return !d->is_minimized(w.id()); }, std::chrono::seconds(5)));
}

TEST(X11TopLevelWindows, PlacementStackingAndFrame) {
  REQUIRE_DISPLAY();
  auto d = std::move(*open_top_level_windows());
  X11TestWindow w({.title = "placed", .x = 50, .y = 50, .width = 200, .height = 150});
  ASSERT_TRUE(d->has_decorations(w.id()));

  // The bounds given to place() are those of the outer frame, title bar included, so the client
  // area ends up smaller than 500x360.
  const WindowBounds framed{120, 90, 500, 360};
  ASSERT_TRUE(d->place(w.id(), Stacking::KeepAbove, framed));
  // Placement and stacking go through the window manager, which acts in its own time, so the
  // results are polled.
  EXPECT_TRUE(eventually([&] { return same(d->frame_bounds(w.id()), framed); }));
  EXPECT_TRUE(eventually([&] { return d->is_topmost(w.id()); }));
  auto ext = w.frame_extents();
  ASSERT_EQ(ext.size(), 4u);
  EXPECT_GT(ext[2], 0u) << "a title bar";

  d->set_decorations(w.id(), false);
  // The setting itself can be read back at once, while the frame goes only when the window manager
  // reacts, hence the poll that follows.
  EXPECT_FALSE(d->has_decorations(w.id()));
  EXPECT_TRUE(eventually([&] {
    auto e = w.frame_extents();
    // The size is checked first, because a property that can't be read gives an empty vector.
    return e.size() == 4 && e[0] + e[1] + e[2] + e[3] == 0;
  }));
  const WindowBounds bare{140, 100, 420, 300};
  ASSERT_TRUE(d->place(w.id(), Stacking::Normal, bare));
  EXPECT_TRUE(eventually([&] { return same(d->frame_bounds(w.id()), bare); }));
  // With all extents at 0, outer_of returns the client rectangle, which must now equal the
  // requested bounds. This checks the result without going through frame_bounds.
  EXPECT_TRUE(same(outer_of(w, 420, 300), bare)) << "the client itself fills the frameless window";
  EXPECT_TRUE(eventually([&] { return !d->is_topmost(w.id()); }));

  d->set_decorations(w.id(), true);
  EXPECT_TRUE(d->has_decorations(w.id()));
  EXPECT_TRUE(eventually([&] { return w.frame_extents().size() == 4 && w.frame_extents()[2] > 0; }));
}

TEST(X11TopLevelWindows, CloseRequestReachesTheProgram) {
  REQUIRE_DISPLAY();
  auto d = std::move(*open_top_level_windows());
  // A separate program, since the test needs a window whose owner acts on a close request.
  ChildProcess xmessage({"xmessage", "-geometry", "+260+180", "-title", "Close me", "-name", "cvclose", "close test"});
  ASSERT_TRUE(xmessage.started());
  std::optional<std::uint64_t> id;
  ASSERT_TRUE(eventually(
      [&] {
        auto all = d->list();
        if (!all) return false;
        // Title and process id must both match, so that a window of the same title left by another
        // program is not closed.
        for (auto& w : *all)
          if (w.title == "Close me" && w.process_id == static_cast<std::uint32_t>(xmessage.pid())) id = w.id;
        return id.has_value();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(d->process_executable(static_cast<std::uint32_t>(xmessage.pid())), "xmessage");
  ASSERT_TRUE(d->request_close(*id));
  // A close request only asks. The window goes once the program has acted on it.
  EXPECT_TRUE(eventually([&] { return !d->exists(*id); }));
}

// A display of its own without a window manager: no client list, so the window tree is read, and
// requests go to the windows themselves.
TEST(X11TopLevelWindows, WithoutAWindowManager) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
  // Display numbers are tried from 150 until one has no socket file, and the search ends at 200.
  // If 150 and 151 are taken, the server starts as :152.
  int n = 150;
  while (n < 200 && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  const std::string display = ":" + std::to_string(n);
  ChildProcess xvfb({"Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
  ASSERT_TRUE(xvfb.started());
  xcb_connection_t* c = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        // Xvfb needs a moment before it accepts connections. Each attempt replaces the last one,
        // and a failed connection has to be released as well.
        if (c) xcb_disconnect(c);
        c = xcb_connect(display.c_str(), nullptr);
        return !xcb_connection_has_error(c);
      },
      std::chrono::seconds(10)));
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto atom = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  };
  // Only queues its requests: the id is chosen on the client side and returned at once. The
  // windows surely exist only after the round trip further down.
  auto make = [&](const std::string& title, bool map) {
    auto id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 10, 10, 150, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    if (map) xcb_map_window(c, id);
    return id;
  };
  // A new window goes on top of its siblings even when it is not mapped, so hidden, created
  // second, must come first in the list.
  const auto shown = make("plain shown", true);
  const auto hidden = make("plain hidden", false);
  const xcb_atom_t protocols = atom("WM_PROTOCOLS"), del = atom("WM_DELETE_WINDOW");
  // Only shown announces that it takes close requests; the refusal expected for hidden at the end
  // rests on this.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, shown, protocols, XCB_ATOM_ATOM, 32, 1, &del);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // all of it has reached the server

  // Copied into a string, because the pointer from getenv may not survive the setenv that follows.
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", display.c_str(), 1);
  // DISPLAY points to the private server only while this opens. The desktop keeps its connection
  // afterwards, so the variable can be put back before the checks. An empty value is restored as
  // unset.
  auto desktop = open_top_level_windows();
  if (saved.empty()) ::unsetenv("DISPLAY");
  else ::setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_TRUE(desktop) << desktop.error();
  auto& d = **desktop;

  auto all = d.list();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, hidden) << "the top of the stack first";
  EXPECT_FALSE((*all)[0].visible);
  EXPECT_EQ((*all)[1].title, "plain shown");
  EXPECT_TRUE((*all)[1].visible);
  // The active window is something a window manager announces, and none runs here.
  EXPECT_EQ(d.foreground(), std::nullopt);

  ASSERT_TRUE(d.place(shown, Stacking::Normal, {30, 40, 200, 120}));
  // Checked without polling: no window manager stands between the request and the window.
  EXPECT_TRUE(same(d.frame_bounds(shown), {30, 40, 200, 120}));

  ASSERT_TRUE(d.request_close(shown));
  bool asked = false;
  eventually([&] {
    // Each pass empties the event queue, and each event is freed by the caller, as xcb requires.
    while (auto* e = xcb_poll_for_event(c)) {
      // The top bit marks events sent by another client, so a client message arrives as 33 + 128 =
      // 161; the mask brings it back to 33.
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        // Collected with |= so that a later unrelated message can't undo a match.
        asked |= m->window == shown && m->type == protocols && m->data.data32[0] == del;
      }
      std::free(e);
    }
    return asked;
  });
  EXPECT_TRUE(asked) << "the window was asked to close";
  EXPECT_FALSE(d.request_close(hidden)) << "a window that takes no close requests";
  xcb_disconnect(c);
}
