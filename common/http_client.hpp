#pragma once
// The one libcurl layer of the client. Every exchange gets the same rules: http and https only,
// also after a redirect; a bearer token that stays with the first host and is never logged; a
// connect time-out and a stall limit; the status and headers of the latest answer. Blocking.
#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::common::http {

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reason_phrase(long status);
// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long status);

struct Options {
  std::string user_agent;  // none is sent when empty
  // Sent as "Authorization: Bearer <token>", trimmed; a blank token is not sent. libcurl drops the
  // header when a redirect leads to another host.
  std::optional<std::string> bearer_token;
  bool follow_redirects = true;  // up to 10 hops
  std::chrono::milliseconds timeout{0};          // the whole exchange; 0: no limit
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  std::chrono::seconds stall_timeout{0};         // no byte moving for this long ends it; 0: no limit
};

struct SetupFailure {
  bool bad_token = false;  // the token holds characters a header cannot carry
  std::string text;
};

// One easy handle. prepare() sets the rules for a request; the caller then adds the method, the
// body callbacks and extra headers on handle() (never its own header callback) and performs.
class Session {
 public:
  // Fails with "curl_easy_init failed".
  static std::expected<Session, std::string> create();

  std::expected<void, SetupFailure> prepare(const std::string& url, const Options& options);
  // The header list sent with the request: the caller's lines and the token's.
  void add_header(const std::string& line);
  CURL* handle() const;
  // Whether a token is attached to the prepared request.
  bool sends_token() const;
  CURLcode perform();

  long status() const;  // of the latest answer; 0 before one
  // The latest answer's head: names in lower case, values without surrounding blanks.
  const std::map<std::string, std::string>& headers() const;
  bool head_done() const;
  // Where the latest answer points when redirects are not followed.
  std::optional<std::string> redirect_url() const;
  // libcurl's detail on the last failure ("" when none), and the text for `code`: the detail,
  // else the code's own text.
  std::string error_detail() const;
  std::string error_text(CURLcode code) const;

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

 private:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// GET `url` into `target`: the body goes to a temporary file beside it, renamed over `target` only
// when the whole body has arrived with a 2xx status; the bodies of other answers are never written
// and no file stays behind on failure.
struct FileFailure {
  enum class Stage { Client, Request, Status, Body, Write };
  Stage stage = Stage::Request;
  std::string text;  // libcurl's or the system's text; for Status the status_text()
};
std::expected<void, FileFailure> get_to_file(const std::string& url, const std::filesystem::path& target,
                                             const Options& options);

}  // namespace corvane::common::http
