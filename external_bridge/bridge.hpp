#pragma once
// The external browser bridge: a browser opened in application mode on a bridge element's https
// page, docked over the chat area, inspected, given back to the user (detached) and closed.
// Every call searches the desktop afresh; the bridge's memory is the front end's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "external_bridge/window_search.hpp"
#include "shell/app.hpp"

namespace corvane::external_bridge {

// Folders (separated by ':') searched for browsers instead of PATH and the usual install folders.
inline constexpr const char* kBrowserSearchPathVar = "CORVANE_BROWSER_SEARCH_PATH";

std::string browser_label(std::string_view browser_id);
std::optional<std::filesystem::path> find_browser_executable(std::string_view browser_id);
// The five rows "edge", "chrome", "yandex", "opera", "system".
Answer list_external_bridge_browsers();

// The trimmed start URL in its standard serialization, or the user's error text.
std::expected<std::string, std::string> bridge_page_address(std::string_view start_url);

struct Viewport {
  std::optional<std::int32_t> left, top, width, height;
};

// Starts the browser (a new process each call); `caller` is the window whose page asked.
Found<Answer> launch_external_bridge(const shell::Window* caller, std::int64_t bridge_id, std::string_view browser_id,
                                     std::string_view start_url, const Viewport& viewport);

struct WindowQuery {
  std::int64_t bridge_id = 0;
  std::string browser_id;
  std::optional<std::uint32_t> process_id;
  std::optional<std::string> domain_hint;
  std::optional<std::string> preferred_hwnd;
  std::optional<bool> allow_browser_fallback;
};

struct PositionQuery : WindowQuery {
  std::optional<bool> always_on_top;
  std::int32_t viewport_left = 0, viewport_top = 0, viewport_width = 0, viewport_height = 0;
};

Found<Answer> position_external_bridge_window(platform::TopLevelWindows& desktop, const shell::Window* caller,
                                              const PositionQuery& q);
Found<Answer> inspect_external_bridge_window(platform::TopLevelWindows& desktop, const shell::Window* caller,
                                             const WindowQuery& q);
Found<Answer> set_external_bridge_detached(platform::TopLevelWindows& desktop, const WindowQuery& q);

struct CloseQuery {
  std::int64_t bridge_id = 0;
  std::optional<std::uint32_t> process_id;
  std::optional<std::string> browser_id;
  std::optional<std::string> domain_hint;
  std::optional<std::string> captured_hwnd;
  std::optional<std::string> close_strategy;
};

// `own_pid` is this application's process: its windows are never closed.
Found<Answer> close_external_bridge(platform::TopLevelWindows& desktop, const CloseQuery& q, std::uint32_t own_pid);

}  // namespace corvane::external_bridge
