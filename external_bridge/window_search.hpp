#pragma once
// Finding a bridge's browser window again among the desktop's top-level windows: enumeration into
// records, the candidate score and order, the domain match of titles and the look-ups by handle,
// by process and among a browser's processes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/top_level_windows.hpp"

namespace corvane::external_bridge {

inline constexpr std::string_view kEnumerateError = "Не удалось перечислить окна Windows";

using Hwnd = std::int64_t;

struct EnumeratedWindow {
  std::string title;
  std::string class_name;
  Hwnd hwnd = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t process_id = 0;
  bool visible = false;
  bool topmost = false;
};

template <class T>
using Found = std::expected<T, std::string>;

// White space of any script trimmed at both ends, then Unicode lower case.
std::string trim_lower(std::string_view s);

// "0x" and upper-case hexadecimal digits without leading zeros, of the value taken unsigned.
std::string hwnd_text(Hwnd h);
std::optional<Hwnd> parse_hwnd_text(const std::optional<std::string>& text);

std::int64_t window_candidate_score(const EnumeratedWindow& w);
// Best score first; equal scores keep the enumeration order.
void sort_candidates(std::vector<EnumeratedWindow>& list);

// The lower-cased executable file names of a browser's processes on this system; empty for
// "system" and unknown ids.
const std::vector<std::string_view>& browser_process_names(std::string_view browser_id);

Found<std::vector<EnumeratedWindow>> enumerate_windows(platform::TopLevelWindows& desktop,
                                                       std::optional<std::uint32_t> process_filter = std::nullopt);
bool matches_domain_hint(const EnumeratedWindow& w, const std::optional<std::string>& hint);

Found<std::optional<EnumeratedWindow>> find_window_by_hwnd(platform::TopLevelWindows& desktop, std::string_view browser_id,
                                                           Hwnd hwnd);
Found<std::optional<EnumeratedWindow>> find_window_by_process_id(platform::TopLevelWindows& desktop, std::uint32_t pid);
Found<std::vector<EnumeratedWindow>> find_browser_process_windows(platform::TopLevelWindows& desktop,
                                                                  std::string_view browser_id);
Found<std::vector<EnumeratedWindow>> find_browser_windows_for_domain(platform::TopLevelWindows& desktop,
                                                                     std::string_view browser_id,
                                                                     const std::optional<std::string>& hint);
// The windows a bridge may take when it falls back to the browser's processes: of those of
// find_browser_windows_for_domain, only the ones whose title matches the hint or that belong to
// the process the bridge started. A member's unrelated browser window is never taken.
Found<std::vector<EnumeratedWindow>> find_bridge_fallback_windows(platform::TopLevelWindows& desktop,
                                                                  std::string_view browser_id,
                                                                  const std::optional<std::string>& hint,
                                                                  std::optional<std::uint32_t> started_pid);
std::vector<EnumeratedWindow> filter_topmost_windows(const std::vector<EnumeratedWindow>& list);

// The handles that still name a window when the wait stops.
std::set<Hwnd> wait_for_windows_closed(platform::TopLevelWindows& desktop, const std::set<Hwnd>& handles,
                                       std::chrono::milliseconds timeout, std::chrono::milliseconds interval);

Answer bounds_json(const EnumeratedWindow& w);
// The command: the browser's windows as BridgeWindowCandidate rows, each with its domain match.
Found<Answer> list_external_bridge_windows(platform::TopLevelWindows& desktop, std::string_view browser_id,
                                           const std::optional<std::string>& domain_hint);

}  // namespace corvane::external_bridge
