/*
 * Turns the desktop's top-level windows into records and narrows them down to those a bridge may
 * use. Each look-up starts from a fresh enumerate_windows call, then filters by handle, process id
 * or browser executable. The browser look-ups build on one another: process match and score order
 * first, then the domain hint, then the stricter fallback rule. No state is kept between calls
 * apart from constant name tables, so a result is a snapshot and its windows may be gone by the
 * time it is used. A failed enumeration comes back as an error, while finding nothing is an empty
 * result.
 */
#include "external_bridge/window_search.hpp"

#ifdef _WIN32
#include "platform/windows/win_text.hpp"
#else
#include <QString>
#endif

#include <algorithm>
#include <charconv>
#include <map>
#include <thread>

#include <fmt/format.h>

namespace corvane::external_bridge {

#ifdef _WIN32
// The text goes through wide characters and back, because the trimming and lower-casing here work
// on wide strings.
std::string trim_lower(std::string_view s) { return platform::win::utf8(platform::win::lower(platform::win::trim(platform::win::wide(s)))); }
static std::string trimmed(const std::string& s) { return platform::win::utf8(platform::win::trim(platform::win::wide(s))); }
#else
std::string trim_lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed().toLower().toStdString();
}
static std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }
#endif

// The unsigned cast prints a negative handle as its 64-bit pattern, so -1 becomes
// 0xFFFFFFFFFFFFFFFF. Zero gives "0x0".
std::string hwnd_text(Hwnd h) { return fmt::format("0x{:X}", static_cast<std::uint64_t>(h)); }

// Reads hexadecimal with or without 0x. A sign is accepted only after the prefix: "0x-1F" gives
// -31, while "-0x1F" is refused because reading stops at the x. Missing, blank or out-of-range
// text gives nullopt.
std::optional<Hwnd> parse_hwnd_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string s = trimmed(*text);
  std::string_view rest = s;
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest.remove_prefix(2);
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  // Digits only: from_chars would take a second sign or stop early at other characters.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude, 16);
  // Both checks are needed: ec reports a value beyond 64 bits, and end shows leftovers, as in
  // "12G", where reading stops at the G.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Hwnd>::max());
  if (negative) {
    // The negative side reaches one further than the positive, so a magnitude of max + 1 is still
    // the smallest Hwnd.
    if (magnitude > max + 1) return std::nullopt;
    // Subtracting while unsigned wraps by definition; negating after the cast would overflow for
    // the smallest value.
    return static_cast<Hwnd>(0 - magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<Hwnd>(magnitude);
}

// The area plus bonuses for a title, visibility and being topmost. A visible titled 1000x800
// window scores 800,000 + 1,000,000 + 10,000,000 = 11,800,000. The bonuses are not strict ranks: a
// hidden untitled window of 5000x3000 has 15,000,000 from its area and comes before it.
std::int64_t window_candidate_score(const EnumeratedWindow& w) {
  // Widened before multiplying, since the product of two 32-bit sides may not fit in 32 bits.
  std::int64_t score = static_cast<std::int64_t>(w.width) * static_cast<std::int64_t>(w.height);
  if (!w.title.empty()) score += 1'000'000;
  if (w.visible) score += 10'000'000;
  if (w.topmost) score += 5'000'000;
  return score;
}

void sort_candidates(std::vector<EnumeratedWindow>& list) {
  std::ranges::stable_sort(list, std::greater<>{}, window_candidate_score);
}

// The id must already be trimmed and lower-cased, as the look-up is exact. The returned reference
// points to static data and stays valid; unknown ids share one empty list.
const std::vector<std::string_view>& browser_process_names(std::string_view id) {
  static const std::vector<std::string_view> none;
#ifdef _WIN32
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {"edge", {"msedge.exe"}}, {"chrome", {"chrome.exe"}}, {"yandex", {"browser.exe"}}, {"opera", {"opera.exe"}}};
#else
  // The programs' own binaries, which the launcher scripts on PATH end in.
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {"edge", {"msedge"}}, {"chrome", {"chrome", "chromium"}}, {"yandex", {"yandex_browser"}}, {"opera", {"opera"}}};
#endif
  auto it = table.find(id);
  return it == table.end() ? none : it->second;
}

Found<std::vector<EnumeratedWindow>> enumerate_windows(platform::TopLevelWindows& desktop,
                                                       std::optional<std::uint32_t> process_filter) {
  auto all = desktop.list();
  // The cause of the failure is dropped; callers get the one fixed message.
  if (!all) return std::unexpected(std::string(kEnumerateError));
  std::vector<EnumeratedWindow> out;
  out.reserve(all->size());
  for (auto& w : *all) {
    if (process_filter && w.process_id != *process_filter) continue;
    // Windows without known bounds or without area are left out here, so no look-up built on this
    // function can return them.
    if (!w.bounds || w.bounds->width <= 0 || w.bounds->height <= 0) continue;
    // The values are matched to the fields by position, so this list must follow the order of the
    // members in EnumeratedWindow.
    out.push_back({std::move(w.title), std::move(w.class_name), static_cast<Hwnd>(w.id), w.bounds->left, w.bounds->top,
                   w.bounds->width, w.bounds->height, w.process_id, w.visible, w.topmost});
  }
  return out;
}

bool matches_domain_hint(const EnumeratedWindow& w, const std::optional<std::string>& hint) {
  if (!hint) return false;
  std::string domain = trim_lower(*hint);
  if (domain.empty()) return false;
  if (domain.starts_with("https://")) domain.erase(0, 8);
  else if (domain.starts_with("http://")) domain.erase(0, 7);
  domain = trim_lower(domain);
  while (!domain.empty() && domain.back() == '/') domain.pop_back();
  if (domain.empty()) return false;
  std::string title = trim_lower(w.title);
  if (title.empty()) return false;
  if (title.find(domain) != std::string::npos) return true;

  std::vector<std::string> labels;
  std::size_t start = 0;
  for (;;) {
    auto dot = domain.find('.', start);
    // The last label has no dot after it and runs to the end of the domain.
    std::string label = trim_lower(std::string_view(domain).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    // Short and very common labels would match unrelated titles. The length is in UTF-8 bytes, so
    // "ru" is dropped but a two-letter Cyrillic label, four bytes long, is kept.
    if (label.size() >= 3 && label != "com" && label != "net" && label != "org" && label != "app" &&
        std::ranges::find(labels, label) == labels.end())
      labels.push_back(std::move(label));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return std::ranges::any_of(labels, [&](const std::string& l) { return title.find(l) != std::string::npos; });
}

namespace {

bool is_browser_process(std::string_view browser_id, const std::optional<std::string>& exe) {
  // A process whose executable cannot be told counts as not being the browser.
  if (!exe) return false;
  const auto& names = browser_process_names(browser_id);
  return std::ranges::find(names, *exe) != names.end();
}

}  // namespace

Found<std::optional<EnumeratedWindow>> find_window_by_hwnd(platform::TopLevelWindows& desktop, std::string_view browser_id,
                                                           Hwnd hwnd) {
  auto all = enumerate_windows(desktop);
  if (!all) return std::unexpected(all.error());
  auto it = std::ranges::find(*all, hwnd, &EnumeratedWindow::hwnd);
  if (it == all->end()) return std::nullopt;
  // "system" has no process names, so a window of any program is accepted. This has to come before
  // the next check, which would refuse it.
  if (browser_id == "system") return std::optional(*it);
  // An unknown id is refused here without asking for the window's process.
  if (browser_process_names(browser_id).empty()) return std::nullopt;
  if (!is_browser_process(browser_id, desktop.process_executable(it->process_id))) return std::nullopt;
  return std::optional(*it);
}

Found<std::optional<EnumeratedWindow>> find_window_by_process_id(platform::TopLevelWindows& desktop, std::uint32_t pid) {
  auto all = enumerate_windows(desktop, pid);
  if (!all) return std::unexpected(all.error());
  if (all->empty()) return std::nullopt;
  // One process may own several windows; sorting puts the best-scored one in front.
  sort_candidates(*all);
  return std::optional(all->front());
}

Found<std::vector<EnumeratedWindow>> find_browser_process_windows(platform::TopLevelWindows& desktop,
                                                                  std::string_view browser_id) {
  if (browser_process_names(browser_id).empty()) return std::vector<EnumeratedWindow>{};
  auto all = enumerate_windows(desktop);
  if (!all) return std::unexpected(all.error());
  std::map<std::uint32_t, bool> is_browser;  // one process query per process id
  std::vector<EnumeratedWindow> out;
  for (auto& w : *all) {
    auto [it, fresh] = is_browser.try_emplace(w.process_id, false);
    // A process id of 0 is never asked about and counts as no browser. Later windows of a known
    // process reuse the stored answer.
    if (fresh) it->second = w.process_id != 0 && is_browser_process(browser_id, desktop.process_executable(w.process_id));
    if (it->second) out.push_back(std::move(w));
  }
  sort_candidates(out);
  return out;
}

Found<std::vector<EnumeratedWindow>> find_browser_windows_for_domain(platform::TopLevelWindows& desktop,
                                                                     std::string_view browser_id,
                                                                     const std::optional<std::string>& hint) {
  auto list = find_browser_process_windows(desktop, browser_id);
  // A single window is returned even if its title does not match the hint.
  if (!list || list->size() <= 1) return list;
  std::vector<EnumeratedWindow> matches;
  for (const auto& w : *list)
    if (matches_domain_hint(w, hint)) matches.push_back(w);
  // With no match the whole list comes back, so callers cannot take a returned window as matched.
  if (matches.empty()) return list;
  return matches;
}

Found<std::vector<EnumeratedWindow>> find_bridge_fallback_windows(platform::TopLevelWindows& desktop,
                                                                  std::string_view browser_id,
                                                                  const std::optional<std::string>& hint,
                                                                  std::optional<std::uint32_t> started_pid) {
  auto list = find_browser_windows_for_domain(desktop, browser_id, hint);
  if (!list) return list;
  // The list may hold unmatched windows, so each is checked again. If no title matches and
  // processes 10 and 20 own a window each, started_pid 20 leaves only the second. If some titles
  // among several did match, the list was already cut to those, and the started process gets no
  // extra window.
  std::erase_if(*list, [&](const EnumeratedWindow& w) {
    return !matches_domain_hint(w, hint) && !(started_pid && w.process_id == *started_pid);
  });
  return list;
}

std::vector<EnumeratedWindow> filter_topmost_windows(const std::vector<EnumeratedWindow>& list) {
  std::vector<EnumeratedWindow> out;
  for (const auto& w : list)
    if (w.topmost) out.push_back(w);
  return out;
}

std::set<Hwnd> wait_for_windows_closed(platform::TopLevelWindows& desktop, const std::set<Hwnd>& handles,
                                       std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
  std::set<Hwnd> open = handles;
  if (open.empty()) return open;
  // The lower limit also keeps the division below from dividing by zero.
  interval = std::max(interval, std::chrono::milliseconds(40));
  // Rounded up, so 100 ms at 40 ms steps gives (100 + 39) / 40 = 3 passes. A timeout of zero still
  // checks once.
  auto passes = std::max<std::int64_t>(1, (timeout.count() + interval.count() - 1) / interval.count());
  for (std::int64_t i = 0; i < passes; ++i) {
    std::erase_if(open, [&](Hwnd h) { return !desktop.exists(static_cast<std::uint64_t>(h)); });
    if (open.empty()) break;
    std::this_thread::sleep_for(interval);
  }
  return open;
}

Answer bounds_json(const EnumeratedWindow& w) {
  Answer b = Answer::object();
  b["left"] = w.left;
  b["top"] = w.top;
  b["width"] = w.width;
  b["height"] = w.height;
  return b;
}

Found<Answer> list_external_bridge_windows(platform::TopLevelWindows& desktop, std::string_view browser_id,
                                           const std::optional<std::string>& domain_hint) {
  // The id is normalised here because the table look-up is exact, so " Edge " works as "edge".
  auto windows = find_browser_process_windows(desktop, trim_lower(browser_id));
  if (!windows) return std::unexpected(windows.error());
  // Starting from an array makes the answer [] rather than null when there are no windows.
  Answer out = Answer::array();
  for (const auto& w : *windows) {
    Answer c = Answer::object();
    c["hwnd"] = hwnd_text(w.hwnd);
    c["processId"] = w.process_id;
    c["title"] = w.title;
    c["className"] = w.class_name;
    c["visible"] = w.visible;
    c["topmost"] = w.topmost;
    c["bounds"] = bounds_json(w);
    // The hint only marks rows; windows that do not match stay in the list.
    c["domainMatched"] = matches_domain_hint(w, domain_hint);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace corvane::external_bridge
