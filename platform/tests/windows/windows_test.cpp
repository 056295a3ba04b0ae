// Top-level windows and the foreground snapshot, read back through the window functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "platform/desktop_windows.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/win_test_window.hpp"
#include "platform/top_level_windows.hpp"

using namespace corvane::platform;
using namespace corvane::platform::testing;

namespace {

// Takes a new list on each call, so it shows the window's present state. A failed listing and an
// absent id both give nullopt; a test that must tell them apart checks list() itself first.
std::optional<TopLevelWindow> listed(TopLevelWindows& d, std::uint64_t id) {
  auto all = d.list();
  if (!all) return std::nullopt;
  for (auto& w : *all)
    if (w.id == id) return w;
  return std::nullopt;
}

// Absent bounds equal nothing, so a window without bounds fails the comparison instead of being
// dereferenced.
bool same(const std::optional<WindowBounds>& a, const WindowBounds& b) {
  return a && a->left == b.left && a->top == b.top && a->width == b.width && a->height == b.height;
}

// Where the window is now: a window manager may have moved a shown window from where it was
// created.
WindowBounds rect_of(HWND w) {
  RECT r;
  ::GetWindowRect(w, &r);
  // Right and bottom lie just outside the window, so plain subtraction gives the size: edges 100
  // and 400 make a width of 300.
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

TEST(WinTopLevelWindows, RecordsOfOurWindowsByTitleAndClass) {
  auto desktop = open_top_level_windows();
  ASSERT_TRUE(desktop) << desktop.error();
  auto& d = **desktop;
  WinTestWindow a({.title = "  окно A \t", .cls = "CvWinA", .x = 100, .y = 120, .width = 300, .height = 200});
  WinTestWindow hidden({.title = "hidden B", .cls = "CvWinB", .x = 50, .y = 60, .width = 200, .height = 100, .visible = false});
  WinTestWindow flat({.title = "no height", .cls = "CvWinC", .width = 200, .height = 0, .popup = true});
  // The owner is declared earlier and so destroyed later; the system destroys owned windows along
  // with their owner.
  WinTestWindow owned({.title = "owned", .cls = "CvWinA", .x = 10, .y = 10, .owner = a.hwnd()});
  ASSERT_TRUE(a.ok() && hidden.ok() && flat.ok() && owned.ok());

  auto all = d.list();
  ASSERT_TRUE(all) << all.error();
  auto ra = listed(d, a.id());
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->title, "окно A");
  EXPECT_EQ(ra->class_name, "CvWinA");
  EXPECT_EQ(ra->process_id, ::GetCurrentProcessId());
  ASSERT_TRUE(ra->bounds);
  EXPECT_TRUE(same(ra->bounds, rect_of(a.hwnd())));
  // The size is checked against the number asked for, while the position is compared only with
  // where the window is now.
  EXPECT_EQ(ra->bounds->width, 300);
  EXPECT_TRUE(ra->visible);
  EXPECT_FALSE(ra->topmost);

  auto rb = listed(d, hidden.id());
  ASSERT_TRUE(rb) << "a hidden window is listed";
  EXPECT_FALSE(rb->visible);
  EXPECT_TRUE(same(rb->bounds, {50, 60, 200, 100}));
  auto rc = listed(d, flat.id());
  ASSERT_TRUE(rc);
  EXPECT_FALSE(rc->bounds) << "no bounds without a positive size";

  // The top of the Z order comes first.
  WinTestWindow b({.title = "window B", .cls = "CvWinB2", .x = 200, .y = 150});
  // Lists anew on each call because the order changes between calls. An id that is not listed
  // would get the list's length, a place behind all the others.
  auto pos = [&](std::uint64_t id) {
    auto l = d.list();
    return std::ranges::find(*l, id, &TopLevelWindow::id) - l->begin();
  };
  // Raising a, then b, then a again makes the order flip each time, so an order that merely
  // followed creation would fail. Only these two are compared, since the owned window stays above
  // a and windows of other programs may lie anywhere.
  for (HWND top : {a.hwnd(), b.hwnd(), a.hwnd()}) {
    ::SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    HWND other = top == a.hwnd() ? b.hwnd() : a.hwnd();
    EXPECT_LT(pos(reinterpret_cast<std::uintptr_t>(top)), pos(reinterpret_cast<std::uintptr_t>(other)));
  }

  EXPECT_EQ(d.owner(owned.id()), a.id());
  EXPECT_EQ(d.owner(a.id()), std::nullopt);
  EXPECT_EQ(d.process_executable(::GetCurrentProcessId()), "platform_windows_tests.exe");
  EXPECT_EQ(d.process_executable(0), std::nullopt);

  // Taken while the window exists, so the checks below ask about the handle it had.
  const auto gone = hidden.id();
  hidden.destroy();
  EXPECT_FALSE(d.exists(gone));
  EXPECT_FALSE(listed(d, gone));
  EXPECT_TRUE(d.exists(a.id()));
}

TEST(WinTopLevelWindows, TitlesDecodedWithReplacementAndTrimmed) {
  WinTestWindow w({.title = "x", .cls = "CvWinText"});
  ASSERT_TRUE(w.ok());
  auto desktop = open_top_level_windows();
  ASSERT_TRUE(desktop);
  // The title with the lone high surrogate is split into two literals because a hex escape takes
  // in every hex digit after it, and the B would become part of the number. Trimming also covers
  // the ideographic and no-break spaces, and a title of blanks reads as an empty string here.
  struct Case {
    std::wstring title;
    std::string read;
  } cases[] = {
      {L"plain", "plain"},
      {L"\u3000\u00A0 Чат \t", "Чат"},
      {L"A\xD800" L"B", "A\uFFFDB"},            // a lone high surrogate
      {L"\xDC00 end", "\uFFFD end"},              // a lone low surrogate
      {L"smile \xD83D\xDE00", "smile \U0001F600"},  // a pair is one character
      {L"   ", ""},
  };
  for (const auto& c : cases) {
    ::SetWindowTextW(w.hwnd(), c.title.c_str());
    auto r = listed(**desktop, w.id());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->title, c.read);
  }
}

TEST(WinTopLevelWindows, PlacementStackingMinimiseDecorationsAndClose) {
  auto desktop = open_top_level_windows();
  ASSERT_TRUE(desktop) << desktop.error();
  auto& d = **desktop;
  WinTestWindow w({.title = "dock me", .cls = "CvWinDock"});
  ASSERT_TRUE(w.ok());

  // The cases run on one window, and each starts from the state the last one left: both Normal and
  // RaiseNormal follow a KeepAbove, so each has to take the topmost state off again, not just
  // refrain from setting it.
  struct Case {
    Stacking stacking;
    WindowBounds at;
    bool topmost;
  } cases[] = {
      {Stacking::KeepAbove, {30, 40, 400, 250}, true},
      {Stacking::Normal, {35, 45, 410, 260}, false},
      {Stacking::KeepAbove, {0, 0, 200, 100}, true},
      {Stacking::RaiseNormal, {60, 70, 420, 270}, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(d.place(w.id(), c.stacking, c.at));
    EXPECT_TRUE(same(d.frame_bounds(w.id()), c.at)) << c.at.left;
    EXPECT_EQ(d.is_topmost(w.id()), c.topmost) << c.at.left;
    // The list's own record must agree with the direct question above.
    EXPECT_EQ(listed(d, w.id())->topmost, c.topmost) << c.at.left;
  }

  ::ShowWindow(w.hwnd(), SW_MINIMIZE);
  EXPECT_TRUE(d.is_minimized(w.id()));
  EXPECT_TRUE(listed(d, w.id())->visible) << "a minimised window still counts as shown";
  d.restore(w.id());
  EXPECT_FALSE(d.is_minimized(w.id()));

  EXPECT_TRUE(d.has_decorations(w.id()));
  d.set_decorations(w.id(), false);
  EXPECT_FALSE(d.has_decorations(w.id()));
  // Reads the style from the window itself, so the check does not rest on has_decorations alone:
  // every bit of the mask must be off.
  EXPECT_EQ(::GetWindowLongPtrW(w.hwnd(), GWL_STYLE) & 0xCF0000, 0);
  d.set_decorations(w.id(), true);
  EXPECT_TRUE(d.has_decorations(w.id()));

  ASSERT_TRUE(d.request_close(w.id()));
  // A close request only asks. The window stays until destroy() below, and the request may arrive
  // after the call has returned, hence the polling.
  EXPECT_TRUE(eventually([&] { return w.close_asked(); }, std::chrono::seconds(5)));

  const auto gone = w.id();
  w.destroy();
  // With the window gone, these calls must report failure through their results.
  EXPECT_FALSE(d.place(gone, Stacking::Normal, {0, 0, 100, 100}));
  EXPECT_FALSE(d.request_close(gone));
  EXPECT_FALSE(d.frame_bounds(gone));
}

TEST(WinDesktopWindows, ForegroundSnapshotOfTheActiveWindow) {
  WinTestWindow w({.title = "  Snapshot тест  ", .cls = "CvSnap", .x = 150, .y = 120, .width = 333, .height = 222});
  ASSERT_TRUE(w.ok());
  ::SetForegroundWindow(w.hwnd());
  WinTestWindow::pump();
  auto desktop = open_desktop_windows();
  auto top = open_top_level_windows();
  ASSERT_TRUE(top);
  // The change of foreground may take a moment; a snapshot taken too early would describe another
  // window.
  ASSERT_TRUE(eventually([&] { return (*top)->foreground() == w.id(); }, std::chrono::seconds(5)));
  auto s = desktop->foreground();
  // Stops here on a mismatch, as the checks below would then be about a different window.
  ASSERT_EQ(s.id, w.id());
  EXPECT_EQ(s.process_id, ::GetCurrentProcessId());
  EXPECT_EQ(s.executable, "platform_windows_tests.exe");
  EXPECT_EQ(s.title, "Snapshot тест");
  EXPECT_EQ(s.class_name, "CvSnap");
  ASSERT_TRUE(s.bounds);
  EXPECT_TRUE(same(s.bounds, rect_of(w.hwnd())));
  EXPECT_EQ(s.bounds->width, 333);
  EXPECT_EQ(s.bounds->height, 222);

  // Without a title: absent, not empty.
  ::SetWindowTextW(w.hwnd(), L"   ");
  // This differs from the window list, where a blank title reads as an empty string.
  EXPECT_EQ(desktop->foreground().title, std::nullopt);
}

}  // namespace
