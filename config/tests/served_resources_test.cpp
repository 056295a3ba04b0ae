// The packed fixture site served over real loopback HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "config/app_context.hpp"
#include "shell/resource_server.hpp"

namespace corvane::config {
// The table must be packed from the same tree that CORVANE_FIXTURE_DIR names, because the tests
// compare its answers with the files on disk.
const shell::ResourceTable& fixture_resources();
}

namespace {

namespace fs = std::filesystem;
using corvane::shell::ResourceServer;

// Takes a path relative to the fixture folder, without a leading slash. Binary mode keeps the
// bytes as they are on disk; a file that cannot be opened gives an empty string.
std::string file_bytes(const std::string& rel) {
  std::ifstream in(fs::path(CORVANE_FIXTURE_DIR) / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives a policy hash source with its single quotes. The 32 digest bytes encode to 44 base64
// characters plus a terminating zero, which fit in the 64-byte buffer; n leaves the zero out. The
// result has 8 + 44 + 1 = 53 characters, the length checked further down.
std::string hash_source(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// One server is shared by all tests of the suite, since they only read from it; each test makes
// its own client.
class Served : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The chosen
    // one is read back through server->port().
    auto s = ResourceServer::start({0, corvane::config::content_security_policy(), &corvane::config::fixture_resources()});
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
  }
  // Ends the server with the suite; otherwise the static pointer would keep it until the process
  // destroys its statics.
  static void TearDownTestSuite() { server.reset(); }
  httplib::Client client() { return httplib::Client("127.0.0.1", server->port()); }
  static inline std::unique_ptr<ResourceServer> server;
};

// The paths cover the root and nested folders, text, a picture and a file that is itself
// compressed. The archive has to arrive still packed, exactly as it lies on disk.
TEST_F(Served, PathsAnswerTheExactBytesOfTheirFiles) {
  auto c = client();
  for (const char* rel : {"index.html", "_app/env.js", "_app/immutable/entry/start.fx01.js", "guild-logo.jpg",
                          "settings-v2/easter/max2.vtt", "models/sample-model.tar.gz"}) {
    auto res = c.Get((std::string("/") + rel).c_str());
    // The result is empty when the request itself failed, so it has to be checked before its
    // status or body is read.
    ASSERT_TRUE(res) << rel;
    EXPECT_EQ(res->status, 200) << rel;
    EXPECT_EQ(res->body, file_bytes(rel)) << rel;
  }
}

// The count catches a file left out of the table, and the loop catches an entry whose content
// differs from its file. Identical files still have an entry each.
TEST_F(Served, EveryEntryDecompressesToItsFile) {
  const auto& table = corvane::config::fixture_resources();
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(CORVANE_FIXTURE_DIR))
    if (e.is_regular_file()) ++files;
  ASSERT_EQ(table.entries.size(), files);
  for (const auto& entry : table.entries) {
    auto body = corvane::shell::decompress(entry);
    ASSERT_TRUE(body) << entry.path;
    // Table paths start with a slash. It is dropped because joining a folder with an absolute path
    // would discard the folder.
    EXPECT_EQ(*body, file_bytes(std::string(entry.path.substr(1)))) << entry.path;
  }
}

// These paths name no file, so they get the page with status 200 and the page can handle the route
// itself. "/settings-v2" is also a folder in the fixture and still gets the page; the query in
// "/chat?x=1" must not disturb the lookup.
TEST_F(Served, RoutesFallBackToThePage) {
  auto c = client();
  std::string page = file_bytes("index.html");
  for (const char* route : {"/", "/dm", "/settings-v2", "/settings-v2/display", "/chat?x=1"}) {
    auto res = c.Get(route);
    ASSERT_TRUE(res) << route;
    EXPECT_EQ(res->status, 200) << route;
    EXPECT_EQ(res->body, page) << route;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << route;
  }
}

TEST_F(Served, IdenticalFilesShareOneStoredBody) {
  const auto& table = corvane::config::fixture_resources();
  auto* a = table.find("/guild-logo.jpg");
  // The second path holds a copy of the first picture under another name. The two Cyrillic names
  // below are the opposite case: different pictures, whose bodies must stay apart.
  auto* b = table.find("/settings-v2/guild-emblem.jpg");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, b->body);
  EXPECT_NE(table.find("/photo/Лайк.png")->body, table.find("/photo/Дизлайк.png")->body);
  auto c = client();
  EXPECT_EQ(c.Get("/guild-logo.jpg")->body, c.Get("/settings-v2/guild-emblem.jpg")->body);
}

TEST_F(Served, CyrillicPathsAreFoundByTheirUtf8Form) {
  ASSERT_NE(corvane::config::fixture_resources().find("/photo/Лайк.png"), nullptr);
  auto c = client();
  // The escapes are the UTF-8 bytes of the four letters, two each: %D0%9B is the first one. The
  // table is keyed by the unescaped bytes, so the server has to decode before it looks up.
  auto res = c.Get("/photo/%D0%9B%D0%B0%D0%B9%D0%BA.png");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, file_bytes("photo/Лайк.png"));
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  // A malformed escape is a bad request, not a lookup of something else.
  EXPECT_EQ(c.Get("/photo/%D0%9")->status, 400);
}

// Rebuilds the script-src line from the files on disk: the configured sources, then the hashes of
// all .js files, then that of the page's inline script. Browsers that know hashes ignore
// 'unsafe-inline' once one is present, so a missing inline hash would keep the page's own script
// from running.
TEST_F(Served, PagesCarryThePolicyWithEveryScriptHash) {
  std::vector<std::string> hashes;
  for (auto& e : fs::recursive_directory_iterator(CORVANE_FIXTURE_DIR))
    if (e.is_regular_file() && e.path().extension() == ".js") {
      std::ifstream in(e.path(), std::ios::binary);
      hashes.push_back(hash_source({std::istreambuf_iterator<char>(in), {}}));
    }
  // Directory iteration has no fixed order, while the policy lists the file hashes sorted by their
  // text.
  std::sort(hashes.begin(), hashes.end());
  std::string page = file_bytes("index.html");
  // 8 is the length of "<script>". The hash covers exactly the text between the tags, line breaks
  // and spaces included, so nothing may be trimmed.
  auto open = page.find("<script>") + 8;
  std::string inline_hash = hash_source(page.substr(open, page.find("</script>") - open));

  std::string expected_src = "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://vk.com https://*.vk.com";
  for (auto& h : hashes) expected_src += " " + h;
  // The closing semicolon makes the inline hash the last source of the directive.
  expected_src += " " + inline_hash + ";";
  for (auto& h : hashes) EXPECT_EQ(h.size(), 53u);

  auto c = client();
  // A route without a file of its own: the page served as the fallback needs the policy just as
  // much.
  auto res = c.Get("/dm");
  ASSERT_TRUE(res);
  std::string csp = res->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find(expected_src), std::string::npos) << csp;
  // With the check on the end below, this shows that the hashes are added inside the policy and
  // its outer directives stay as configured.
  EXPECT_TRUE(csp.starts_with("default-src 'self'; connect-src 'self' blob: asset: ")) << csp;
  EXPECT_TRUE(csp.ends_with("font-src 'self' data:;")) << csp;
  // Scripts and pictures get no policy header of their own.
  EXPECT_FALSE(c.Get("/_app/env.js")->has_header("Content-Security-Policy"));
  // Browsers refuse to run module scripts that come without a JavaScript type.
  EXPECT_EQ(c.Get("/_app/env.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(Served, OnlyGetAndHeadAreAnswered) {
  auto c = client();
  EXPECT_EQ(c.Post("/index.html", "x", "text/plain")->status, 405);
  EXPECT_EQ(c.Put("/index.html", "x", "text/plain")->status, 405);
  EXPECT_EQ(c.Delete("/index.html")->status, 405);
  EXPECT_EQ(c.Options("/index.html")->status, 405);
  // HEAD gives the same status and length as GET but no body, so Content-Length must state the
  // size of the whole picture.
  auto head = c.Head("/guild-logo.jpg");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(file_bytes("guild-logo.jpg").size()));
}

// Every row connects to the same address and port, so the Host header alone makes the difference.
// Name and port must both match: localhost is refused although it may lead to the same socket, and
// the last row would pass a comparison by prefix.
TEST_F(Served, OnlyTheExactOriginInTheHostHeaderIsAnswered) {
  auto c = client();
  std::string own = "127.0.0.1:" + std::to_string(server->port());
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {own, 200},
      {"localhost:" + std::to_string(server->port()), 421},
      {"127.0.0.1", 421},
      {"evil.example:" + std::to_string(server->port()), 421},
      {own + ".evil.example", 421},
  };
  for (const auto& k : cases) {
    auto res = c.Get("/index.html", {{"Host", k.host}});
    ASSERT_TRUE(res) << k.host;
    EXPECT_EQ(res->status, k.status) << k.host;
    // A refused request must not carry the page in its error body.
    if (k.status != 200) EXPECT_EQ(res->body.find("<html"), std::string::npos);
  }
}

// Both ends of a range count, so 100000-100099 is 100 bytes, and "-16" means the last 16. The
// archive must be longer than 100099 bytes for the first request and no longer than 900000 for the
// last one to lie beyond its end.
TEST_F(Served, ByteRangesOfLargeBodies) {
  auto c = client();
  std::string model = file_bytes("models/sample-model.tar.gz");
  auto res = c.Get("/models/sample-model.tar.gz", {{"Range", "bytes=100000-100099"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, model.substr(100000, 100));
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 100000-100099/" + std::to_string(model.size()));
  auto tail = c.Get("/models/sample-model.tar.gz", {{"Range", "bytes=-16"}});
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, model.substr(model.size() - 16));
  auto beyond = c.Get("/models/sample-model.tar.gz", {{"Range", "bytes=900000-"}});
  EXPECT_EQ(beyond->status, 416);
}

// A connection of its own with one GET sent on it, the way the web engine asks; left open here.
int open_and_ask(std::uint16_t port) {
  // The descriptor belongs to the caller, who closes it; it is returned after a failed connect as
  // well, and then the caller's check of the answer fails.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fd;
  // The request asks for keep-alive in so many words, so a close can only be the server's
  // decision. Host carries the port, since without it the answer would be 421.
  const std::string ask = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: keep-alive\r\n\r\n";
  ::send(fd, ask.data(), ask.size(), 0);
  return fd;
}

// What arrived on the connection until the server ended it ("<closed>" then) or a second passed
// without a byte.
std::string read_until_closed(int fd) {
  std::string got;
  char buf[4096];
  // The second is allowed for each wait, not for the whole answer: every piece that arrives starts
  // it again.
  for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 1000) > 0;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly end and a negative value an error; both count as closed.
    if (n <= 0) return got + "<closed>";
    got.append(buf, static_cast<std::size_t>(n));
  }
  // Reached when the wait ran out; without the "<closed>" mark the caller sees that the connection
  // was still open.
  return got;
}

// The connection ends with its answer. A connection kept open for a next request held the worker
// that served it until the keep-alive time ran out (waking it every 10 ms meanwhile): more of them
// than the server has workers (a few windows' loads at once) left a new request waiting seconds.
TEST_F(Served, EveryConnectionEndsWithItsAnswerSoIdleOnesHoldNoWorker) {
  // One after another: the listening socket's short backlog is not what is looked at here.
  std::vector<int> asked;
  // The client side of all 40 sockets stays open until the end of the test, so the server cannot
  // rely on the other side hanging up.
  for (int i = 0; i < 40; ++i) {
    asked.push_back(open_and_ask(server->port()));
    std::string got = read_until_closed(asked.back());
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << i << ": " << got.substr(0, 80);
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << i;
    EXPECT_TRUE(got.ends_with("<closed>")) << i << ": the server kept the connection open";
  }
  auto c = client();
  c.set_read_timeout(2, 0);
  auto res = c.Get("/_app/env.js");
  EXPECT_TRUE(res && res->status == 200) << "no answer within 2 s beside 40 connections that asked once";
  for (int fd : asked) ::close(fd);
}

// Binding has to fail rather than share the port; otherwise requests could reach either server.
// The error text is part of the check.
TEST_F(Served, ASecondServerCannotTakeTheSamePort) {
  auto again = ResourceServer::start({server->port(), "", &corvane::config::fixture_resources()});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "cannot bind 127.0.0.1:" + std::to_string(server->port()));
}

}  // namespace

// A command answer kept for the page is served once, under its token only, beside the site.
TEST(ServedAnswers, ABodyIsServedOnceUnderItsToken) {
  // Bodies live for 300 ms, so the fetches in the table must finish within that time. The object
  // is declared before the server, which holds a pointer to it, and is therefore destroyed after
  // it.
  corvane::shell::AnswerBodies bodies(std::chrono::milliseconds(300));
  ResourceServer::Options o{0, "", &corvane::config::fixture_resources()};
  o.bodies = &bodies;
  auto s = ResourceServer::start(std::move(o));
  ASSERT_TRUE(s) << s.error();
  httplib::Client c("127.0.0.1", (*s)->port());
  std::string bytes(200000, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values, zero included, so a body cut at a
  // zero or treated as text would not compare equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string json_token = bodies.put("[\"ответ\"]", corvane::shell::AnswerBodies::Kind::Json);
  const std::string bytes_token = bodies.put(bytes, corvane::shell::AnswerBodies::Kind::Bytes);
  // Put in now but not asked for until its time has run out.
  const std::string late_token = bodies.put("1", corvane::shell::AnswerBodies::Kind::Json);
  ASSERT_NE(json_token, bytes_token);
  const std::string prefix(corvane::shell::kAnswerPathPrefix);
  struct Case {
    std::string path;
    int status;
    std::string type, body;
  } cases[] = {
      {prefix + json_token, 200, "application/json", "[\"ответ\"]"},
      {prefix + json_token, 404, "", ""},
      {prefix + bytes_token, 200, "application/octet-stream", bytes},
      {prefix + std::string(32, '0'), 404, "", ""},
      {prefix + json_token.substr(0, 31), 404, "", ""},
  };
  // The order of the rows matters: the second asks for the token the first has just used up and
  // must get 404.
  for (const auto& k : cases) {
    auto r = c.Get(k.path);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.path;
    if (k.status != 200) continue;
    EXPECT_EQ(r->get_header_value("Content-Type"), k.type);
    // The body exists for one fetch, so no copy of it should stay in the page's cache.
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(r->body, k.body);
  }
  // Not fetched in time: gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto late = c.Get(prefix + late_token);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 404);
  // Nothing is left: two bodies went with their delivery and the third with its time limit.
  EXPECT_EQ(bodies.size(), 0u);
}

// Long channel answers are cut into parts that each stay valid UTF-8: a cut inside a character
// would reach the page as two replacement characters.
TEST(ServedAnswers, AnswerPartsNeverCutACharacter) {
  using corvane::shell::utf8_parts;
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
  // No part may exceed max, and a cut that would fall inside a character moves back to its start.
  // Three two-byte letters with max 5 give 4 and 2, not 5 and 1; "a", a four-byte character and
  // "b" with max 4 give 1, 4 and 1. Empty text gives one empty part rather than none.
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"", 4, {0}},
      {"abcd", 4, {4}},
      {"abcdefghi", 4, {4, 4, 1}},
      {"a" + emoji + "b", 4, {1, 4, 1}},
      {"ab" + emoji, 4, {2, 4}},
      {"жжж", 5, {4, 2}},
      {"\x80\x80\x80\x80\x80\x80", 4, {4, 2}},  // no character start: cut at the size
  };
  for (const auto& k : cases) {
    auto parts = utf8_parts(k.text, k.max);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (auto p : parts) sizes.push_back(p.size()), joined += p;
    EXPECT_EQ(sizes, k.sizes) << k.text;
    // Joined again, the parts must give the whole text, so that right sizes cannot hide lost or
    // repeated bytes.
    EXPECT_EQ(joined, k.text);
  }
}

// A call's byte argument is taken only from a live window, only up to the size it declares, and
// handed once, to that window's calls alone.
TEST(ServedUploads, BytesArePostedUnderALiveWindowsTokenAndTakenOnceByThatWindow) {
  using corvane::shell::CallUploads;
  // Waiting bytes live for 300 ms here, so each take that is meant to succeed has to follow its
  // post quickly.
  CallUploads uploads(std::chrono::milliseconds(300));
  uploads.allow("window-a");
  uploads.allow("window-b");
  ResourceServer::Options o{0, "", &corvane::config::fixture_resources()};
  o.uploads = &uploads;
  auto s = ResourceServer::start(std::move(o));
  ASSERT_TRUE(s) << s.error();
  httplib::Client c("127.0.0.1", (*s)->port());
  const std::string path(corvane::shell::kUploadPath);
  const std::string header(corvane::shell::kUploadTokenHeader);
  std::string body(100000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13);

  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 403},
      {"a token of no window", {{header, "window-x"}}, 403},
      {"a live window's token", {{header, "window-a"}}, 200},
  };
  std::string id;
  for (const auto& k : cases) {
    auto r = c.Post(path, k.headers, body, "application/octet-stream");
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    // The body of a successful post is the id under which the bytes are later taken.
    if (r->status == 200) id = r->body;
  }
  ASSERT_EQ(id.size(), 32u);
  // Exactly one body is waiting, so the two refused posts left nothing behind and hold no room.
  EXPECT_EQ(uploads.pending_bytes(), body.size());
  // Another window's calls do not get it; this window's first call does, and only that one.
  EXPECT_FALSE(uploads.take(id, "window-b"));
  // The failed try by the other window must not have used the bytes up: they are still here for
  // their owner.
  auto taken = uploads.take(id, "window-a");
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::string(taken->begin(), taken->end()), body);
  EXPECT_FALSE(uploads.take(id, "window-a"));
  EXPECT_EQ(uploads.pending_bytes(), 0u);

  // Other posts stay refused; a closed window's waiting bytes go with it, and so does its right.
  EXPECT_EQ(c.Post("/index.html", {{header, "window-a"}}, "x", "text/plain")->status, 405);
  // window-b is live at this point, so its post succeeds; what follows tests the closing of a
  // window with bytes still waiting.
  auto kept = c.Post(path, {{header, "window-b"}}, body, "application/octet-stream");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->status, 200);
  uploads.forbid("window-b");
  EXPECT_FALSE(uploads.take(kept->body, "window-b"));
  EXPECT_EQ(uploads.pending_bytes(), 0u);
  // After forbid the token is treated like one that was never allowed.
  EXPECT_EQ(c.Post(path, {{header, "window-b"}}, body, "application/octet-stream")->status, 403);

  // Not taken in time: gone, and its room is free again.
  auto late = c.Post(path, {{header, "window-a"}}, body, "application/octet-stream");
  ASSERT_TRUE(late);
  // Longer than the 300 ms the bytes may wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(uploads.take(late->body, "window-a"));
  EXPECT_EQ(uploads.pending_bytes(), 0u);
}

// Works on the bookkeeping alone, without a server or real bytes: reserve counts room and release
// gives it back.
TEST(ServedUploads, RoomForWaitingBytesIsBounded) {
  using corvane::shell::CallUploads;
  using corvane::shell::kUploadMaxBytes;
  using corvane::shell::kUploadsPendingBytes;
  CallUploads uploads;
  uploads.allow("w");
  EXPECT_FALSE(uploads.reserve("w", kUploadMaxBytes + 1));
  EXPECT_TRUE(uploads.reserve("w", kUploadMaxBytes));
  // Fills the rest of the shared room exactly, so that a single byte more is refused. This
  // reservation must itself keep to the limit for one body, so the test needs a shared limit of at
  // most twice that size.
  EXPECT_TRUE(uploads.reserve("w", kUploadsPendingBytes - kUploadMaxBytes));
  EXPECT_FALSE(uploads.reserve("w", 1));
  uploads.release(kUploadMaxBytes);
  EXPECT_TRUE(uploads.reserve("w", 1));
  // There is room again by now; the empty token is refused because it was never allowed.
  EXPECT_FALSE(uploads.reserve("", 1));
}
