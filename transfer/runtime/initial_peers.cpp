// The peers a start names as text read into socket addresses.
#include "transfer/runtime/p2p_runtime.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "transfer/local_files/text.hpp"

namespace corvane::transfer {

// Reads each text on its own: trims it, splits host from port, and has inet_pton check the host.
// An entry that fails a step is skipped without an error, so the result can be shorter than the
// input or empty. Survivors are ordered and cut on their binary form.
std::vector<PeerAddress> parse_initial_peers(const std::optional<std::vector<std::string>>& texts) {
  struct Parsed {
    bool v6;
    // IPv4 fills only the first four bytes; the rest must stay zero because the key compares all
    // sixteen.
    std::array<unsigned char, 16> bytes{};
    std::uint16_t port;
    std::string ip;
  };
  std::vector<Parsed> all;
  if (!texts) return {};
  for (const auto& raw : *texts) {
    std::string t(trim_ws(raw));
    if (t.empty()) continue;
    Parsed p{};
    std::string host, port_text;
    if (t.front() == '[') {
      // For "[::1]:6881" close is 4, giving host "::1" and port text "6881".
      auto close = t.find("]:");
      if (close == std::string::npos) continue;
      host = t.substr(1, close - 1);
      port_text = t.substr(close + 2);
      if (::inet_pton(AF_INET6, host.c_str(), p.bytes.data()) != 1) continue;
      p.v6 = true;
    } else {
      auto colon = t.rfind(':');
      if (colon == std::string::npos) continue;
      host = t.substr(0, colon);
      port_text = t.substr(colon + 1);
      // Four decimal numbers only: inet_pton refuses octal or shortened forms.
      if (::inet_pton(AF_INET, host.c_str(), p.bytes.data()) != 1) continue;
    }
    std::uint64_t port = 0;
    // The range check must precede the narrowing cast, which would turn 65537 into 1.
    if (port_text.empty() || port_text[0] == '+' || !parse_u64(port_text, port) || port > 65535) continue;
    p.port = static_cast<std::uint16_t>(port);
    char buf[INET6_ADDRSTRLEN];
    ::inet_ntop(p.v6 ? AF_INET6 : AF_INET, p.bytes.data(), buf, sizeof buf);
    p.ip = buf;
    all.push_back(std::move(p));
  }
  auto key = [](const Parsed& p) { return std::tuple(p.v6, p.bytes, p.port); };
  std::sort(all.begin(), all.end(), [&](const Parsed& a, const Parsed& b) { return key(a) < key(b); });
  // unique drops only adjacent equals, so it relies on the sort.
  all.erase(std::unique(all.begin(), all.end(), [&](const Parsed& a, const Parsed& b) { return key(a) == key(b); }), all.end());
  // Cutting after the sort drops IPv6 peers first.
  if (all.size() > 96) all.resize(96);
  std::vector<PeerAddress> out;
  for (auto& p : all) out.push_back({p.ip, p.port, p.v6});
  return out;
}

}  // namespace corvane::transfer
