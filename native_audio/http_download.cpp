/*
 * Downloads a URL into a file with a blocking libcurl transfer. http_get_to_file checks the token,
 * sets up the handle and runs it; during the run libcurl hands the body to on_body, which writes
 * it to a temporary file through the shared Transfer. Afterwards the flags left in Transfer, the
 * libcurl result and the HTTP status are weighed in a fixed order to name the stage that failed.
 * Success ends with flush, close and rename onto the target.
 */
#include "native_audio/http_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace corvane::native_audio {
namespace {

// State shared by http_get_to_file and on_body through CURLOPT_WRITEDATA. The callback can tell
// libcurl no more than to stop, so the real cause is kept here: status_rejected for a refused
// answer, write_errno (0 for none) for a local failure.
struct Transfer {
  std::filesystem::path temp;
  CURL* curl = nullptr;
  int fd = -1;
  bool status_rejected = false;
  long status = 0;
  int write_errno = 0;

  // Creates the file on first need and does nothing when it is already open. O_EXCL makes an
  // existing file of that name an error instead of overwriting it.
  bool open_file() {
    if (fd >= 0) return true;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) write_errno = errno;
    return fd >= 0;
  }
};

// Returning anything but the full byte count makes libcurl abort with CURLE_WRITE_ERROR; that is
// how the zero returns below stop the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Bodies of refused answers are never written.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  if (t->status < 200 || t->status > 299) {
    t->status_rejected = true;
    return 0;
  }
  if (!t->open_file()) return 0;
  size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    // write may take fewer bytes than asked: if 4096 of 16384 are taken, the next turn offers the
    // remaining 12288 from data + 4096.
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

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  auto nanos = std::chrono::system_clock::now().time_since_epoch().count();
  // The target's own folder is normally on the same file system, which rename needs. Process id,
  // clock and counter keep names apart even for two calls in one clock tick.
  return target.parent_path() / (".cv_download_" + std::to_string(::getpid()) + "_" + std::to_string(nanos) + "_" +
                                 std::to_string(counter++) + ".part");
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

std::expected<void, HttpFailure> http_get_to_file(const std::string& url, const std::filesystem::path& target,
                                                  const HttpGetOptions& options) {
  // A local static is set up once, before the first handle, even when several threads arrive
  // together.
  static CurlGlobal global;
  using Stage = HttpFailure::Stage;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpFailure{Stage::Client, "libcurl could not create a handle"});

  // A line break in the token would smuggle headers of its own into the request.
  if (options.bearer_token) {
    // unsigned char matters: bytes from 0x80 up would be negative as a signed char and fall under
    // the < 0x20 test.
    for (unsigned char c : *options.bearer_token)
      if (c < 0x20 || c == 0x7F)
        return std::unexpected(HttpFailure{Stage::Request, "the token holds characters a header cannot carry"});
  }
  Transfer t;
  t.temp = temp_path_for(target);
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  if (options.bearer_token) headers = curl_slist_append(headers, ("Authorization: Bearer " + *options.bearer_token).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  CURL* h = curl.get();
  // The chain stops at the first refused option, so no request goes out with, say, its protocol
  // limit missing. The timeout covers the whole transfer, body included, and 0 would mean no
  // limit.
  bool configured = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
                    // A custom Authorization header is dropped when a redirect leaves the first host.
                    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_USERAGENT, "Corvane") == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (!configured) return std::unexpected(HttpFailure{Stage::Client, errbuf[0] ? errbuf : "libcurl refused an option"});

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  auto fail = [&](Stage stage, std::string text) -> std::expected<void, HttpFailure> {
    if (t.fd >= 0) ::close(t.fd);
    std::error_code ec;
    std::filesystem::remove(t.temp, ec);
    return std::unexpected(HttpFailure{stage, std::move(text)});
  };
  // Tested first, since a refused body also surfaces as a libcurl write error. The second half
  // catches refusals without a body, such as an empty 404, for which on_body did not run.
  if (t.status_rejected || (rc == CURLE_OK && (status < 200 || status > 299)))
    return fail(Stage::Status, std::to_string(status) + " " + http_reason_phrase(status));
  // A failed open or write also makes rc CURLE_WRITE_ERROR, whose text would hide the system's
  // reason.
  if (t.write_errno) return fail(Stage::Write, std::strerror(t.write_errno));
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // Once a good answer has begun, a failure belongs to reading its body.
    return fail(status >= 200 && status <= 299 ? Stage::Body : Stage::Request, text);
  }
  // An empty body, as with 204, has not called on_body, so the empty file is created here.
  if (!t.open_file()) return fail(Stage::Write, std::strerror(t.write_errno));
  // Flushed before the rename so that the target name does not come to stand for data still
  // missing on disk after a crash.
  if (::fsync(t.fd) != 0 || ::close(t.fd) != 0) {
    int err = errno;
    t.fd = -1;
    return fail(Stage::Write, std::strerror(err));
  }
  t.fd = -1;
  std::error_code ec;
  std::filesystem::rename(t.temp, target, ec);
  if (ec) return fail(Stage::Write, ec.message());
  return {};
}

// The phrases come from this table rather than from the server, since HTTP/2 sends none. In the
// failure text 404 becomes "404 Not Found" and 599 becomes "599 <unknown status code>".
std::string http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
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
    default: return "<unknown status code>";
  }
}

}  // namespace corvane::native_audio
