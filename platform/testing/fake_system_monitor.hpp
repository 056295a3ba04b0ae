#pragma once
// Scripted stand-in for the live system view: tests set the figures the next refresh reports.
#include <optional>
#include <string>
#include <vector>

#include "platform/system_info.hpp"

namespace corvane::platform::testing {

class FakeSystemMonitor : public SystemMonitor {
 public:
  std::expected<void, std::string> refresh_memory() override { return step("memory"); }
  std::expected<void, std::string> refresh_cpu() override { return step("cpu"); }
  std::expected<void, std::string> refresh_processes() override { return step("processes"); }
  MemoryLoad memory() const override { return mem; }
  double cpu_usage_percent() const override { return cpu; }
  unsigned logical_cpus() const override { return cpus; }
  const std::vector<ProcessLoad>& processes() const override { return procs; }

  MemoryLoad mem{16ull << 30, 8ull << 30};
  double cpu = 10;
  unsigned cpus = 4;
  std::vector<ProcessLoad> procs;
  // The refresh step ("memory", "cpu", "processes") that fails, with its text.
  std::optional<std::pair<std::string, std::string>> fail;
  std::vector<std::string> refreshes;

 private:
  std::expected<void, std::string> step(const std::string& what) {
    refreshes.push_back(what);
    if (fail && fail->first == what) return std::unexpected(fail->second);
    return {};
  }
};

}  // namespace corvane::platform::testing
