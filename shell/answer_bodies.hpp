#pragma once
// Large command answers travel beside the web channel: the host keeps the body once under a
// random token, tells only the calling page the token over its channel, and the page fetches it
// from the loopback resource server. A body is served once; one not fetched in time is dropped.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// Byte answers from this size on take the body path.
inline constexpr std::size_t kLargeAnswerBytes = 64 * 1024;
// JSON answers under this size go over the channel, in parts of at most kAnswerPartBytes: one
// channel message grows far slower than its size (1 MiB in one message costs nine times what it
// costs in 64 KiB parts), and the parts of a few MiB still leave the UI thread within some 10 ms.
// Larger JSON answers take the body path.
inline constexpr std::size_t kChannelAnswerBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kAnswerPartBytes = 64 * 1024;

// `text` (UTF-8) cut into parts of at most `max` bytes (at least 4), never inside a character.
std::vector<std::string_view> utf8_parts(std::string_view text, std::size_t max);
// Where the resource server serves them: this prefix and the token.
inline constexpr std::string_view kAnswerPathPrefix = "/__cv/answer/";

class AnswerBodies {
 public:
  enum class Kind { Json, Text, Bytes };
  struct Body {
    Kind kind = Kind::Json;
    std::string data;
    // A byte answer as the command made it: copying tens of MiB into fresh memory costs more
    // than the rest of the answer's way.
    std::vector<std::uint8_t> bytes;
    std::string_view content() const {
      return bytes.empty() ? std::string_view(data)
                           : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  };

  explicit AnswerBodies(std::chrono::milliseconds keep = std::chrono::seconds(60)) : keep_(keep) {}
  // The token under which `data` is kept (32 hex digits from the system's random source).
  std::string put(std::string data, Kind kind);
  // The same for a byte answer, kept without a copy.
  std::string put(std::vector<std::uint8_t> bytes);
  // The body once; none for an unknown, expired or already fetched token.
  std::optional<Body> take(std::string_view token);
  std::size_t size();

 private:
  struct Entry {
    Body body;
    std::chrono::steady_clock::time_point until;
  };
  void drop_expired(std::chrono::steady_clock::time_point now);
  std::string keep(Body body);
  std::chrono::milliseconds keep_;
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// Large byte arguments travel the other way beside the channel: the page posts the bytes to the
// resource server with its window's token, gets an id back, and names the id in its call. Only a
// live window's token may post, only that window's calls may use the id, and each id once.
inline constexpr std::string_view kUploadPath = "/__cv/upload";
inline constexpr std::string_view kUploadTokenHeader = "X-Corvane-Token";
// The engine's own alert, confirm and prompt of a window's page, asked of the host's dialog under
// the window's token: the page waits for the answer as it waits for the engine's box, while the
// host and every other window go on.
inline constexpr std::string_view kPageDialogPath = "/__cv/dialog";
inline constexpr std::size_t kPageDialogMaxBytes = 64u << 10;
// The largest body one post may carry, and all bodies waiting for their calls together.
inline constexpr std::size_t kUploadMaxBytes = 256u << 20;
inline constexpr std::size_t kUploadsPendingBytes = 512u << 20;

class CallUploads {
 public:
  explicit CallUploads(std::chrono::milliseconds keep = std::chrono::seconds(60)) : keep_(keep) {}
  // Windows' tokens, from their page's start to the window's end.
  void allow(std::string token);
  void forbid(std::string_view token);
  // Room for `size` bytes from the window of `token`; false for an unknown token, a body over
  // kUploadMaxBytes or one that would take the waiting bodies over kUploadsPendingBytes.
  bool reserve(std::string_view token, std::size_t size);
  void release(std::size_t size);
  // Keeps a reserved body; answers its id (32 hex digits).
  std::string put(std::string_view token, std::vector<std::uint8_t> bytes);
  // The body once, and only for the window that posted it.
  std::optional<std::vector<std::uint8_t>> take(std::string_view id, std::string_view token);
  std::size_t pending_bytes();

 private:
  struct Entry {
    std::string token;
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point until;
  };
  void drop_expired(std::chrono::steady_clock::time_point now);
  std::chrono::milliseconds keep_;
  std::mutex mu_;
  std::vector<std::string> tokens_;
  std::size_t pending_ = 0;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvane::shell
