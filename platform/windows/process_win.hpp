#pragma once
// Process creation shared by the detached start and the start that reads a child's output.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace corvane::platform::win {

// The usual Windows command line: the program in double quotes, then each argument, quoted (with
// the backslash rules) when it is empty or holds a blank, a tab or a quote.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

struct StdHandles {
  HANDLE input = nullptr, output = nullptr, error = nullptr;
};
struct ProcessInformation {
  HANDLE process = nullptr, thread = nullptr;
  DWORD pid = 0;
};

// Starts the program with only the given standard handles inherited; the caller closes both
// handles of the answer.
std::expected<ProcessInformation, std::string> create_process(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args,
                                                              const SpawnOptions& options, const StdHandles& std_handles);

}  // namespace corvane::platform::win
