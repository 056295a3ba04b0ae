// Starting programs with CreateProcessW: the usual command-line quoting (each argument reaches
// the child's argv as it was given), the standard handles the only ones inherited.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwctype>

#include "platform/process.hpp"
#include "platform/windows/process_win.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::platform {

// Finds this program's own path and arguments, and starts other programs. To start one, the
// arguments become a single quoted command line, the environment is merged with the extra
// variables, and the standard handles are duplicated as inheritable before CreateProcessW is
// called. The caller of create_process owns the process and thread handles it returns;
// spawn_detached closes both and keeps only the process id.
std::expected<std::filesystem::path, std::string> current_executable() {
  std::wstring buf(512, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(win::last_error_text());
    // A path that does not fit is cut and n equals the buffer's size, so only a smaller n proves
    // it whole. A full 512 leads to another try with 1024.
    if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> current_arguments() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> out;
  // Starts at 1 to leave out the program's name. If the split failed, argv is null and the result
  // is empty.
  for (int i = 1; argv && i < argc; ++i) out.push_back(win::utf8(argv[i]));
  if (argv) ::LocalFree(argv);
  return out;
}

namespace win {

void append_quoted(std::wstring& line, std::wstring_view arg) {
  // An empty argument must take the quoted path, or it would vanish from the child's argv.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  // Backslashes count only before a quote: there they are doubled, and the quote escaped.
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // The run of backslashes is written only once the next character is known. One backslash
    // before a quote gives 1 * 2 + 1 = 3: two stand for the backslash, the third escapes the
    // quote.
    if (c == L'"') line.append(slashes * 2 + 1, L'\\');
    else line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Plain quotes are enough here: a Windows file name cannot contain a quote, and backslashes in
  // the first word are not escapes.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, wide(a));
  }
  return line;
}

namespace {

std::wstring upper(std::wstring_view s) {
  std::wstring u(s);
  for (auto& c : u) c = static_cast<wchar_t>(std::towupper(c));
  return u;
}

// Ours with the extra variables put over it, sorted by name as the system keeps it.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::wstring> vars;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings, ended by an empty one.
    for (const wchar_t* p = env; *p; p += std::wcslen(p) + 1) vars.emplace_back(p);
    ::FreeEnvironmentStringsW(env);
  }
  auto name_of = [](const std::wstring& kv) {
    auto eq = kv.find(L'=', 1);  // "=C:=C:\\..." names begin with '='
    return upper(kv.substr(0, eq));
  };
  for (const auto& [k, v] : extra) {
    std::wstring key = wide(k);
    // Names compare without regard to case, so an extra Path replaces an inherited PATH. A name
    // given twice in extra keeps its last value.
    std::erase_if(vars, [&](const std::wstring& kv) { return name_of(kv) == upper(key); });
    vars.push_back(key + L"=" + wide(v));
  }
  std::ranges::stable_sort(vars, {}, name_of);
  std::wstring block;
  for (const auto& v : vars) block += v + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

std::expected<ProcessInformation, std::string> create_process(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args,
                                                              const SpawnOptions& options, const StdHandles& std_handles) {
  std::wstring line = command_line(program, args);
  std::wstring env = environment_block(options.extra_env);

  // Inheritable copies of the standard handles, and a list that lets only these through.
  std::vector<HANDLE> inherit;
  HANDLE streams[3] = {std_handles.input, std_handles.output, std_handles.error};
  HANDLE copies[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = streams[i];
    if (!h || h == INVALID_HANDLE_VALUE) continue;
    auto found = std::ranges::find(streams, h) - streams;
    // The same handle was met earlier, as when output and error share one: its copy is reused, so
    // it is listed and closed once.
    if (found < i) {
      copies[i] = copies[found];
      continue;
    }
    if (::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copies[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
      inherit.push_back(copies[i]);
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  // The call above only asks for the size. This storage and the inherit vector must outlive the
  // CreateProcessW call, as the attribute list points into both.
  std::vector<unsigned char> attr_store(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_store.data());
  bool have_list = !inherit.empty() && ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                   ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                               inherit.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = copies[0];
  si.StartupInfo.hStdOutput = copies[1];
  si.StartupInfo.hStdError = copies[2];
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (have_list) {
    si.lpAttributeList = attrs;
    si.StartupInfo.cb = sizeof si;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (options.no_console_window) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION pi{};
  // A bare program name is looked for as the system looks for a command's first word.
  const wchar_t* application = program.has_parent_path() ? program.c_str() : nullptr;
  // The command line is passed as a writable buffer because CreateProcessW may modify it.
  // Inheritance is on only together with the list, so no other inheritable handle of this process
  // reaches the child.
  BOOL ok = ::CreateProcessW(application, line.data(), nullptr, nullptr, have_list ? TRUE : FALSE, flags, env.data(),
                             nullptr, &si.StartupInfo, &pi);
  // Read before the cleanup below, whose calls could overwrite the last error.
  DWORD err = ok ? 0 : ::GetLastError();
  if (have_list) ::DeleteProcThreadAttributeList(attrs);
  // The child has its own inherited handles by now, so these copies go whether or not it started.
  for (HANDLE h : inherit) ::CloseHandle(h);
  if (!ok) return std::unexpected(error_text(err));
  return ProcessInformation{pi.hProcess, pi.hThread, pi.dwProcessId};
}

}  // namespace win

std::expected<int, std::string> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                               const SpawnOptions& options) {
  // Passing this process's own standard handles lets the child share its input and output.
  auto p = win::create_process(program, args, options,
                               {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)});
  if (!p) return std::unexpected(p.error());
  // Nobody waits for the child or keeps a hold on it.
  ::CloseHandle(p->thread);
  ::CloseHandle(p->process);
  return static_cast<int>(p->pid);
}

}  // namespace corvane::platform
