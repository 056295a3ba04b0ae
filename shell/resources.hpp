#pragma once
// The compiled-in web resources as the shell serves them: exact-path lookup in a table of Brotli
// bodies, the route fallback, content types, and the page policy with the build's script hashes.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::shell {

struct ResourceEntry {
  std::string_view path;        // absolute path under the origin, UTF-8, begins with "/"
  const unsigned char* body;    // one complete Brotli stream
  std::size_t stored_size;
  std::size_t size;             // decompressed size
};

struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Entries are sorted by path (byte order) so lookup needs no map built at run time.
struct ResourceTable {
  std::span<const ResourceEntry> entries;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;

  const ResourceEntry* find(std::string_view path) const;
  // Exact path, else "<path>/index.html", else "/index.html"; nullptr when none exists.
  const ResourceEntry* resolve(std::string_view path, bool* fell_back = nullptr) const;
  std::span<const std::string_view> page_hashes_of(std::string_view path) const;
};

// Decompresses a body; nullopt when the stream is damaged or its size is not the recorded one.
std::optional<std::string> decompress(const ResourceEntry& entry);

// Content type by the path's extension.
std::string_view content_type_for(std::string_view path);

// `policy` with every global script hash and the page's own hashes added to "script-src".
std::string policy_with_hashes(std::string_view policy, const ResourceTable& table, std::string_view page_path);

// Decompressed bodies shared between requests, bounded in total size (the model alone is ~46 MB).
class BodyCache {
 public:
  explicit BodyCache(std::size_t max_bytes);
  ~BodyCache();
  std::shared_ptr<const std::string> get(const ResourceEntry& entry);

 private:
  struct Impl;
  std::size_t max_bytes_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::shell
