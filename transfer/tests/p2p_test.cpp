/*
 * Drives the peer-to-peer runtime through its JSON commands inside the test process: parsing of
 * peer addresses, answers and error texts, refused file names, repeated starts and the finished
 * notice. A file message id ties the commands together: a start binds it to a torrent, the status,
 * pause and resume calls look it up, and forget releases it. The tests use different ids because
 * the runtime is shared by the whole process. The last test adds a second process as the sender,
 * so that a real download can take place here.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>


#include <mutex>
#include <thread>

#include "transfer/runtime/p2p_runtime.hpp"
#include "transfer/tests/http_server.hpp"
#include "transfer/tests/peer_process.hpp"
#include "transfer/tests/test_util.hpp"
#include "transfer/torrent/metadata.hpp"

using namespace corvane;
using namespace corvane::transfer;
using namespace corvane::transfer::testing;

namespace {

// Every session of these tests stays on the loopback interface.
const bool kLocalOnly = [] {
  ::setenv("CORVANE_P2P_LOCAL_ONLY", "1", 1);
  // This constant is initialised before the tests run, so the variable is in place before any of
  // them can make the runtime open a session.
  return true;
}();

std::string bstr(std::string_view s) { return std::to_string(s.size()) + ":" + std::string(s); }

// A single-file torrent naming `name`, written by hand so that the name can be anything.
std::string crafted_torrent(const std::string& name) {
  // One byte of content needs one piece and so one digest, whatever the piece length says. That
  // leaves the name as the only part that varies.
  std::string content = "x";
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(content.data()), 1, md);
  std::string info = "d6:lengthi1e4:name" + bstr(name) + "12:piece lengthi16384e6:pieces" +
                     bstr(std::string(reinterpret_cast<char*>(md), sizeof md)) + "e";
  // The outer dictionary holds nothing but info, so the torrent names no tracker.
  return base64_encode("d4:info" + info + "e");
}

TEST(InitialPeers, ParsedSortedAndCut) {
  // Duplicates merge after trimming and the brackets of an IPv6 address are removed. Dropped
  // without an error are a host name, an empty text, an address of three parts, a port above 65535
  // and a part with a leading zero.
  auto peers = parse_initial_peers(std::vector<std::string>{"10.0.0.2:6881", "  10.0.0.1:6881 ", "10.0.0.2:6881", "host:80",
                                                            "", "[::1]:7000", "1.2.3:4", "1.2.3.4:70000", "010.0.0.1:1"});
  std::vector<std::string> texts;
  for (auto& p : peers) texts.push_back(p.ip + ":" + std::to_string(p.port));
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.1:6881", "10.0.0.2:6881", "::1:7000"}));
  EXPECT_TRUE(parse_initial_peers(std::nullopt).empty());

  std::vector<std::string> many;
  for (int i = 100; i > 0; --i) many.push_back("10.0.1." + std::to_string(i) + ":1");
  auto cut = parse_initial_peers(many);
  ASSERT_EQ(cut.size(), 96u);
  EXPECT_EQ(cut.front().ip, "10.0.1.1");
  EXPECT_EQ(cut.back().ip, "10.0.1.96");
}

TEST(P2pRuntime, AnswersBeforeAnySessionExists) {
  // The null answer holds while nothing in this process has opened a session, so in a run of the
  // whole binary this test has to come before those that start transfers.
  EXPECT_EQ(call("p2p_get_advertise_address", Json::object()).text, "null");
  for (const char* cmd : {"p2p_pause_transfer", "p2p_resume_transfer", "p2p_get_transfer_status"}) {
    auto a = call(cmd, {{"fileMessageId", 12}});
    ASSERT_TRUE(a.ok) << a.text;
    // An unknown id is a normal answer with the state "missing", not an error. Comparing the raw
    // text also fixes the order of the fields and the "0.0" form of the numbers.
    EXPECT_EQ(a.text,
              R"({"file_message_id":12,"available":false,"state":"missing","progress_percent":0.0,"progress_bytes":0,)"
              R"("total_bytes":0,"uploaded_bytes":0,"download_speed_mbps":0.0,"upload_speed_mbps":0.0,"torrent_id":null,)"
              R"("info_hash":null,"completed_path":null})")
        << cmd;
  }
  EXPECT_EQ(call("p2p_forget_transfer", {{"fileMessageId", 12}}).text, "false");
}

TEST(P2pRuntime, ErrorTexts) {
  for (const char* cmd : {"p2p_pause_transfer", "p2p_resume_transfer", "p2p_get_transfer_status", "p2p_forget_transfer"}) {
    for (int id : {0, -1}) EXPECT_EQ(call(cmd, {{"fileMessageId", id}}).text, "Некорректный file_message_id") << cmd;
    // A number sent as text fails while the arguments are read, before the range check on the id,
    // and so gives a different message.
    auto s = call(cmd, {{"fileMessageId", "12"}});
    EXPECT_TRUE(s.text.starts_with("invalid args `fileMessageId`")) << s.text;
  }
  // Overlays the given fields on arguments that pass the first checks, so each call below is wrong
  // just where it says.
  auto start = [](Json args) {
    Json base = {{"fileMessageId", 5}, {"torrentBase64", "x"}, {"outputDir", "/tmp"}, {"fileName", "f"}};
    for (auto& [k, v] : args.items()) base[k] = v;
    return call("p2p_start_or_resume_transfer", base).text;
  };
  // Here everything is wrong at once, which shows the order of the checks: the id, then the
  // metadata, then the folder.
  EXPECT_EQ(start({{"fileMessageId", 0}, {"torrentBase64", " "}, {"outputDir", ""}}), "Некорректный file_message_id");
  EXPECT_EQ(start({{"torrentBase64", " \n"}, {"outputDir", " "}}), "Пустые torrent-метаданные");
  EXPECT_EQ(start({{"outputDir", "  "}}), "Папка загрузки не указана");
  // An entry of the wrong type refuses the whole call, whereas a text that is no address is merely
  // skipped by parse_initial_peers.
  auto peers = call("p2p_start_or_resume_transfer", {{"fileMessageId", 5}, {"torrentBase64", "x"}, {"outputDir", "/tmp"},
                                                     {"fileName", "f"}, {"initialPeers", {"1.2.3.4:5", 7}}});
  EXPECT_TRUE(peers.text.starts_with("invalid args `initialPeers`")) << peers.text;

  TempDir d;
  std::string out = (d / "out").string();
  EXPECT_TRUE(start({{"outputDir", out}, {"torrentBase64", "not base64!"}})
                  .starts_with("Не удалось декодировать torrent-метаданные: "));
  // This decodes as base64 and is valid bencoding, {"foo": 1}, but has no info dictionary, so the
  // failure comes one step later, when the torrent is added.
  EXPECT_TRUE(start({{"outputDir", out}, {"torrentBase64", base64_encode("d3:fooi1ee")}})
                  .starts_with("Не удалось добавить торрент в P2P-сессию: "));
  // The session now exists and listens on the loopback interface.
  auto adv = call("p2p_get_advertise_address", Json::object());
  ASSERT_TRUE(adv.ok);
  Json a = Json::parse(adv.text);
  EXPECT_EQ(a["ip"], "127.0.0.1");
  // The runtime listens on a port from 43000 to 43099.
  EXPECT_GE(a["port"].get<int>(), 43000);
  EXPECT_LT(a["port"].get<int>(), 43100);
}

TEST(P2pRuntime, HostileFileNamesCannotLeaveTheFolder) {
  TempDir d;
  // The folder lies two levels below the scanned root, so "../../x" would land directly in it and
  // be found by the scan below.
  fs::path out = d / "work" / "out";
  for (std::string hostile : {"../../x", "/etc/passwd", "a\\b", "..", "a/b"}) {
    auto r = call("p2p_start_or_resume_transfer", {{"fileMessageId", 9}, {"torrentBase64", crafted_torrent(hostile)},
                                                   {"outputDir", out.string()}, {"fileName", hostile}});
    EXPECT_FALSE(r.ok) << hostile;
    EXPECT_TRUE(r.text.starts_with("Не удалось добавить торрент в P2P-сессию: ")) << hostile << ": " << r.text;
  }
  // A torrent of a safe name under a chat name that does not match it is refused too.
  auto mismatch = call("p2p_start_or_resume_transfer", {{"fileMessageId", 9}, {"torrentBase64", crafted_torrent("x")},
                                                        {"outputDir", out.string()}, {"fileName", "../../x"}});
  EXPECT_FALSE(mismatch.ok);
  std::vector<fs::path> found;
  // Directories may be left by a refused start; files may not.
  for (auto& e : fs::recursive_directory_iterator(d.path())) found.push_back(e.path());
  for (auto& p : found) EXPECT_TRUE(fs::is_directory(p)) << "a file appeared: " << p;
  // A refused start must leave no record behind under its id.
  EXPECT_EQ(Json::parse(call("p2p_get_transfer_status", {{"fileMessageId", 9}}).text)["state"], "missing");
}

}  // namespace

namespace {

TEST(P2pRuntime, SecondStartsResumeOrReplace) {
  TempDir d;
  fs::path src = d / "share" / "song.ogg";
  fs::create_directories(src.parent_path());
  std::string content(300'000, '\0');
  fill_pattern(content.data(), 0, content.size());
  write_file(src, content);
  ::chmod(src.c_str(), 0444);
  auto meta = build_torrent_metadata_from_local_file(src.string());
  ASSERT_TRUE(meta) << meta.error();
  // The source path makes this start share an existing file, which stays where it is, instead of
  // downloading into the output folder.
  Json seed = {{"fileMessageId", 1}, {"torrentBase64", meta->torrent_base64}, {"outputDir", (d / "unused").string()},
               {"fileName", "song.ogg"}, {"sourcePath", src.string()}};
  auto first = call("p2p_start_or_resume_transfer", seed);
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(Json::parse(first.text)["info_hash"], meta->info_hash);

  // The same id again: the running torrent answers, the new metadata is not even read.
  Json again = seed;
  again["torrentBase64"] = "!!not base64!!";
  auto resumed = call("p2p_start_or_resume_transfer", again);
  ASSERT_TRUE(resumed.ok) << resumed.text;
  EXPECT_EQ(Json::parse(resumed.text)["torrent_id"], Json::parse(first.text)["torrent_id"]);

  // Another file message with the same content takes the torrent over.
  Json other = seed;
  other["fileMessageId"] = 2;
  auto second = call("p2p_start_or_resume_transfer", other);
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(Json::parse(call("p2p_get_transfer_status", {{"fileMessageId", 1}}).text)["state"], "missing");
  EXPECT_EQ(call("p2p_forget_transfer", {{"fileMessageId", 1}}).text, "false");
  // Sharing cleared the file's 0444 mode. The first id has lost the torrent, but the second still
  // shares the file, so the mode must not be put back yet.
  struct stat st {};
  ::stat(src.c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IWUSR) << "the file is still shared and stays writable";

  Json status;
  // Polls for up to five seconds, 100 rounds of 50 ms, because the torrent may still be checking
  // its data.
  for (int i = 0; i < 100; ++i) {
    status = Json::parse(call("p2p_get_transfer_status", {{"fileMessageId", 2}}).text);
    if (status["state"] == "completed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status["state"], "completed");
  EXPECT_EQ(status["completed_path"], src.string());
  EXPECT_EQ(status["total_bytes"], 300'000);

  auto paused = call("p2p_pause_transfer", {{"fileMessageId", 2}});
  EXPECT_EQ(Json::parse(paused.text)["state"], "completed") << "a finished torrent reads completed even paused";
  EXPECT_EQ(call("p2p_forget_transfer", {{"fileMessageId", 2}}).text, "true");
  ::stat(src.c_str(), &st);
  // With the last sharing id forgotten, the mode from before the first start returns.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// The finished notice names the downloading file message once its data is whole, without a poll.
TEST(P2pRuntime, AFinishedDownloadIsAnnouncedByItsId) {
  TempDir d;
  fs::path src = d / "share" / "clip.bin";
  fs::create_directories(src.parent_path());
  std::string content(3 << 20, '\0');
  fill_pattern(content.data(), 0, content.size());
  write_file(src, content);
  // The runtime of this process does the downloading, so the sender needs a process of its own.
  PeerProcess sender(P2P_PEER_PATH, {"CORVANE_P2P_LOCAL_ONLY=1", "XDG_CACHE_HOME=" + (d / "cache").string()});
  ASSERT_TRUE(sender.running());
  auto meta = build_torrent_metadata_from_local_file(src.string());
  ASSERT_TRUE(meta) << meta.error();
  ASSERT_TRUE(sender.call("p2p_start_or_resume_transfer", {{"fileMessageId", 1}, {"torrentBase64", meta->torrent_base64},
                                                           {"outputDir", src.parent_path().string()}, {"fileName", "clip.bin"},
                                                           {"sourcePath", src.string()}}).ok);
  int port = 0;
  // The address may read null until the sender listens, hence up to ten seconds of polling for an
  // object with a port.
  for (int i = 0; i < 200 && port == 0; ++i) {
    auto adv = sender.call("p2p_get_advertise_address", Json::object()).json();
    if (adv.is_object()) port = adv["port"];
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(port, 0);

  // This thread just sleeps and looks while it waits, so the notice comes in on another thread and
  // the list needs a lock.
  std::mutex mu;
  std::vector<std::int64_t> heard;
  p2p_on_transfer_finished([&](std::int64_t id) {
    std::lock_guard lock(mu);
    heard.push_back(id);
  });
  auto started = call("p2p_start_or_resume_transfer", {{"fileMessageId", 77}, {"torrentBase64", meta->torrent_base64},
                                                       {"outputDir", (d / "in" / "work").string()}, {"finalDir", (d / "in").string()},
                                                       {"fileName", "clip.bin"}, {"initialPeers", {"127.0.0.1:" + std::to_string(port)}}});
  ASSERT_TRUE(started.ok) << started.text;
  bool got = false;
  for (int i = 0; i < 600 && !got; ++i) {
    // Sleeps before taking the lock, so the callback is not kept waiting for the length of a
    // pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mu);
    got = !heard.empty();
  }
  // The callback holds references to the mutex and the list, so it is removed before the list is
  // read without a lock and before both go out of scope.
  p2p_on_transfer_finished(nullptr);
  ASSERT_TRUE(got) << "no finished notice within 30 s";
  // Exactly one notice: a repeated one would fail here as well.
  EXPECT_EQ(heard, (std::vector<std::int64_t>{77}));
  // The notice comes when the data is whole: a status read then finds the file complete.
  Json status = Json::parse(call("p2p_get_transfer_status", {{"fileMessageId", 77}}).text);
  EXPECT_EQ(status["state"], "completed");
  // The file was downloaded into the work folder and has been moved to the final one by the time
  // the status is read.
  EXPECT_EQ(status["completed_path"], (d / "in" / "clip.bin").string());
  EXPECT_EQ(call("p2p_forget_transfer", {{"fileMessageId", 77}}).text, "true");
}

}  // namespace
