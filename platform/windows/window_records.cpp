/*
 * Reads single properties of a window straight from the system, with nothing cached. A failed read
 * gives no error but a plain fallback: empty text, no rectangle, false or process 0.
 */
#include "platform/windows/window_records.hpp"

#include <climits>
#include <vector>

#include "platform/windows/win_text.hpp"

namespace corvane::platform::win {

std::string window_title(HWND w) {
  int n = ::GetWindowTextLengthW(w);
  if (n <= 0) return {};
  // One more for the terminator, without overflowing at INT_MAX.
  int cap = n < INT_MAX ? n + 1 : INT_MAX;
  std::vector<wchar_t> buf(static_cast<std::size_t>(cap));
  // The title may have changed since its length was asked, so the count returned here decides.
  int c = ::GetWindowTextW(w, buf.data(), cap);
  if (c <= 0) return {};
  return utf8(trim(std::wstring_view(buf.data(), static_cast<std::size_t>(c))));
}

std::string window_class(HWND w) {
  wchar_t buf[256];
  int c = ::GetClassNameW(w, buf, 256);
  if (c <= 0) return {};
  return utf8(trim(std::wstring_view(buf, static_cast<std::size_t>(c))));
}

std::optional<WindowBounds> window_rect(HWND w) {
  RECT r;
  if (!::GetWindowRect(w, &r)) return std::nullopt;
  // Left and top may be negative: -8 to 1928 makes a width of 1936.
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return std::nullopt;
  return WindowBounds{r.left, r.top, width, height};
}

bool is_topmost(HWND w) { return (::GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

std::uint32_t window_process(HWND w) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  return pid;
}

}  // namespace corvane::platform::win
