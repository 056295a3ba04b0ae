// A child for the process tests. "report FILE ARGS...": writes each argument as "[arg]" on a line,
// then "env=" and CV_SPAWN_MARK, "console=" with whether it has a console window, and "handle="
// with whether the handle whose number follows "--handle" is open in it. "wait": stays up to a
// minute. "window TITLE": shows a window of that title for a minute. Started under the name powershell.exe it stands in for PowerShell: it writes its
// arguments, whether it has a console window and CORVANE_OPEN_URL to CV_FAKE_ARGS_FILE and prints
// CV_FAKE_OUTPUT.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/win_text.hpp"

using corvane::platform::win::utf8;

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name(self, n);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  if (_wcsicmp(name.c_str(), L"powershell.exe") == 0) {
    if (const wchar_t* file = _wgetenv(L"CV_FAKE_ARGS_FILE")) {
      FILE* f = _wfopen(file, L"wb");
      for (int i = 1; f && i < argc; ++i) std::fprintf(f, "[%s]\n", utf8(argv[i]).c_str());
      if (f) std::fprintf(f, "console=%s\n", ::GetConsoleWindow() ? "window" : "none");
      if (const wchar_t* url = _wgetenv(L"CORVANE_OPEN_URL"); f && url) std::fprintf(f, "url=%s\n", utf8(url).c_str());
      if (f) std::fclose(f);
    }
    _setmode(_fileno(stdout), _O_BINARY);  // the output as given, line ends and all
    if (const wchar_t* out = _wgetenv(L"CV_FAKE_OUTPUT")) std::fputs(utf8(out).c_str(), stdout);
    std::fputs("a warning nobody reads\n", stderr);
    return 0;
  }
  if (argc >= 3 && std::wstring(argv[1]) == L"window") {
    // A shown window of another program, titled by the second argument, class "CvChildWindow".
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CvChildWindow";
    ::RegisterClassExW(&wc);
    HWND w = ::CreateWindowExW(0, L"CvChildWindow", argv[2], WS_OVERLAPPEDWINDOW, 240, 160, 420, 260, nullptr, nullptr,
                               wc.hInstance, nullptr);
    ::ShowWindow(w, SW_SHOW);
    auto until = ::GetTickCount64() + 60'000;
    MSG m;
    while (::GetTickCount64() < until) {
      while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
      ::Sleep(10);
    }
    return 0;
  }
  if (argc >= 2 && std::wstring(argv[1]) == L"wait") {
    ::Sleep(60'000);
    return 0;
  }
  if (argc >= 3 && std::wstring(argv[1]) == L"report") {
    FILE* f = _wfopen(argv[2], L"wb");
    if (!f) return 1;
    HANDLE probe = nullptr;
    for (int i = 3; i < argc; ++i) {
      if (std::wstring(argv[i]) == L"--handle" && i + 1 < argc) {
        probe = reinterpret_cast<HANDLE>(std::wcstoull(argv[i + 1], nullptr, 10));
        ++i;
        continue;
      }
      std::fprintf(f, "[%s]\n", utf8(argv[i]).c_str());
    }
    const wchar_t* mark = _wgetenv(L"CV_SPAWN_MARK");
    std::fprintf(f, "env=%s\n", mark ? utf8(mark).c_str() : "");
    std::fprintf(f, "console=%s\n", ::GetConsoleWindow() ? "window" : "none");
    if (probe) {
      DWORD flags = 0;
      // The parent's handle is a set event: only it would be open and signalled here.
      bool open = ::GetHandleInformation(probe, &flags) && ::WaitForSingleObject(probe, 0) == WAIT_OBJECT_0;
      std::fprintf(f, "handle=%s\n", open ? "open" : "closed");
    }
    std::fclose(f);
    return 0;
  }
  return 2;
}
