#pragma once
// The command permissions the shell enforces for "plugin:<name>|<command>" calls, and the path
// and URL scopes of the file-system and opener plugins.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace corvane::shell {

struct Capability {
  // Command keys, e.g. "plugin:fs|read_file".
  std::set<std::string, std::less<>> allowed;
  // Window label patterns every grant covers ("*" matches any run of characters).
  std::vector<std::string> windows;
  // Path patterns of the file-system plugin for every granted command ("$DOWNLOAD/*").
  std::vector<std::string> fs_scope;
  // Extra patterns for "plugin:fs|read_file" only.
  std::vector<std::string> fs_read_file_scope;
  // URL patterns the opener may open ("https://*").
  std::vector<std::string> opener_urls;
};

// The key is granted to this window for a page of the application's own origin.
bool is_allowed(const Capability& cap, std::string_view key, std::string_view label, bool local_origin);

// Whole-text glob with "*" for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// "$DOWNLOAD/*" with the folders of `paths`; empty when the variable is unknown.
std::string expand_path_variables(std::string_view pattern, const AppPaths& paths);

// Whether `path` (absolute) falls inside one of the patterns. "*" stands for one path element,
// "**" for any number of them. Both sides are made canonical first, so ".." and symbolic links
// cannot lead out of a scope.
bool path_in_scope(const std::filesystem::path& path, const std::vector<std::string>& patterns, const AppPaths& paths);

bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns);

}  // namespace corvane::shell
