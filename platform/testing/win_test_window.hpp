#pragma once
// For Windows tests: a real top-level window of this thread, with its own class name and title,
// that notes a close request instead of closing.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/windows/win_text.hpp"

namespace corvane::platform::testing {

class WinTestWindow {
 public:
  struct Options {
    std::string title = "cv test window";
    std::string cls = "CvTestWindow";
    int x = 100, y = 100, width = 320, height = 200;
    bool visible = true;
    HWND owner = nullptr;
    bool popup = false;  // no frame, and no minimum size the system would impose on a framed one
  };
  explicit WinTestWindow(const Options& o) {
    std::wstring cls = win::wide(o.cls);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = cls.c_str();
    ::RegisterClassExW(&wc);  // a second window of the class finds it registered
    hwnd_ = ::CreateWindowExW(0, cls.c_str(), win::wide(o.title).c_str(), o.popup ? WS_POPUP : WS_OVERLAPPEDWINDOW, o.x, o.y, o.width,
                              o.height, o.owner, nullptr, wc.hInstance, this);
    if (hwnd_ && o.visible) ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    pump();
  }
  ~WinTestWindow() {
    if (hwnd_) ::DestroyWindow(hwnd_);
    pump();
  }
  WinTestWindow(const WinTestWindow&) = delete;
  WinTestWindow& operator=(const WinTestWindow&) = delete;

  bool ok() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }
  std::uint64_t id() const { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd_)); }
  bool close_asked() {
    pump();
    return close_asked_;
  }
  void destroy() {
    ::DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    pump();
  }

  // Handles what is waiting for this thread's windows.
  static void pump() {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }

 private:
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* self = reinterpret_cast<WinTestWindow*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
    if (msg == WM_CLOSE && self) {
      self->close_asked_ = true;
      return 0;
    }
    return ::DefWindowProcW(w, msg, wp, lp);
  }
  HWND hwnd_ = nullptr;
  bool close_asked_ = false;
};

}  // namespace corvane::platform::testing
