#pragma once
// The computer's description and its live load, read from the system without starting programs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

struct SystemFacts {
  std::optional<std::string> os_name;     // "Debian GNU/Linux"
  std::optional<std::string> os_version;  // "12 (6.1.0-18-amd64)": the release and the kernel build
  std::vector<std::string> cpu_brands;    // one per logical processor, as the system spells it
  std::uint64_t total_memory_bytes = 0;
  std::optional<std::string> gpu_name;    // the first real graphics adapter
};

// Reads everything afresh. `root` stands for "/" (tests point it at a prepared tree).
SystemFacts read_system_facts(const std::filesystem::path& root = "/");

struct MemoryLoad {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

struct ProcessLoad {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent;
  // Share of one processor since the previous refresh (may exceed 100 with several processors).
  double cpu_percent = 0;
  std::uint64_t memory_bytes = 0;  // resident set
};

// A live view of the computer; usage figures cover the time between two refreshes.
class SystemMonitor {
 public:
  virtual ~SystemMonitor() = default;
  virtual std::expected<void, std::string> refresh_memory() = 0;
  virtual std::expected<void, std::string> refresh_cpu() = 0;
  virtual std::expected<void, std::string> refresh_processes() = 0;
  virtual MemoryLoad memory() const = 0;
  virtual double cpu_usage_percent() const = 0;  // overall, 0..100
  virtual unsigned logical_cpus() const = 0;     // 0 when unknown
  virtual const std::vector<ProcessLoad>& processes() const = 0;
};

// `proc` stands for "/proc".
std::unique_ptr<SystemMonitor> open_system_monitor(const std::filesystem::path& proc = "/proc");

}  // namespace corvane::platform
