#pragma once
// The file-system plugin's commands, confined to the scopes of the capability.
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "shell/capability.hpp"
#include "shell/plugins/resource_table.hpp"

namespace corvane::shell::plugins {

// Paths a page may write although they lie outside the fs scope: those its own save dialog
// answered, kept until that page unloads.
using WriteGrants = std::set<std::filesystem::path>;

// nullopt-like "not handled" is answered as the not-found error by the caller. `grants` widens
// only "write_file" and "write_text_file", and only to exactly those paths.
std::expected<Answer, std::string> fs_command(std::string_view command, const Json& args, const Capability& cap,
                                              const AppPaths& paths, bool* known, const WriteGrants* grants = nullptr);

// The handle-based commands ("open", "read", "write", "seek", "fstat", "ftruncate", "truncate",
// "read_text_file_lines", "read_text_file_lines_next"); their handles live in the page's table.
std::expected<Answer, std::string> fs_handle_command(std::string_view command, const Json& args, const Capability& cap,
                                                     const AppPaths& paths, ResourceTable& table, bool* known);

// args[key] as an absolute path inside the global fs scope, or the refusal the fs commands give.
std::expected<std::filesystem::path, std::string> fs_scoped_path(const Json& args, const char* key,
                                                                 const Capability& cap, const AppPaths& paths);

// The bytes of an argument (a JSON list of bytes 0..255, or bytes posted beside the call), and a
// byte answer (binary: the page gets a list of numbers, or a Uint8Array through invokeBytes).
std::expected<std::string, std::string> bytes_from_json(const Json* data, const char* key);
Answer bytes_answer(std::string_view data);

// Largest single read, write or line a page may ask for.
inline constexpr std::size_t kMaxChunk = 16u << 20;

}  // namespace corvane::shell::plugins
