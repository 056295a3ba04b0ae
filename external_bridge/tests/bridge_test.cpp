/*
 * Tests for docking, inspecting, detaching, closing and launching a bridge. The first group runs
 * against an in-memory desktop that records every call, so a test can check both the answer and
 * what was, or was not, done to a window. The second group starts real processes: shell scripts in
 * a temporary directory stand for browsers and write down their arguments and environment. Whole
 * answers are compared as JSON text in places, so key order and the exact Russian notes are part
 * of what is held fixed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "external_bridge/bridge.hpp"
#include "external_bridge/tests/bridge_address_cases.hpp"
#include "platform/testing/fake_top_level_windows.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using namespace corvane::external_bridge;
using corvane::platform::Stacking;
using corvane::platform::TopLevelWindow;
using corvane::platform::WindowBounds;
using corvane::platform::testing::FakeTopLevelWindows;
using corvane::shell::testing::FakeWindow;

namespace {

// The caller's native handle. Tests reuse it as the window in front and as an owner, which is how
// the code recognises the caller.
constexpr std::uint64_t kMain = 0x500;

// A visible browser-like window. The defaults put it at 0,0 with 800x600, away from the docking
// target, so that a move shows in its bounds.
TopLevelWindow win(std::uint64_t id, std::uint32_t pid, std::string title, WindowBounds b = {0, 0, 800, 600},
                   bool topmost = false) {
  TopLevelWindow t;
  t.id = id;
  t.process_id = pid;
  t.title = std::move(title);
  t.class_name = "Chromium";
  t.bounds = b;
  t.visible = true;
  t.topmost = topmost;
  return t;
}

// A fresh fake desktop and caller for every test, with one terminal window on it that no search
// for a browser should pick.
struct Bridge : ::testing::Test {
  FakeTopLevelWindows d;
  FakeWindow main{"main"};
  void SetUp() override {
    // Processes 100 and 101 both run chromium, so tests can set two browser processes against each
    // other; 300 is no browser.
    d.executables = {{100, "chromium"}, {101, "chromium"}, {300, "xterm"}};
    main.handle = kMain;
    // Together with the viewport from pos() this makes the target 110,220 with 640x480.
    main.bounds = shell::Rect{100, 200, 1200, 800};
    d.add(win(0x10, 300, "terminal"));
  }
  // Leaves handle, process id, domain and the fallback setting unset; each test fills in what it
  // is about.
  PositionQuery pos(std::string browser = "chrome") {
    PositionQuery q;
    q.bridge_id = 7;
    q.browser_id = std::move(browser);
    q.viewport_left = 10;
    q.viewport_top = 20;
    q.viewport_width = 640;
    q.viewport_height = 480;
    return q;
  }
  WindowQuery query(std::string browser = "chrome") {
    WindowQuery q;
    q.bridge_id = 7;
    q.browser_id = std::move(browser);
    return q;
  }
  // Expects a result without stopping the test. On an error an empty answer comes back, so the
  // checks after it fail too instead of reading a missing value.
  Answer position(const PositionQuery& q) {
    auto r = position_external_bridge_window(d, &main, q);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Answer();
  }
  // A null caller here means the default main window. To test an unknown caller, pass a FakeWindow
  // without a handle.
  Answer inspect(const WindowQuery& q, const shell::Window* caller = nullptr) {
    auto r = inspect_external_bridge_window(d, caller ? caller : &main, q);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Answer();
  }
};

// Shared by the positioning and inspection tests, as both calls use this sentence. It has no
// trailing space; the expectations add it.
const std::string kSavedGone = "Сохранённый HWND моста не найден. Проверяем стартовый process id.";
const std::string kNoFallbackSaved = "Fallback по браузерным процессам отключён, чтобы мост не перехватил чужое окно.";

}  // namespace

// Both refusals that come before the search: a zone that is too small and a caller without a
// position.
TEST_F(Bridge, PositionTargetGuardAndCallerPosition) {
  // A window that would match is present, so a refusal can't be explained by an empty desktop.
  d.add(win(0x21, 100, "Board board.example.org"));
  auto q = pos();
  // 32 is the largest width still refused; the height of 480 is fine, so one short side is enough.
  q.viewport_width = 32;
  auto small = position(q);
  EXPECT_EQ(small.dump(),
            R"({"bridgeId":7,"browserId":"chrome","processId":null,"applied":false,"topmost":null,"ownerAttached":null,)"
            R"("minimized":null,"selectionSource":null,"appliedMode":"window-not-found","hwnd":null,"bounds":null,)"
            R"("note":"Целевая зона слишком маленькая для позиционирования окна."})");
  EXPECT_EQ(d.list_calls, 0) << "no search for a too small zone";

  // 33 is the smallest width accepted. The same query is then refused for the missing caller
  // position and, once that is back, goes through.
  q.viewport_width = 33;
  q.domain_hint = "board.example.org";
  main.bounds.reset();
  auto no_pos = position(q);
  EXPECT_EQ(no_pos["note"], "Не удалось получить позицию окна Corvane: окно не сообщило своё положение");
  EXPECT_EQ(no_pos["appliedMode"], "window-not-found");

  main.bounds = shell::Rect{100, 200, 1200, 800};
  auto ok = position(q);
  EXPECT_EQ(ok["applied"], true);
  // 100 + 10 and 200 + 20 give the corner, and the width of 33 is kept as asked.
  EXPECT_EQ(ok["bounds"].dump(), R"({"left":110,"top":220,"width":33,"height":480})");
}

TEST_F(Bridge, PositionBySavedHandle) {
  d.add(win(0x21, 100, "Board"));
  d.add(win(0x31, 101, "Other"));
  // Padding and capitals check that the browser name is normalised before it is used and echoed.
  auto q = pos("  Chrome ");
  // Handle and process id point at different windows, 0x21 and one of process 101. The handle has
  // to win, so the answer carries process 100.
  q.preferred_hwnd = "0x21";
  q.process_id = 101;
  auto a = position(q);
  EXPECT_EQ(a.dump(),
            R"({"bridgeId":7,"browserId":"chrome","processId":100,"applied":true,"topmost":false,"ownerAttached":false,)"
            R"("minimized":false,"selectionSource":"saved-hwnd","appliedMode":"hard-dock","hwnd":"0x21",)"
            R"("bounds":{"left":110,"top":220,"width":640,"height":480},)"
            R"("note":"Позиция окна моста обновлена (привязка по сохранённому HWND). Режим «поверх Corvane» отключён. )"
            R"(Окно работает в hard-dock fallback. Рамка и системные кнопки отключены (hard-dock)."})");
  // One call with on=false: the frame is taken off once, although the window is placed more than
  // once.
  auto decorations = d.calls_of("decorations");
  ASSERT_EQ(decorations.size(), 1u);
  EXPECT_FALSE(decorations[0].on);
  for (const auto& c : d.calls_of("place")) EXPECT_EQ(c.id, 0x21u) << "only the bridge window moves";
  EXPECT_EQ(d.find(0x31)->w.bounds->left, 0);
}

TEST_F(Bridge, PositionSearchNotes) {
  // This window matches the domain in every row, so a row expecting window-not-found shows that
  // the fallback was closed and not merely empty.
  d.add(win(0x21, 100, "Board board.example.org"));
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    std::optional<std::uint32_t> pid;
    std::optional<bool> fallback;
    std::string browser;
    std::string mode;
    std::string note;
  } cases[] = {
      {"stale handle, dead process", "0x99", 4242, true, "chrome", "window-not-found",
       kSavedGone + " По стартовому process id окно не найдено. " + kNoFallbackSaved +
           " Окно браузера не найдено. Сначала откройте мост, затем повторите позиционирование."},
      {"marker shell", std::nullopt, std::nullopt, false, "chrome", "window-not-found",
       "Fallback по браузерным процессам отключён для marker-shell режима. Окно браузера не найдено. Сначала откройте "
       "мост, затем повторите позиционирование."},
      {"system browser", std::nullopt, std::nullopt, std::nullopt, "system", "window-not-found",
       "Окно системного браузера не найдено. Для system-режима fallback-поиск ограничен."},
      {"unparsable handle falls back", "0xZZ", std::nullopt, std::nullopt, "chrome", "hard-dock",
       "Позиция окна моста обновлена (fallback по реальному браузерному процессу). Режим «поверх Corvane» отключён. Окно "
       "работает в hard-dock fallback. Рамка и системные кнопки отключены (hard-dock)."},
  };
  // The rows share one desktop. The row that docks comes last, because docking removes the frame
  // and a later row would get the note for an undecorated window.
  for (const auto& c : cases) {
    auto q = pos(c.browser);
    q.preferred_hwnd = c.saved;
    q.process_id = c.pid;
    q.allow_browser_fallback = c.fallback;
    q.domain_hint = "board.example.org";
    auto a = position(q);
    EXPECT_EQ(a["appliedMode"], c.mode) << c.name;
    EXPECT_EQ(a["note"], c.note) << c.name;
    // A refusal echoes the process id of the query, or null when none was given.
    if (c.mode == "window-not-found") {
      EXPECT_EQ(a["processId"], c.pid ? Answer(*c.pid) : Answer(nullptr)) << c.name;
    }
  }
}

TEST_F(Bridge, PositionFallbackAmongSeveralWindows) {
  d.add(win(0x21, 100, "Board one board.example.org"));
  // The one topmost window of two, so it is chosen although both match the domain.
  d.add(win(0x22, 100, "Board two board.example.org", {0, 0, 800, 600}, true));
  auto q = pos();
  q.domain_hint = "board.example.org";
  auto a = position(q);
  EXPECT_EQ(a["selectionSource"], "browser-fallback-topmost");
  EXPECT_EQ(a["hwnd"], "0x22");
  // This source has no sentence of its own, so the general text is expected.
  EXPECT_TRUE(a["note"].get<std::string>().starts_with("Позиция окна моста обновлена (safe step 2)."));

  d.add(win(0x23, 101, "Board three board.example.org", {0, 0, 800, 600}, true));
  d.find(0x22)->w.topmost = true;  // the placement above took it off the top layer
  // Cleared so that the final check for no placements covers the second request alone.
  d.calls.clear();
  // Three candidates with two of them topmost: the tie-break gives no single window, and the
  // request must stop before moving one.
  auto amb = position(q);
  EXPECT_EQ(amb["appliedMode"], "window-not-found");
  EXPECT_EQ(amb["note"], "Найдено 3 окон браузера. Safe-режим не двигает окно при неоднозначном выборе.");
  EXPECT_TRUE(d.calls_of("place").empty());
}

TEST_F(Bridge, PositionNeverTakesAnUnrelatedBrowserWindow) {
  // A window of a chromium process, yet its title has nothing of the requested domain. Being the
  // sole browser window must not be enough.
  d.add(win(0x21, 100, "Почта — mail.test"));
  auto q = pos();
  q.domain_hint = "board.example.org";
  auto a = position(q);
  EXPECT_EQ(a["appliedMode"], "window-not-found");
  EXPECT_EQ(a["note"], "Окно браузера не найдено. Сначала откройте мост, затем повторите позиционирование.");
  EXPECT_TRUE(d.calls.empty()) << "neither moved nor restyled";
}

// The five combinations of the always-on-top wish and the window in front, with the mode, layer
// and sentence each leads to.
TEST_F(Bridge, PositionModesByTheWindowInFront) {
  d.add(win(0x21, 100, "Board"));
  struct Case {
    std::optional<bool> on_top;
    std::optional<std::uint64_t> front;
    std::string mode;
    bool topmost;
    std::string sentence;
    // Stacking of the last placement, which is what the window is left with.
    Stacking last;
  } cases[] = {
      {true, kMain, "topmost-dock", true, " Режим «поверх Corvane» активен через HWND_TOPMOST (фокус на Corvane).",
       Stacking::KeepAbove},
      {true, 0x21, "focus-dock", false,
       " Фокус на окне моста: окно поднято в верхний non-topmost слой (HWND_TOP).", Stacking::RaiseNormal},
      {true, 0x10, "hard-dock", false,
       " Режим «поверх Corvane» временно снят: фокус не на Corvane и не на окне моста.", Stacking::Normal},
      {false, kMain, "hard-dock", false, " Режим «поверх Corvane» отключён. Окно работает в hard-dock fallback.",
       Stacking::Normal},
      {std::nullopt, 0x21, "hard-dock", false, " Режим «поверх Corvane» отключён. Окно работает в hard-dock fallback.",
       Stacking::Normal},
  };
  // The same window goes through all rows, so after the first has made it topmost, the second also
  // proves that it is taken down again.
  for (const auto& c : cases) {
    d.front = c.front;
    d.calls.clear();
    auto q = pos();
    q.process_id = 100;
    q.always_on_top = c.on_top;
    auto a = position(q);
    EXPECT_EQ(a["appliedMode"], c.mode);
    EXPECT_EQ(a["topmost"], c.topmost) << c.mode;
    EXPECT_EQ(a["selectionSource"], "process-id");
    // Searched for inside the note, not compared whole: the first row removes the frame and later
    // rows find none, so the ends of the notes differ.
    EXPECT_NE(a["note"].get<std::string>().find(c.sentence), std::string::npos) << a["note"];
    ASSERT_FALSE(d.calls_of("place").empty());
    // The last call matters because in focus-dock the Normal placements come first and the raise
    // follows them.
    EXPECT_EQ(d.calls_of("place").back().stacking, c.last) << c.mode;
  }
}

// A minimised, frameless window that comes out wider than asked, then the same window refusing to
// be placed.
TEST_F(Bridge, PositionRestoresFrameCompensationAndFailure) {
  auto& w = d.add(win(0x21, 100, "Board"));
  w.decorated = false;
  w.minimized = true;
  // The window becomes 16 wider than requested: 640 gives 656. The code then asks for 2 * 640 -
  // 656 = 624, which comes out as 640.
  w.extra_width = 16;
  auto q = pos();
  q.process_id = 100;
  auto a = position(q);
  EXPECT_EQ(a["minimized"], false);
  EXPECT_EQ(d.calls_of("restore").size(), 1u);
  EXPECT_TRUE(d.calls_of("decorations").empty()) << "an undecorated window keeps its style";
  // With no frame to remove there is no doubled placement, so index 0 is the plain request and
  // index 1 the compensated one.
  auto places = d.calls_of("place");
  ASSERT_GE(places.size(), 2u);
  EXPECT_EQ(places[1].bounds.width, 640 - 16) << "asked 16 pixels narrower";
  // No sentence about anchoring: after the compensation all four edges fit, so the correcting loop
  // ends without a placement.
  EXPECT_EQ(a["note"],
            "Позиция окна моста обновлена (safe step 2). Режим «поверх Corvane» отключён. Окно работает в hard-dock "
            "fallback. Режим hard-dock (без рамки и системных кнопок) уже активен. Применена компенсация рамки окна.");
  EXPECT_EQ(a["bounds"]["width"], 640);

  // Set on the fake's stored window, so the next request meets a desktop that refuses.
  d.find(0x21)->refuses_place = true;
  d.find(0x21)->minimized = true;
  auto failed = position(q);
  EXPECT_EQ(failed["applied"], false);
  EXPECT_EQ(failed["appliedMode"], "hard-dock");
  // The state before the restore is reported, which is why this is true although the window was
  // asked to restore first.
  EXPECT_EQ(failed["minimized"], true);
  EXPECT_EQ(failed["bounds"], nullptr);
  EXPECT_EQ(failed["note"], "SetWindowPos не выполнился: refused");
}

// One handle hit compared in full, then the caller without a handle, the tie-break and an open
// choice on the same three windows.
TEST_F(Bridge, InspectFindsAndReports) {
  auto& w = d.add(win(0x21, 100, "Board board.example.org", {5, 6, 700, 500}));
  // Makes the caller the owner, which alone turns the mode into owner-attached.
  w.owner = kMain;
  d.add(win(0x22, 100, "Board two board.example.org", {0, 0, 800, 600}, true));
  d.add(win(0x23, 101, "Board three board.example.org"));

  auto q = query();
  q.preferred_hwnd = "0x21";
  // Belongs to the window 0x23, so the answer with process 100 shows that the handle is tried
  // first.
  q.process_id = 101;
  auto a = inspect(q);
  EXPECT_EQ(a.dump(),
            R"({"bridgeId":7,"browserId":"chrome","processId":100,"found":true,"topmost":false,"ownerAttached":true,)"
            R"("minimized":false,"visible":true,"candidateCount":1,"selectionSource":"saved-hwnd",)"
            R"("appliedMode":"owner-attached","hwnd":"0x21","title":"Board board.example.org","className":"Chromium",)"
            R"("bounds":{"left":5,"top":6,"width":700,"height":500},"note":"Окно найдено по сохранённому HWND 0x21."})");

  // No handle is set on this caller, so ownership can't be judged: null is expected, not false.
  FakeWindow unknown("x");
  auto no_handle = inspect(q, &unknown);
  EXPECT_EQ(no_handle["ownerAttached"], nullptr);
  EXPECT_EQ(no_handle["appliedMode"], "hard-dock");

  auto fallback = query();
  fallback.domain_hint = "board.example.org";
  auto f = inspect(fallback);
  EXPECT_EQ(f["selectionSource"], "browser-fallback-topmost");
  // Counts all matching windows, not the one chosen from them.
  EXPECT_EQ(f["candidateCount"], 3);
  // False, not null: the caller's handle is known here and 0x22 has no owner.
  EXPECT_EQ(f["ownerAttached"], false);
  EXPECT_EQ(f["note"],
            "Стартовый process id отсутствует. Проверяем браузерные процессы. Найдено 3 окон браузера. Выбрано "
            "единственное окно с флагом «поверх окон».");

  // A second topmost window makes the choice open. The count of 3 must survive into the answer
  // that reports nothing found.
  d.find(0x23)->w.topmost = true;
  auto amb = inspect(fallback);
  EXPECT_EQ(amb["found"], false);
  EXPECT_EQ(amb["candidateCount"], 3);
  EXPECT_EQ(amb["visible"], false);
  EXPECT_TRUE(amb["note"].get<std::string>().ends_with("Найдено 3 окон браузера. Однозначно выбрать окно нельзя."));
}

// The desktop holds just the terminal window, so each row ends without a hit and its note shows
// the whole path of the search.
TEST_F(Bridge, InspectNotes) {
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    std::optional<std::uint32_t> pid;
    std::optional<bool> fallback;
    std::string browser;
    std::string note;
  } cases[] = {
      {"both gone", "0x99", 4242, std::nullopt, "chrome",
       kSavedGone + " По стартовому process id окно не найдено. Проверяем браузерные процессы. " + kNoFallbackSaved},
      {"both gone, marker shell", "0x99", std::nullopt, false, "chrome",
       kSavedGone + " Стартовый process id отсутствует. Проверяем браузерные процессы. " + kNoFallbackSaved +
           " Fallback по браузерным процессам отключён для marker-shell режима."},
      {"system", std::nullopt, std::nullopt, std::nullopt, "system",
       "Стартовый process id отсутствует. Проверяем браузерные процессы. Для системного браузера fallback-поиск окна "
       "по исполняемому файлу недоступен."},
      {"empty handle text is none", "", std::nullopt, true, "opera",
       "Стартовый process id отсутствует. Проверяем браузерные процессы."},
  };
  // Covers a stale handle with and without the marker-shell setting: both sentences appear
  // together in the second row, as the handle and the setting each close the fallback.
  for (const auto& c : cases) {
    auto q = query(c.browser);
    q.preferred_hwnd = c.saved;
    q.process_id = c.pid;
    q.allow_browser_fallback = c.fallback;
    auto a = inspect(q);
    EXPECT_EQ(a["found"], false) << c.name;
    EXPECT_EQ(a["appliedMode"], "window-not-found");
    // A search that met no candidates reports 0, unlike an open choice, which keeps its number.
    EXPECT_EQ(a["candidateCount"], 0);
    EXPECT_EQ(a["note"], c.note) << c.name;
  }
  d.add(win(0x21, 100, "Board"));
  auto by_pid = query();
  by_pid.process_id = 100;
  EXPECT_EQ(inspect(by_pid)["note"], "Окно найдено по стартовому process id.");
}

TEST_F(Bridge, DetachGivesTheWindowBack) {
  // Smaller than the limit in both directions, topmost and then frameless, so that each of the
  // three changes of a detach can be seen.
  auto& w = d.add(win(0x21, 100, "Board", {40, 50, 20, 10}, true));
  w.decorated = false;
  auto q = query();
  q.preferred_hwnd = "0x21";
  auto r = set_external_bridge_detached(d, q);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(),
            R"({"bridgeId":7,"browserId":"chrome","processId":100,"applied":true,"hwnd":"0x21","note":"Окно найдено по )"
            R"(сохранённому HWND. Окно переведено в detached-режим: рамка и ручной resize включены, topmost снят."})");
  ASSERT_EQ(d.calls_of("decorations").size(), 1u);
  EXPECT_TRUE(d.calls_of("decorations")[0].on);
  // A single placement that keeps the corner at 40,50 and raises 20x10 to 32x32.
  auto places = d.calls_of("place");
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].stacking, Stacking::Normal);
  EXPECT_EQ(places[0].bounds.left, 40);
  EXPECT_EQ(places[0].bounds.width, 32);
  EXPECT_EQ(places[0].bounds.height, 32);

  // The second detach finds the frame already back, so a placement is all that should be recorded.
  d.calls.clear();
  (void)set_external_bridge_detached(d, q);
  EXPECT_TRUE(d.calls_of("decorations").empty()) << "a framed window keeps its style";
  EXPECT_EQ(d.calls_of("place").size(), 1u);

  // The search sentence stays in front of the failure text, since the note is built up as the
  // search goes.
  d.find(0x21)->refuses_place = true;
  auto failed = set_external_bridge_detached(d, q);
  EXPECT_EQ((*failed)["applied"], false);
  EXPECT_EQ((*failed)["note"], "Окно найдено по сохранённому HWND. Не удалось применить detached-стиль: refused");
}

TEST_F(Bridge, DetachSearchNotes) {
  // All three windows match the domain, so the fallback could find something in every row; what
  // differs is whether it may run.
  d.add(win(0x21, 100, "Board board.example.org"));
  d.add(win(0x22, 100, "Board two board.example.org"));
  d.add(win(0x23, 101, "Board three board.example.org"));
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    std::optional<std::uint32_t> pid;
    std::optional<bool> fallback;
    std::string note;
  } cases[] = {
      {"stale handle, process without windows", "0x99", 4242, true,
       "Сохранённый HWND не найден. Окно моста для отклеивания не найдено."},
      {"nothing given, fallback absent", std::nullopt, std::nullopt, std::nullopt,
       "Окно моста для отклеивания не найдено."},
      {"process without windows, no fallback", std::nullopt, 4242, std::nullopt,
       "По process id окно не найдено. Окно моста для отклеивания не найдено."},
      {"ambiguous fallback", std::nullopt, std::nullopt, true,
       "Найдено 3 окон браузера, ручной unlock остановлен из-за неоднозначности."},
  };
  for (const auto& c : cases) {
    // The counter adds up over calls, so it is reset for each row.
    d.list_calls = 0;
    auto q = query();
    q.preferred_hwnd = c.saved;
    q.process_id = c.pid;
    q.allow_browser_fallback = c.fallback;
    q.domain_hint = "board.example.org";
    auto r = set_external_bridge_detached(d, q);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["applied"], false) << c.name;
    EXPECT_EQ((*r)["hwnd"], nullptr);
    EXPECT_EQ((*r)["note"], c.note) << c.name;
    // Without handle and process id no earlier step looks at the desktop, so each listing counted
    // comes from the fallback: one when allowed, none when the setting is absent.
    if (!c.saved && !c.pid) {
      EXPECT_EQ(d.list_calls, c.fallback ? 1 : 0) << c.name;
    }
  }
  EXPECT_TRUE(d.calls.empty()) << "no window touched";

  auto one = query();
  // Process 101 has a single window, so its id is enough without domain or fallback.
  one.process_id = 101;
  auto r = set_external_bridge_detached(d, one);
  EXPECT_EQ((*r)["note"],
            "Окно найдено по process id. Окно переведено в detached-режим: рамка и ручной resize включены, topmost снят.");
}

TEST_F(Bridge, CloseStrategiesAndTargets) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  // The test's own process is registered as chromium, and its window below carries the domain in
  // its title. The process id is then what keeps it from being closed in the domain search.
  d.executables[own] = "chromium";
  d.add(win(0x21, 100, "Board board.example.org"));
  // Same process as the board window but no domain in the title: the domain strategy must leave it
  // open, and the last row closes it by handle.
  d.add(win(0x22, 100, "Новая вкладка"));
  d.add(win(0x50, own, "Corvane board.example.org"));
  struct Case {
    const char* name;
    std::optional<std::string> browser, hint, captured, strategy;
    std::optional<std::uint32_t> pid;
    // The strategy the answer should name, which differs from the one asked for when that is
    // misspelt or absent.
    std::string used;
    std::uint64_t closed;
    std::string note;
  } cases[] = {
      {"misspelt strategy, gone handle", "chrome", std::nullopt, "0x99", "domain-windows", std::nullopt, "captured_hwnd",
       0, "Кандидаты для закрытия не найдены."},
      {"a handle of another program", "chrome", std::nullopt, "0x10", std::nullopt, std::nullopt, "captured_hwnd", 0,
       "Кандидаты для закрытия не найдены."},
      {"our own window", "system", std::nullopt, "0x50", std::nullopt, std::nullopt, "captured_hwnd", 0,
       "Кандидаты для закрытия не найдены."},
      {"our own process", "chrome", std::nullopt, std::nullopt, std::nullopt, own, "captured_hwnd", 0,
       "Кандидаты для закрытия не найдены."},
      {"domain for system", std::nullopt, "board.example.org", std::nullopt, " DOMAIN_WINDOWS ", std::nullopt,
       "domain_windows", 0, "Кандидаты для закрытия не найдены."},
      {"domain without a match", "chrome", "other.invalid", std::nullopt, "domain_windows", std::nullopt,
       "domain_windows", 0, "Кандидаты для закрытия не найдены."},
      {"domain windows", "Chrome", "board.example.org", std::nullopt, "domain_windows", std::nullopt, "domain_windows",
       1, "Отправлено WM_CLOSE: 1, подтверждённо закрыто: 1."},
      {"captured window", "chrome", std::nullopt, "0x22", std::nullopt, std::nullopt, "captured_hwnd", 1,
       "Отправлено WM_CLOSE: 1, подтверждённо закрыто: 1."},
  };
  // The rows share one desktop, and the two that close windows stand last, so the refusing rows
  // run while every window is still there.
  for (const auto& c : cases) {
    // Filled by position: bridge id, process id, browser, domain hint, captured handle, strategy.
    CloseQuery q{3, c.pid, c.browser, c.hint, c.captured, c.strategy};
    auto r = close_external_bridge(d, q, own);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ((*r)["strategy"], c.used) << c.name;
    EXPECT_EQ((*r)["closedCount"], c.closed) << c.name;
    EXPECT_EQ((*r)["note"], c.note) << c.name;
  }
  // The total over all rows. Exactly two means the rows with a count of 0 sent no request at all.
  EXPECT_EQ(d.calls_of("close").size(), 2u);
  EXPECT_TRUE(d.find(0x50)) << "our own window stays";
  EXPECT_TRUE(d.find(0x10));
}

// A window that ignores the request: it is asked a second time, yet the note counts one, as the
// second round is not added.
TEST_F(Bridge, CloseReportsWindowsThatStayOpen) {
  d.add(win(0x21, 100, "Board")).ignores_close = true;
  // No handle and no strategy, so the window is reached through process id 100 under the default
  // strategy.
  CloseQuery q{3, 100, std::string("chrome"), std::nullopt, std::nullopt, std::nullopt};
  auto r = close_external_bridge(d, q, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"bridgeId":3,"strategy":"captured_hwnd","closedCount":0,)"
                       R"("note":"Отправлено WM_CLOSE: 1, подтверждённо закрыто: 0, ещё открыто: 1."})");
  EXPECT_EQ(d.calls_of("close").size(), 2u) << "asked twice";
}

// --- launching, with stand-in programs that record how they were started ---

namespace {

struct Launch : ::testing::Test {
  std::filesystem::path dir, calls;
  std::string old_path;
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/cv_bridge_launch_XXXXXX";
    dir = ::mkdtemp(tmpl);
    calls = dir / "calls";
    std::filesystem::create_directories(calls);
    // Copied into a string, since the pointer from getenv may not survive a later setenv.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv(kBrowserSearchPathVar, (dir / "bin").c_str(), 1);
    std::filesystem::create_directories(dir / "bin");
  }
  // The environment belongs to the whole process, so it is put back here or later tests would
  // search a deleted directory.
  void TearDown() override {
    ::unsetenv(kBrowserSearchPathVar);
    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // Writes an executable script that records each argument on its own line and then the
  // CORVANE_OPEN_URL variable. It writes to a temporary name and renames it to its own process id,
  // so a reader finds either no file or a complete one.
  void stub(const std::string& name) {
    auto p = dir / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; printf 'env=%s\\n' "
                        "\"$CORVANE_OPEN_URL\"; } > "
                     << (calls / "tmp.").string() << "$$ && mv " << (calls / "tmp.").string() << "$$ "
                     << calls.string() << "/$$\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  // What the started program recorded.
  std::string recorded(std::uint32_t pid) {
    // The name matches because the script uses $$, its own process id, and the launch answer
    // reports that id.
    auto f = calls / std::to_string(pid);
    // Waits up to 500 times 10 ms, about 5 seconds. If nothing appears the result is an empty
    // string and the comparison in the test fails.
    for (int i = 0; i < 500 && !std::filesystem::exists(f); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

}  // namespace

TEST_F(Launch, BrowserList) {
  // With an empty bin folder every named browser is unavailable, while the system entry is
  // available without a path.
  auto none = list_external_bridge_browsers();
  EXPECT_EQ(none.dump(),
            R"([{"id":"edge","label":"Microsoft Edge","available":false,"path":null},)"
            R"({"id":"chrome","label":"Google Chrome","available":false,"path":null},)"
            R"({"id":"yandex","label":"Яндекс Браузер","available":false,"path":null},)"
            R"({"id":"opera","label":"Opera","available":false,"path":null},)"
            R"({"id":"system","label":"Системный браузер","available":true,"path":null}])");
  // Two names each for Chrome and Edge, to check which one is taken when several are present.
  for (const char* s : {"chromium", "google-chrome", "microsoft-edge-stable", "microsoft-edge"}) stub(s);
  // Created without execute permission, so the file exists under a known name and still must not
  // count.
  std::ofstream(dir / "bin" / "opera") << "not a program";
  auto some = list_external_bridge_browsers();
  EXPECT_EQ(some[0]["path"], (dir / "bin" / "microsoft-edge").string());
  EXPECT_EQ(some[1]["path"], (dir / "bin" / "google-chrome").string()) << "the first name of the row wins";
  EXPECT_EQ(some[3]["available"], false) << "a file that cannot run is no browser";
  EXPECT_EQ(browser_label("firefox"), "Неизвестный браузер");
}

TEST_F(Launch, ErrorTexts) {
  // Chrome can be found, so the rows using it fail on the address and not on a missing browser.
  stub("chromium");
  struct Case {
    std::string browser, url, error;
  } cases[] = {
      {"chrome", "http://board.example.org/", "Мост можно открыть только по https-ссылке"},
      {"chrome", "mailto:someone@example.org", "Мост можно открыть только по https-ссылке"},
      {"chrome", "board.example.org", "Стартовая ссылка моста должна быть корректным URL"},
      {"chrome", "https://", "Стартовая ссылка моста должна быть корректным URL"},
      {"chrome", "https://exa mple.org/", "Стартовая ссылка моста должна быть корректным URL"},
      {"firefox", "board.example.org", "Стартовая ссылка моста должна быть корректным URL"},  // URL checked first
      {" FireFox ", "https://board.example.org/", "Браузер «Неизвестный браузер» не найден"},
      {"Edge", "https://board.example.org/", "Браузер «Microsoft Edge» не найден"},
      {"opera", "https://board.example.org/", "Браузер «Opera» не найден"},
  };
  // A null caller and an empty viewport are enough here, since each row is refused before geometry
  // could matter.
  for (const auto& c : cases) {
    auto r = launch_external_bridge(nullptr, 1, c.browser, c.url, {});
    ASSERT_FALSE(r) << c.browser << " " << c.url;
    EXPECT_EQ(r.error(), c.error) << c.browser << " " << c.url;
  }

  // A program that cannot be started: the system's reason follows.
  std::ofstream(dir / "bin" / "yandex-browser") << "\x7f" << "not a program\n";
  // The file is executable and so passes the search, but its content is no program the system can
  // load. That moves the failure to the start itself.
  std::filesystem::permissions(dir / "bin" / "yandex-browser", std::filesystem::perms::owner_all);
  auto broken = launch_external_bridge(nullptr, 1, "yandex", "https://board.example.org/", {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Не удалось открыть мост: Exec format error");
}

TEST_F(Launch, ArgumentsAndGeometry) {
  stub("chromium");
  FakeWindow caller("main");
  caller.bounds = shell::Rect{100, 50, 1200, 800};
  struct Case {
    // A side missing or not above 32 drops both geometry arguments, never one of them.
    Viewport vp;
    std::string args;
  } cases[] = {
      {{10, 20, 33, 33}, "arg=--app=https://board.example.org/\narg=--window-position=110,70\narg=--window-size=33,33\n"},
      {{-200, 20, 640, 480}, "arg=--app=https://board.example.org/\narg=--window-position=-100,70\narg=--window-size=640,480\n"},
      {{10, 20, 32, 480}, "arg=--app=https://board.example.org/\n"},
      {{10, std::nullopt, 640, 480}, "arg=--app=https://board.example.org/\n"},
  };
  // Bridge id -5 and the padded, capitalised browser and address check on the way that the id is
  // echoed and the texts are normalised.
  for (const auto& c : cases) {
    auto r = launch_external_bridge(&caller, -5, " CHROME ", "  https://BOARD.Example.org  ", c.vp);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["bridge_id"], -5);
    EXPECT_EQ((*r)["browser_id"], "chrome");
    // The variable is empty for a named browser: the address goes by argument alone.
    EXPECT_EQ(recorded((*r)["process_id"].get<std::uint32_t>()), c.args + "env=\n");
  }
  caller.bounds.reset();
  auto no_pos = launch_external_bridge(&caller, 1, "chrome", "https://board.example.org:443/a/../b?x=1#top", {10, 20, 640, 480});
  ASSERT_TRUE(no_pos);
  EXPECT_EQ(recorded((*no_pos)["process_id"].get<std::uint32_t>()), "arg=--app=https://board.example.org/b?x=1#top\nenv=\n")
      << "without the caller's position the geometry is dropped";
}

TEST_F(Launch, SystemBrowserThroughTheDesktopHandler) {
  // Stands in for the desktop's own handler, which is looked up through PATH and not through the
  // browser search path.
  stub("xdg-open");
  ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
  auto r = launch_external_bridge(nullptr, 9, "  SYSTEM ", "https://board.example.org/$(touch x);'\"", {1, 2, 300, 300});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["browser_id"], "system");
  auto rec = recorded((*r)["process_id"].get<std::uint32_t>());
  // The handler gets the address both as its argument and in the variable. The viewport given
  // above leaves no trace, as there is no caller and no window argument for it.
  EXPECT_EQ(rec, "arg=https://board.example.org/$(touch%20x);'%22\nenv=https://board.example.org/$(touch%20x);'%22\n");
  // The file would turn up in the working directory had the raw text been run by a shell.
  EXPECT_FALSE(std::filesystem::exists("x"));

  ::setenv("PATH", (dir / "calls").c_str(), 1);
  // PATH now names a directory without the handler, so the start has to fail.
  auto missing = launch_external_bridge(nullptr, 9, "system", "https://board.example.org/", {});
  ASSERT_FALSE(missing);
  // Just the beginning is compared, as the rest is the system's own reason.
  EXPECT_TRUE(missing.error().starts_with("Не удалось открыть системный браузер: "));
}

TEST(BridgeAddress, StartAddresses) {
  // Runs the shared table against the address rule of this build.
  check_start_addresses();
}
