#pragma once
// The loopback server that serves the compiled-in resources to the web views at
// http://127.0.0.1:<port>. It answers GET and HEAD only (and the posts of a window's byte
// arguments, under that window's token), and only when the Host header names exactly that
// origin, so no other site can reach it through a rebound host name.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "shell/answer_bodies.hpp"
#include "shell/resources.hpp"

namespace corvane::shell {

class ResourceServer {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0 picks a free port (tests)
    std::string policy;      // the page policy before the script hashes are added
    const ResourceTable* table = nullptr;
    std::size_t cache_bytes = 160u << 20;
    // Served once each under kAnswerPathPrefix; none serves no answer bodies.
    AnswerBodies* bodies = nullptr;
    // Byte arguments posted under kUploadPath; none answers that path 405 like any other post.
    CallUploads* uploads = nullptr;
    // Answers a page's dialog posted under kPageDialogPath (its window's token, the question's
    // JSON) once the member has answered, on the server's thread; nullopt for an unknown token.
    // None answers that path 405 like any other post.
    std::function<std::optional<std::string>(const std::string& token, const std::string& body)> page_dialog;
  };

  // Binds the port before returning; the error text says why it could not.
  static std::expected<std::unique_ptr<ResourceServer>, std::string> start(Options options);
  ~ResourceServer();

  std::uint16_t port() const;
  std::string origin() const;

 private:
  struct Impl;
  explicit ResourceServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::shell
