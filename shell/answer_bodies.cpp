#include "shell/answer_bodies.hpp"

#include <random>

namespace corvane::shell {

std::vector<std::string_view> utf8_parts(std::string_view text, std::size_t max) {
  std::vector<std::string_view> parts;
  while (text.size() > max) {
    std::size_t end = max;
    // Back over continuation bytes to the first byte of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (end == 0) end = max;  // not UTF-8 here: any cut is as good as another
    parts.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  parts.push_back(text);
  return parts;
}

std::string AnswerBodies::put(std::string data, Kind kind) {
  static thread_local std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = random();
    for (int k = 0; k < 8; ++k, v >>= 4) token += kHex[v & 15];
  }
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  drop_expired(now);
  entries_[token] = Entry{Body{kind, std::move(data)}, now + keep_};
  return token;
}

std::optional<AnswerBodies::Body> AnswerBodies::take(std::string_view token) {
  std::lock_guard lock(mu_);
  drop_expired(std::chrono::steady_clock::now());
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  Body body = std::move(it->second.body);
  entries_.erase(it);
  return body;
}

std::size_t AnswerBodies::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void AnswerBodies::drop_expired(std::chrono::steady_clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) it = it->second.until <= now ? entries_.erase(it) : std::next(it);
}

}  // namespace corvane::shell
