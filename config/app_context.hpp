#pragma once
// The configuration compiled into the executable.
#include <span>
#include <string>

#include "shell/context.hpp"

namespace corvane::config {

// The application context the shell keeps for the life of the process.
shell::AppContext build_app_context(const shell::ResourceTable& resources);

// The page policy before the build's script hashes are added.
std::string content_security_policy();

// The command permissions of the seven window labels.
shell::Capability capability();

// The embedded front end (the web build, or the fixture site when the build has none).
const shell::ResourceTable& embedded_resources();

std::span<const unsigned char> window_icon_rgba();  // 16x16
std::span<const unsigned char> tray_icon_rgba();    // 32x32

}  // namespace corvane::config
