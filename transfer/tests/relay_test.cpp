/*
 * Exercises file downloads and uploads against two loopback HTTP servers, checking results, files
 * on disk, log lines and the Authorization headers that arrived. The fixture registers handlers on
 * both servers, starts them, and lets each test send requests built by download() or by hand.
 * Handlers run on server threads and leave what they saw in fields guarded by mu_, which the tests
 * read after the transfer returns. The last test goes through the command bridge instead of
 * calling the transfer functions directly.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <mutex>

#include "transfer/relay.hpp"
#include "transfer/tests/http_server.hpp"
#include "transfer/tests/test_util.hpp"

using namespace corvane;
using namespace corvane::transfer;
using namespace corvane::transfer::testing;

namespace {

constexpr const char* kToken = "tok-SECRET-42";

// Yields the first n bytes of the test pattern. fill_pattern takes a start offset, so a test can
// also rebuild a window from the middle of a large body without holding all of it.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  fill_pattern(s.data(), 0, n);
  return s;
}

// Server a_ serves the main routes, while b_ stands for a different origin because it listens on
// another port. Handlers and tests share the recorded fields, so both sides take mu_.
class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = a_.server();
    // The body length comes from `size` and the announced size from `header`, independently, so a
    // test can announce a wrong or malformed size: size=1000 with header=1024 sends 1000 bytes.
    s.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::size_t n = std::stoul(req.get_param_value("size"));
      if (req.has_param("header")) res.set_header("x-corvane-file-size", req.get_param_value("header"));
      res.set_content(pattern(n), "application/octet-stream");
    });
    s.Get("/unsized", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // No total is given to the provider, so the client gets no length in advance. Offsets 0,
      // 1000 and 2000 each send 1000 bytes; the call at 3000 ends the body.
      res.set_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 3000) {
          sink.done();
          return true;
        }
        std::string chunk = pattern(3000).substr(offset, 1000);
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = std::stoi(req.matches[1]);
      res.set_content("nope", "text/plain");
    });
    s.Get("/elsewhere", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // The absolute URL is built when a request arrives, by which time b_ has been started.
      res.set_redirect(b_.url("/landing"));
    });
    s.Get("/here", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // A relative target keeps host and port, so one download through here records two
      // Authorization values: this one and that of /file.
      res.set_redirect("/file?size=10");
    });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1:1/x"); });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Announces 1000 bytes but sends 100, then stays silent for up to 100 waits of 50 ms, 5 s in
      // all. Watching `stopping` lets the wait end early when the server shuts down; returning
      // false then aborts the body.
      res.set_content_provider(1000, "application/octet-stream", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // The temporary string lives until the end of the full expression, so its data is still
        // valid while write() runs.
        if (offset == 0) return sink.write(pattern(100).data(), 100);
        for (int i = 0; i < 100 && !a_.stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
      });
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      constexpr std::size_t total = 200u << 20;
      res.set_header("x-corvane-file-size", std::to_string(total));
      res.set_content_provider(total, "application/octet-stream", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // One 64 KiB buffer per thread is refilled for each piece. The server shares the process
        // with the client, so building the 200 MiB body here would spoil the peak memory
        // measurement.
        static thread_local std::string buf(1 << 16, '\0');
        std::size_t n = std::min(length, buf.size());
        fill_pattern(buf.data(), offset, n);
        return sink.write(buf.data(), n);
      });
    });
    s.Post("/upload", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      std::size_t count = 0;
      std::string head;
      // The body is consumed piece by piece, keeping just the total and the first 16 bytes, which
      // may be spread over several pieces.
      reader([&](const char* data, std::size_t len) {
        count += len;
        if (head.size() < 16) head.append(data, std::min<std::size_t>(len, 16 - head.size()));
        return true;
      });
      std::lock_guard lock(mu_);
      uploaded_ = count;
      upload_head_ = head;
      content_type_ = req.get_header_value("Content-Type");
      content_length_ = req.get_header_value("Content-Length");
      auth_a_.push_back(req.get_header_value("Authorization"));
      // Answers 201 unless the URL asks for another code, which lets a test get a server error
      // after the body was received.
      res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 201;
    });
    b_.server().Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      auth_b_.push_back(req.get_header_value("Authorization"));
      res.set_content("landed", "text/plain");
    });
    // Both servers start after the routes are in place, so no request can meet a half-built route
    // table.
    a_.start();
    b_.start();
  }

  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    auth_a_.push_back(req.get_header_value("Authorization"));
  }

  // The URL and token are padded with spaces on purpose: each test using this request also checks
  // that they are trimmed. The target folder `in` is not created here, so the download has to make
  // it.
  DownloadRequest download(const std::string& path, const std::string& name = "f.bin") {
    DownloadRequest r;
    r.url = "  " + a_.url(path) + " ";
    r.dir_path = (dir_ / "in").string();
    r.file_name = name;
    r.auth_token = std::string(" ") + kToken + " ";
    // These fixed values reappear in the expectations: user and date form the file name in
    // log_text(), time and id form the prefix "[10:00:00] [file:77]".
    r.log = {logs_.path().string(), "tester", "2025-01-31", "10:00:00", 77};
    return r;
  }
  std::string log_text() { return read_file(logs_ / "tester_corvane-transfer-2025-01-31.log"); }
  // Sorted because directory iteration has no defined order. The folder must exist, as the
  // iterator throws otherwise.
  std::vector<std::string> files_in(const fs::path& d) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  LoopbackServer a_, b_;
  TempDir dir_, logs_;
  std::mutex mu_;
  std::vector<std::string> auth_a_, auth_b_;
  std::size_t uploaded_ = 0;
  std::string upload_head_, content_type_, content_length_;
};

TEST(FileSizeHeader, Parsing) {
  struct Case {
    std::string raw;
    std::optional<std::uint64_t> v;
  } cases[] = {{"1024", 1024},      {" 1024\t", 1024},        {"+1024", 1024},       {"0", 0},
               {"abc", std::nullopt}, {"-5", std::nullopt},    {"10 24", std::nullopt}, {"1024\x80", std::nullopt},
               {"++1", std::nullopt}, {"18446744073709551616", std::nullopt}, {"18446744073709551615", UINT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(parse_file_size_header(c.raw), c.v) << c.raw;
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

TEST_F(Relay, DownloadWithAndWithoutSizeHeader) {
  // %20 decodes to a space, so the size header carries " 1024 " and must still be read as 1024.
  auto with = download_file_to_transfer_dir(download("/file?size=1024&header=%201024%20"));
  ASSERT_TRUE(with) << with.error();
  EXPECT_EQ(*with, (dir_ / "in" / "f.bin").string());
  EXPECT_EQ(read_file(*with), pattern(1024));

  // f.bin already exists from the first download, so the second must pick a new name rather than
  // overwrite it.
  auto clash = download_file_to_transfer_dir(download("/file?size=10"));
  ASSERT_TRUE(clash) << clash.error();
  EXPECT_EQ(*clash, (dir_ / "in" / "f (1).bin").string());

  auto unsized = download_file_to_transfer_dir(download("/unsized", "u.bin"));
  ASSERT_TRUE(unsized) << unsized.error();
  EXPECT_EQ(read_file(*unsized), pattern(3000));
  EXPECT_NE(log_text().find("[NATIVE:INFO] download expected size: unknown\n"), std::string::npos);

  // A size header that cannot be parsed counts as unknown and must not fail the transfer; %80
  // decodes to a single byte outside ASCII.
  for (const char* junk : {"abc", "-5", "%80"}) {
    auto r = download_file_to_transfer_dir(download(std::string("/file?size=20&header=") + junk, "j.bin"));
    EXPECT_TRUE(r) << junk << ": " << r.error();
  }
  // The header says 0 while 20 bytes arrive, and the download still succeeds.
  auto zero = download_file_to_transfer_dir(download("/file?size=20&header=0", "z.bin"));
  EXPECT_TRUE(zero) << "a zero size is never compared";

  std::string log = log_text();
  const char* steps[] = {
      "[10:00:00] [file:77] [NATIVE:INFO] download_file_to_transfer_dir start: url=http://127.0.0.1:",
      "[NATIVE:INFO] download target dir resolved: ",
      "[NATIVE:INFO] download target file reserved: ",
      "[NATIVE:INFO] download HTTP client initialized\n",
      "[NATIVE:INFO] download bearer token attached\n",
      "[NATIVE:INFO] download HTTP request send()\n",
      "[NATIVE:INFO] download HTTP response status: 200 OK\n",
      "[NATIVE:INFO] download expected size: 1024\n",
      "[NATIVE:INFO] download target file opened for writing\n",
      "[NATIVE:INFO] download wrote 1024 bytes\n",
      "[NATIVE:INFO] download output flush completed\n",
      "[NATIVE:SUCCESS] download_file_to_transfer_dir success: "};
  // Each search starts at the previous match, so the steps must appear in this order, though other
  // lines may stand between them.
  std::size_t at = 0;
  for (const char* s : steps) {
    auto found = log.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << "\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find(kToken), std::string::npos) << "the token reached the log";
  std::lock_guard lock(mu_);
  // The first recorded value belongs to the first download and shows the token without its
  // padding.
  EXPECT_EQ(auth_a_.front(), std::string("Bearer ") + kToken);
}

TEST_F(Relay, DownloadFailures) {
  // The announced 1024 bytes differ from the 1000 received, so the download must fail even though
  // the HTTP exchange itself succeeded.
  auto mismatch = download_file_to_transfer_dir(download("/file?size=1000&header=1024"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "Downloaded file size mismatch: expected 1024 bytes, got 1000 bytes");
  EXPECT_NE(log_text().find("[NATIVE:ERROR] download size mismatch: expected 1024 bytes, got 1000 bytes\n"), std::string::npos);

  struct Case {
    int code;
    const char* text;
  } cases[] = {{404, "Server returned status 404 Not Found while downloading"},
               {500, "Server returned status 500 Internal Server Error while downloading"},
               {403, "Server returned status 403 Forbidden while downloading"}};
  for (const auto& c : cases) {
    auto r = download_file_to_transfer_dir(download("/status/" + std::to_string(c.code)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  // The two literals join into one string, so the warning has to follow the status line directly.
  EXPECT_NE(log_text().find("[NATIVE:INFO] download HTTP response status: 404 Not Found\n"
                            "[10:00:00] [file:77] [NATIVE:WARN] download failed with non-success HTTP status 404 Not Found\n"),
            std::string::npos);
  // Covers the size mismatch as well as the status errors above: each must remove any target file
  // it had reserved.
  EXPECT_TRUE(files_in(dir_ / "in").empty()) << "a failed download left a file";

  auto blank = download("/file?size=1");
  blank.url = "   ";
  EXPECT_EQ(download_file_to_transfer_dir(blank).error(), "URL for download is empty");
  blank = download("/file?size=1");
  blank.dir_path = " ";
  EXPECT_EQ(download_file_to_transfer_dir(blank).error(), "Download directory is empty");
  // A plain file where the folder should be makes creating the directory fail.
  write_file(dir_ / "blocker", "");
  blank = download("/file?size=1");
  blank.dir_path = (dir_ / "blocker").string();
  EXPECT_TRUE(download_file_to_transfer_dir(blank).error().starts_with("Failed to create download directory: "));

  auto refused = download("/file?size=1");
  refused.url = "http://127.0.0.1:1/x";
  EXPECT_TRUE(download_file_to_transfer_dir(refused).error().starts_with("Failed to download file: "));
  // The first two URLs have unsupported schemes from the start; the third begins as HTTP and is
  // redirected to ftp, so the redirect target has to be checked too.
  for (std::string url : {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1:1/x"), a_.url("/to-ftp")}) {
    auto r = download("/x");
    r.url = url;
    auto e = download_file_to_transfer_dir(r);
    ASSERT_FALSE(e) << url;
    EXPECT_TRUE(e.error().starts_with("Failed to download file: ")) << url << ": " << e.error();
  }
  EXPECT_TRUE(files_in(dir_ / "in").empty());
}

TEST_F(Relay, RedirectToAnotherPortDropsTheToken) {
  auto r = download_file_to_transfer_dir(download("/elsewhere", "landing.txt"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(*r), "landed");
  auto same = download_file_to_transfer_dir(download("/here", "same.bin"));
  ASSERT_TRUE(same) << same.error();
  std::lock_guard lock(mu_);
  ASSERT_EQ(auth_b_.size(), 1u);
  EXPECT_EQ(auth_b_[0], "") << "the token went to another host";
  // The three values on a_ are, in order, /elsewhere, /here and /file. Index 2 is therefore the
  // request made after the same-origin redirect.
  ASSERT_EQ(auth_a_.size(), 3u);
  EXPECT_EQ(auth_a_[2], std::string("Bearer ") + kToken) << "a redirect on the same host keeps it";
}

// A line break inside the token would add headers of its own to the request: nothing is sent.
TEST_F(Relay, TokenWithALineBreakIsRefusedBeforeSending) {
  const std::string token = "tok\r\nX-Injected: 1";
  auto down = download("/file?size=10");
  down.auth_token = token;
  auto r = download_file_to_transfer_dir(down);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to download file: the token holds characters a header cannot carry");
  write_file(dir_ / "five", "12345");
  UploadRequest up;
  up.path = (dir_ / "five").string();
  up.url = a_.url("/upload");
  up.auth_token = token;
  up.log = down.log;
  auto u = upload_local_file_to_url(up);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), "Failed to upload local file: the token holds characters a header cannot carry");
  std::lock_guard lock(mu_);
  // Both the /file and /upload handlers record into auth_a_, so an empty list shows that neither
  // transfer reached the server.
  EXPECT_TRUE(auth_a_.empty()) << "a request went out";
  // files_in() throws for a missing folder, so this line also relies on the download creating `in`
  // before it refuses the token.
  EXPECT_TRUE(files_in(dir_ / "in").empty());
}

TEST_F(Relay, StalledBodyEndsTheDownloadAndLeavesNoFile) {
  // The one-second limit is far shorter than the five seconds the handler may stay silent.
  RelayLimits quick{std::chrono::seconds(5), std::chrono::seconds(1)};
  auto r = download_file_to_transfer_dir(download("/stall"), quick);
  ASSERT_FALSE(r);
  // The status and headers arrived properly, so the failure is reported as one of writing the
  // body, not of sending the request.
  EXPECT_TRUE(r.error().starts_with("Failed to write downloaded file: ")) << r.error();
  EXPECT_TRUE(files_in(dir_ / "in").empty()) << "the partial file stayed";
}

TEST_F(Relay, LargeBodyIsStreamedInFlatMemory) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto r = download_file_to_transfer_dir(download("/big", "big.bin"));
  ASSERT_TRUE(r) << r.error();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(fs::file_size(*r), 200u << 20);
  // ru_maxrss is the process's peak, counted in KiB on Linux, so 32 * 1024 allows 32 MiB of growth
  // for a 200 MiB body. Holding the whole body in memory would go far past that.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "peak memory grew with the body (KiB)";
  std::ifstream in(*r, std::ios::binary);
  std::string got(1 << 16, '\0'), want(1 << 16, '\0');
  // Compares 64 KiB windows at the start, at 123 MiB and at the very end, each rebuilt from its
  // own offset, so the test need not load the whole file either.
  for (std::size_t off : {std::size_t{0}, std::size_t{123} << 20, (std::size_t{200} << 20) - (1 << 16)}) {
    in.seekg(static_cast<std::streamoff>(off));
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    fill_pattern(want.data(), off, want.size());
    EXPECT_EQ(got, want) << "at " << off;
  }
}

TEST_F(Relay, UploadSendsTheFileAsTheBody) {
  fs::path f = dir_ / "up.bin";
  write_file(f, pattern(300'000));
  // Path and URL carry spaces to check trimming, and the expected size equals the 300,000 bytes
  // written above.
  UploadRequest req{" " + f.string() + " ", " " + a_.url("/upload") + " ", std::string(kToken), 300'000,
                    {logs_.path().string(), "tester", "2025-01-31", "10:00:00", 77}};
  auto ok = upload_local_file_to_url(req);
  ASSERT_TRUE(ok) << ok.error();
  {
    // The inner scope releases mu_ before the next upload. The handler takes the same mutex, so
    // holding it across the call would block the request.
    std::lock_guard lock(mu_);
    EXPECT_EQ(uploaded_, 300'000u);
    EXPECT_EQ(upload_head_, pattern(16));
    EXPECT_EQ(content_type_, "application/octet-stream");
    EXPECT_EQ(content_length_, "300000");
    EXPECT_EQ(auth_a_.back(), std::string("Bearer ") + kToken);
  }
  std::string log = log_text();
  EXPECT_NE(log.find("[NATIVE:INFO] upload bearer token attached\n"), std::string::npos);
  EXPECT_NE(log.find("[NATIVE:INFO] upload HTTP request send(): 300000 bytes\n"), std::string::npos);
  EXPECT_NE(log.find("[NATIVE:INFO] upload HTTP response status: 201 Created\n"), std::string::npos);
  EXPECT_NE(log.find("[NATIVE:SUCCESS] upload_local_file_to_url success\n"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);

  req.auth_token = "   ";
  // Zero differs from the real 300,000 bytes, yet the upload must succeed: an expected size of 0
  // switches the comparison off.
  req.expected_size_bytes = 0;
  ASSERT_TRUE(upload_local_file_to_url(req));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(auth_a_.back(), "") << "a blank token sends no header";
  }
  req.url = a_.url("/upload?status=500");
  EXPECT_EQ(upload_local_file_to_url(req).error(), "Server returned status 500 Internal Server Error while uploading");
}

TEST_F(Relay, UploadRefusals) {
  write_file(dir_ / "empty", "");
  write_file(dir_ / "five", "12345");
  // Sends no token and leaves the log settings empty, so these cases also run without a log
  // destination.
  auto up = [&](std::string path, std::string url, std::optional<std::uint64_t> expected = std::nullopt) {
    return upload_local_file_to_url(UploadRequest{path, url, std::nullopt, expected, {}});
  };
  std::string url = a_.url("/upload");
  EXPECT_EQ(up(" ", url).error(), "Local file path is empty");
  EXPECT_EQ(up((dir_ / "five").string(), "  ").error(), "Upload URL is empty");
  EXPECT_TRUE(up((dir_ / "none").string(), url).error().starts_with("Failed to read local file metadata: "));
  EXPECT_EQ(up(dir_.path().string(), url).error(), "Specified path is not a file");
  // The file has 0 bytes and 9 are expected, so both checks would fail; the message shows that
  // emptiness is tested before the size.
  EXPECT_EQ(up((dir_ / "empty").string(), url, 9).error(), "Local file is empty");
  EXPECT_EQ(up((dir_ / "five").string(), url, 9).error(), "Local file size mismatch: expected 9, actual 5");
  // Nothing is expected to listen on port 1, so this is a connection failure, while the next line
  // fails on its scheme.
  EXPECT_TRUE(up((dir_ / "five").string(), "http://127.0.0.1:1/u").error().starts_with("Failed to upload local file: "));
  EXPECT_TRUE(up((dir_ / "five").string(), "gopher://127.0.0.1/u").error().starts_with("Failed to upload local file: "));
}

TEST_F(Relay, CommandsThroughTheBridge) {
  // Without `url` the command must be rejected with a message naming that argument.
  auto missing = call("download_file_to_transfer_dir", {{"dirPath", "x"}, {"fileName", "y"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.text.starts_with("invalid args `url` for command `download_file_to_transfer_dir`")) << missing.text;

  auto got = call("download_file_to_transfer_dir", {{"url", a_.url("/file?size=5")}, {"dirPath", (dir_ / "in").string()},
                                                    {"fileName", "../../escape"}, {"debugFileMessageId", 5}});
  ASSERT_TRUE(got.ok) << got.text;
  // Each slash in the name becomes an underscore while the dots stay, so "../../escape" is stored
  // as ".._.._escape" inside `in`. The answer is JSON text, hence the comparison with a dumped,
  // quoted string.
  EXPECT_EQ(got.text, Json((dir_ / "in" / ".._.._escape").string()).dump());

  write_file(dir_ / "u", "abc");
  auto up = call("upload_local_file_to_url", {{"path", (dir_ / "u").string()}, {"url", a_.url("/upload")}, {"expectedSizeBytes", 3}});
  EXPECT_TRUE(up.ok) << up.text;
  // A successful upload has no value to return, and the bridge answers with JSON null.
  EXPECT_EQ(up.text, "null");
  // The size is unsigned, so -3 is refused as an argument error, before the nonexistent path "p"
  // can be complained about.
  auto neg = call("upload_local_file_to_url", {{"path", "p"}, {"url", "u"}, {"expectedSizeBytes", -3}});
  EXPECT_TRUE(neg.text.starts_with("invalid args `expectedSizeBytes`")) << neg.text;
  auto adv = call("p2p_get_advertise_address", Json::object());
  EXPECT_TRUE(adv.ok);
  EXPECT_EQ(adv.text, "null");
}

}  // namespace
