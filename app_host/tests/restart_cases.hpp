#pragma once
// The restart double's arguments and what its two generations record, for the Linux and the
// Windows restart tests.
#include <string>
#include <utility>
#include <vector>

namespace corvane::app_host {

struct RestartCase {
  std::vector<std::string> args;
  std::string recorded;
};

inline const RestartCase restart_cases[] = {
    {{}, ""},
    {{"--flag", "two words"}, "[--flag][two words]"},
    {{"", "x"}, "[][x]"},
};

// The old instance's report and the new instance's start race each other; only the first and
// the last line have a fixed place, so either of the two orders. `tail` follows the last line.
inline std::pair<std::string, std::string> restart_records(const RestartCase& c, const std::string& tail = "") {
  std::string gen1 = "gen1 args=" + c.recorded + "\n", gen2 = "gen2 args=" + c.recorded + "\n";
  std::string restarted = "restarted exit=0\n", gone = "old instance gone\n" + tail;
  return {gen1 + restarted + gen2 + gone, gen1 + gen2 + restarted + gone};
}

}  // namespace corvane::app_host
