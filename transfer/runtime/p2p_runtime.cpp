#include "transfer/runtime/p2p_runtime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "transfer/local_files/file_commands.hpp"
#include "transfer/local_files/names.hpp"
#include "transfer/local_files/text.hpp"
#include "transfer/runtime/p2p_runtime_state.hpp"
#include "transfer/torrent/metadata.hpp"

namespace corvane::transfer {

namespace {

const char* const kBadId = "Некорректный file_message_id";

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

}  // namespace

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

}  // namespace corvane::transfer
