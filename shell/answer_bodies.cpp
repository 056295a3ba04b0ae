/*
 * Holds large bodies in memory under random ids until the other side fetches them, each once and
 * within a time limit. AnswerBodies keeps answers; CallUploads keeps posted bytes, tied to a
 * window's token and to a shared byte budget. An upload goes through reserve, then put, then take,
 * and release returns room that was reserved but not used. Each store guards its state with its
 * own mutex, and expired entries go when a later call sweeps them, not by a timer.
 */
#include "shell/answer_bodies.hpp"

#include <random>

namespace corvane::shell {

// The parts are views into text, which must outlive them. With max 4, "abc€" (six bytes) is cut
// after "abc", as byte 4 lies inside the euro sign. Empty text gives one empty part.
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

namespace {

std::string random_id() {
  // One per thread, because random_id runs outside the stores' locks.
  static thread_local std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = random();
    // Each 32-bit value gives eight digits, lowest first: 0x1A becomes "a1000000".
    for (int k = 0; k < 8; ++k, v >>= 4) id += kHex[v & 15];
  }
  return id;
}

}  // namespace

std::string AnswerBodies::put(std::string data, Kind kind) { return keep(Body{kind, std::move(data), {}}); }

std::string AnswerBodies::put(std::vector<std::uint8_t> bytes) { return keep(Body{Kind::Bytes, {}, std::move(bytes)}); }

std::string AnswerBodies::keep(Body body) {
  std::string token = random_id();
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  drop_expired(now);
  entries_[token] = Entry{std::move(body), now + keep_};
  return token;
}

std::optional<AnswerBodies::Body> AnswerBodies::take(std::string_view token) {
  std::lock_guard lock(mu_);
  drop_expired(std::chrono::steady_clock::now());
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  // Moved out and erased under one lock, so of two fetches with the same token only one gets the
  // body.
  Body body = std::move(it->second.body);
  entries_.erase(it);
  return body;
}

// Does not sweep, so expired bodies not yet dropped are counted.
std::size_t AnswerBodies::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// The caller must hold mu_, which cannot be locked twice by one thread.
void AnswerBodies::drop_expired(std::chrono::steady_clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) it = it->second.until <= now ? entries_.erase(it) : std::next(it);
}

void CallUploads::allow(std::string token) {
  std::lock_guard lock(mu_);
  if (std::find(tokens_.begin(), tokens_.end(), token) == tokens_.end()) tokens_.push_back(std::move(token));
}

void CallUploads::forbid(std::string_view token) {
  std::lock_guard lock(mu_);
  std::erase(tokens_, token);
  // A closed window's bodies wait for no call any more.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.token != token) {
      ++it;
      continue;
    }
    // Dropped bodies give their room back; the min keeps the unsigned count from wrapping below
    // zero.
    pending_ -= std::min(pending_, it->second.bytes.size());
    it = entries_.erase(it);
  }
}

bool CallUploads::reserve(std::string_view token, std::size_t size) {
  std::lock_guard lock(mu_);
  // Sweeping first lets expired bodies make room for this one.
  drop_expired(std::chrono::steady_clock::now());
  if (token.empty() || std::find(tokens_.begin(), tokens_.end(), token) == tokens_.end()) return false;
  // The size is tested first, which keeps the sum small. With 400 MiB pending, 112 MiB more still
  // fits and 113 does not.
  if (size > kUploadMaxBytes || pending_ + size > kUploadsPendingBytes) return false;
  pending_ += size;
  return true;
}

void CallUploads::release(std::size_t size) {
  std::lock_guard lock(mu_);
  pending_ -= std::min(pending_, size);
}

std::string CallUploads::put(std::string_view token, std::vector<std::uint8_t> bytes) {
  std::string id = random_id();
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  // pending_ is not raised here, as reserve has already counted these bytes; the size reserved
  // must therefore match the body.
  entries_[id] = Entry{std::string(token), std::move(bytes), now + keep_};
  return id;
}

std::optional<std::vector<std::uint8_t>> CallUploads::take(std::string_view id, std::string_view token) {
  std::lock_guard lock(mu_);
  drop_expired(std::chrono::steady_clock::now());
  auto it = entries_.find(id);
  // Another window's token gets the same answer as an unknown id, and the body stays for its
  // owner.
  if (it == entries_.end() || it->second.token != token) return std::nullopt;
  auto bytes = std::move(it->second.bytes);
  entries_.erase(it);
  pending_ -= std::min(pending_, bytes.size());
  return bytes;
}

// Includes room reserved for bodies that have not been put yet.
std::size_t CallUploads::pending_bytes() {
  std::lock_guard lock(mu_);
  return pending_;
}

// Runs under the caller's lock, and takes each dropped body off pending_ so that the budget
// recovers.
void CallUploads::drop_expired(std::chrono::steady_clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.until > now) {
      ++it;
      continue;
    }
    pending_ -= std::min(pending_, it->second.bytes.size());
    it = entries_.erase(it);
  }
}

}  // namespace corvane::shell
