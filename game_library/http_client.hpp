#pragma once
// The game-card site's HTTP client over the common libcurl layer: GET only, redirects followed by
// hand so that each hop can be checked against the site's host.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace corvane::game_library::http {

struct Response {
  long status = 0;
  std::string body;  // as UTF-8; ill-formed bytes become U+FFFD
};

enum class FailureKind {
  Send,  // no answer: connection, time-out, refused redirect
  Body,  // the answer began but its body could not be read
};

struct Failure {
  FailureKind kind;
  std::string message;
};

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds timeout{12000};  // for a whole request, redirects included
  int max_redirects = 10;
};

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string url;     // the parser's serialisation
};

// Absolute URLs only; the error is the parser's text.
std::expected<UrlParts, std::string> parse_url(const std::string& url);

class Client {
 public:
  static std::expected<Client, std::string> create(ClientOptions options);

  // When `only_host` is given, a redirect to any other host is refused.
  std::expected<Response, Failure> get(const std::string& url, const std::optional<std::string>& only_host = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::game_library::http
