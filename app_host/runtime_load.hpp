#pragma once
// How much processor time and memory the application (with every process it started, the web
// engine's included) and the whole computer use now, with a tier that sums the computer up.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "platform/system_info.hpp"

namespace corvane::app_host {

struct RuntimeLoadSnapshot {
  std::optional<double> app_cpu_percent;
  std::optional<double> app_ram_mb;
  std::optional<double> system_cpu_percent;
  std::optional<double> system_ram_percent;
  double system_ram_free_mb = 0;
  std::string load_tier;
  std::string sampled_at;
  std::uint64_t revision = 0;
};

Answer to_json(const RuntimeLoadSnapshot& s);

// One decimal, halves away from zero.
double round_tenth(double v);
// "overloaded", "busy" or "good" from the computer's rounded figures.
std::string load_tier(double system_cpu_percent, double system_ram_percent, double system_ram_free_mb);

inline constexpr std::string_view kLoadSnapshotError = "Не удалось получить runtime-состояние нагрузки.";

class RuntimeLoadSampler {
 public:
  using MonitorFactory = std::function<std::unique_ptr<platform::SystemMonitor>()>;
  RuntimeLoadSampler(MonitorFactory factory, std::uint32_t own_pid);

  // A failed refresh answers the error text and drops the system view; the next call builds a
  // new one, whose first snapshot is "warming" again (usage needs two refreshes).
  std::expected<RuntimeLoadSnapshot, std::string> snapshot();

 private:
  std::expected<RuntimeLoadSnapshot, std::string> take();

  MonitorFactory factory_;
  std::uint32_t own_pid_;
  std::mutex mu_;
  std::unique_ptr<platform::SystemMonitor> system_;
  bool fresh_ = true;
  std::uint64_t count_ = 0;
};

// The process-wide sampler over this process and the live system.
std::expected<RuntimeLoadSnapshot, std::string> get_client_runtime_load_snapshot();

}  // namespace corvane::app_host
