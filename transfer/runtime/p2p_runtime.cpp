#include "transfer/runtime/p2p_runtime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "transfer/local_files/file_commands.hpp"
#include "transfer/local_files/names.hpp"
#include "transfer/local_files/text.hpp"
#include "transfer/torrent/metadata.hpp"

namespace lt = libtorrent;

namespace corvane::transfer {

namespace {

const char* const kLockText = "Не удалось захватить P2P runtime lock";
const char* const kBadId = "Некорректный file_message_id";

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

Runtime& p2p_runtime() {
  // Never destroyed: the engine's threads outlive static destructors.
  static Runtime* rt = new Runtime();
  return *rt;
}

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

std::optional<std::string> normalized_optional(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return normalize_local_path(trim_ws(*text));
}

bool names_regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool file_size_is(const fs::path& p, std::int64_t size) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
}

lt::torrent_handle find_torrent(const std::shared_ptr<lt::session>& ses, const P2pTransferEntry& e) {
  if (!ses) return {};
  lt::torrent_handle h = ses->find_torrent(e.info_hash);
  if (!h.is_valid() || h.id() != e.torrent_id) return {};
  return h;
}

// Waits until the session has let go of a removed torrent.
void wait_removed(lt::session& ses, const lt::sha1_hash& hash) {
  for (int i = 0; i < 1000 && ses.find_torrent(hash).is_valid(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void restore(const P2pTransferEntry& e) { (void)restore_source_readonly(e.source_path, e.source_readonly_cleared); }

std::string state_word(const lt::torrent_status& st) {
  if (st.errc) return "error";
  if (st.flags & lt::torrent_flags::paused) return "paused";
  switch (st.state) {
    case lt::torrent_status::checking_files:
    case lt::torrent_status::checking_resume_data:
    case lt::torrent_status::downloading_metadata:
      return "initializing";
    default:
      return "live";
  }
}

double mib_per_second(int bytes_per_second) {
  double v = static_cast<double>(bytes_per_second) / 1024.0 / 1024.0;
  return (v > 0) ? v : 0.0;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  auto norm = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    std::string s = n.string();
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return fs::path(s);
  };
  return norm(a) == norm(b);
}

// The finished file's path; a move into the final folder is reported through `moved_to`.
std::optional<std::string> completed_path_of(const P2pTransferEntry& e, std::optional<std::string>& moved_to) {
  if (e.source_path) {
    std::string p = normalize_local_path(trim_ws(*e.source_path));
    if (!p.empty() && names_regular_file(p)) return path_text(p);
  }
  std::string name(trim_ws(e.file_name));
  if (name.empty()) return std::nullopt;
  if (e.completed_path && names_regular_file(*e.completed_path)) return e.completed_path;
  fs::path out_dir = std::string(trim_ws(e.output_dir));
  fs::path q = out_dir / name;
  if (!names_regular_file(q)) return std::nullopt;
  std::optional<fs::path> final_dir;
  if (e.final_dir && !is_blank(*e.final_dir)) final_dir = fs::path(normalize_local_path(trim_ws(*e.final_dir)));
  if (final_dir && !same_folder(*final_dir, out_dir)) {
    (void)create_dir_all(*final_dir);
    fs::path t = unique_file_path(*final_dir, name);
    auto moved = move_without_replacing(q, t, *final_dir, name);
    if (moved && names_regular_file(*moved)) {
      moved_to = path_text(*moved);
      return moved_to;
    }
  }
  return path_text(q);
}

TransferStatus build_transfer_status(std::int64_t id, const P2pTransferEntry& e, const lt::torrent_handle& h) {
  TransferStatus s;
  s.file_message_id = id;
  s.available = true;
  s.torrent_id = e.torrent_id;
  lt::torrent_status st;
  try {
    st = h.status();
  } catch (const std::exception&) {
    // A torrent removed between the look-up and this read reports no figures.
  }
  s.state = state_word(st);
  bool initializing = s.state == "initializing";
  s.progress_bytes = initializing ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(0, st.total_wanted_done));
  bool finished = st.is_finished || st.is_seeding;
  if (finished) s.state = "completed";
  s.total_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, st.total_wanted));
  s.uploaded_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, st.all_time_upload));
  if (!(st.flags & lt::torrent_flags::paused)) {
    s.download_speed_mbps = mib_per_second(st.download_payload_rate);
    s.upload_speed_mbps = mib_per_second(st.upload_payload_rate);
  }
  s.progress_percent = s.total_bytes ? static_cast<double>(s.progress_bytes) * 100.0 / static_cast<double>(s.total_bytes) : 0.0;
  s.info_hash = hex_lower(reinterpret_cast<const unsigned char*>(e.info_hash.data()), e.info_hash.size());
  if (finished) {
    std::optional<std::string> moved;
    s.completed_path = completed_path_of(e, moved);
    if (moved) {
      // Remember the moved file for this entry, unless a newer start replaced it meanwhile.
      (void)p2p_runtime().with([&](P2pRuntimeState& rt) {
        auto it = rt.transfers.find(id);
        if (it != rt.transfers.end() && it->second.torrent_id == e.torrent_id) it->second.completed_path = moved;
      });
    }
  }
  return s;
}

// The session's making (0.1-0.4 s on a busy machine) is done by one caller at a time: a start
// that comes while another is making it waits for that one instead of making a second.
std::mutex& session_making() {
  static std::mutex* m = new std::mutex();
  return *m;
}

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

// Lets a download added paused go once the engine has read its folder's state: resuming dials its
// known peers at once. Left running from the start, the first dial waited for the engine's
// once-a-second round; the first round of a session made by the same call came while the folder
// was still being read (its making takes 0.1-0.4 s on a busy machine), so the dial lost a second.
void let_go_when_looked_at(const lt::torrent_handle& h) {
  try {
    // The look is one read of the folder on the engine's disk thread, some milliseconds.
    for (int i = 0; i < 500 && h.status({}).state == lt::torrent_status::checking_resume_data; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } catch (const std::exception&) {
    // A torrent removed meanwhile has nothing left to let go.
  }
  try {
    h.resume();
  } catch (const std::exception&) {
  }
}

enum class AddResult { Added, AlreadyManaged, Error };

AddResult add_torrent(lt::session& ses, const lt::add_torrent_params& params, lt::torrent_handle& out, std::string& error) {
  lt::error_code ec;
  out = ses.add_torrent(params, ec);
  if (!ec) return AddResult::Added;
  if (ec == lt::errors::duplicate_torrent) {
    out = ses.find_torrent(params.ti->info_hashes().v1);
    return AddResult::AlreadyManaged;
  }
  error = ec.message();
  return AddResult::Error;
}

struct Lookup {
  std::optional<P2pTransferEntry> entry;
  std::shared_ptr<lt::session> session;
  lt::torrent_handle handle;
};

std::expected<Lookup, std::string> lookup_transfer(std::int64_t id) {
  if (id < 1) return std::unexpected(std::string(kBadId));
  auto copied = p2p_runtime().with([&](P2pRuntimeState& rt) {
    Lookup l;
    l.session = rt.session;
    if (auto it = rt.transfers.find(id); it != rt.transfers.end()) l.entry = it->second;
    return l;
  });
  if (!copied) return std::unexpected(copied.error());
  if (copied->session && copied->entry) copied->handle = find_torrent(copied->session, *copied->entry);
  return *copied;
}

// Pause or resume: `want_paused` says which way.
std::expected<TransferStatus, std::string> set_paused(std::int64_t id, bool want_paused) {
  auto l = lookup_transfer(id);
  if (!l) return std::unexpected(l.error());
  if (!l->session || !l->entry || !l->handle.is_valid()) return missing_transfer_status(id);
  try {
    bool paused = static_cast<bool>(l->handle.flags() & lt::torrent_flags::paused);
    if (paused != want_paused) {
      // Not a graceful pause: that lets peers finish every queued request, megabytes on a
      // fast link after the member pressed pause.
      if (want_paused) l->handle.pause();
      else l->handle.resume();
    }
  } catch (const std::exception& ex) {
    return std::unexpected(std::string(want_paused ? "Не удалось поставить P2P-задачу на паузу: " : "Не удалось возобновить P2P-задачу: ") +
                           ex.what());
  }
  return build_transfer_status(id, *l->entry, l->handle);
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

void p2p_on_transfer_finished(std::function<void(std::int64_t)> listener) { finished_watch().set_listener(std::move(listener)); }

std::expected<TransferStatus, std::string> p2p_start_or_resume_transfer(const P2pTransferRequest& req) {
  if (req.file_message_id < 1) return std::unexpected(std::string(kBadId));
  std::string b64(trim_ws(req.torrent_base64));
  if (b64.empty()) return std::unexpected(std::string("Пустые torrent-метаданные"));
  if (is_blank(req.output_dir)) return std::unexpected(std::string("Папка загрузки не указана"));
  fs::path output_dir = normalize_local_path(trim_ws(req.output_dir));
  auto final_dir = normalized_optional(req.final_dir);
  auto source_path = normalized_optional(req.source_path);
  auto peers = parse_initial_peers(req.initial_peers);

  bool seeding = source_path && names_regular_file(*source_path);
  bool cleared = false;
  if (seeding) {
    auto c = clear_source_readonly(*source_path);
    if (!c) return std::unexpected(c.error());
    cleared = *c;
  }
  fs::path working = seeding ? fs::absolute(*source_path).parent_path() : output_dir;
  if (auto ec = create_dir_all(working)) return std::unexpected("Не удалось подготовить папку P2P: " + describe_error(ec));
  auto session = ensure_session(working);
  if (!session) return std::unexpected(session.error());
  lt::session& ses = **session;

  auto stored = p2p_runtime().with([&](P2pRuntimeState& rt) {
    std::optional<P2pTransferEntry> e;
    if (auto it = rt.transfers.find(req.file_message_id); it != rt.transfers.end()) e = it->second;
    return e;
  });
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    if (auto h = find_torrent(*session, **stored); h.is_valid()) {
      try {
        if (h.flags() & lt::torrent_flags::paused) h.resume();
        // Peers learnt since the start (a sender that announced later) are reached at once.
        for (const auto& p : peers) {
          boost::system::error_code ec;
          auto addr = boost::asio::ip::make_address(p.ip, ec);
          if (!ec) h.connect_peer(lt::tcp::endpoint(addr, p.port));
        }
      } catch (const std::exception& ex) {
        return std::unexpected(std::string("Не удалось возобновить P2P-задачу: ") + ex.what());
      }
      return build_transfer_status(req.file_message_id, **stored, h);
    }
  }

  auto bytes = base64_decode(b64);
  if (!bytes) return std::unexpected("Не удалось декодировать torrent-метаданные: " + bytes.error());
  std::shared_ptr<lt::torrent_info> ti;
  try {
    ti = std::make_shared<lt::torrent_info>(*bytes, lt::from_span);
  } catch (const std::exception& ex) {
    return std::unexpected(std::string("Не удалось добавить торрент в P2P-сессию: ") + ex.what());
  }
  // Metadata from another member must describe exactly the one file this transfer is about, so
  // the engine can never write outside the folder or under another name.
  std::string safe_name = sanitize_transfer_file_name(trim_ws(req.file_name));
  std::string expected_name = seeding ? fs::path(*source_path).filename().string() : safe_name;
  const lt::file_storage& files = ti->files();
  bool one_file = files.num_files() == 1 && files.file_path(lt::file_index_t{0}) == expected_name &&
                  ti->name() == expected_name && sanitize_transfer_file_name(expected_name) == expected_name;
  if (!one_file)
    return std::unexpected("Не удалось добавить торрент в P2P-сессию: метаданные описывают не файл «" + expected_name + "»");

  lt::add_torrent_params params;
  params.ti = ti;
  params.save_path = working.string();
  params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
  params.flags |= lt::torrent_flags::duplicate_is_error;
  // The member's own file is shared from the start, each piece checked the first time a peer asks
  // for it: a full read of the file first would turn every peer away for as long as it lasts, and
  // a peer turned away waits seconds before it dials again. A file of another size is read whole.
  if (seeding && file_size_is(*source_path, ti->total_size())) params.flags |= lt::torrent_flags::seed_mode;
  for (const auto& p : peers) {
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address(p.ip, ec);
    if (!ec) params.peers.emplace_back(addr, p.port);
  }
  const bool dial_at_once = !seeding && !params.peers.empty();
  if (dial_at_once) params.flags |= lt::torrent_flags::paused;

  lt::torrent_handle handle;
  std::string error;
  AddResult added = add_torrent(ses, params, handle, error);
  if (added == AddResult::Error) return std::unexpected("Не удалось добавить торрент в P2P-сессию: " + error);
  if (added == AddResult::AlreadyManaged) {
    std::uint64_t old_id = handle.is_valid() ? handle.id() : 0;
    try {
      ses.remove_torrent(handle);
      wait_removed(ses, ti->info_hashes().v1);
    } catch (const std::exception& ex) {
      return std::unexpected(std::string("Не удалось удалить конфликтующий торрент из P2P-сессии: ") + ex.what());
    }
    auto removed = p2p_runtime().with([&](P2pRuntimeState& rt) {
      std::vector<P2pTransferEntry> out;
      for (auto it = rt.transfers.begin(); it != rt.transfers.end();) {
        if (it->second.torrent_id == old_id) {
          out.push_back(std::move(it->second));
          it = rt.transfers.erase(it);
        } else {
          ++it;
        }
      }
      return out;
    });
    if (!removed) return std::unexpected(removed.error());
    for (const auto& e : *removed) {
      // The new transfer keeps sharing the same file: it takes over the duty to restore it.
      if (seeding && e.source_path == source_path) cleared = cleared || e.source_readonly_cleared;
      else restore(e);
    }
    AddResult again = add_torrent(ses, params, handle, error);
    if (again == AddResult::Error)
      return std::unexpected("Не удалось пересоздать P2P-задачу после очистки старого состояния: " + error);
    if (again == AddResult::AlreadyManaged)
      return std::unexpected(std::string("Старое P2P-состояние не удалось изолировать для новой карточки файла"));
  }

  if (dial_at_once) let_go_when_looked_at(handle);

  P2pTransferEntry entry;
  entry.file_name = safe_name;
  entry.output_dir = path_text(working);
  entry.final_dir = final_dir;
  entry.source_path = source_path;
  entry.torrent_id = handle.id();
  entry.info_hash = ti->info_hashes().v1;
  entry.source_readonly_cleared = cleared;
  auto replaced = p2p_runtime().with([&](P2pRuntimeState& rt) {
    std::optional<P2pTransferEntry> old;
    auto [it, inserted] = rt.transfers.try_emplace(req.file_message_id, entry);
    if (!inserted) {
      old = std::move(it->second);
      it->second = entry;
    }
    if (old && old->source_readonly_cleared && old->source_path == entry.source_path && seeding) {
      it->second.source_readonly_cleared = true;
      old->source_readonly_cleared = false;
    }
    return old;
  });
  if (!replaced) return std::unexpected(replaced.error());
  if (*replaced) restore(**replaced);
  return build_transfer_status(req.file_message_id, entry, handle);
}

std::expected<TransferStatus, std::string> p2p_pause_transfer(std::int64_t id) { return set_paused(id, true); }

std::expected<TransferStatus, std::string> p2p_resume_transfer(std::int64_t id) { return set_paused(id, false); }

std::expected<TransferStatus, std::string> p2p_get_transfer_status(std::int64_t id) {
  auto l = lookup_transfer(id);
  if (!l) return std::unexpected(l.error());
  if (!l->session || !l->entry) return missing_transfer_status(id);
  if (l->handle.is_valid()) return build_transfer_status(id, *l->entry, l->handle);
  // The session no longer holds the torrent: drop the entry, unless a start replaced it meanwhile.
  auto removed = p2p_runtime().with([&](P2pRuntimeState& rt) {
    std::optional<P2pTransferEntry> out;
    auto it = rt.transfers.find(id);
    if (it != rt.transfers.end() && it->second.torrent_id == l->entry->torrent_id && it->second.info_hash == l->entry->info_hash) {
      out = std::move(it->second);
      rt.transfers.erase(it);
    }
    return out;
  });
  if (!removed) return std::unexpected(removed.error());
  if (*removed) restore(**removed);
  return missing_transfer_status(id);
}

std::expected<bool, std::string> p2p_forget_transfer(std::int64_t id) {
  if (id < 1) return std::unexpected(std::string(kBadId));
  auto taken = p2p_runtime().with([&](P2pRuntimeState& rt) {
    std::pair<std::shared_ptr<lt::session>, std::optional<P2pTransferEntry>> out{rt.session, std::nullopt};
    if (auto it = rt.transfers.find(id); it != rt.transfers.end()) {
      out.second = std::move(it->second);
      rt.transfers.erase(it);
    }
    return out;
  });
  if (!taken) return std::unexpected(taken.error());
  auto& [session, entry] = *taken;
  if (!session || !entry) return false;
  try {
    if (auto h = find_torrent(session, *entry); h.is_valid()) {
      session->remove_torrent(h);
      wait_removed(*session, entry->info_hash);
    }
  } catch (const std::exception&) {
    // A failed removal changes nothing for the caller.
  }
  restore(*entry);
  return true;
}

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
