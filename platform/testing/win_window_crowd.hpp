/*
 * Opens a batch of windows on the calling thread and keeps their handles as 64-bit ids, which the
 * destructor turns back into handles to destroy. Both steps end by draining the thread's message
 * queue. Windows lets only the creating thread destroy a window, so the object must be built and
 * destroyed on the same thread.
 */
#pragma once
// For Windows benchmarks: many shown top-level windows of this thread, destroyed with the object.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::platform::testing {

class WinWindowCrowd {
 public:
  explicit WinWindowCrowd(int count, const std::wstring& title_prefix = L"crowd window ") {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Crowd";
    ::RegisterClassExW(&wc);
    for (int i = 0; i < count; ++i) {
      // Positions repeat every 40 steps across and 30 down: i = 45 gives left 110 and top 310.
      HWND w = ::CreateWindowExW(0, L"Crowd", (title_prefix + std::to_wstring(i)).c_str(), WS_OVERLAPPEDWINDOW,
                                 10 + (i % 40) * 20, 10 + (i % 30) * 20, 200, 150, nullptr, nullptr, wc.hInstance, nullptr);
      // A failed creation is skipped, so ids() may hold fewer than count.
      if (!w) continue;
      ::ShowWindow(w, SW_SHOWNOACTIVATE);
      ids_.push_back(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(w)));
    }
    pump();
  }
  ~WinWindowCrowd() {
    for (auto id : ids_) ::DestroyWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)));
    pump();
  }
  WinWindowCrowd(const WinWindowCrowd&) = delete;
  WinWindowCrowd& operator=(const WinWindowCrowd&) = delete;

  bool ok() const { return !ids_.empty(); }
  const std::vector<std::uint64_t>& ids() const { return ids_; }

  static void pump() {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
  }

 private:
  std::vector<std::uint64_t> ids_;
};

}  // namespace corvane::platform::testing
