#include "game_library/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "game_library/text.hpp"

namespace corvane::game_library::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  bool headers_done = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) t->headers_done = false;
  else if (line == "\r\n" || line == "\n") t->headers_done = true;
  return size * count;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(const std::string& url) {
  global_init();
  CURLU* h = curl_url();
  if (!h) return std::unexpected(std::string("out of memory"));
  UrlParts out;
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* part = nullptr;
  if (rc == CURLUE_OK && (rc = curl_url_get(h, CURLUPART_SCHEME, &part, 0)) == CURLUE_OK) {
    out.scheme = text::ascii_lower(part);
    curl_free(part);
  }
  if (rc == CURLUE_OK && (rc = curl_url_get(h, CURLUPART_HOST, &part, 0)) == CURLUE_OK) {
    out.host = text::ascii_lower(part);
    curl_free(part);
  }
  if (rc == CURLUE_OK && (rc = curl_url_get(h, CURLUPART_URL, &part, 0)) == CURLUE_OK) {
    out.url = part;
    curl_free(part);
  }
  curl_url_cleanup(h);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return out;
}

std::string reason_phrase(long status) {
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
    default: return "";
  }
}

struct Client::Impl {
  ClientOptions options;
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create(ClientOptions options) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->curl = curl_easy_init();
  if (!impl->curl) return std::unexpected(std::string("curl_easy_init failed"));
  return Client(std::move(impl));
}

std::expected<Response, Failure> Client::get(const std::string& start_url, const std::optional<std::string>& only_host) {
  CURL* c = impl_->curl;
  const auto deadline = std::chrono::steady_clock::now() + impl_->options.timeout;
  std::string url = start_url;
  for (int hop = 0; hop <= impl_->options.max_redirects; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(Failure{FailureKind::Send, "operation timed out"});

    Transfer t;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, impl_->options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return std::unexpected(Failure{t.headers_done ? FailureKind::Body : FailureKind::Send, std::move(message)});
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(status) || !location) return Response{status, text::lossy_utf8(t.body)};

    std::string next = location;
    auto parts = parse_url(next);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
      return std::unexpected(Failure{FailureKind::Send, "redirect to a non-http address refused: " + next});
    }
    if (only_host && parts->host != *only_host) {
      return std::unexpected(Failure{FailureKind::Send, "redirect to another host refused: " + next});
    }
    url = std::move(next);
  }
  return std::unexpected(Failure{FailureKind::Send, "too many redirects"});
}

}  // namespace corvane::game_library::http
