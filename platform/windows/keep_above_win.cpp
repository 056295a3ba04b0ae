// Keep-above is the window's topmost band (WS_EX_TOPMOST), set without moving or activating it.
#include "platform/keep_above.hpp"
#include "platform/windows/win_text.hpp"
#include "platform/windows/window_records.hpp"

namespace corvane::platform {

std::expected<void, std::string> set_keep_above(std::uint64_t window, bool on) {
  if (!::SetWindowPos(win::hwnd_of(window), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
    return std::unexpected(win::last_error_text());
  return {};
}

std::optional<bool> is_keep_above(std::uint64_t window) {
  HWND w = win::hwnd_of(window);
  if (!::IsWindow(w)) return std::nullopt;
  return win::is_topmost(w);
}

}  // namespace corvane::platform
