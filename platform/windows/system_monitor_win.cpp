// The live view of the computer on Windows: the memory status, the processor times of the whole
// system and a Toolhelp process list with each process's times and working set.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <unordered_map>

#include "platform/system_info.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::platform {

namespace {

// FILETIME counts in units of 100 ns, split into two halves: high 1 and low 0 make 4294967296,
// about 429 seconds.
std::uint64_t ticks(const FILETIME& f) { return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// Loads are differences between two refreshes, so the first refresh of each sort only sets the
// starting point. The getters hand out what the last successful refresh stored, and a failed one
// leaves the old values standing. Nothing here locks, so calls from several threads must be kept
// apart by the caller.
class WinSystemMonitor : public SystemMonitor {
 public:
  WinSystemMonitor() {
    SYSTEM_INFO si;
    ::GetSystemInfo(&si);
    cpus_ = si.dwNumberOfProcessors;
  }

  std::expected<void, std::string> refresh_memory() override {
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    if (!::GlobalMemoryStatusEx(&m)) return std::unexpected(win::last_error_text());
    memory_ = {m.ullTotalPhys, m.ullAvailPhys};
    return {};
  }

  std::expected<void, std::string> refresh_cpu() override {
    FILETIME idle, kernel, user;
    if (!::GetSystemTimes(&idle, &kernel, &user)) return std::unexpected(win::last_error_text());
    // The kernel time includes the idle time.
    std::uint64_t busy_total = ticks(kernel) + ticks(user), idle_total = ticks(idle);
    if (have_cpu_) {
      // Despite its name, busy_total includes idle time. If it grew by 1000 and the idle time by
      // 750, the load is 25 percent. The min keeps the unsigned subtraction from wrapping, and no
      // growth at all gives 0 instead of a division by zero.
      std::uint64_t all = busy_total - prev_total_, rest = idle_total - prev_idle_;
      cpu_ = all ? 100.0 * static_cast<double>(all - std::min(rest, all)) / static_cast<double>(all) : 0.0;
    }
    prev_total_ = busy_total;
    prev_idle_ = idle_total;
    have_cpu_ = true;
    return {};
  }

  std::expected<void, std::string> refresh_processes() override {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return std::unexpected(win::last_error_text());
    auto now = std::chrono::steady_clock::now();
    // Elapsed time in the same 100 ns units as ticks, so the two divide directly; 0 on the first
    // run, which suppresses the percentages.
    double wall_100ns = have_procs_ ? std::chrono::duration<double, std::ratio<1, 10'000'000>>(now - prev_at_).count() : 0;
    std::unordered_map<std::uint32_t, std::uint64_t> times;
    std::vector<ProcessLoad> list;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
      ProcessLoad p;
      p.pid = e.th32ProcessID;
      // Process 0 and a process named as its own parent count as no parent, so such an entry
      // cannot point at itself.
      if (e.th32ParentProcessID != 0 && e.th32ParentProcessID != e.th32ProcessID) p.parent = e.th32ParentProcessID;
      // A process that may not be opened is still listed, with its pid and parent but without load
      // or memory figures.
      if (HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID)) {
        FILETIME created, exited, kernel, user;
        if (::GetProcessTimes(h, &created, &exited, &kernel, &user)) {
          std::uint64_t t = ticks(kernel) + ticks(user);
          times[p.pid] = t;
          auto prev = prev_times_.find(p.pid);
          // A pid can pass to a new process with less time behind it; without the last test the
          // subtraction would wrap. The result is relative to one processor: 20,000,000 units used
          // within 10,000,000 elapsed give 200 percent.
          if (prev != prev_times_.end() && wall_100ns > 0 && t >= prev->second)
            p.cpu_percent = 100.0 * static_cast<double>(t - prev->second) / wall_100ns;
        }
        PROCESS_MEMORY_COUNTERS pmc{};
        pmc.cb = sizeof pmc;
        if (::K32GetProcessMemoryInfo(h, &pmc, sizeof pmc)) p.memory_bytes = pmc.WorkingSetSize;
        ::CloseHandle(h);
      }
      list.push_back(p);
    }
    ::CloseHandle(snap);
    // The list, the times and the moment are replaced together, so the next differences match
    // their time span. The new map also forgets processes that have ended. References from
    // processes() see the new list from here on.
    processes_ = std::move(list);
    prev_times_ = std::move(times);
    prev_at_ = now;
    have_procs_ = true;
    return {};
  }

  MemoryLoad memory() const override { return memory_; }
  double cpu_usage_percent() const override { return cpu_; }
  unsigned logical_cpus() const override { return cpus_; }
  const std::vector<ProcessLoad>& processes() const override { return processes_; }

 private:
  unsigned cpus_ = 0;
  MemoryLoad memory_;
  double cpu_ = 0;
  bool have_cpu_ = false;
  std::uint64_t prev_total_ = 0, prev_idle_ = 0;
  bool have_procs_ = false;
  std::chrono::steady_clock::time_point prev_at_;
  std::unordered_map<std::uint32_t, std::uint64_t> prev_times_;
  std::vector<ProcessLoad> processes_;
};

}  // namespace

std::unique_ptr<SystemMonitor> open_system_monitor(const std::filesystem::path&) { return std::make_unique<WinSystemMonitor>(); }

}  // namespace corvane::platform
