// The desktop's top-level windows through EnumWindows (top of the Z order first) and the window
// functions a program may call on another program's window.
#include <chrono>
#include <thread>

#include "platform/top_level_windows.hpp"
#include "platform/windows/win_text.hpp"
#include "platform/windows/window_records.hpp"

namespace corvane::platform {

namespace {

// The same bits as WS_OVERLAPPEDWINDOW, so switching decorations on sets exactly what switching
// them off clears.
constexpr LONG_PTR kFrameBits = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// EnumWindows calls this once per window before it returns, so the pointer to the caller's local
// vector in out stays valid. Hidden windows and those without a usable rectangle are listed too;
// returning TRUE keeps the enumeration going.
BOOL CALLBACK collect(HWND w, LPARAM out) {
  auto& list = *reinterpret_cast<std::vector<TopLevelWindow>*>(out);
  TopLevelWindow t;
  t.id = win::id_of(w);
  t.process_id = win::window_process(w);
  t.bounds = win::window_rect(w);
  t.visible = ::IsWindowVisible(w) != 0;
  t.topmost = win::is_topmost(w);
  t.title = win::window_title(w);
  t.class_name = win::window_class(w);
  list.push_back(std::move(t));
  return TRUE;
}

// Keeps no state: each call turns the id back into a window handle and asks the system afresh. A
// window may vanish between two calls, so an earlier exists() promises nothing for the next call.
class WinTopLevelWindows : public TopLevelWindows {
 public:
  std::expected<std::vector<TopLevelWindow>, std::string> list() override {
    std::vector<TopLevelWindow> out;
    if (!::EnumWindows(collect, reinterpret_cast<LPARAM>(&out))) return std::unexpected(win::last_error_text());
    return out;
  }
  bool exists(std::uint64_t window) override { return ::IsWindow(win::hwnd_of(window)) != 0; }
  std::optional<WindowBounds> frame_bounds(std::uint64_t window) override { return win::window_rect(win::hwnd_of(window)); }
  bool is_minimized(std::uint64_t window) override { return ::IsIconic(win::hwnd_of(window)) != 0; }
  bool is_topmost(std::uint64_t window) override { return win::is_topmost(win::hwnd_of(window)); }
  // ShowWindow's result tells whether the window was visible before, not whether the call worked,
  // so nothing is reported.
  void restore(std::uint64_t window) override { ::ShowWindow(win::hwnd_of(window), SW_RESTORE); }
  std::optional<std::uint64_t> foreground() override {
    // There may be no foreground window for a moment, for instance while activation moves from one
    // window to another.
    HWND w = ::GetForegroundWindow();
    if (!w) return std::nullopt;
    return win::id_of(w);
  }
  std::optional<std::uint64_t> owner(std::uint64_t window) override {
    HWND o = ::GetWindow(win::hwnd_of(window), GW_OWNER);
    if (!o) return std::nullopt;
    return win::id_of(o);
  }
  bool has_decorations(std::uint64_t window) override {
    return (::GetWindowLongPtrW(win::hwnd_of(window), GWL_STYLE) & kFrameBits) != 0;
  }
  void set_decorations(std::uint64_t window, bool on) override {
    HWND w = win::hwnd_of(window);
    LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
    // Switching on adds the whole set, not just the bits the window had before; style bits outside
    // the set stay untouched both ways.
    LONG_PTR wanted = on ? (style | WS_OVERLAPPEDWINDOW) : (style & ~kFrameBits);
    // With no change the frame is left alone. Otherwise SWP_FRAMECHANGED is needed for the new
    // style to take effect, and the other flags keep position, size, order and activation as they
    // are.
    if (wanted == style) return;
    ::SetWindowLongPtrW(w, GWL_STYLE, wanted);
    ::SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  std::expected<void, std::string> place(std::uint64_t window, Stacking stacking, const WindowBounds& outer) override {
    HWND w = win::hwnd_of(window);
    // HWND_NOTOPMOST takes a window out of the topmost group but does nothing to one already
    // outside it.
    HWND z = stacking == Stacking::KeepAbove ? HWND_TOPMOST : HWND_NOTOPMOST;
    if (!::SetWindowPos(w, z, outer.left, outer.top, outer.width, outer.height, SWP_NOACTIVATE))
      return std::unexpected(win::last_error_text());
    // Hence the second call for RaiseNormal, which brings the window to the front of the normal
    // ones. It must come second: HWND_TOP alone would leave a topmost window topmost.
    if (stacking == Stacking::RaiseNormal &&
        !::SetWindowPos(w, HWND_TOP, outer.left, outer.top, outer.width, outer.height, SWP_NOACTIVATE))
      return std::unexpected(win::last_error_text());
    return {};
  }
  std::expected<void, std::string> request_close(std::uint64_t window) override {
    // Success means only that the message was queued; the window handles it later and may stay
    // open.
    if (!::PostMessageW(win::hwnd_of(window), WM_CLOSE, 0, 0)) return std::unexpected(win::last_error_text());
    return {};
  }
  std::optional<std::string> process_executable(std::uint32_t pid) override { return process_executable_name(pid); }
};

}  // namespace

std::expected<std::unique_ptr<TopLevelWindows>, std::string> open_top_level_windows() {
  return std::make_unique<WinTopLevelWindows>();
}

}  // namespace corvane::platform
