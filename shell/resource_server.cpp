#include "shell/resource_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include <httplib.h>

#include "common/byte_buffer.hpp"

namespace corvane::shell {

struct ResourceServer::Impl {
  Options options;
  std::uint16_t port = 0;
  std::string host;  // "127.0.0.1:<port>", the only Host header answered
  BodyCache cache;
  httplib::Server server;
  std::thread thread;

  explicit Impl(Options o) : options(std::move(o)), cache(options.cache_bytes) {}
};

namespace {

// Percent-decoding of the request path; nullopt for a malformed escape or an embedded NUL.
std::optional<std::string> decode_path(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '?' || c == '#') break;
    if (c == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

// Every requested range lies inside a body of `size` bytes (suffix ranges are clamped).
bool satisfiable(const httplib::Ranges& ranges, std::size_t size) {
  for (const auto& [first, last] : ranges) {
    if (first < 0) {
      if (last <= 0) return false;
      continue;
    }
    if (static_cast<std::size_t>(first) >= size) return false;
    if (last >= 0 && last < first) return false;
  }
  return true;
}

}  // namespace

ResourceServer::ResourceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ResourceServer::~ResourceServer() {
  if (!impl_) return;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t ResourceServer::port() const { return impl_->port; }
std::string ResourceServer::origin() const { return "http://" + impl_->host; }

std::expected<std::unique_ptr<ResourceServer>, std::string> ResourceServer::start(Options options) {
  if (!options.table) return std::unexpected(std::string("no resource table"));
  auto impl = std::make_unique<Impl>(std::move(options));
  Impl* im = impl.get();
  // Plain address reuse only: a listening port must not be shared with another process.
  im->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // Not inherited by the programs we start (browsers, the opener's handlers): one that
    // outlives us would keep the port, and the next start (a restart above all) could not bind it.
    fcntl(sock, F_SETFD, fcntl(sock, F_GETFD) | FD_CLOEXEC);
  });
  // Headers and body go out in separate writes; with Nagle's rule the body waits for the peer's
  // delayed acknowledgement, some 20-40 ms per response on loopback.
  im->server.set_tcp_nodelay(true);
  // One request a connection. The library waits for a kept-alive connection's next request on
  // the worker that served it, waking every 10 ms until the 5 s keep-alive time runs out: after a
  // page's load the six connections the engine keeps to the host held six workers waking 170
  // times a second each, and idle connections of several windows could take every worker, so a
  // new request waited for one to expire. A new loopback connection costs less than that wait.
  im->server.set_keep_alive_max_count(1);
  // Only the uploads' route reads a body; the limit is theirs.
  im->server.set_payload_max_length(kUploadMaxBytes);

  im->server.set_pre_routing_handler([im](const httplib::Request& req, httplib::Response& res) {
    const bool upload = req.method == "POST" && req.path == kUploadPath && im->options.uploads;
    const bool dialog = req.method == "POST" && req.path == kPageDialogPath && im->options.page_dialog;
    if (req.method != "GET" && req.method != "HEAD" && !upload && !dialog) {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!req.has_header("Host") || req.get_header_value("Host") != im->host ||
        req.get_header_value_count("Host") != 1) {
      res.status = 421;
      res.set_content("Misdirected Request", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // A byte argument of a call: taken only with a live window's token, of a declared size that
  // fits, and kept for that window's next calls.
  im->server.Post(std::string(kUploadPath), [im](const httplib::Request& req, httplib::Response& res,
                                                  const httplib::ContentReader& read) {
    res.set_header("Cache-Control", "no-store");
    const std::string token = req.get_header_value(std::string(kUploadTokenHeader));
    if (!req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      res.status = 411;
      return;
    }
    const std::size_t size = static_cast<std::size_t>(req.get_header_value<std::uint64_t>("Content-Length"));
    CallUploads& uploads = *im->options.uploads;
    if (!uploads.reserve(token, size)) {
      res.status = size > kUploadMaxBytes ? 413 : 403;
      return;
    }
    // Fresh memory in large pages: a 20 MiB body filled 4 KiB page by 4 KiB page faulted 5,000 times.
    std::vector<std::uint8_t> bytes = common::zeroed_bytes(size);
    std::size_t got = 0;
    bool fits = true;
    bool whole = read([&](const char* data, std::size_t n) {
      if (n > size - got) return fits = false;
      std::memcpy(bytes.data() + got, data, n);
      got += n;
      return true;
    });
    if (!whole || !fits || got != size) {
      uploads.release(size);
      res.status = 400;
      return;
    }
    res.set_content(uploads.put(token, std::move(bytes)), "text/plain");
  });

  im->server.Post(std::string(kPageDialogPath), [im](const httplib::Request& req, httplib::Response& res,
                                                      const httplib::ContentReader& read) {
    res.set_header("Cache-Control", "no-store");
    std::string body;
    bool fits = true;
    bool whole = read([&](const char* data, std::size_t n) {
      if (body.size() + n > kPageDialogMaxBytes) return fits = false;
      body.append(data, n);
      return true;
    });
    if (!whole || !fits) {
      res.status = fits ? 400 : 413;
      return;
    }
    auto answer = im->options.page_dialog(req.get_header_value(std::string(kUploadTokenHeader)), body);
    if (!answer) {
      res.status = 403;
      return;
    }
    res.set_content(std::move(*answer), "application/json");
  });

  // The whole prefix is the answers': a wrong token finds nothing, not the page.
  im->server.Get(std::string(kAnswerPathPrefix) + "(.*)", [im](const httplib::Request& req, httplib::Response& res) {
    auto body = im->options.bodies ? im->options.bodies->take(req.matches[1].str()) : std::nullopt;
    if (!body) {
      res.status = 404;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    const char* type = body->kind == AnswerBodies::Kind::Bytes  ? "application/octet-stream"
                       : body->kind == AnswerBodies::Kind::Text ? "text/plain; charset=utf-8"
                                                                : "application/json";
    auto kept = std::make_shared<AnswerBodies::Body>(std::move(*body));
    const std::string_view data = kept->content();
    res.set_content_provider(data.size(), type, [kept, data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      if (offset > data.size()) return false;
      return sink.write(data.data() + offset, std::min(length, data.size() - offset));
    });
  });

  im->server.Get(R"(/.*)", [im](const httplib::Request& req, httplib::Response& res) {
    // httplib has already percent-decoded req.path; the raw target keeps Cyrillic names exact.
    auto path = decode_path(req.target);
    if (!path || path->empty() || (*path)[0] != '/') {
      res.status = 400;
      return;
    }
    bool fell_back = false;
    const ResourceEntry* entry = im->options.table->resolve(*path, &fell_back);
    if (!entry) {
      res.status = 404;
      return;
    }
    if (fell_back) std::fprintf(stderr, "resource %s not found, serving %.*s\n", path->c_str(),
                                static_cast<int>(entry->path.size()), entry->path.data());
    auto body = im->cache.get(*entry);
    if (!body) {
      std::fprintf(stderr, "resource %.*s: damaged body\n", static_cast<int>(entry->path.size()), entry->path.data());
      res.status = 500;
      return;
    }
    auto type = std::string(content_type_for(entry->path));
    if (entry->path.ends_with(".html")) {
      res.set_header("Content-Security-Policy", policy_with_hashes(im->options.policy, *im->options.table, entry->path));
      res.set_header("Cache-Control", "no-cache");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    // The library does not refuse ranges that lie beyond the body; they must not reach the
    // provider, which would read past the end.
    if (!satisfiable(req.ranges, body->size())) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
      return;
    }
    res.set_content_provider(body->size(), type,
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset > body->size()) return false;
                               length = std::min(length, body->size() - offset);
                               return sink.write(body->data() + offset, length);
                             });
  });

  int port = im->options.port;
  bool bound = port == 0 ? (port = im->server.bind_to_any_port("127.0.0.1")) > 0
                         : im->server.bind_to_port("127.0.0.1", port);
  if (!bound) return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(im->options.port));
  im->port = static_cast<std::uint16_t>(port);
  im->host = "127.0.0.1:" + std::to_string(port);
  im->thread = std::thread([im] { im->server.listen_after_bind(); });
  // A stop before the accept loop runs would be lost and leave the loop running for good.
  for (int i = 0; i < 5000 && !im->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<ResourceServer>(new ResourceServer(std::move(impl)));
}

}  // namespace corvane::shell
