#pragma once
// The runtime's state behind its one lock, shared by its source files: the transfers the runtime
// runs and the BitTorrent session that runs them.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <libtorrent/session.hpp>
#include <libtorrent/sha1_hash.hpp>

#include "transfer/local_files/file_commands.hpp"
#include "transfer/local_files/names.hpp"

namespace lt = libtorrent;

namespace corvane::transfer {

const char* const kLockText = "Не удалось захватить P2P runtime lock";

struct P2pTransferEntry {
  std::string file_name;
  std::string output_dir;
  std::optional<std::string> final_dir;
  std::optional<std::string> source_path;
  std::uint64_t torrent_id = 0;
  lt::sha1_hash info_hash;
  bool source_readonly_cleared = false;
  // The file this runtime itself completed or moved; never a file it merely found.
  std::optional<std::string> completed_path;
};

struct P2pRuntimeState {
  std::map<std::int64_t, P2pTransferEntry> transfers;
  std::shared_ptr<lt::session> session;
};

// The state behind one lock; an exception escaping while it is held poisons it for good.
class Runtime {
 public:
  template <class F>
  auto with(F&& f) -> std::expected<decltype(f(std::declval<P2pRuntimeState&>())), std::string> {
    std::lock_guard lock(mu_);
    if (poisoned_) return std::unexpected(std::string(kLockText));
    try {
      if constexpr (std::is_void_v<decltype(f(state_))>) {
        f(state_);
        return {};
      } else {
        return f(state_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  P2pRuntimeState state_;
};

inline Runtime& p2p_runtime() {
  // Never destroyed: the engine's threads outlive static destructors.
  static Runtime* rt = new Runtime();
  return *rt;
}

inline void restore(const P2pTransferEntry& e) { (void)restore_source_readonly(e.source_path, e.source_readonly_cleared); }

// The one session, made by the first caller that needs it; `working_dir` is made first.
std::expected<std::shared_ptr<lt::session>, std::string> ensure_session(const fs::path& working_dir);

}  // namespace corvane::transfer
