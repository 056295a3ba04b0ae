// Feeds arbitrary bytes as a command payload through every argument kind.
#include <cstddef>
#include <cstdint>

#include "common/args.hpp"

using namespace corvane::args;

// Results are discarded because no particular answer is expected, only that reading returns
// normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // With exceptions turned off, malformed input comes back as a discarded value, which ends the
  // run early.
  auto p = corvane::Json::parse(data, data + size, nullptr, false);
  if (p.is_discarded()) return 0;
  Args a("fuzz", p);
  // Several keys let one payload reach both the found and the missing path.
  for (const char* key : {"k", "a", "ownerUserId", "limit"}) {
    (void)a.required<std::string>(key);
    (void)a.optional<std::string>(key);
    (void)a.required<bool>(key);
    (void)a.required<std::uint8_t>(key);
    (void)a.required<std::uint32_t>(key);
    (void)a.required<std::uint64_t>(key);
    (void)a.required<std::int32_t>(key);
    (void)a.required<std::int64_t>(key);
    (void)a.required<Usize>(key);
    (void)a.required<float>(key);
    (void)a.required<std::vector<std::string>>(key);
    (void)a.optional<std::vector<std::uint8_t>>(key);
  }
  (void)describe(p);
  return 0;
}
