/*
 * Moves one file per call between the local disk and an HTTP server, in either direction. Both
 * entry points check their inputs, prepare a Session, hang callbacks on its curl handle and run
 * perform. In a download, begin_body judges the response head and creates the temporary file,
 * on_download_body fills it, and commit gives it its name after the size check. An upload is read
 * through UploadBody, whose length is fixed before the request starts.
 */
#include "transfer/relay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/http_client.hpp"
#include "transfer/local_files/names.hpp"
#include "transfer/local_files/text.hpp"

namespace corvane::transfer {

namespace {

common::http::Options client_options(const RelayLimits& limits, const std::optional<std::string>& token) {
  common::http::Options o;
  o.bearer_token = token;
  o.connect_timeout = limits.connect_timeout;
  o.stall_timeout = limits.stall_timeout;
  return o;
}

// A refused token is a failure of the request; any other refusal one of building the client.
std::string setup_error(const common::http::SetupFailure& f, const char* request_prefix) {
  return (f.bad_token ? request_prefix : "Failed to initialize HTTP client: ") + f.text;
}

std::string client_error(CURLcode code, const common::http::Session& session) {
  std::string s = curl_easy_strerror(code);
  if (std::string detail = session.error_detail(); !detail.empty()) {
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    s += ": " + detail;
  }
  return s;
}

// Takes the token out of anything written to a log.
std::string redact(std::string text, const std::optional<std::string>& token) {
  if (token) {
    std::string t(trim_ws(*token));
    if (t.size() >= 4) {
      for (auto at = text.find(t); at != std::string::npos; at = text.find(t, at)) text.replace(at, t.size(), "[redacted]");
    }
  }
  return text;
}

// Shared by download_file_to_transfer_dir and the curl callback for one request. The pointers are
// borrowed: session and file must be set before perform and live until it returns. The callback
// can hand curl only an error code, so the readable reason goes into `failure`; while that is
// empty, the body may be read on.
struct DownloadState {
  common::http::Session* session = nullptr;
  const DownloadRequest* req = nullptr;
  bool head_done = false;  // the final answer's head has been taken in
  long status = 0;
  std::optional<std::uint64_t> expected;
  PendingFile* file = nullptr;
  fs::path folder;
  std::string failure;  // set when the body must not be read further
  std::uint64_t written = 0;
  void log(const char* level, const std::string& msg) const {
    write_transfer_log_line(req->log, level, redact(msg, req->auth_token));
  }
};

// Status, expected size and the target file, once the final response head is in.
bool begin_body(DownloadState& st) {
  // The first body bytes bring control here, and so does the end of perform, for answers without a
  // body. Later calls only repeat the first verdict. The status is judged before the file is
  // created, so a 404 leaves no temporary file behind.
  if (st.head_done) return st.failure.empty();
  st.head_done = true;
  st.status = st.session->status();
  std::string status = http_status_text(st.status);
  st.log("info", "download HTTP response status: " + status);
  if (st.status < 200 || st.status > 299) {
    st.log("warn", "download failed with non-success HTTP status " + status);
    st.failure = "Server returned status " + status + " while downloading";
    return false;
  }
  const auto& headers = st.session->headers();
  // The server's own size header wins over Content-Length. If it is missing or unreadable, curl's
  // figure is used; curl gives -1 for an unknown length, and `expected` then stays empty, which
  // turns the size check off.
  if (auto it = headers.find("x-corvane-file-size"); it != headers.end()) st.expected = parse_file_size_header(it->second);
  if (!st.expected) {
    curl_off_t len = -1;
    if (curl_easy_getinfo(st.session->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
      st.expected = static_cast<std::uint64_t>(len);
  }
  st.log("info", "download expected size: " + (st.expected ? std::to_string(*st.expected) : std::string("unknown")));
  if (auto c = st.file->create(st.folder); !c) {
    st.failure = "Failed to create local file: " + describe_error(c.error());
    return false;
  }
  st.log("info", "download target file opened for writing");
  return true;
}

// A result other than size * n makes curl stop with a write error. `written` grows only after the
// whole chunk went to the file, so it can be compared with the expected size.
size_t on_download_body(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<DownloadState*>(user);
  if (!begin_body(*st)) return CURL_WRITEFUNC_ERROR;
  if (auto w = st->file->write_all(data, size * n); !w) {
    st->failure = "Failed to write downloaded file: " + describe_error(w.error());
    return CURL_WRITEFUNC_ERROR;
  }
  st->written += size * n;
  return size * n;
}

// Without a write callback curl would print the server's answer to standard output.
size_t discard_body(char*, size_t size, size_t n, void*) { return size * n; }

// `size` is the length announced to the server and stays fixed; `left` is what is still to be
// sent. The descriptor is borrowed: CloseFd in the upload function closes it.
struct UploadBody {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t left = 0;
};

size_t on_upload_read(char* buf, size_t size, size_t n, void* user) {
  auto* b = static_cast<UploadBody*>(user);
  // Asks for no more than was announced, so a file that grows during the upload is cut at that
  // length. With 100000 bytes and a 65536-byte buffer, full reads give 65536, then 34464, then 0,
  // which tells curl the body is complete.
  size_t want = static_cast<size_t>(std::min<std::uint64_t>(size * n, b->left));
  if (want == 0) return 0;
  while (true) {
    ssize_t got = ::read(b->fd, buf, want);
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank or cannot be read ends the request instead of sending a short body.
    if (got <= 0) return CURL_READFUNC_ABORT;
    b->left -= static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  }
}

// curl calls this when it has to send the body again, for example after a redirect that keeps the
// POST. `left` must follow the file offset: going back to 0 in a 100-byte file makes it 100 again,
// otherwise the repeat would end early.
int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto* b = static_cast<UploadBody*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > b->size) return CURL_SEEKFUNC_FAIL;
  if (::lseek(b->fd, offset, SEEK_SET) < 0) return CURL_SEEKFUNC_FAIL;
  b->left = b->size - static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

std::string http_status_text(long code) { return common::http::status_text(code); }

// Lets only tab and printable ASCII through, then leaves the number to parse_u64: "42" and "+42"
// give 42, while "", "4 2", "-1" and values past 64 bits give nullopt.
std::optional<std::uint64_t> parse_file_size_header(std::string_view raw) {
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return std::nullopt;
  }
  std::uint64_t v = 0;
  if (!parse_u64(trim_ws(raw), v)) return std::nullopt;
  return v;
}

std::expected<std::string, std::string> download_file_to_transfer_dir(const DownloadRequest& req,
                                                                      const RelayLimits& limits) {
  DownloadState st;
  st.req = &req;
  std::string url(trim_ws(req.url));
  st.log("info", "download_file_to_transfer_dir start: url=" + url);
  if (url.empty()) {
    st.log("error", "download_file_to_transfer_dir aborted: empty URL");
    return std::unexpected(std::string("URL for download is empty"));
  }
  std::string_view dir_text = trim_ws(req.dir_path);
  if (dir_text.empty()) {
    st.log("error", "download_file_to_transfer_dir aborted: empty target dir");
    return std::unexpected(std::string("Download directory is empty"));
  }
  st.folder = normalize_local_path(dir_text);
  st.log("info", "download target dir resolved: " + path_text(st.folder));
  std::error_code ec = create_dir_all(st.folder);
  if (ec) return std::unexpected("Failed to create download directory: " + describe_error(ec));
  std::string name = sanitize_transfer_file_name(trim_ws(req.file_name));
  // Only a candidate: nothing is created under this name, so commit may end up at another one, and
  // its answer is the path to report.
  fs::path target = unique_file_path(st.folder, name);
  st.log("info", "download target file reserved: " + path_text(target));

  auto client = common::http::Session::create();
  if (!client) return std::unexpected("Failed to initialize HTTP client: " + client.error());
  st.log("info", "download HTTP client initialized");
  if (auto prepared = client->prepare(url, client_options(limits, req.auth_token)); !prepared)
    return std::unexpected(setup_error(prepared.error(), "Failed to download file: "));
  if (client->sends_token()) st.log("info", "download bearer token attached");
  st.session = &*client;
  CURL* h = client->handle();
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_download_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  // A return before a successful commit runs this object's destructor, which removes the temporary
  // file of the failed download.
  PendingFile file;
  st.file = &file;

  st.log("info", "download HTTP request send()");
  CURLcode rc = client->perform();
  // Checked before rc: a callback that refused the body also makes perform fail, and its own
  // reason says more than curl's general write error.
  if (!st.failure.empty()) return std::unexpected(st.failure);
  if (rc != CURLE_OK) {
    std::string cause = client_error(rc, *client);
    if (!st.head_done) return std::unexpected("Failed to download file: " + cause);
    // The head arrived; the body broke off part-way.
    return std::unexpected("Failed to write downloaded file: " + cause);
  }
  // An answer without a body never reaches the callback, so its status check and file creation
  // happen here; a 200 with no bytes can thus yield an empty file.
  if (!begin_body(st)) return std::unexpected(st.failure);
  st.log("info", "download wrote " + std::to_string(st.written) + " bytes");
  st.log("info", "download output flush completed");
  // An expected size of 0 counts as unknown and is not compared. With 1000 expected and 990
  // written, the file is dropped before commit and gets no final name.
  if (st.expected && *st.expected != 0 && *st.expected != st.written) {
    file.discard();
    std::string sizes = std::to_string(*st.expected) + " bytes, got " + std::to_string(st.written) + " bytes";
    st.log("error", "download size mismatch: expected " + sizes);
    return std::unexpected("Downloaded file size mismatch: expected " + sizes);
  }
  auto saved = file.commit(target, name);
  if (!saved) return std::unexpected("Failed to create local file: " + describe_error(saved.error()));
  st.log("success", "download_file_to_transfer_dir success: " + path_text(*saved));
  return path_text(*saved);
}

// Local checks come first, so an empty path, a folder or an empty file fails before a request is
// sent. The size from stat then serves as the figure compared with the caller's, the announced
// length and the limit for on_upload_read.
std::expected<void, std::string> upload_local_file_to_url(const UploadRequest& req, const RelayLimits& limits) {
  auto log = [&](const char* level, const std::string& msg) {
    write_transfer_log_line(req.log, level, redact(msg, req.auth_token));
  };
  std::string path(trim_ws(req.path));
  std::string url(trim_ws(req.url));
  log("info", "upload_local_file_to_url start: path=" + path + ", url=" + url);
  if (path.empty()) {
    log("error", "upload aborted: empty local path");
    return std::unexpected(std::string("Local file path is empty"));
  }
  if (url.empty()) {
    log("error", "upload aborted: empty URL");
    return std::unexpected(std::string("Upload URL is empty"));
  }
  log("info", "upload normalized local path: " + path);
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0)
    return std::unexpected("Failed to read local file metadata: " + describe_error({errno, std::generic_category()}));
  auto size = static_cast<std::uint64_t>(sb.st_size);
  log("info", "upload file metadata read: " + std::to_string(size) + " bytes");
  // Folders, pipes and devices stop here: st_size gives no usable body length for them, and
  // reading a pipe could block.
  if (!S_ISREG(sb.st_mode)) {
    log("error", "upload aborted: path is not a file");
    return std::unexpected(std::string("Specified path is not a file"));
  }
  if (size == 0) {
    log("error", "upload aborted: local file is empty");
    return std::unexpected(std::string("Local file is empty"));
  }
  if (req.expected_size_bytes && *req.expected_size_bytes != 0 && *req.expected_size_bytes != size) {
    std::string sizes = std::to_string(*req.expected_size_bytes) + ", actual " + std::to_string(size);
    log("error", "upload size mismatch before send: expected " + sizes);
    return std::unexpected("Local file size mismatch: expected " + sizes);
  }
  UploadBody body;
  body.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (body.fd < 0)
    return std::unexpected("Failed to open local file for upload: " + describe_error({errno, std::generic_category()}));
  // Closes the descriptor on every return below. It is declared before the client, so the session
  // is destroyed first and the file stays open as long as the callbacks may need it.
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } closer{body.fd};
  body.size = size;
  body.left = size;
  log("info", "upload local file opened");

  auto client = common::http::Session::create();
  if (!client) return std::unexpected("Failed to initialize HTTP client: " + client.error());
  log("info", "upload HTTP client initialized");
  if (auto prepared = client->prepare(url, client_options(limits, req.auth_token)); !prepared)
    return std::unexpected(setup_error(prepared.error(), "Failed to upload local file: "));
  // curl announces the length itself from the body size; no "Expect: 100-continue" round trip.
  client->add_header("content-type: application/octet-stream");
  client->add_header("Expect:");
  if (client->sends_token()) log("info", "upload bearer token attached");
  CURL* h = client->handle();
  // A POST without fields makes curl pull the body from the read callback; the size set next gives
  // it a fixed length instead of chunked encoding.
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &body);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_upload_seek);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &body);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
  // A redirect keeps the method and the body.
  curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));

  log("info", "upload HTTP request send(): " + std::to_string(size) + " bytes");
  CURLcode rc = client->perform();
  if (rc != CURLE_OK) return std::unexpected("Failed to upload local file: " + client_error(rc, *client));
  long code = client->status();
  std::string status = http_status_text(code);
  log("info", "upload HTTP response status: " + status);
  if (code >= 200 && code <= 299) {
    log("success", "upload_local_file_to_url success");
    return {};
  }
  log("warn", "upload failed with non-success HTTP status " + status);
  return std::unexpected("Server returned status " + status + " while uploading");
}

}  // namespace corvane::transfer
