#pragma once
// A snapshot of the running processes, read from /proc.
//
// Windows games run here under a compatibility layer, where the kernel's view of a process (its
// executable is the loader, its short name is cut to 15 bytes) does not show the Windows
// executable. So one process may appear under several identities: the executable the kernel
// names, the program its command line names (a Windows path under the layer) and its short name.
#include <optional>
#include <string>
#include <vector>

namespace corvane::game_library {

struct ProcessEntry {
  int pid = 0;
  std::string name;                     // a file name with its extension
  std::optional<std::string> exe_path;  // the executable's full path, when readable
};

std::vector<ProcessEntry> process_snapshot();

}  // namespace corvane::game_library
