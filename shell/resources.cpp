/*
 * Maps a request path to a table entry, and that entry to its decompressed body, content type and
 * page policy. Lookups only read the table; the one changing state is BodyCache, whose list, index
 * and byte count share a mutex. The cache is keyed by the entry's address, not its path, so a
 * table must stay in place for as long as a cache has seen its entries.
 */
#include "shell/resources.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>

#include <brotli/decode.h>

namespace corvane::shell {

const ResourceEntry* ResourceTable::find(std::string_view path) const {
  // The search relies on the byte order of the entries. It stops at the first path not less than
  // the wanted one, so equality still has to be checked.
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const ResourceEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries.end() || it->path != path) return nullptr;
  return &*it;
}

const ResourceEntry* ResourceTable::resolve(std::string_view path, bool* fell_back) const {
  if (fell_back) *fell_back = false;
  if (auto* e = find(path)) return e;
  // "/docs" and "/docs/" both become "/docs/index.html", and an empty path becomes "/index.html".
  std::string nested(path);
  if (nested.empty() || nested.back() != '/') nested += '/';
  nested += "index.html";
  if (auto* e = find(nested)) return e;
  // Set before the last lookup, so it is true even when that lookup returns nullptr.
  if (fell_back) *fell_back = true;
  return find("/index.html");
}

std::span<const std::string_view> ResourceTable::page_hashes_of(std::string_view path) const {
  for (const auto& p : page_hashes)
    if (p.path == path) return p.hashes;
  return {};
}

std::optional<std::string> decompress(const ResourceEntry& entry) {
  std::string out;
  bool ok = false;
  // Written by the decoder directly: zero-filling tens of megabytes first would cost as much.
  out.resize_and_overwrite(entry.size, [&](char* p, std::size_t n) {
    std::size_t got = n;
    char probe = 0;
    auto* dst = reinterpret_cast<std::uint8_t*>(n ? p : &probe);
    // `got` goes in as the buffer's capacity and comes back as the bytes written. A longer body
    // does not fit and fails in the decoder; a shorter one fails the size comparison.
    ok = BrotliDecoderDecompress(entry.stored_size, entry.body, &got, dst) == BROTLI_DECODER_RESULT_SUCCESS &&
         got == entry.size;
    return ok ? got : 0;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".vtt", "text/vtt; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".gz", "application/gzip"},
      {".tar", "application/x-tar"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot counts only after the last slash: in "/x.d/noext" the dot is at 2 and the slash at 4, so
  // there is no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, t] : types)
      if (e == ext) return t;
  }
  return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, const ResourceTable& table, std::string_view page_path) {
  std::string extra;
  for (auto h : table.script_hashes) (extra += ' ') += h;
  for (auto h : table.page_hashes_of(page_path)) (extra += ' ') += h;
  std::string out(policy);
  if (extra.empty()) return out;
  // Directive names are matched at the start of the text or after "; ".
  std::size_t at = std::string::npos;
  for (std::size_t pos = out.find("script-src"); pos != std::string::npos; pos = out.find("script-src", pos + 1)) {
    // "noscript-src" fails this test because "no" precedes the match; "script-src-elem" fails the
    // next one because '-' follows the ten characters of the name.
    bool starts = pos == 0 || (pos >= 2 && out.compare(pos - 2, 2, "; ") == 0);
    bool whole = pos + 10 == out.size() || out[pos + 10] == ' ' || out[pos + 10] == ';';
    if (starts && whole) {
      at = pos;
      break;
    }
  }
  if (at == std::string::npos) {
    if (!out.empty() && out.back() != ' ') out += ' ';
    out += "script-src" + extra + ";";
    return out;
  }
  auto end = out.find(';', at);
  if (end == std::string::npos) end = out.size();
  out.insert(end, extra);
  return out;
}

// The front of `lru` is the most recently used body, and `bytes` is the sum of the sizes listed.
// The iterators in `index` stay valid while nodes are spliced or others are erased.
struct BodyCache::Impl {
  std::mutex mu;
  std::list<std::pair<const ResourceEntry*, std::shared_ptr<const std::string>>> lru;
  std::unordered_map<const ResourceEntry*, decltype(lru)::iterator> index;
  std::size_t bytes = 0;
};

BodyCache::BodyCache(std::size_t max_bytes) : max_bytes_(max_bytes), impl_(std::make_unique<Impl>()) {}
BodyCache::~BodyCache() = default;

std::shared_ptr<const std::string> BodyCache::get(const ResourceEntry& entry) {
  Impl* im = impl_.get();
  {
    std::lock_guard g(im->mu);
    if (auto it = im->index.find(&entry); it != im->index.end()) {
      im->lru.splice(im->lru.begin(), im->lru, it->second);
      return it->second->second;
    }
  }
  auto body = decompress(entry);
  if (!body) return nullptr;
  auto shared = std::make_shared<const std::string>(std::move(*body));
  if (shared->size() > max_bytes_) return shared;
  std::lock_guard g(im->mu);
  // Decompression ran without the lock, so another thread may have stored this entry meanwhile. A
  // second node would count its bytes twice and lose the first node's index.
  if (auto it = im->index.find(&entry); it != im->index.end()) return it->second->second;
  im->lru.emplace_front(&entry, shared);
  im->index[&entry] = im->lru.begin();
  im->bytes += shared->size();
  // With a limit of 100 and bodies of 60 (oldest) and 30, adding 40 gives 130; dropping the 60
  // leaves 70. Responses still holding a dropped body keep it alive.
  while (im->bytes > max_bytes_ && !im->lru.empty()) {
    auto& back = im->lru.back();
    im->bytes -= back.second->size();
    im->index.erase(back.first);
    im->lru.pop_back();
  }
  return shared;
}

}  // namespace corvane::shell
