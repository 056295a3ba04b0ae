// The bridge's start address on Windows, where the build has no Qt: the same rule as the Linux
// build's (an absolute URL; the schemes with an authority need a host; only https; the default
// port and the dot segments dropped; an empty path is "/"; everything outside the URL
// characters percent-encoded; the host lower-cased, a Unicode host in its ASCII form).
#include <windows.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "external_bridge/bridge.hpp"
#include "platform/windows/win_text.hpp"

namespace corvane::external_bridge {

namespace {

// The character tests take unsigned char because isalnum is undefined for negative values, which
// UTF-8 bytes can be in a plain char.
bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool sub_delim(unsigned char c) { return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos; }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Keeps the URL characters (and `extra`) and existing %XX escapes; encodes everything else.
std::string encode(std::string_view s, std::string_view extra) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Escapes pass through with upper-case digits, so %c3 becomes %C3 and is not encoded twice. A
    // % without two hex digits falls to the last branch: "100%" becomes "100%25".
    if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += '%';
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 1])));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 2])));
      i += 2;
    } else if (unreserved(c) || sub_delim(c) || extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Works byte by byte, so a two-byte UTF-8 character gives two escapes: C3 A9 becomes %C3%A9.
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// The path without "." and ".." segments; ".." above the root stays at the root.
std::string remove_dot_segments(std::string_view path) {
  // "/a/b/../c" keeps a, drops b and gives "/a/c". A dot segment at the end leaves a slash behind:
  // "/a/b/.." gives "/a/".
  std::vector<std::string_view> kept;
  bool trailing = false;
  std::size_t pos = 1;  // the path starts with '/'
  // The position may equal the size: after the final slash of "/a/" one empty segment is still
  // read and kept, which preserves that slash.
  while (pos <= path.size()) {
    auto next = path.find('/', pos);
    auto seg = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    bool last = next == std::string_view::npos;
    if (seg == ".") trailing = last;
    else if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      trailing = last;
    } else {
      kept.push_back(seg);
      trailing = false;
    }
    if (last) break;
    pos = next + 1;
  }
  std::string out;
  for (auto seg : kept) out += "/" + std::string(seg);
  if (trailing || out.empty()) out += "/";
  return out;
}

// The host lower-cased; a Unicode name in its ASCII (punycode) form. None when it is no host.
std::optional<std::string> normal_host(std::string_view host) {
  // An empty host is not an error here; the caller decides by the scheme.
  if (host.empty()) return std::string();
  if (host.front() == '[') {
    // An IPv6 literal: the shortest, "[::]", has four characters. Only the character set is
    // checked, not the grouping.
    if (host.back() != ']' || host.size() < 4) return std::nullopt;
    for (char c : host.substr(1, host.size() - 2))
      if (!is_hex(c) && c != ':' && c != '.') return std::nullopt;
    return common::ascii_lower(host);
  }
  bool ascii = true;
  for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string name(host);
  if (!ascii) {
    std::wstring w = platform::win::wide(host);
    // The first call has no buffer and only returns the needed length; the second fills the
    // string. Zero means the name cannot be converted.
    int n = ::IdnToAscii(0, w.c_str(), static_cast<int>(w.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring a(static_cast<std::size_t>(n), L'\0');
    if (::IdnToAscii(0, w.c_str(), static_cast<int>(w.size()), a.data(), n) <= 0) return std::nullopt;
    name = platform::win::utf8(a);
  }
  // Runs on the converted name as well, so spaces, % and other delimiters are refused whichever
  // way the host came in.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return std::nullopt;
  return common::ascii_lower(name);
}

}  // namespace

std::expected<std::string, std::string> bridge_page_address(std::string_view start_url) {
  const std::string not_a_url = "Стартовая ссылка моста должна быть корректным URL";
  std::string_view u = common::trim_ws(start_url);
  auto colon = u.find(':');
  // "example.com/page" fails here for want of a colon. "localhost:8080" passes with the scheme
  // "localhost" and is refused later by the https rule.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(u[0])))
    return std::unexpected(not_a_url);
  for (char c : u.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::unexpected(not_a_url);
  std::string scheme = common::ascii_lower(u.substr(0, colon));
  std::string_view rest = u.substr(colon + 1);

  std::string_view fragment, query;
  bool has_fragment = false, has_query = false;
  // The fragment is cut first because a '?' after '#' belongs to it; the query goes next, so that
  // a '/' or '@' inside it is not taken for a path or user info.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    has_fragment = true;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    has_query = true;
  }
  bool has_authority = rest.starts_with("//");
  std::string_view authority, path = rest;
  if (has_authority) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string_view userinfo, hostport = authority;
  bool has_userinfo = false;
  // The last '@' ends the user info; earlier ones belong to it and are encoded: "a@b@host" becomes
  // "a%40b@host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    has_userinfo = true;
  }
  std::string_view host = hostport, port_text;
  bool has_port = false;
  // A colon with a ']' after it is part of an IPv6 literal: "[::1]" has no port, "[::1]:8443" has
  // one.
  if (auto pc = hostport.rfind(':'); pc != std::string_view::npos && hostport.find(']', pc) == std::string_view::npos) {
    host = hostport.substr(0, pc);
    port_text = hostport.substr(pc + 1);
    has_port = true;
  }
  auto normal = normal_host(host);
  if (!normal) return std::unexpected(not_a_url);
  int port = -1;
  // A colon with nothing after it counts as no port.
  if (has_port && !port_text.empty()) {
    // Five digits at most keep the sum below 100000, so it cannot overflow; the range is checked
    // after the loop.
    if (port_text.size() > 5) return std::unexpected(not_a_url);
    port = 0;
    for (char c : port_text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::unexpected(not_a_url);
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::unexpected(not_a_url);
  }
  // Schemes with an authority need a host.
  for (const char* special : {"http", "https", "ws", "wss", "ftp"})
    if (scheme == special && normal->empty()) return std::unexpected(not_a_url);
  if (scheme != "https") return std::unexpected("Мост можно открыть только по https-ссылке");

  std::string out = "https://";
  if (has_userinfo) out += encode(userinfo, ":") + "@";
  out += *normal;
  if (port != -1 && port != 443) out += ":" + std::to_string(port);
  // A host is certain by now, so the path is either empty or starts with '/', as
  // remove_dot_segments requires.
  out += path.empty() ? std::string("/") : remove_dot_segments(encode(path, ":@/"));
  // The flag, not the text, decides, so an empty query keeps its '?'.
  if (has_query) out += "?" + encode(query, ":@/?");
  if (has_fragment) out += "#" + encode(fragment, ":@/?");
  return out;
}

}  // namespace corvane::external_bridge
