/*
 * Fetches a URL with GET over a libcurl session and follows redirects itself. parse_url splits an
 * address with libcurl's own URL parser, and get uses it to judge each redirect target before
 * requesting it. One deadline covers the whole chain, and the session kept in Impl serves every
 * hop and later calls.
 */
#include "game_library/http_client.hpp"

#include <curl/curl.h>

#include "common/http_client.hpp"
#include "game_library/text.hpp"

namespace corvane::game_library::http {
namespace {

// libcurl may deliver a body in many pieces, hence the append. Returning any other count would
// make it abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(const std::string& url) {
  CURLU* h = curl_url();
  if (!h) return std::unexpected(std::string("out of memory"));
  UrlParts out;
  // The flag admits schemes libcurl cannot fetch, so callers must check the scheme themselves.
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* part = nullptr;
  // Each step runs only while rc is OK, so the first error survives to the end and the handle is
  // freed once on either path. The parts are allocated by libcurl and need curl_free.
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

struct Client::Impl {
  ClientOptions options;
  common::http::Session session;
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create(ClientOptions options) {
  auto session = common::http::Session::create();
  if (!session) return std::unexpected(session.error());
  return Client(std::make_unique<Impl>(Impl{std::move(options), std::move(*session)}));
}

std::expected<Response, Failure> Client::get(const std::string& start_url, const std::optional<std::string>& only_host) {
  common::http::Session& session = impl_->session;
  // Each hop gets only the time that is left: with 12 s in all and 5 s spent on the first hop, the
  // second gets 7 s.
  const auto deadline = std::chrono::steady_clock::now() + impl_->options.timeout;
  std::string url = start_url;
  // The first request is not a redirect, so a limit of 10 allows 11 requests.
  for (int hop = 0; hop <= impl_->options.max_redirects; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(Failure{FailureKind::Send, "operation timed out"});

    std::string body;
    common::http::Options options;
    options.user_agent = impl_->options.user_agent;
    options.follow_redirects = false;
    options.timeout = left;
    auto prepared = session.prepare(url, options);
    if (!prepared) return std::unexpected(Failure{FailureKind::Send, prepared.error().text});
    curl_easy_setopt(session.handle(), CURLOPT_WRITEFUNCTION, on_body);
    // body is a new local on each hop, so the handle must be given its address again before each
    // perform.
    curl_easy_setopt(session.handle(), CURLOPT_WRITEDATA, &body);

    CURLcode rc = session.perform();
    if (rc != CURLE_OK)
      return std::unexpected(Failure{session.head_done() ? FailureKind::Body : FailureKind::Send, session.error_text(rc)});
    long status = session.status();
    auto location = session.redirect_url();
    // A redirect status without a target counts as the final answer.
    if (!is_redirect(status) || !location) return Response{status, text::lossy_utf8(body)};

    std::string next = std::move(*location);
    auto parts = parse_url(next);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
      return std::unexpected(Failure{FailureKind::Send, "redirect to a non-http address refused: " + next});
    }
    // The parsed host is in lower case, so only_host must be too. start_url is not compared here;
    // that is up to the caller.
    if (only_host && parts->host != *only_host) {
      return std::unexpected(Failure{FailureKind::Send, "redirect to another host refused: " + next});
    }
    url = std::move(next);
  }
  return std::unexpected(Failure{FailureKind::Send, "too many redirects"});
}

}  // namespace corvane::game_library::http
