// The runtime's BitTorrent session: its making, the watch on its "finished" alerts, the address it
// listens on, and its state kept across runs.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session_params.hpp>

#include "transfer/local_files/text.hpp"
#include "transfer/runtime/p2p_runtime.hpp"
#include "transfer/runtime/p2p_runtime_state.hpp"

namespace corvane::transfer {

namespace {

// The engine's "finished" alerts, handed to the listener by a thread of their own: the engine's
// notification comes on its network thread, where no session call may be made.
class FinishedWatch {
 public:
  void set_listener(std::function<void(std::int64_t)> f) {
    std::lock_guard lock(mu_);
    listener_ = std::move(f);
  }
  void wake() {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  void start() {
    std::call_once(started_, [this] { std::thread([this] { run(); }).detach(); });
  }

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::function<void(std::int64_t)> listener_;
  std::once_flag started_;
};

FinishedWatch& finished_watch() {
  // Never destroyed, as the runtime: its thread outlives static destructors.
  static FinishedWatch* w = new FinishedWatch();
  return *w;
}

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

bool local_only() { return env_flag("CORVANE_P2P_LOCAL_ONLY"); }

// The engine's own cache folder under the user's local data.
fs::path engine_cache_dir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') return fs::path(x) / "corvane" / "p2p-engine";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".cache" / "corvane" / "p2p-engine";
  return fs::path(".corvane-p2p-engine");
}

// The session's making (0.1-0.4 s on a busy machine) is done by one caller at a time: a start
// that comes while another is making it waits for that one instead of making a second.
std::mutex& session_making() {
  static std::mutex* m = new std::mutex();
  return *m;
}

void FinishedWatch::run() {
  std::vector<lt::alert*> alerts;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return woken_; });
      woken_ = false;
    }
    auto session = p2p_runtime().with([](P2pRuntimeState& rt) { return rt.session; });
    if (!session || !*session) continue;
    std::vector<std::uint64_t> torrents;
    try {
      (*session)->pop_alerts(&alerts);
      for (lt::alert* a : alerts)
        if (auto* f = lt::alert_cast<lt::torrent_finished_alert>(a)) torrents.push_back(f->handle.id());
    } catch (const std::exception&) {
      continue;
    }
    if (torrents.empty()) continue;
    auto ids = p2p_runtime().with([&](P2pRuntimeState& rt) {
      std::vector<std::int64_t> out;
      for (const auto& [id, e] : rt.transfers)
        if (std::find(torrents.begin(), torrents.end(), e.torrent_id) != torrents.end()) out.push_back(id);
      return out;
    });
    if (!ids || ids->empty()) continue;
    std::function<void(std::int64_t)> listener;
    {
      std::lock_guard lock(mu_);
      listener = listener_;
    }
    if (!listener) continue;
    for (auto id : *ids) {
      try {
        listener(id);
      } catch (...) {
        // A failed notice costs only itself: the page's poll still finds the finished transfer.
      }
    }
  }
}

}  // namespace

std::expected<std::shared_ptr<lt::session>, std::string> ensure_session(const fs::path& working_dir) {
  auto existing = p2p_runtime().with([](P2pRuntimeState& rt) { return rt.session; });
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return *existing;
  std::lock_guard making(session_making());
  existing = p2p_runtime().with([](P2pRuntimeState& rt) { return rt.session; });
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return *existing;
  if (auto ec = create_dir_all(working_dir))
    return std::unexpected("Не удалось создать папку P2P-сессии: " + describe_error(ec));
  std::shared_ptr<lt::session> created;
  try {
    bool local = local_only();
    lt::session_params params;
    fs::path cache = engine_cache_dir();
    if (!local) {
      std::ifstream in(cache / "dht-state", std::ios::binary);
      std::vector<char> buf((std::istreambuf_iterator<char>(in)), {});
      if (!buf.empty()) {
        try {
          params = lt::read_session_params(buf, lt::session_handle::save_dht_state);
        } catch (const std::exception&) {
          params = lt::session_params{};
        }
      }
    }
    lt::settings_pack& sp = params.settings;
    sp.set_str(lt::settings_pack::listen_interfaces, local ? "127.0.0.1:43000" : "0.0.0.0:43000,[::]:43000");
    // The engine walks up from 43000 when a port is taken, staying below 43100.
    sp.set_int(lt::settings_pack::max_retry_port_bind, 99);
    sp.set_bool(lt::settings_pack::enable_dht, !local);
    sp.set_bool(lt::settings_pack::enable_lsd, !local);
    sp.set_bool(lt::settings_pack::enable_upnp, !local);
    sp.set_bool(lt::settings_pack::enable_natpmp, !local);
    // Status alerts only: the watch waits for "finished" among them.
    sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::status);
    // Our own connections go out over TCP: between two members it carries ~25x what the engine's
    // uTP does on one network (docs/native-speed.md). Incoming uTP stays accepted for peers that
    // can only reach us that way.
    sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    if (env_flag("CORVANE_P2P_TCP_ONLY")) {
      sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
      sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
    }
    // A paused and resumed transfer reaches its few peers again within seconds, not a minute.
    sp.set_int(lt::settings_pack::min_reconnect_time, 5);
    if (local) sp.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    bool limited = false;
    if (const char* limit = std::getenv("CORVANE_P2P_RATE_LIMIT")) {
      std::uint64_t v = 0;
      if (parse_u64(limit, v) && v <= INT32_MAX) {
        sp.set_int(lt::settings_pack::upload_rate_limit, static_cast<int>(v));
        limited = true;
      }
    }
    created = std::make_shared<lt::session>(std::move(params));
    created->set_alert_notify([] { finished_watch().wake(); });
    if (limited) {
      // Peers on the local network (loopback included) are exempt from the global limit by default;
      // the limit is there to slow local test peers, so every address gets the global class.
      lt::ip_filter classes;
      classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
      classes.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                       1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
      created->set_peer_class_filter(classes);
    }
  } catch (const std::exception& ex) {
    return std::unexpected(std::string("Не удалось инициализировать P2P-сессию: ") + ex.what());
  }
  // One caller makes a session at a time (`session_making`); a session stored meanwhile is kept all the same.
  auto stored = p2p_runtime().with([&](P2pRuntimeState& rt) {
    if (!rt.session) rt.session = created;
    return rt.session;
  });
  if (!stored) return std::unexpected(stored.error());
  if (*stored == created) {
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(p2p_shutdown); });
    finished_watch().start();
  } else {
    // The losing session is never torn down on this thread's time; let it go in the background.
    std::thread([s = std::move(created)]() mutable { s.reset(); }).detach();
  }
  return *stored;
}

void p2p_on_transfer_finished(std::function<void(std::int64_t)> listener) { finished_watch().set_listener(std::move(listener)); }

std::expected<std::optional<AdvertiseAddress>, std::string> p2p_get_advertise_address() {
  auto session = p2p_runtime().with([](P2pRuntimeState& rt) { return rt.session; });
  if (!session) return std::unexpected(session.error());
  if (!*session) return std::optional<AdvertiseAddress>{};
  std::uint16_t port = 0;
  try {
    if (!(*session)->is_listening()) return std::optional<AdvertiseAddress>{};
    port = (*session)->listen_port();
  } catch (const std::exception&) {
    return std::optional<AdvertiseAddress>{};
  }
  if (port == 0) return std::optional<AdvertiseAddress>{};
  std::string ip = local_only() ? std::string("127.0.0.1") : detect_local_ip();
  return std::optional<AdvertiseAddress>(AdvertiseAddress{ip, port});
}

void p2p_shutdown() {
  try {
    auto taken = p2p_runtime().with([](P2pRuntimeState& rt) {
      std::vector<P2pTransferEntry> out;
      for (auto& [id, e] : rt.transfers) {
        out.push_back(e);
        e.source_readonly_cleared = false;
      }
      return std::pair(rt.session, out);
    });
    if (!taken) return;
    for (const auto& e : taken->second) restore(e);
    if (taken->first && !local_only()) {
      auto state = lt::write_session_params_buf(taken->first->session_state(lt::session_handle::save_dht_state),
                                                lt::session_handle::save_dht_state);
      fs::path dir = engine_cache_dir();
      if (!create_dir_all(dir)) std::ofstream(dir / "dht-state", std::ios::binary).write(state.data(), static_cast<std::streamsize>(state.size()));
    }
  } catch (...) {
    // Shut-down goes on whatever this step meets.
  }
}

}  // namespace corvane::transfer
