// The computer's description from the registry, the memory status and, for the graphics adapter,
// PowerShell's CIM query (started without a window, its output read back).
#include <thread>

#include "platform/system_info.hpp"
#include "platform/windows/process_win.hpp"
#include "platform/windows/system_info_win.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::platform {

namespace win {

// An all-digit build of 22000 or more overrides the registry's major number: "22631" with major 10
// gives "11 (22631)". A missing build still yields text, such as "10 ()", and a missing major
// shows as 0.
std::string windows_version_text(const std::optional<std::string>& build, std::optional<std::uint32_t> major) {
  std::string b = build.value_or("");
  std::uint64_t number = 0;
  // Nineteen digits stay below 2^64, so number cannot wrap in the loop.
  bool numeric = !b.empty() && b.size() <= 19;
  for (char c : b) {
    if (c < '0' || c > '9') numeric = false;
    else number = number * 10 + static_cast<unsigned>(c - '0');
  }
  std::uint32_t shown = numeric && number >= 22000 ? 11 : major.value_or(0);
  return std::to_string(shown) + " (" + b + ")";
}

namespace {

const wchar_t* const kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::optional<std::string> registry_text(const wchar_t* key, const wchar_t* value) {
  DWORD bytes = 0;
  // Asks only for the size in bytes, terminator included; a value that is not a string fails here.
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, buf.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // Drops the terminator and the spare character: "19045" is reported as 12 bytes, gets a buffer
  // of 7 characters and ends as 5.
  buf.resize(wcsnlen(buf.c_str(), buf.size()));
  return utf8(buf);
}

std::optional<std::uint32_t> registry_number(const wchar_t* key, const wchar_t* value) {
  DWORD v = 0, bytes = sizeof v;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_DWORD, nullptr, &v, &bytes) != ERROR_SUCCESS) return std::nullopt;
  return v;
}

std::optional<std::string> os_version() {
  HKEY k;
  // Opened only to learn whether the key can be read; after this, a missing value changes the text
  // but no longer makes the answer absent.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersion, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  ::RegCloseKey(k);
  return windows_version_text(registry_text(kCurrentVersion, L"CurrentBuildNumber"),
                              registry_number(kCurrentVersion, L"CurrentMajorVersionNumber"));
}

std::vector<std::string> cpu_brands() {
  std::vector<std::string> out;
  // The subkeys count up from 0, one for each logical processor, so a name repeats; the first
  // number without a name ends the list.
  for (int i = 0;; ++i) {
    std::wstring key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + std::to_wstring(i);
    auto brand = registry_text(key.c_str(), L"ProcessorNameString");
    if (!brand) break;
    out.push_back(*brand);
  }
  return out;
}

bool make_pipe(HANDLE& read, HANDLE& write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  return ::CreatePipe(&read, &write, &sa, 0) != 0;
}

// Reads until ReadFile fails, as it does once the pipe is empty and its last write handle is
// closed.
std::string drain(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

}  // namespace

std::expected<std::string, std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
  HANDLE out_r, out_w, err_r, err_w;
  if (!make_pipe(out_r, out_w)) return std::unexpected(last_error_text());
  if (!make_pipe(err_r, err_w)) {
    // Taken before the handles are closed, since CloseHandle may change the last error.
    auto e = last_error_text();
    ::CloseHandle(out_r);
    ::CloseHandle(out_w);
    return std::unexpected(e);
  }
  // Our copies of the write ends are closed right after the start, whether it worked or not: while
  // one stays open, drain never sees the end of its pipe.
  auto p = create_process(program, args, {.extra_env = {}, .no_console_window = true}, {nullptr, out_w, err_w});
  ::CloseHandle(out_w);
  ::CloseHandle(err_w);
  if (!p) {
    ::CloseHandle(out_r);
    ::CloseHandle(err_r);
    return std::unexpected(p.error());
  }
  // Both streams are read at once: a child that fills one pipe while we wait on the other stalls.
  std::thread err_reader([err_r] { (void)drain(err_r); });
  std::string out = drain(out_r);
  // Must come before err_r is closed, which the thread still reads, and before err_reader is
  // destroyed, since destroying a joinable thread ends the program.
  err_reader.join();
  ::WaitForSingleObject(p->process, INFINITE);
  ::CloseHandle(p->thread);
  ::CloseHandle(p->process);
  ::CloseHandle(out_r);
  ::CloseHandle(err_r);
  return out;
}

std::optional<std::string> gpu_name() {
  auto out = run_captured("powershell", {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                                         "Get-CimInstance Win32_VideoController | Where-Object { $_.Name -and $_.Name "
                                         "-notmatch 'Microsoft Basic Render Driver' } | Select-Object -First 1 "
                                         "-ExpandProperty Name"});
  if (!out) return std::nullopt;
  // Goes through UTF-16 because trim works there; it takes off the line break after the name. When
  // no adapter matches, nothing is left and the answer is absent.
  std::string name = utf8(trim(wide(*out)));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace win

SystemFacts read_system_facts(const std::filesystem::path&) {
  SystemFacts f;
  f.os_name = "Windows";
  f.os_version = win::os_version();
  f.cpu_brands = win::cpu_brands();
  MEMORYSTATUSEX m{};
  // GlobalMemoryStatusEx fails unless the size is set first.
  m.dwLength = sizeof m;
  if (::GlobalMemoryStatusEx(&m)) f.total_memory_bytes = m.ullTotalPhys;
  f.gpu_name = win::gpu_name();
  return f;
}

}  // namespace corvane::platform
