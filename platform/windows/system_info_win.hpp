#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform::win {

// "10 (19045)": the major version (11 from build 22000 on, whatever the registry's major number
// says) and the build text as stored; a build that is not a number never makes it 11.
std::string windows_version_text(const std::optional<std::string>& build, std::optional<std::uint32_t> major);

// Runs the program without a window and without standard input, and answers its standard output
// once it has ended (its standard error is read and dropped).
std::expected<std::string, std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace corvane::platform::win
