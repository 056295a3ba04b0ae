// The chord as a thread-wide hotkey (no window) of a thread of its own, with the system's own
// suppression of a held key's auto-repeat (MOD_NOREPEAT).
#include <atomic>

#include "platform/global_hotkey.hpp"
#include "platform/windows/message_thread.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::platform {

namespace {

constexpr int kHotkeyId = 281250;
constexpr UINT kReleasePollMs = 15;

std::optional<UINT> virtual_key(std::uint32_t keysym) {
  if (keysym >= '0' && keysym <= '9') return keysym;
  if (keysym >= 'A' && keysym <= 'Z') return keysym;
  if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 'A';
  return std::nullopt;
}

// MOD_NOREPEAT keeps a held key's repeats away on Windows. Wine ignores it and repeats the
// message; there a press counts only once the key was seen let go (polled) since the last one.
// Windows itself is left to MOD_NOREPEAT alone: the poll would merge two quick presses that
// reach a busy thread together.
bool repeats_despite_norepeat() {
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

class WinHotkey : public GlobalHotkey {
 public:
  std::expected<void, std::string> start(const KeyChord& chord) {
    auto vk = virtual_key(chord.keysym);
    if (!vk) return std::unexpected("the key has no Windows virtual-key code");
    UINT mods = MOD_NOREPEAT;
    if (chord.ctrl) mods |= MOD_CONTROL;
    if (chord.alt) mods |= MOD_ALT;
    if (chord.shift) mods |= MOD_SHIFT;
    if (chord.super) mods |= MOD_WIN;
    return loop_.start({
        .setup = [=]() -> std::expected<void, std::string> {
          if (!::RegisterHotKey(nullptr, kHotkeyId, mods, *vk)) return std::unexpected(win::last_error_text());
          return {};
        },
        .on_message = [this, vk = *vk](const MSG& m) {
          if (m.message == WM_TIMER && m.hwnd == nullptr && m.wParam == release_timer_) {
            if (!(::GetAsyncKeyState(static_cast<int>(vk)) & 0x8000)) {
              ::KillTimer(nullptr, release_timer_);
              release_timer_ = 0;
            }
            return true;
          }
          if (m.message != WM_HOTKEY || static_cast<std::uint32_t>(m.wParam) != kHotkeyId) return false;
          if (release_timer_) return true;
          presses_.push(0);
          if (repeats_despite_norepeat()) release_timer_ = ::SetTimer(nullptr, 0, kReleasePollMs, nullptr);
          return true;
        },
        .teardown = [this] {
          if (release_timer_) ::KillTimer(nullptr, release_timer_);
          ::UnregisterHotKey(nullptr, kHotkeyId);
        },
    });
  }

  ~WinHotkey() override { stop(); }

  void run(const std::function<void()>& on_press) override {
    while (presses_.pop()) on_press();
  }

  void stop() override {
    loop_.quit();
    presses_.close();
  }

 private:
  UINT_PTR release_timer_ = 0;  // while set, the key of the last press is still down
  win::EventQueue<int> presses_;
  win::MessageLoopThread loop_;  // last: its thread ends before the queue goes
};

}  // namespace

std::expected<std::unique_ptr<GlobalHotkey>, std::string> register_global_hotkey(const KeyChord& chord) {
  auto h = std::make_unique<WinHotkey>();
  if (auto r = h->start(chord); !r) return std::unexpected(r.error());
  return h;
}

}  // namespace corvane::platform
