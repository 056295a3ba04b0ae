// A low-level mouse hook on a thread of its own. The hook procedure only notes the middle and the
// two extra buttons with the modifier keys held at that moment and passes every message on.
#include "platform/mouse_buttons.hpp"
#include "platform/windows/message_thread.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::platform {

namespace {

using Queue = win::EventQueue<MouseButtonEvent>;

// The hook procedure runs on the thread that installed it; each such thread has one queue.
thread_local Queue* t_queue = nullptr;

bool held(int vk) { return (::GetAsyncKeyState(vk) & 0x8000) != 0; }

LRESULT CALLBACK hook_proc(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && t_queue) {
    std::optional<MouseButton> button;
    bool pressed = false;
    switch (message) {
      case WM_MBUTTONDOWN:
      case WM_MBUTTONUP:
        button = MouseButton::Middle;
        pressed = message == WM_MBUTTONDOWN;
        break;
      case WM_XBUTTONDOWN:
      case WM_XBUTTONUP: {
        auto which = HIWORD(reinterpret_cast<const MSLLHOOKSTRUCT*>(data)->mouseData);
        if (which == XBUTTON1) button = MouseButton::Back;
        else if (which == XBUTTON2) button = MouseButton::Forward;
        pressed = message == WM_XBUTTONDOWN;
        break;
      }
      default:
        break;
    }
    if (button)
      t_queue->push({.button = *button, .pressed = pressed, .ctrl = held(VK_CONTROL), .alt = held(VK_MENU), .shift = held(VK_SHIFT)});
  }
  return ::CallNextHookEx(nullptr, code, message, data);
}

class WinMouseWatcher : public MouseButtonWatcher {
 public:
  std::expected<void, std::string> start() {
    return loop_.start({
        .setup = [this]() -> std::expected<void, std::string> {
          hook_ = ::SetWindowsHookExW(WH_MOUSE_LL, hook_proc, nullptr, 0);
          if (!hook_) return std::unexpected(win::last_error_text());
          t_queue = &events_;
          return {};
        },
        .on_message = nullptr,
        .teardown = [this] {
          ::UnhookWindowsHookEx(hook_);
          t_queue = nullptr;
        },
    });
  }
  ~WinMouseWatcher() override { stop(); }

  void run(const std::function<void(const MouseButtonEvent&)>& on_event) override {
    while (auto e = events_.pop()) on_event(*e);
  }
  void stop() override {
    loop_.quit();
    events_.close();
  }

 private:
  HHOOK hook_ = nullptr;
  Queue events_;
  win::MessageLoopThread loop_;  // last: its thread ends before the queue goes
};

}  // namespace

std::expected<std::unique_ptr<MouseButtonWatcher>, std::string> watch_mouse_buttons() {
  auto w = std::make_unique<WinMouseWatcher>();
  if (auto r = w->start(); !r) return std::unexpected(r.error());
  return w;
}

}  // namespace corvane::platform
