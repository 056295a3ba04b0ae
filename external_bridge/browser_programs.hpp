#pragma once
// Where Windows keeps the bridge's browsers, and how its default browser is started: pieces of the
// browser launch that need no Qt, so that the Windows build has them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace corvane::external_bridge {

// An environment variable's value; none when it is not set.
using EnvReader = std::function<std::optional<std::string>(const char*)>;

// The executable candidates of a browser id, in lookup order: each a folder from ProgramFiles,
// ProgramFiles(x86) or LOCALAPPDATA joined with the browser's path there; a variable that is not
// set gives no candidate. Empty for "system" and for ids outside the table.
std::vector<std::filesystem::path> windows_browser_candidates(std::string_view browser_id, const EnvReader& env);
// The first candidate that names anything on disk.
std::optional<std::filesystem::path> first_existing(const std::vector<std::filesystem::path>& candidates);

struct ProgramLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
  platform::SpawnOptions options;
};
// PowerShell, hidden and without a console window, opening the address with the program Windows
// associates with it; the address travels in CORVANE_OPEN_URL only, never on the command line.
ProgramLaunch windows_system_browser_launch(const std::string& address);

}  // namespace corvane::external_bridge
