// The running processes from a Toolhelp snapshot: each process's executable file name as the
// system lists it and, where our rights let it be read, its full path.
#include <windows.h>
#include <tlhelp32.h>

#include "game_library/processes.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::game_library {

std::vector<ProcessEntry> process_snapshot() {
  std::vector<ProcessEntry> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
    ProcessEntry p;
    p.pid = static_cast<int>(e.th32ProcessID);
    p.name = platform::win::utf8(e.szExeFile);
    if (HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID)) {
      wchar_t buf[4096];
      DWORD size = 4096;
      if (::QueryFullProcessImageNameW(h, 0, buf, &size) && size > 0) p.exe_path = platform::win::utf8(std::wstring_view(buf, size));
      ::CloseHandle(h);
    }
    out.push_back(std::move(p));
  }
  ::CloseHandle(snap);
  return out;
}

}  // namespace corvane::game_library
