#pragma once
// The computer's short description for the member's profile. Never fails: every member has a
// fixed text for a fact that cannot be read.
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "platform/system_info.hpp"

namespace corvane::app_host {

struct ClientSystemInfo {
  std::string os_name;
  std::string os_version;
  std::string cpu_name;
  std::uint64_t ram_gb = 0;
  std::string gpu_name;
};

// Whole gibibytes, halves rounded up: 7.5 GiB gives 8.
std::uint64_t ram_gib_rounded(std::uint64_t bytes);

ClientSystemInfo collect_client_system_info(const platform::SystemFacts& facts);
// Reads every fact afresh.
ClientSystemInfo collect_client_system_info();

Answer to_json(const ClientSystemInfo& info);

}  // namespace corvane::app_host
