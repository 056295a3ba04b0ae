/*
 * Turns the raw facts read from the computer into a short description and then into a JSON object.
 * Texts are trimmed, and an absent or blank one gives way to its fixed text; memory becomes whole
 * gibibytes. The overload without arguments reads the facts and passes them to the other, which
 * works from its argument alone.
 */
#include "app_host/system_info.hpp"

#include <cmath>

namespace corvane::app_host {

namespace {

std::string trimmed(const std::string& s) {
  auto blank = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string or_fallback(const std::optional<std::string>& v, const char* fallback) {
  if (!v) return fallback;
  auto t = trimmed(*v);
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

std::uint64_t ram_gib_rounded(std::uint64_t bytes) {
  double gib = static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0;
  double r = std::round(gib);
  // Under half a gibibyte rounds to 0: 400 MiB is about 0.39, so the answer is 0.
  if (!(r > 0)) return 0;
  return static_cast<std::uint64_t>(r);
}

ClientSystemInfo collect_client_system_info(const platform::SystemFacts& f) {
  ClientSystemInfo info;
  info.os_name = or_fallback(f.os_name, "Unknown OS");
  info.os_version = or_fallback(f.os_version, "Unknown Version");
  // Only the first brand counts. The empty check must come before front(), which is undefined on
  // an empty list.
  info.cpu_name = or_fallback(f.cpu_brands.empty() ? std::nullopt : std::optional(f.cpu_brands.front()), "Unknown CPU");
  info.ram_gb = ram_gib_rounded(f.total_memory_bytes);
  info.gpu_name = or_fallback(f.gpu_name, "Unknown GPU");
  return info;
}

ClientSystemInfo collect_client_system_info() { return collect_client_system_info(platform::read_system_facts()); }

Answer to_json(const ClientSystemInfo& info) {
  Answer a = Answer::object();
  a["os_name"] = info.os_name;
  a["os_version"] = info.os_version;
  a["cpu_name"] = info.cpu_name;
  a["ram_gb"] = info.ram_gb;
  a["gpu_name"] = info.gpu_name;
  return a;
}

}  // namespace corvane::app_host
