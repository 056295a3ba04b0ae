#pragma once
// A small blocking HTTP GET into a file over libcurl: http and https only (redirects included), a
// bearer token that never follows a redirect to another host, and no file left behind on failure.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::native_audio {

struct HttpFailure {
  enum class Stage { Client, Request, Status, Body, Write };
  Stage stage = Stage::Request;
  std::string text;  // the client's or the system's text; for Status "404 Not Found"
};

struct HttpGetOptions {
  std::chrono::milliseconds timeout{30'000};
  std::optional<std::string> bearer_token;
};

// Fetches `url` into `target`: the body goes to a temporary file beside it, renamed over `target`
// only when the whole body has arrived with a 2xx status.
std::expected<void, HttpFailure> http_get_to_file(const std::string& url, const std::filesystem::path& target,
                                                  const HttpGetOptions& options);

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string http_reason_phrase(long status);

}  // namespace corvane::native_audio
