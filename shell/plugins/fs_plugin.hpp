#pragma once
// The file-system plugin's commands, confined to the scopes of the capability.
#include <expected>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "shell/capability.hpp"

namespace corvane::shell::plugins {

// nullopt-like "not handled" is answered as the not-found error by the caller.
std::expected<Answer, std::string> fs_command(std::string_view command, const Json& args, const Capability& cap,
                                              const AppPaths& paths, bool* known);

}  // namespace corvane::shell::plugins
