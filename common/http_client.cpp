/*
 * Runs blocking HTTP exchanges on one libcurl easy handle per Session and builds a download to
 * disk on top of them. create() makes the handle, prepare() clears the previous request and sets
 * the common rules, and perform() attaches the header lines and runs the transfer. Meanwhile
 * on_header fills the map and the flag in Impl that the accessors read. get_to_file adds a body
 * callback that writes a temporary file, which is synced, closed and renamed over the target once
 * the transfer has succeeded.
 */
#include "common/http_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/text.hpp"

namespace corvane::common::http {
namespace {

// call_once makes sessions created at the same moment on several threads wait until the one global
// initialisation has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A line break in a header value would smuggle headers of its own into the request.
bool header_safe(std::string_view value) {
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative, fall below
  // 0x20 and be refused. An empty value passes.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string status_text(long status) {
  std::string_view phrase = reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

// ---- Session

struct Session::Impl {
  CURL* curl = nullptr;
  // Owned here. libcurl keeps only the pointer, so the list must outlive the transfer; prepare()
  // or the destructor frees it.
  curl_slist* header_lines = nullptr;
  bool token = false;
  // libcurl holds the address of this buffer and, for on_header, of the whole Impl. Both stay
  // valid when a Session is moved, because only the unique_ptr changes hands.
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::map<std::string, std::string> headers;
  bool head_done = false;

  ~Impl() {
    if (header_lines) curl_slist_free_all(header_lines);
    if (curl) curl_easy_cleanup(curl);
  }

  // libcurl passes one complete header line per call, without a terminating zero, hence the
  // explicit length. Returning anything but size * n would abort the transfer.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new answer begins (after a redirect or an interim 1xx): its head replaces the last.
      self->headers.clear();
      self->head_done = false;
    } else if (line == "\r\n" || line == "\n") {
      // The blank line ends a head. Across a followed redirect the flag turns true, false at the
      // next status line, then true again.
      self->head_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(ascii_lower(line.substr(0, colon)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      // A repeated header name keeps the value of its last line.
      self->headers[name] = std::string(value);
    }
    return size * n;
  }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// Impl to delete it. A moved-from Session has no Impl, so it may only be destroyed or assigned to.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::expected<Session, std::string> Session::create() {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->curl = curl_easy_init();
  if (!impl->curl) return std::unexpected(std::string("curl_easy_init failed"));
  return Session(std::move(impl));
}

std::expected<void, SetupFailure> Session::prepare(const std::string& url, const Options& options) {
  Impl& s = *impl_;
  // The reset restores libcurl's default options but keeps open connections for reuse. It comes
  // before the list is freed, so the handle no longer refers to that list.
  curl_easy_reset(s.curl);
  if (s.header_lines) curl_slist_free_all(s.header_lines);
  s.header_lines = nullptr;
  s.token = false;
  s.errbuf[0] = 0;
  s.headers.clear();
  s.head_done = false;

  std::string_view token = options.bearer_token ? trim_ws(*options.bearer_token) : std::string_view();
  // Checked before any option is set; bad_token lets get_to_file report this as a Request failure
  // rather than a Client one.
  if (!header_safe(token)) return std::unexpected(SetupFailure{true, "the token holds characters a header cannot carry"});

  CURL* h = s.curl;
  // The chain stops at the first refusal, and the error buffer goes first so that later refusals
  // can leave their text in it. Numbers are written as 1L because the variadic call reads a long.
  bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s.errbuf) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
            // The Authorization header stays with the host it was meant for.
            curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &s) == CURLE_OK;
  if (ok && !options.user_agent.empty()) ok = curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK;
  // A limit of zero sets nothing, and after the reset that means libcurl's default: a request with
  // 5000 ms does not pass its limit on to the next one.
  if (ok && options.timeout.count() > 0)
    ok = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) == CURLE_OK;
  if (ok && options.connect_timeout.count() > 0)
    ok = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) == CURLE_OK;
  // No byte for the whole stall window ends the exchange; a long, moving transfer is never cut.
  if (ok && options.stall_timeout.count() > 0)
    ok = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count())) == CURLE_OK;
  if (!ok) return std::unexpected(SetupFailure{false, s.errbuf[0] ? s.errbuf : "libcurl refused an option"});
  if (!token.empty()) {
    add_header("Authorization: Bearer " + std::string(token));
    s.token = true;
  }
  return {};
}

// curl_slist_append copies the text and returns the head of the list, or null on failure with the
// old list untouched, so the head is replaced only on success.
void Session::add_header(const std::string& line) {
  curl_slist* next = curl_slist_append(impl_->header_lines, line.c_str());
  if (next) impl_->header_lines = next;
}

CURL* Session::handle() const { return impl_->curl; }
bool Session::sends_token() const { return impl_->token; }

CURLcode Session::perform() {
  // Attached here rather than in prepare(), since the caller may add lines in between and the list
  // has no head before the first one.
  if (impl_->header_lines) curl_easy_setopt(impl_->curl, CURLOPT_HTTPHEADER, impl_->header_lines);
  return curl_easy_perform(impl_->curl);
}

// Also called by on_file_body in mid-transfer, when the code of the answer being received is
// already known.
long Session::status() const {
  long code = 0;
  curl_easy_getinfo(impl_->curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

const std::map<std::string, std::string>& Session::headers() const { return impl_->headers; }
bool Session::head_done() const { return impl_->head_done; }

// The string belongs to the handle, so the caller gets a copy that outlives the next request.
std::optional<std::string> Session::redirect_url() const {
  char* location = nullptr;
  curl_easy_getinfo(impl_->curl, CURLINFO_REDIRECT_URL, &location);
  if (!location) return std::nullopt;
  return std::string(location);
}

std::string Session::error_detail() const { return impl_->errbuf; }

std::string Session::error_text(CURLcode code) const {
  return impl_->errbuf[0] ? std::string(impl_->errbuf) : std::string(curl_easy_strerror(code));
}

// ---- get_to_file

namespace {

// Shared between get_to_file and its body callback. libcurl reports the same write error whenever
// the callback stops, so status_rejected and write_errno record the actual reason.
struct FileSink {
  Session* session = nullptr;
  std::filesystem::path temp;
  int fd = -1;
  bool status_rejected = false;
  int write_errno = 0;

  // Opening waits for the first accepted body byte, so a refused answer creates no file. O_EXCL
  // makes an existing file of that name an error instead of overwriting it. Further calls return
  // at once while the file is open.
  bool open_file() {
    if (fd >= 0) return true;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) write_errno = errno;
    return fd >= 0;
  }
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Returning fewer bytes than were offered makes libcurl end the transfer with CURLE_WRITE_ERROR;
// the 0 returned here does that.
size_t on_file_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<FileSink*>(user);
  // Bodies of refused answers are never written.
  if (!is_success(t->session->status())) {
    t->status_rejected = true;
    return 0;
  }
  if (!t->open_file()) return 0;
  size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    // write() may take only part of the data: of 16384 bytes it might accept 10000, and the next
    // round offers the other 6384. An interrupted call is simply repeated.
    ssize_t n = ::write(t->fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      t->write_errno = errno;
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  return total;
}

// The temporary file shares the target's directory so that the final rename stays within one file
// system. The process id separates processes, and the counter separates calls within one process
// even when the clock reads the same.
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  auto nanos = std::chrono::system_clock::now().time_since_epoch().count();
  return target.parent_path() / (".cv_download_" + std::to_string(::getpid()) + "_" + std::to_string(nanos) + "_" +
                                 std::to_string(counter++) + ".part");
}

}  // namespace

std::expected<void, FileFailure> get_to_file(const std::string& url, const std::filesystem::path& target,
                                             const Options& options) {
  using Stage = FileFailure::Stage;
  auto session = Session::create();
  if (!session) return std::unexpected(FileFailure{Stage::Client, "libcurl could not create a handle"});
  if (auto prepared = session->prepare(url, options); !prepared)
    return std::unexpected(FileFailure{prepared.error().bad_token ? Stage::Request : Stage::Client, prepared.error().text});
  FileSink t;
  t.session = &*session;
  t.temp = temp_path_for(target);
  CURL* h = session->handle();
  if (curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_file_body) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) != CURLE_OK)
    return std::unexpected(FileFailure{Stage::Client, "libcurl refused an option"});

  CURLcode rc = session->perform();
  long status = session->status();
  // Every failure after the transfer leaves through here. The error_code overload of remove does
  // not throw, and a file that was never created is no problem.
  auto fail = [&](Stage stage, std::string text) -> std::expected<void, FileFailure> {
    if (t.fd >= 0) ::close(t.fd);
    std::error_code ec;
    std::filesystem::remove(t.temp, ec);
    return std::unexpected(FileFailure{stage, std::move(text)});
  };
  // Comes before the check of rc, because a 404 with a body also ends as a write error through the
  // callback. A 404 without a body never reaches the callback, and the second condition catches
  // it.
  if (t.status_rejected || (rc == CURLE_OK && !is_success(status))) return fail(Stage::Status, status_text(status));
  // A full disk also surfaces as an error in rc; testing write_errno first reports it as Write
  // with the system's text instead of as Body.
  if (t.write_errno) return fail(Stage::Write, std::strerror(t.write_errno));
  // Once a good answer has begun, a failure belongs to reading its body.
  if (rc != CURLE_OK) return fail(is_success(status) ? Stage::Body : Stage::Request, session->error_text(rc));
  // An empty 2xx body never runs the callback, so the file is created here and the target becomes
  // an empty file.
  if (!t.open_file()) return fail(Stage::Write, std::strerror(t.write_errno));
  // Data is forced to disk before the rename, so the target name does not come to stand for
  // content that is still unwritten.
  if (::fsync(t.fd) != 0 || ::close(t.fd) != 0) {
    int err = errno;
    t.fd = -1;
    return fail(Stage::Write, std::strerror(err));
  }
  // The descriptor is closed; clearing it keeps fail() from closing the number again, which
  // another thread may have been given by then.
  t.fd = -1;
  std::error_code ec;
  // rename replaces an existing target in one step, so a reader finds either the old file or the
  // complete new one.
  std::filesystem::rename(t.temp, target, ec);
  if (ec) return fail(Stage::Write, ec.message());
  return {};
}

}  // namespace corvane::common::http
