/*
 * Builds the process list by walking the numeric folders of /proc and drawing on up to four
 * sources per process: the exe link, a mapped file matching a Windows program name, the first
 * command-line argument and comm. Their names and paths go through add_entry, which drops empty
 * names and repeats within one process. A source that cannot be read is skipped, so a process that
 * ends midway loses only the entries not yet taken.
 */
#include "game_library/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <string_view>

#include "game_library/text.hpp"

namespace corvane::game_library {
namespace {

// Reads in a loop until end of file. The limit is tested before each read, so the result may pass
// it: with limit 64, one read can still return 4096 bytes.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_link(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  // readlink writes no terminating zero, so the length must come from n.
  std::string target(buf, static_cast<std::size_t>(n));
  // A replaced or removed executable is still the one the process runs.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return target;
}

// "C:\Games\x.exe", "c:/games/x.exe" or "\\server\share\x.exe".
bool is_windows_absolute(std::string_view p) {
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) {
    return true;
  }
  return p.starts_with("\\\\");
}

// Without `windows` a backslash is an ordinary character. A path ending in a separator gives an
// empty name, which add_entry drops.
std::string_view base_name(std::string_view p, bool windows) {
  auto pos = windows ? p.find_last_of("\\/") : p.rfind('/');
  return pos == std::string_view::npos ? p : p.substr(pos + 1);
}

// The mapped file of a process whose name is `file_name` (letter case ignored): under the
// compatibility layer the Windows executable is mapped into the loader's process.
std::optional<std::string> mapped_file_named(const std::string& proc_dir, std::string_view file_name) {
  auto maps = read_small_file(proc_dir + "/maps", 8u << 20);
  if (!maps) return std::nullopt;
  std::string_view all = *maps;
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t j = all.find('\n', i);
    if (j == std::string_view::npos) j = all.size();
    std::string_view line = all.substr(i, j - i);
    i = j + 1;
    // Anonymous mappings have no slash and are passed over. Taking the rest of the line keeps
    // spaces, as in "/games/My Game/x.exe".
    auto slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view path = line.substr(slash);
    if (text::ascii_iequals(base_name(path, false), file_name)) return std::string(path);
  }
  return std::nullopt;
}

// `first` is the size of `out` before this process, so only its own entries are compared; two
// processes running the same program both stay.
void add_entry(std::vector<ProcessEntry>& out, std::size_t first, int pid, std::string name,
               std::optional<std::string> path) {
  if (name.empty()) return;
  for (std::size_t k = first; k < out.size(); ++k) {
    if (out[k].name == name && out[k].exe_path == path) return;
  }
  out.push_back({pid, std::move(name), std::move(path)});
}

}  // namespace

std::vector<ProcessEntry> process_snapshot() {
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    std::string_view pid = e->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string dir = "/proc/" + std::string(pid);
    const int pid_number = std::atoi(e->d_name);
    const std::size_t first = out.size();

    auto exe = read_link(dir + "/exe");  // unreadable without rights over the process
    if (exe) add_entry(out, first, pid_number, std::string(base_name(*exe, false)), exe);

    if (auto cmdline = read_small_file(dir + "/cmdline", 64u << 10)) {
      // Zero bytes separate the arguments. An empty command line gives an empty name and so no
      // entry.
      std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
      const bool windows = is_windows_absolute(argv0);
      std::string name(base_name(argv0, windows));
      if (windows) {
        if (name.size() > 4 && text::ascii_iequals(std::string_view(name).substr(name.size() - 4), ".exe")) {
          // For "C:\Games\x.exe" mapped from /mnt/Games/x.exe, this adds the Linux path and the
          // call below adds the Windows path, both under "x.exe".
          if (auto mapped = mapped_file_named(dir, name)) add_entry(out, first, pid_number, std::string(base_name(*mapped, false)), mapped);
        }
        add_entry(out, first, pid_number, name, argv0);
      } else {
        // A relative argv0 such as "./game" is no full path, so the exe link's target is used.
        add_entry(out, first, pid_number, name, argv0.starts_with('/') ? std::optional<std::string>(argv0) : exe);
      }
    }

    if (auto comm = read_small_file(dir + "/comm", 64)) {
      if (!comm->empty() && comm->back() == '\n') comm->pop_back();
      add_entry(out, first, pid_number, *comm, exe);
    }
  }
  ::closedir(proc);
  return out;
}

}  // namespace corvane::game_library
