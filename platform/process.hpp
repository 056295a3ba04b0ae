#pragma once
// The running process and starting other programs (never through a shell).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::platform {

// Full path of the running executable.
std::expected<std::filesystem::path, std::string> current_executable();
// The process's command-line arguments as it was started, without the program name; raw bytes.
std::vector<std::string> current_arguments();

struct SpawnOptions {
  // Extra variables set in the child's environment on top of ours.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Windows: the child gets no console window of its own (CREATE_NO_WINDOW). Elsewhere a child
  // never gets a window it did not open itself, so this changes nothing there.
  bool no_console_window = false;
};

// Starts `program` with `args` (each passed as one argument, not interpreted), inheriting the
// standard streams but no other descriptor, and does not wait for it. Answers the child's pid.
std::expected<int, std::string> spawn_detached(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const SpawnOptions& options = {});

}  // namespace corvane::platform
