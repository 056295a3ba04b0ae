#pragma once
// Arguments that every backend must hand to a child exactly as given: blanks, emptiness, the
// shells' variables and wildcards, quotes, a trailing backslash and text beyond ASCII.
#include <string>
#include <vector>

namespace corvane::platform::testing {

inline const std::vector<std::string>& verbatim_arguments() {
  static const std::vector<std::string> args = {"two words", "", "$HOME", "%PATH%", "*", "q\"uote", "end\\", "юникод"};
  return args;
}

// What the test children write for them: each argument as "[arg]" on a line.
inline std::string bracketed_lines(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]\n";
  return out;
}

}  // namespace corvane::platform::testing
