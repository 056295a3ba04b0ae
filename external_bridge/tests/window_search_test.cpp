/*
 * Checks how top-level windows are enumerated, scored, and narrowed down by handle, process,
 * browser or domain hint, using a fake window list. The searches build on one enumeration: windows
 * without a positive size drop out, the rest are filtered, and lists come back best candidate
 * first. A failed enumeration is an error in the outer result, while finding nothing is a success
 * with an empty optional or list. The text helpers for handles and hints are tested alone, and the
 * Desktop fixture serves the searches that need processes and browsers.
 */
#include <gtest/gtest.h>

#include "external_bridge/window_search.hpp"
#include "platform/testing/fake_top_level_windows.hpp"

using namespace corvane;
using namespace corvane::external_bridge;
using corvane::platform::TopLevelWindow;
using corvane::platform::WindowBounds;
using corvane::platform::testing::FakeTopLevelWindows;

namespace {

TopLevelWindow win(std::uint64_t id, std::uint32_t pid, std::string title, int w = 800, int h = 600, bool visible = true,
                   bool topmost = false) {
  TopLevelWindow t;
  t.id = id;
  t.process_id = pid;
  t.title = std::move(title);
  t.class_name = "Chromium";
  // Only 0 by 0 leaves the bounds unset. A window of 0 by 50 still gets bounds, so it tests the
  // size filter and not the missing-bounds case.
  if (w != 0 || h != 0) t.bounds = WindowBounds{10, 20, w, h};
  t.visible = visible;
  t.topmost = topmost;
  return t;
}

// Keeps the order of the list, so one comparison checks both which windows were found and how they
// are ranked.
std::vector<Hwnd> ids(const std::vector<EnumeratedWindow>& list) {
  std::vector<Hwnd> out;
  for (const auto& w : list) out.push_back(w.hwnd);
  return out;
}

// A desktop with two chromium processes, an edge process and a terminal.
struct Desktop : ::testing::Test {
  FakeTopLevelWindows d;
  void SetUp() override {
    // Processes 100 and 101 have different executable names, yet both count as the browser
    // "chrome" in the tests below.
    d.executables = {{100, "chromium"}, {101, "chrome"}, {200, "msedge"}, {300, "xterm"}};
    d.add(win(0x10, 300, "~ — bash"));
    // This window and the next have the same size, title bonus and visibility, so they tie and
    // their insertion order decides.
    d.add(win(0x20, 100, "Новая вкладка - Chromium", 800, 600));
    d.add(win(0x21, 100, "Guild board — board.example.org", 800, 600));
    d.add(win(0x22, 100, "", 300, 200, false));  // hidden helper window
    d.add(win(0x30, 101, "Почта", 1200, 900)).minimized = true;
    d.add(win(0x40, 200, "Edge page", 900, 700));
  }
};

}  // namespace

TEST(WindowSearch, ScoreAndCandidateOrder) {
  FakeTopLevelWindows d;
  d.add(win(1, 7, "zero width", 0, 50));
  d.add(win(2, 7, "negative", -5, 50));
  d.add(win(3, 7, "titled invisible topmost", 1000, 1000, false, true));  // 7,000,000
  d.add(win(4, 7, "", 100, 100, true));                                  // 10,010,000
  d.add(win(5, 7, "a", 50, 50, false));                                  // 1,002,500
  d.add(win(6, 7, "b", 50, 50, false));                                  // same score as 5
  auto all = enumerate_windows(d);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), (std::vector<Hwnd>{3, 4, 5, 6})) << "windows without a positive size are never recorded";
  EXPECT_FALSE((*all)[0].visible);

  // The scores are the area plus bonuses: 10,000,000 for visible, 5,000,000 for topmost and
  // 1,000,000 for a title. Window 3 is 1000 x 1000 + 5,000,000 + 1,000,000 = 7,000,000; window 4
  // is 100 x 100 + 10,000,000 = 10,010,000.
  struct Case {
    Hwnd id;
    std::int64_t score;
  } scores[] = {{3, 7'000'000}, {4, 10'010'000}, {5, 1'002'500}};
  for (const auto& c : scores)
    EXPECT_EQ(window_candidate_score(*std::ranges::find(*all, c.id, &EnumeratedWindow::hwnd)), c.score) << c.id;

  sort_candidates(*all);
  // Visible window 4 overtakes the topmost but invisible 3. Windows 5 and 6 tie, so the sort must
  // be stable to keep them in enumeration order.
  EXPECT_EQ(ids(*all), (std::vector<Hwnd>{4, 3, 5, 6}));

  // No window belongs to process 8; that is an empty list, not an error.
  auto of_pid = enumerate_windows(d, 8);
  ASSERT_TRUE(of_pid);
  EXPECT_TRUE(of_pid->empty());
}

// Outer blanks are trimmed, then come an optional 0x in either case, an optional single sign and
// at least one hex digit up to the end. The sign follows the prefix, so "0x-10" is -16 while
// "-0x10" is refused. Values outside the signed 64-bit range give nullopt instead of wrapping.
TEST(WindowSearch, HandleTexts) {
  struct Case {
    std::optional<std::string> text;
    std::optional<Hwnd> value;
  } cases[] = {
      {"0x1A2B", 6699},  {"0X1a2b", 6699},          {"+1A2B", 6699},     {"  1a2b \t", 6699},
      {"0x-10", -16},    {"-0x10", std::nullopt},   {"0x", std::nullopt}, {"", std::nullopt},
      {"-", std::nullopt}, {"0xZZ", std::nullopt},  {"0x1 2", std::nullopt}, {"++1", std::nullopt},
      {"0x7FFFFFFFFFFFFFFF", INT64_MAX},            {"0x8000000000000000", std::nullopt},
      {"-8000000000000000", INT64_MIN},             {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hwnd_text(c.text), c.value) << c.text.value_or("(none)");

  EXPECT_EQ(hwnd_text(4660), "0x1234");
  // Negative handles print as their unsigned 64-bit pattern, which parse_hwnd_text refuses as too
  // large. The round trip below therefore uses positive handles only.
  EXPECT_EQ(hwnd_text(-16), "0xFFFFFFFFFFFFFFF0");
  for (Hwnd h : {Hwnd{1}, Hwnd{0x1A00004}, Hwnd{0xFFFFFFFF}, INT64_MAX}) EXPECT_EQ(parse_hwnd_text(hwnd_text(h)), h);
}

TEST(WindowSearch, DomainHintMatch) {
  struct Case {
    std::optional<std::string> hint;
    std::string title;
    bool match;
  } cases[] = {
      {"board.example.org", "Guild board — board.example.org", true},
      {"  HTTPS://Board.Example.ORG/// ", "x board.example.org y", true},
      {"https://Ab.Cdef.org/", "welcome to cdef", true},  // through the label cdef
      {"https://Ab.Cdef.org/", "ab only", false},         // ab is too short, org is dropped
      {"shop.example.com", "Common room", false},        // com is dropped
      {"my.app", "App store", false},
      {"https://", "https anything", false},
      {"///", "slashes", false},
      {std::nullopt, "anything", false},
      {"  ", "anything", false},
      {"board.example.org", "   ", false},
      {"ПРИМЕР.рф", "Сайт пример.рф", true},
      {"http://Guild.Example", "GUILD HALL", true},
  };
  for (const auto& c : cases) {
    EnumeratedWindow w;
    w.title = c.title;
    EXPECT_EQ(matches_domain_hint(w, c.hint), c.match) << c.hint.value_or("(none)") << " / " << c.title;
  }
  EnumeratedWindow by_class;
  by_class.class_name = "board.example.org";
  EXPECT_FALSE(matches_domain_hint(by_class, std::string("board.example.org"))) << "only the title is compared";
}

// A handle that exists is still not found when its process belongs to another browser. "system"
// skips that check, which is why the terminal window 0x10 is accepted.
TEST_F(Desktop, LookupByHandleChecksTheBrowser) {
  struct Case {
    std::string browser;
    Hwnd hwnd;
    bool found;
  } cases[] = {
      {"chrome", 0x21, true}, {"chrome", 0x30, true},  {"edge", 0x21, false}, {"edge", 0x40, true},
      {"system", 0x10, true}, {"opera", 0x21, false},  {"nope", 0x21, false}, {"chrome", 0x99, false},
  };
  for (const auto& c : cases) {
    auto r = find_window_by_hwnd(d, c.browser, c.hwnd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->has_value(), c.found) << c.browser << " " << c.hwnd;
    if (*r) {
      EXPECT_EQ((*r)->hwnd, c.hwnd);
    }
  }
}

TEST_F(Desktop, LookupByProcessTakesTheBestWindow) {
  // Process 100 owns three windows. 0x20 and 0x21 both score 800 x 600 + 11,000,000 = 11,480,000,
  // far above the hidden, untitled 0x22 with 60,000.
  auto r = find_window_by_process_id(d, 100);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->hwnd, 0x20) << "equal scores keep the stacking order";
  auto none = find_window_by_process_id(d, 4242);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(Desktop, BrowserProcessWindows) {
  auto chrome = find_browser_process_windows(d, "chrome");
  ASSERT_TRUE(chrome);
  EXPECT_EQ(ids(*chrome), (std::vector<Hwnd>{0x30, 0x20, 0x21, 0x22})) << "minimised and hidden windows stay";
  // Process 100 has three windows here, so its executable name must be remembered after the first
  // read.
  EXPECT_EQ(d.executable_reads[100], 1) << "one process query per process";

  // The chrome search above has already enumerated, so the counter starts again from zero.
  d.list_calls = 0;
  for (const char* id : {"system", "firefox", ""}) {
    auto r = find_browser_process_windows(d, id);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty()) << id;
  }
  EXPECT_EQ(d.list_calls, 0) << "no enumeration for a browser without processes";
}

// The domain search narrows to matching windows but returns all the browser's windows when none
// match. The fallback search is stricter: without a match it gives only windows of the process
// passed as `started`, such as 0x30 for process 101, and otherwise nothing.
TEST_F(Desktop, BrowserWindowsForDomainAndTheBridgeFallback) {
  struct Case {
    std::string browser;
    std::optional<std::string> hint;
    std::optional<std::uint32_t> started;
    std::vector<Hwnd> for_domain;
    std::vector<Hwnd> fallback;
  } cases[] = {
      {"chrome", "board.example.org", std::nullopt, {0x21}, {0x21}},
      {"chrome", "nothing.invalid", std::nullopt, {0x30, 0x20, 0x21, 0x22}, {}},
      {"chrome", std::nullopt, std::nullopt, {0x30, 0x20, 0x21, 0x22}, {}},
      {"chrome", "nothing.invalid", 101, {0x30, 0x20, 0x21, 0x22}, {0x30}},
      // A single browser window is answered unchecked, but the bridge never takes an unrelated one.
      {"edge", "board.example.org", std::nullopt, {0x40}, {}},
      {"edge", "Edge page", std::nullopt, {0x40}, {0x40}},
      {"system", "board.example.org", std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = find_browser_windows_for_domain(d, c.browser, c.hint);
    ASSERT_TRUE(r);
    EXPECT_EQ(ids(*r), c.for_domain) << c.browser << " " << c.hint.value_or("(none)");
    auto f = find_bridge_fallback_windows(d, c.browser, c.hint, c.started);
    ASSERT_TRUE(f);
    EXPECT_EQ(ids(*f), c.fallback) << c.browser << " " << c.hint.value_or("(none)");
  }
  // No window in the fixture is topmost, so the filter must return an empty list and not fall back
  // to its input.
  EXPECT_EQ(ids(filter_topmost_windows(*find_browser_process_windows(d, "chrome"))), std::vector<Hwnd>{});
}

TEST_F(Desktop, EnumerationFailurePassesThrough) {
  // Callers get the fixed kEnumerateError, not this text from the platform layer.
  d.list_error = "cannot connect";
  EXPECT_EQ(find_window_by_hwnd(d, "chrome", 0x21).error(), kEnumerateError);
  EXPECT_EQ(find_window_by_process_id(d, 100).error(), kEnumerateError);
  EXPECT_EQ(find_browser_windows_for_domain(d, "chrome", std::nullopt).error(), kEnumerateError);
  EXPECT_EQ(list_external_bridge_windows(d, "chrome", std::nullopt).error(), kEnumerateError);
  EXPECT_TRUE(list_external_bridge_windows(d, "system", std::nullopt)) << "nothing to enumerate for system";
}

TEST_F(Desktop, ListCommandMarksDomainMatches) {
  // The browser id is accepted with blanks around it and in any case. The hint only marks entries
  // here: all four chrome windows are listed, where the domain search would return 0x21 alone.
  auto r = list_external_bridge_windows(d, "  CHROME ", std::string("board.example.org"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 4u);
  // Index 2 is 0x21, because the list is ranked 0x30, 0x20, 0x21, 0x22.
  EXPECT_EQ((*r)[2].dump(),
            R"({"hwnd":"0x21","processId":100,"title":"Guild board — board.example.org","className":"Chromium",)"
            R"("visible":true,"topmost":false,"bounds":{"left":10,"top":20,"width":800,"height":600},"domainMatched":true})");
  int matched = 0;
  for (const auto& c : *r) matched += c["domainMatched"].get<bool>();
  EXPECT_EQ(matched, 1);
}

TEST_F(Desktop, WaitForWindowsClosed) {
  using std::chrono::milliseconds;
  EXPECT_TRUE(wait_for_windows_closed(d, {}, milliseconds(1400), milliseconds(60)).empty());
  // Handles that are not on the desktop count as closed already.
  EXPECT_TRUE(wait_for_windows_closed(d, {0x77, 0x78}, milliseconds(1400), milliseconds(60)).empty());
  // 0x21 is never removed from the fake, so the wait has to give up and return it as still open,
  // without the absent 0x77.
  auto open = wait_for_windows_closed(d, {0x21, 0x77}, milliseconds(80), milliseconds(10));
  EXPECT_EQ(open, (std::set<Hwnd>{0x21}));
}
