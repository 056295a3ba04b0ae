// The foreground window, and the executable of a process by its id.
#include "platform/desktop_windows.hpp"
#include "platform/windows/win_text.hpp"
#include "platform/windows/window_records.hpp"

namespace corvane::platform {

namespace {

// Builds a snapshot of the window in front by asking the system for one property after another,
// keeping nothing between calls. The window's process id leads to the name of its executable,
// through a lookup that callers can also use alone. Text that comes back empty is stored as
// absent, and with no foreground window the snapshot stays at its defaults.
std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

class WinDesktopWindows : public DesktopWindows {
 public:
  WindowSnapshot foreground() override {
    WindowSnapshot snap;
    HWND w = ::GetForegroundWindow();
    if (!w) return snap;
    snap.id = win::id_of(w);
    if (auto pid = win::window_process(w)) snap.process_id = pid;
    snap.title = non_empty(win::window_title(w));
    snap.class_name = non_empty(win::window_class(w));
    if (snap.process_id) snap.executable = process_executable_name(*snap.process_id);
    snap.bounds = win::window_rect(w);
    return snap;
  }
};

}  // namespace

std::unique_ptr<DesktopWindows> open_desktop_windows() { return std::make_unique<WinDesktopWindows>(); }

std::optional<std::string> process_executable_name(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return std::nullopt;
  wchar_t buf[4096];
  DWORD size = 4096;
  // Size goes in as the buffer's capacity and comes back as the length without the terminating
  // null.
  BOOL ok = ::QueryFullProcessImageNameW(p, 0, buf, &size);
  ::CloseHandle(p);
  if (!ok || size == 0) return std::nullopt;
  std::wstring path = win::trim(std::wstring_view(buf, size));
  auto sep = path.find_last_of(L"\\/");
  // C:\Tools\App.EXE ends up as app.exe; a path ending in a separator leaves an empty name,
  // refused below.
  std::wstring name = sep == std::wstring::npos ? path : path.substr(sep + 1);
  if (name.empty() || name == L"." || name == L"..") return std::nullopt;
  return win::utf8(win::lower(name));
}

}  // namespace corvane::platform
