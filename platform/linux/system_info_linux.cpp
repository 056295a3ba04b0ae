// System description and load from /etc/os-release, /proc and /sys: plain file reads, no
// programs started.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "platform/linux/text_util.hpp"
#include "platform/system_info.hpp"

namespace fs = std::filesystem;

namespace corvane::platform {

namespace {

using text::trim;

// Reads to the end of the stream and never asks for a size, since /proc files report zero. A file
// that opens but holds nothing gives an empty string; only a failed open gives nullopt.
std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parses the leading digits and ignores what follows, so "12abc" gives 12; a caller that needs the
// whole text to be a number must check that itself. A leading blank or a value too large for T
// gives nullopt.
template <class T>
std::optional<T> number(std::string_view s, int base = 10) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return v;
}

// One value of an os-release file: unquoted, or in single or double quotes with \-escapes.
std::string os_release_value(std::string_view v) {
  std::string s = trim(v);
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    char q = s.front();
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      // The bound keeps a backslash right before the closing quote from skipping onto that quote;
      // such a backslash is copied as it stands.
      if (q == '"' && s[i] == '\\' && i + 2 < s.size()) ++i;
      out += s[i];
    }
    return out;
  }
  return s;
}

std::map<std::string, std::string> read_os_release(const fs::path& root) {
  std::map<std::string, std::string> out;
  auto text = slurp(root / "etc/os-release");
  // Tried only when the first file cannot be opened; an empty etc/os-release still wins.
  if (!text) text = slurp(root / "usr/lib/os-release");
  if (!text) return out;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    out[trim(line.substr(0, eq))] = os_release_value(line.substr(eq + 1));
  }
  return out;
}

// "MemTotal:  16318480 kB" → bytes.
std::optional<std::uint64_t> meminfo_bytes(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The colon must follow the key directly, so a longer key with the same beginning does not
    // match. For the line above, key.size() is 8, line[8] is the colon, and 16318480 * 1024 gives
    // 16710123520.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    std::istringstream rest(line.substr(key.size() + 1));
    std::uint64_t kb = 0;
    if (rest >> kb) return kb * 1024;
  }
  return std::nullopt;
}

// The PCI name database line "\tID  Name" under the vendor's line "VID  Name".
std::optional<std::string> pci_name(const fs::path& root, const std::string& vendor, const std::string& device) {
  for (const char* db : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
    std::ifstream in(root / db);
    if (!in) continue;
    std::string vendor_name;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      // A line without a tab starts a new block, so the first one after the wanted vendor ends the
      // search. The vendor's name is then still set, and the result is that name with
      // "[vendor:device]". Lines with two tabs describe subsystems and are passed over.
      if (line[0] != '\t') {
        if (!vendor_name.empty()) break;
        if (line.size() > 6 && line.compare(0, 4, vendor) == 0) vendor_name = trim(line.substr(4));
      } else if (!vendor_name.empty() && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device) == 0) {
        return vendor_name + " " + trim(line.substr(5));
      }
    }
    if (!vendor_name.empty()) return vendor_name + " [" + vendor + ":" + device + "]";
  }
  return std::nullopt;
}

// Turns the sysfs form "0x12AB" plus newline into "12ab", the lower-case form that pci_name
// compares letter for letter. Missing text gives an empty string, which first_gpu rejects by its
// length.
std::string hex4(const std::optional<std::string>& text) {
  std::string s = text ? trim(*text) : "";
  if (s.starts_with("0x")) s = s.substr(2);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

// The first DRM card backed by a real adapter driver; firmware framebuffers do not count.
std::optional<std::string> first_gpu(const fs::path& root) {
  std::error_code ec;
  std::vector<std::pair<int, fs::path>> cards;
  for (const auto& e : fs::directory_iterator(root / "sys/class/drm", ec)) {
    auto name = e.path().filename().string();
    // Connectors sit in the same directory under names such as card0-HDMI-A-1; the dash tells them
    // from the cards.
    if (!name.starts_with("card") || name.find('-') != std::string::npos) continue;
    if (auto n = number<int>(std::string_view(name).substr(4))) cards.emplace_back(*n, e.path());
  }
  // Directory order is unspecified; sorting by the parsed number puts card2 before card10.
  std::sort(cards.begin(), cards.end());
  for (const auto& [n, card] : cards) {
    auto dev = card / "device";
    std::string driver = fs::read_symlink(dev / "driver", ec).filename().string();
    if (ec) driver.clear();
    if (driver == "simpledrm" || driver == "simple-framebuffer" || driver == "efifb" || driver == "vesafb") continue;
    auto vendor = hex4(slurp(dev / "vendor"));
    auto device = hex4(slurp(dev / "device"));
    // Cards that are not PCI devices have no such id files, so the search goes on to the next
    // card.
    if (vendor.size() != 4 || device.size() != 4) continue;
    if (auto named = pci_name(root, vendor, device)) return named;
    return vendor + ":" + device + (driver.empty() ? "" : " (" + driver + ")");
  }
  return std::nullopt;
}

}  // namespace

SystemFacts read_system_facts(const fs::path& root) {
  SystemFacts f;
  auto rel = read_os_release(root);
  if (auto it = rel.find("NAME"); it != rel.end() && !it->second.empty()) f.os_name = it->second;
  std::string kernel = trim(slurp(root / "proc/sys/kernel/osrelease").value_or(""));
  std::string version = rel.contains("VERSION_ID") ? rel["VERSION_ID"] : "";
  // With version "12" and kernel "6.1.0" this gives "12 (6.1.0)"; either one alone stands without
  // brackets.
  if (!version.empty()) f.os_version = kernel.empty() ? version : version + " (" + kernel + ")";
  else if (!kernel.empty()) f.os_version = kernel;

  if (auto cpuinfo = slurp(root / "proc/cpuinfo")) {
    std::istringstream in(*cpuinfo);
    for (std::string line; std::getline(in, line);) {
      auto colon = line.find(':');
      if (colon != std::string::npos && trim(line.substr(0, colon)) == "model name")
        f.cpu_brands.push_back(line.substr(colon + 1));
    }
  }
  if (auto meminfo = slurp(root / "proc/meminfo")) f.total_memory_bytes = meminfo_bytes(*meminfo, "MemTotal").value_or(0);
  f.gpu_name = first_gpu(root);
  return f;
}

namespace {

class LinuxSystemMonitor : public SystemMonitor {
 public:
  explicit LinuxSystemMonitor(fs::path proc) : proc_(std::move(proc)) {
    // sysconf returns -1 on failure, and ticks_ is later a divisor, so both values must end up
    // positive.
    ticks_ = ::sysconf(_SC_CLK_TCK);
    if (ticks_ <= 0) ticks_ = 100;
    page_ = ::sysconf(_SC_PAGESIZE);
    if (page_ <= 0) page_ = 4096;
  }

  std::expected<void, std::string> refresh_memory() override {
    auto text = slurp(proc_ / "meminfo");
    if (!text) return std::unexpected("cannot read " + (proc_ / "meminfo").string());
    mem_.total_bytes = meminfo_bytes(*text, "MemTotal").value_or(0);
    // Older kernels have no MemAvailable line; MemFree then stands in, and 0 when both are absent.
    mem_.available_bytes = meminfo_bytes(*text, "MemAvailable").value_or(meminfo_bytes(*text, "MemFree").value_or(0));
    return {};
  }

  std::expected<void, std::string> refresh_cpu() override {
    auto text = slurp(proc_ / "stat");
    if (!text) return std::unexpected("cannot read " + (proc_ / "stat").string());
    std::istringstream in(*text);
    unsigned cpus = 0;
    for (std::string line; std::getline(in, line);) {
      // The blank after "cpu" picks the line with the sums over all processors; "cpu0", "cpu1" and
      // so on fall to the counting branch.
      if (line.starts_with("cpu ")) {
        std::istringstream f(line.substr(4));
        std::uint64_t v[8] = {};
        for (auto& x : v) f >> x;
        // Fields 3 and 4 are idle and iowait. The guest times after the eighth field are not read
        // because the kernel already includes them in user and nice.
        std::uint64_t idle = v[3] + v[4], total = 0;
        for (auto x : v) total += x;
        // The counters run since boot, so a percentage needs two samples: the first call only
        // stores its own. If total grows by 400 and idle by 300, usage is (400 - 300) / 400, or 25
        // percent. Without progress the last value stays.
        if (have_cpu_ && total > total_) {
          auto dt = static_cast<double>(total - total_);
          auto di = idle >= idle_ ? static_cast<double>(idle - idle_) : 0.0;
          usage_ = std::clamp((dt - di) / dt * 100.0, 0.0, 100.0);
        }
        total_ = total;
        idle_ = idle;
        have_cpu_ = true;
      } else if (line.size() > 3 && line.starts_with("cpu") && std::isdigit(static_cast<unsigned char>(line[3]))) {
        ++cpus;
      }
    }
    cpus_ = cpus;
    return {};
  }

  std::expected<void, std::string> refresh_processes() override {
    std::error_code ec;
    fs::directory_iterator it(proc_, ec);
    if (ec) return std::unexpected("cannot list " + proc_.string() + ": " + ec.message());
    auto now = std::chrono::steady_clock::now();
    double elapsed = have_procs_ ? std::chrono::duration<double>(now - last_).count() : 0.0;
    std::unordered_map<std::uint32_t, std::uint64_t> ticks;
    procs_.clear();
    for (const auto& e : it) {
      auto name = e.path().filename().string();
      auto pid = number<std::uint32_t>(name);
      // Comparing the number printed back with the name rejects entries that merely start with
      // digits.
      if (!pid || std::to_string(*pid) != name) continue;
      auto stat = slurp(e.path() / "stat");
      if (!stat) continue;  // ended meanwhile
      // The command name stands in brackets and may itself contain blanks and brackets, so only
      // the last ')' marks its end.
      auto close = stat->rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream f(stat->substr(close + 1));
      std::vector<std::string> tok;
      for (std::string t; f >> t;) tok.push_back(t);
      // tok[0] is the third field of the stat line, so tok[1] is the parent, tok[11] and tok[12]
      // are user and system time, and tok[21] is resident memory in pages.
      if (tok.size() < 22) continue;
      ProcessLoad p;
      p.pid = *pid;
      if (auto ppid = number<std::uint32_t>(tok[1]); ppid && *ppid != 0) p.parent = *ppid;
      std::uint64_t t = number<std::uint64_t>(tok[11]).value_or(0) + number<std::uint64_t>(tok[12]).value_or(0);
      ticks[p.pid] = t;
      // A count below the stored one means the pid now belongs to another process, and the
      // unsigned difference would wrap. At 100 ticks a second, 50 ticks in 2 seconds make 25
      // percent; several busy threads can exceed 100.
      if (auto prev = prev_ticks_.find(p.pid); elapsed > 0 && prev != prev_ticks_.end() && t >= prev->second)
        p.cpu_percent = static_cast<double>(t - prev->second) / static_cast<double>(ticks_) / elapsed * 100.0;
      p.memory_bytes = number<std::uint64_t>(tok[21]).value_or(0) * static_cast<std::uint64_t>(page_);
      procs_.push_back(p);
    }
    // Replacing the whole map also drops the pids that have ended.
    prev_ticks_ = std::move(ticks);
    last_ = now;
    have_procs_ = true;
    return {};
  }

  MemoryLoad memory() const override { return mem_; }
  double cpu_usage_percent() const override { return usage_; }
  unsigned logical_cpus() const override { return cpus_; }
  // Refers to the monitor's own vector, which the next refresh_processes clears and refills; copy
  // what must outlive that.
  const std::vector<ProcessLoad>& processes() const override { return procs_; }

 private:
  fs::path proc_;
  long ticks_ = 100, page_ = 4096;
  MemoryLoad mem_;
  bool have_cpu_ = false;
  std::uint64_t total_ = 0, idle_ = 0;
  double usage_ = 0;
  unsigned cpus_ = 0;
  bool have_procs_ = false;
  std::chrono::steady_clock::time_point last_;
  std::unordered_map<std::uint32_t, std::uint64_t> prev_ticks_;
  std::vector<ProcessLoad> procs_;
};

}  // namespace

std::unique_ptr<SystemMonitor> open_system_monitor(const fs::path& proc) {
  return std::make_unique<LinuxSystemMonitor>(proc);
}

}  // namespace corvane::platform
