#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::platform::testing {

// The whole file as text; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace corvane::platform::testing
