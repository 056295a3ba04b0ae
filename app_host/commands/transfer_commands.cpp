/*
 * Binds the file transfer commands: local files and folders, debug logs, relay downloads and
 * uploads, and peer-to-peer transfers. Small helpers turn each kind of result into an answer, so a
 * handler is mostly argument reading plus one call. Relay transfers run on blocking threads and
 * the peer-to-peer calls inside the task, both as Jobs that own their arguments. Starting a
 * peer-to-peer transfer also hooks up the event that tells the windows when its data is complete.
 */
#include <utility>

#include "app_host/commands/commands.hpp"
#include "transfer/debug_log.hpp"
#include "transfer/local_files/file_commands.hpp"
#include "transfer/local_files/names.hpp"
#include "transfer/relay.hpp"
#include "transfer/runtime/p2p_runtime.hpp"
#include "transfer/torrent/metadata.hpp"

namespace corvane::app_host {

namespace t = corvane::transfer;

namespace {

// To every window: {fileMessageId} of a transfer whose data the engine has just finished.
constexpr std::string_view kTransferFinishedEvent = "cv://p2p-transfer-finished";

// The common path for results with a value: an error passes through unchanged, otherwise the value
// is moved into to_json. It can't serve expected<void>, which has no value to move, hence
// answer_nothing.
template <class T, class F>
Outcome answer_with(std::expected<T, std::string> r, F&& to_json) {
  if (!r) return std::unexpected(std::move(r.error()));
  return to_json(std::move(*r));
}

Outcome answer_text(std::expected<std::string, std::string> r) {
  return answer_with(std::move(r), [](std::string s) { return Answer(std::move(s)); });
}

Outcome answer_nothing(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return answer_null();
}

// The five debug arguments of the relay transfers, read after the command's own.
std::expected<t::TransferLogTarget, std::string> read_log_target(const args::Args& a) {
  // All five may be missing, but a read error in any one of them fails the whole transfer command,
  // because the callers pass it on.
  CV_TRY(dir, a.optional<std::string>("debugDirPath"));
  CV_TRY(login, a.optional<std::string>("debugOwnerLogin"));
  CV_TRY(date, a.optional<std::string>("debugDateStamp"));
  CV_TRY(time, a.optional<std::string>("debugTimeStamp"));
  CV_TRY(id, a.optional<std::int64_t>("debugFileMessageId"));
  return t::TransferLogTarget{std::move(dir), std::move(login), std::move(date), std::move(time), id};
}

using Sync = Outcome (*)(const std::string&);

Outcome answer_status(std::expected<t::TransferStatus, std::string> r) {
  return answer_with(std::move(r), [](const t::TransferStatus& s) { return s.to_json(); });
}

using P2pControl = std::expected<t::TransferStatus, std::string> (*)(std::int64_t);

// Registers a command whose only argument is a fileMessageId and whose answer is a transfer
// status. Forgetting a transfer takes the same argument but answers with a bool, so it is
// registered separately.
void add_p2p_control(CommandIndex& index, const char* name, P2pControl body) {
  // The text is empty for the commands that run in the task; those on blocking threads give a
  // message there for a failed wait.
  index.add_async(name, RunsOn::InTask, "", [body](const CallContext&, const args::Args& a) -> std::expected<Job, std::string> {
    CV_TRY(id, a.required<std::int64_t>("fileMessageId"));
    return Job([body, id]() -> Outcome { return answer_status(body(id)); });
  });
}

// For commands that take just a path. The body is a plain function pointer, so a lambda passed
// here must not capture anything. Work that grows with file size should be given SyncOn::Worker,
// since the default is the caller's thread.
void add_path_command(CommandIndex& index, const char* name, Sync body, SyncOn on = SyncOn::Caller) {
  index.add_sync(name, [body](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(path, a.required<std::string>("path"));
    return body(path);
  }, on);
}

}  // namespace

void register_transfer_commands(CommandIndex& index) {
  index.add_sync("get_or_create_transfer_download_dir", [](const CallContext&, const args::Args& a) -> Outcome {
    // A missing path is allowed, and the choice of folder is then left to the called function.
    CV_TRY(preferred, a.optional<std::string>("preferredPath"));
    return answer_text(t::get_or_create_transfer_download_dir(preferred));
  });
  add_path_command(index, "open_local_file_with_system",
                   [](const std::string& p) { return answer_nothing(t::open_local_file_with_system(p)); });
  add_path_command(index, "open_local_folder_with_system",
                   [](const std::string& p) { return answer_nothing(t::open_local_folder_with_system(p)); });
  add_path_command(index, "get_local_file_metadata", [](const std::string& p) {
    return answer_with(t::get_local_file_metadata(p), [](const t::LocalFileMetadata& m) { return m.to_json(); });
  });
  // The bool is part of a successful answer and is separate from a failure, which comes back as an
  // error text.
  add_path_command(index, "delete_local_file_path", [](const std::string& p) {
    return answer_with(t::delete_local_file_path(p), [](bool b) { return Answer(b); });
  });
  // Bodies whose time grows with a file's size run on the blocking pool, not on the UI thread.
  index.add_sync("read_local_file_bytes_for_transfer", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(path, a.required<std::string>("path"));
    CV_TRY(limit, a.optional<std::uint64_t>("maxSizeBytes"));
    // The bytes are moved, not copied, into a binary answer, which matters for large files. A
    // missing maxSizeBytes is passed on as no given limit.
    return answer_with(t::read_local_file_bytes_for_transfer(path, limit),
                       [](std::vector<std::uint8_t> bytes) { return Answer::binary(std::move(bytes)); });
  }, SyncOn::Worker);
  index.add_sync("save_file_bytes_to_transfer_dir", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(dir, a.required<std::string>("dirPath"));
    CV_TRY(name, a.required<std::string>("fileName"));
    CV_TRY(bytes, a.required<args::Bytes>("bytes"));
    // The braces pass a pointer and a length into the local buffer, which lives until the write
    // has returned.
    return answer_text(t::save_file_bytes_to_transfer_dir(dir, name, {bytes.data(), bytes.size()}));
  }, SyncOn::Worker);
  add_path_command(index, "compute_file_sha1", [](const std::string& p) { return answer_text(t::compute_file_sha1(p)); },
                   SyncOn::Worker);
  // Here the folder is optional and the answer is a result object; the transfer log below requires
  // both folder and date stamp and answers with text.
  index.add_sync("append_client_debug_log_lines", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(preferred, a.optional<std::string>("preferredPath"));
    CV_TRY(login, a.optional<std::string>("ownerLogin"));
    CV_TRY(lines, a.required<std::vector<std::string>>("lines"));
    return answer_with(t::append_client_debug_log_lines(preferred, login, lines),
                       [](const t::DebugLogAppendResult& r) { return r.to_json(); });
  });
  index.add_sync("append_transfer_debug_log_lines", [](const CallContext&, const args::Args& a) -> Outcome {
    CV_TRY(dir, a.required<std::string>("dirPath"));
    CV_TRY(login, a.optional<std::string>("ownerLogin"));
    CV_TRY(date, a.required<std::string>("dateStamp"));
    CV_TRY(lines, a.required<std::vector<std::string>>("lines"));
    return answer_text(t::append_transfer_debug_log_lines(dir, login, date, lines));
  });
  index.add_sync("p2p_get_advertise_address", [](const CallContext&, const args::Args&) -> Outcome {
    // Having no address to advertise is a success answered with null, so the caller can tell it
    // from a failed lookup.
    return answer_with(t::p2p_get_advertise_address(), [](const std::optional<t::AdvertiseAddress>& a) {
      return a ? a->to_json() : Answer(nullptr);
    });
  });

  index.add_async("download_file_to_transfer_dir", RunsOn::Blocking, "Failed to join blocking download task: ",
                  [](const CallContext&, const args::Args& a) -> std::expected<Job, std::string> {
                    CV_TRY(url, a.required<std::string>("url"));
                    CV_TRY(dir, a.required<std::string>("dirPath"));
                    CV_TRY(name, a.required<std::string>("fileName"));
                    CV_TRY(token, a.optional<std::string>("authToken"));
                    CV_TRY(log, read_log_target(a));
                    // The request sits behind a shared pointer, so copying the Job copies only the
                    // pointer and not the five parts. The braces fill by position, and the first
                    // three are all strings, so their order matters.
                    auto req = std::make_shared<t::DownloadRequest>(
                        t::DownloadRequest{std::move(url), std::move(dir), std::move(name), std::move(token), std::move(log)});
                    return Job([req]() -> Outcome { return answer_text(t::download_file_to_transfer_dir(*req)); });
                  });
  index.add_async("upload_local_file_to_url", RunsOn::Blocking, "Failed to join blocking upload task: ",
                  [](const CallContext&, const args::Args& a) -> std::expected<Job, std::string> {
                    CV_TRY(path, a.required<std::string>("path"));
                    CV_TRY(url, a.required<std::string>("url"));
                    CV_TRY(token, a.optional<std::string>("authToken"));
                    // Optional: when the caller gives no size, the upload receives an empty value
                    // and not 0.
                    CV_TRY(expected, a.optional<std::uint64_t>("expectedSizeBytes"));
                    CV_TRY(log, read_log_target(a));
                    auto req = std::make_shared<t::UploadRequest>(
                        t::UploadRequest{std::move(path), std::move(url), std::move(token), expected, std::move(log)});
                    return Job([req]() -> Outcome { return answer_nothing(t::upload_local_file_to_url(*req)); });
                  });

  // Takes its answer from a Job as well, so the metadata is built after the handler has returned.
  index.add_async("build_torrent_metadata_from_local_file", RunsOn::InTask, "",
                  [](const CallContext&, const args::Args& a) -> std::expected<Job, std::string> {
                    CV_TRY(path, a.required<std::string>("path"));
                    return Job([path = std::move(path)]() -> Outcome {
                      return answer_with(t::build_torrent_metadata_from_local_file(path),
                                         [](const t::TorrentMetadataResult& m) { return m.to_json(); });
                    });
                  });
  index.add_async("p2p_start_or_resume_transfer", RunsOn::InTask, "",
                  [](const CallContext& ctx, const args::Args& a) -> std::expected<Job, std::string> {
                    // The listener is set before the Job that starts the transfer exists, so a
                    // transfer that completes at once is still announced. It holds its own copy of
                    // the app handle, as it runs long after this call. Without an app the transfer
                    // goes ahead but no event is sent.
                    if (ctx.app)
                      t::p2p_on_transfer_finished([app = ctx.app](std::int64_t id) {
                        app->emit(kTransferFinishedEvent, Answer{{"fileMessageId", id}});
                      });
                    auto req = std::make_shared<t::P2pTransferRequest>();
                    // The order of these reads decides which error is reported when several
                    // arguments are wrong: with fileMessageId and fileName both missing, the
                    // caller hears about fileMessageId.
                    CV_TRY(id, a.required<std::int64_t>("fileMessageId"));
                    CV_TRY(b64, a.required<std::string>("torrentBase64"));
                    CV_TRY(output, a.required<std::string>("outputDir"));
                    // Read before fileName but placed after it in the request below, where the
                    // order follows the struct. A new field has to be fitted into both orders.
                    CV_TRY(final_dir, a.optional<std::string>("finalDir"));
                    CV_TRY(name, a.required<std::string>("fileName"));
                    CV_TRY(source, a.optional<std::string>("sourcePath"));
                    CV_TRY(peers, a.optional<std::vector<std::string>>("initialPeers"));
                    *req = t::P2pTransferRequest{id, std::move(b64), std::move(output), std::move(name),
                                                 std::move(final_dir), std::move(source), std::move(peers)};
                    // The status returned is the one right after starting or resuming; completion
                    // is reported through the event.
                    return Job([req]() -> Outcome { return answer_status(t::p2p_start_or_resume_transfer(*req)); });
                  });
  // These three have the same signature, an id in and a status out, so the function itself is
  // passed as the body.
  add_p2p_control(index, "p2p_pause_transfer", t::p2p_pause_transfer);
  add_p2p_control(index, "p2p_resume_transfer", t::p2p_resume_transfer);
  add_p2p_control(index, "p2p_get_transfer_status", t::p2p_get_transfer_status);
  index.add_async("p2p_forget_transfer", RunsOn::InTask, "",
                  [](const CallContext&, const args::Args& a) -> std::expected<Job, std::string> {
                    CV_TRY(id, a.required<std::int64_t>("fileMessageId"));
                    return Job([id]() -> Outcome {
                      // The bool is wrapped by hand because the status conversion used by the
                      // three commands above does not fit it.
                      return answer_with(t::p2p_forget_transfer(id), [](bool b) { return Answer(b); });
                    });
                  });
}

}  // namespace corvane::app_host
