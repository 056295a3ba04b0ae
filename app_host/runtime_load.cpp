/*
 * Samples processor and memory use of the system and of this application's process tree, and
 * grades the result into a load tier. One sampler with an open monitor is shared by callers, and
 * its lock lets one snapshot run at a time. A failure discards the monitor, so the next call opens
 * another and starts again with a "warming" snapshot that has no processor figures.
 */
#include "app_host/runtime_load.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "common/time.hpp"

namespace corvane::app_host {

namespace {

std::uint32_t own_process_id() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

}  // namespace

namespace {

constexpr int kGenerations = 8;
constexpr double kMiB = 1024.0 * 1024.0;

// A missing measurement stays in the JSON as null, so the set of keys does not change.
Answer number_or_null(const std::optional<double>& v) { return v ? Answer(*v) : Answer(nullptr); }

}  // namespace

double round_tenth(double v) { return std::round(v * 10.0) / 10.0; }

std::string load_tier(double cpu, double ram_percent, double free_mb) {
  // One bad figure is enough, and the worst tier is tested first. The percentage limits are
  // inclusive and the memory limits are not: with low percentages, 511 MB free is overloaded,
  // while exactly 512 is busy.
  if (free_mb < 512 || cpu >= 85 || ram_percent >= 90) return "overloaded";
  if (ram_percent >= 75 || cpu >= 65 || free_mb < 2048) return "busy";
  return "good";
}

Answer to_json(const RuntimeLoadSnapshot& s) {
  Answer a = Answer::object();
  a["app_cpu_percent"] = number_or_null(s.app_cpu_percent);
  a["app_ram_mb"] = number_or_null(s.app_ram_mb);
  a["system_cpu_percent"] = number_or_null(s.system_cpu_percent);
  a["system_ram_percent"] = number_or_null(s.system_ram_percent);
  a["system_ram_free_mb"] = s.system_ram_free_mb;
  a["load_tier"] = s.load_tier;
  a["sampled_at"] = s.sampled_at;
  a["revision"] = s.revision;
  return a;
}

RuntimeLoadSampler::RuntimeLoadSampler(MonitorFactory factory, std::uint32_t own_pid)
    : factory_(std::move(factory)), own_pid_(own_pid) {}

std::expected<RuntimeLoadSnapshot, std::string> RuntimeLoadSampler::snapshot() {
  std::lock_guard lock(mu_);
  try {
    auto r = take();
    if (!r) system_.reset();
    return r;
  } catch (...) {
    system_.reset();
    return std::unexpected(std::string(kLoadSnapshotError));
  }
}

std::expected<RuntimeLoadSnapshot, std::string> RuntimeLoadSampler::take() {
  auto fail = std::unexpected(std::string(kLoadSnapshotError));
  if (!system_) {
    auto sys = factory_();
    // The monitor is stored only after all first readings succeeded, so a half-prepared one is
    // never reused.
    if (!sys || !sys->refresh_memory() || !sys->refresh_cpu() || !sys->refresh_processes()) return fail;
    system_ = std::move(sys);
    fresh_ = true;
  }
  auto& sys = *system_;
  if (!sys.refresh_memory() || !sys.refresh_cpu() || !sys.refresh_processes()) return fail;

  // Refreshes that fail return before this and use no revision number. At the maximum the counter
  // stays put instead of wrapping to 0.
  if (count_ < std::numeric_limits<std::uint64_t>::max()) ++count_;
  bool warming = std::exchange(fresh_, false);
  // Falls back to 1 so that the division below cannot be by zero.
  double cpus = sys.logical_cpus() ? sys.logical_cpus() : 1;

  // The application: our own process and its descendants down to eight generations.
  const auto& procs = sys.processes();
  std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> parent;
  parent.reserve(procs.size());
  for (const auto& p : procs) parent[p.pid] = p.parent;
  std::size_t picked = 0;
  double cpu_sum = 0;
  std::uint64_t mem_sum = 0;
  for (const auto& p : procs) {
    std::uint32_t cur = p.pid;
    bool ours = false;
    // Climbs from the process towards its ancestors. With own pid 100 and a chain 300, 200, 100,
    // step 0 looks at 300, step 1 at 200, and step 2 finds 100. Step 8 is the last one tested,
    // which also ends the walk if parent links form a loop.
    for (int step = 0;; ++step) {
      if (cur == own_pid_) {
        ours = true;
        break;
      }
      if (step == kGenerations) break;
      auto it = parent.find(cur);
      if (it == parent.end() || !it->second) break;
      cur = *it->second;
    }
    if (!ours) continue;
    ++picked;
    cpu_sum += p.cpu_percent;
    // Sticks at the maximum when the sum would overflow.
    mem_sum = p.memory_bytes > std::numeric_limits<std::uint64_t>::max() - mem_sum ? std::numeric_limits<std::uint64_t>::max()
                                                                                   : mem_sum + p.memory_bytes;
  }

  RuntimeLoadSnapshot s;
  // If no process matched, the application's figures stay empty and are not reported as 0.
  if (picked) s.app_ram_mb = round_tenth(static_cast<double>(mem_sum) / kMiB);
  if (!warming) {
    // The summed percentages are spread over the logical processors: a sum of 120 on 8 of them
    // gives 15.0.
    if (picked) s.app_cpu_percent = round_tenth(std::clamp(cpu_sum / cpus, 0.0, 100.0));
    s.system_cpu_percent = round_tenth(std::clamp(sys.cpu_usage_percent(), 0.0, 100.0));
  }
  auto mem = sys.memory();
  if (mem.total_bytes != 0) {
    // The values are unsigned, so the comparison prevents a wrap when more is available than the
    // total. 16 GiB total with 4 GiB available gives 75.0 percent, which is already busy.
    double used = mem.total_bytes > mem.available_bytes ? static_cast<double>(mem.total_bytes - mem.available_bytes) : 0.0;
    s.system_ram_percent = round_tenth(std::min(used / static_cast<double>(mem.total_bytes) * 100.0, 100.0));
  }
  s.system_ram_free_mb = round_tenth(static_cast<double>(mem.available_bytes) / kMiB);
  // The tier works on the rounded values, so 84.96 percent processor use becomes 85.0 and counts
  // as overloaded. A missing memory percentage counts as 0.
  s.load_tier = warming ? "warming"
                        : load_tier(s.system_cpu_percent.value_or(0), s.system_ram_percent.value_or(0), s.system_ram_free_mb);
  s.sampled_at = common::rfc3339_compact(std::chrono::system_clock::now());
  s.revision = count_;
  return s;
}

std::expected<RuntimeLoadSnapshot, std::string> get_client_runtime_load_snapshot() {
  // Static, so the monitor and the revision count carry over from call to call.
  static RuntimeLoadSampler sampler([] { return platform::open_system_monitor(); },
                                    own_process_id());
  return sampler.snapshot();
}

}  // namespace corvane::app_host
