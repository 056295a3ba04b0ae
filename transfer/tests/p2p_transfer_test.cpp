// Two real runtimes in two processes exchange a file over loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <fstream>
#include <thread>

#include "transfer/tests/http_server.hpp"
#include "transfer/tests/peer_process.hpp"
#include "transfer/tests/test_util.hpp"
#include "transfer/torrent/metadata.hpp"

using namespace corvane;
using namespace corvane::transfer;
using namespace corvane::transfer::testing;

namespace {

constexpr std::size_t kSize = 50u << 20;

// Asks for the status every 50 ms, 20 times per second of the limit, so 60 seconds mean 1200
// rounds plus the time the calls take. On a timeout it answers the last status seen, so callers
// have to check the state again. A refused call ends the wait at once and answers the error text
// as a JSON string, not an object.
Json wait_for(PeerProcess& peer, std::int64_t id, const std::function<bool(const Json&)>& done, int seconds) {
  Json last;
  for (int i = 0; i < seconds * 20; ++i) {
    auto r = peer.call("p2p_get_transfer_status", {{"fileMessageId", id}});
    if (!r.ok) return Json(r.text);
    last = r.json();
    if (done(last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

// A sender with one file of its own and a receiver, each a runtime in a process of its own.
struct SenderAndReceiver {
  // The order of the members matters. The paths and the environment are built from the folder and
  // the processes from the environment; in reverse, both processes are gone before the folder
  // object is destroyed.
  TempDir d;
  fs::path src_dir = d / "sender", work = d / "receiver" / "work", final_dir = d / "receiver" / "final";
  fs::path source;
  std::string content;
  std::vector<std::string> env{"CORVANE_P2P_LOCAL_ONLY=1", "XDG_CACHE_HOME=" + (d / "cache").string()};
  PeerProcess sender{P2P_PEER_PATH, env}, receiver{P2P_PEER_PATH, env};

  // Both processes are already started when this body runs, since they are members. The source
  // file is complete when the constructor ends, and the receiver's work folder is deliberately not
  // among those made here.
  SenderAndReceiver(const std::string& name, std::size_t size) : source(src_dir / name), content(size, '\0') {
    fs::create_directories(src_dir);
    fs::create_directories(final_dir);
    fill_pattern(content.data(), 0, content.size());
    write_file(source, content);
  }
  // The file's metadata as the sender makes it; empty, with the reason in `error`, when a process
  // did not start or the sender refused.
  std::string metadata(std::string& error) {
    // The comma operator sets the reason first and then answers the empty string.
    if (!sender.running() || !receiver.running()) return error = "a peer process did not start", "";
    auto meta = sender.call("build_torrent_metadata_from_local_file", {{"path", source.string()}});
    if (!meta.ok) return error = meta.text, "";
    return meta.json()["torrent_base64"].get<std::string>();
  }
  // Needs a sender that has already started a transfer: before that its address reads null and has
  // no port to take.
  std::string sender_address() {
    return "127.0.0.1:" + std::to_string(sender.call("p2p_get_advertise_address", Json::object()).json()["port"].get<int>());
  }
};

// One long run in which each stage needs the one before it: share, dial, pause, resume, finish,
// forget. The Cyrillic names have to survive the JSON lines between the processes, the torrent
// itself and the file system.
TEST(P2pTransfer, TwoProcessesExchangeAFile) {
  TempDir d;
  fs::path src_dir = d / "sender", work = d / "receiver" / "work", final_dir = d / "receiver" / "Загрузки";
  fs::create_directories(src_dir);
  fs::create_directories(final_dir);
  std::string content(kSize, '\0');
  fill_pattern(content.data(), 0, content.size());
  fs::path source = src_dir / "большой файл.bin";
  write_file(source, content);
  ::chmod(source.c_str(), 0444);
  // An unrelated file of the same name already waits in the final folder.
  write_file(final_dir / "большой файл.bin", "someone else's");

  // The rate limit slows the exchange, so that the download can be caught and paused between its
  // first byte and its last.
  std::vector<std::string> env{"CORVANE_P2P_LOCAL_ONLY=1", "CORVANE_P2P_RATE_LIMIT=20000000",
                               "XDG_CACHE_HOME=" + (d / "cache").string()};
  PeerProcess sender(P2P_PEER_PATH, env), receiver(P2P_PEER_PATH, env);
  ASSERT_TRUE(sender.running() && receiver.running());

  auto meta = sender.call("build_torrent_metadata_from_local_file", {{"path", source.string()}});
  ASSERT_TRUE(meta.ok) << meta.text;
  std::string b64 = meta.json()["torrent_base64"];
  std::string hash = meta.json()["info_hash"];

  // The blanks around the source path have to be trimmed, and the empty peer list is valid for a
  // sender, which waits to be dialled.
  auto seed = sender.call("p2p_start_or_resume_transfer", {{"fileMessageId", 101}, {"torrentBase64", b64},
                                                          {"outputDir", src_dir.string()}, {"fileName", "большой файл.bin"},
                                                          {"sourcePath", " " + source.string() + " "}, {"initialPeers", Json::array()}});
  ASSERT_TRUE(seed.ok) << seed.text;
  EXPECT_EQ(seed.json()["info_hash"], hash);
  struct stat st {};
  ::stat(source.c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IWUSR) << "seeding clears the read-only attribute";
  // The sender has to find its own file whole before it counts as completed; the limit of 60
  // seconds leaves room for reading 50 MiB on a slow machine.
  Json seeded = wait_for(sender, 101, [](const Json& s) { return s["state"] == "completed"; }, 60);
  ASSERT_EQ(seeded["state"], "completed") << seeded.dump();
  EXPECT_EQ(seeded["completed_path"], source.string());

  auto adv = sender.call("p2p_get_advertise_address", Json::object());
  ASSERT_TRUE(adv.ok) << adv.text;
  Json address = adv.json();
  ASSERT_TRUE(address.is_object()) << adv.text;
  EXPECT_EQ(address["ip"], "127.0.0.1");
  std::string peer = "127.0.0.1:" + std::to_string(address["port"].get<int>());

  // The list holds one entry that is no address. It is skipped and must not make the start fail.
  auto start = receiver.call("p2p_start_or_resume_transfer",
                             {{"fileMessageId", 202}, {"torrentBase64", b64}, {"outputDir", work.string()},
                              {"finalDir", final_dir.string()}, {"fileName", "большой файл.bin"}, {"initialPeers", {peer, "bogus"}}});
  ASSERT_TRUE(start.ok) << start.text;

  // Waits for the first bytes, because pausing an untouched download would prove nothing about its
  // progress being kept.
  Json moving = wait_for(receiver, 202, [](const Json& s) { return s["progress_bytes"].get<std::uint64_t>() > 0; }, 60);
  ASSERT_GT(moving["progress_bytes"].get<std::uint64_t>(), 0u) << moving.dump();
  ASSERT_NE(moving["state"], "completed") << "finished before it could be paused";

  auto paused = receiver.call("p2p_pause_transfer", {{"fileMessageId", 202}});
  ASSERT_TRUE(paused.ok) << paused.text;
  EXPECT_EQ(paused.json()["state"], "paused");
  // Blocks that arrived before the pause may still be on their way to the disk on a loaded
  // machine: the count settles first, and only then must it stay put.
  auto status = [&] { return receiver.call("p2p_get_transfer_status", {{"fileMessageId", 202}}).json(); };
  Json before = status();
  // Two reads half a second apart that agree end the wait, which lasts at most ten seconds. The
  // last differing count is kept as the one to compare with.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Json now = status();
    if (now["progress_bytes"] == before["progress_bytes"]) break;
    before = now;
  }
  // A further second and a half of silence is what shows that the pause holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto after = receiver.call("p2p_get_transfer_status", {{"fileMessageId", 202}}).json();
  EXPECT_EQ(after["state"], "paused");
  EXPECT_EQ(after["progress_bytes"], before["progress_bytes"]) << "bytes kept coming while paused";
  EXPECT_EQ(after["download_speed_mbps"], 0.0);

  auto resumed = receiver.call("p2p_resume_transfer", {{"fileMessageId", 202}});
  ASSERT_TRUE(resumed.ok) << resumed.text;
  // The exact state is left open, since the transfer may pass through more than one on its way
  // back.
  EXPECT_NE(resumed.json()["state"], "paused");
  Json done = wait_for(receiver, 202, [](const Json& s) { return s["state"] == "completed"; }, 120);
  ASSERT_EQ(done["state"], "completed") << done.dump();
  // The count has to go past the one read during the pause, so the bytes that complete the file
  // arrived after the resume.
  EXPECT_GT(done["progress_bytes"].get<std::uint64_t>(), before["progress_bytes"].get<std::uint64_t>());
  EXPECT_EQ(done["progress_percent"], 100.0);

  // The download moved next to the unrelated file, under a numbered name.
  fs::path landed = final_dir / "большой файл (1).bin";
  EXPECT_EQ(done["completed_path"], landed.string());
  EXPECT_EQ(read_file(final_dir / "большой файл.bin"), "someone else's");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 50 MiB.
  EXPECT_TRUE(read_file(landed) == content) << "the received file differs";
  // The free name is chosen once, when the file is moved. Choosing again on each status read would
  // find "(1)" taken and name a file that does not exist.
  auto again = receiver.call("p2p_get_transfer_status", {{"fileMessageId", 202}}).json();
  EXPECT_EQ(again["completed_path"], landed.string()) << "a later status names another file";

  // The sender's own count may trail the receiver's completion, so it gets up to ten seconds to
  // reach the file's size.
  Json up = wait_for(sender, 101, [](const Json& s) { return s["uploaded_bytes"].get<std::uint64_t>() >= kSize; }, 10);
  EXPECT_GE(up["uploaded_bytes"].get<std::uint64_t>(), kSize);

  // Forget answers true when it removed a record and false when there was none. It drops the
  // record, not the file.
  EXPECT_EQ(receiver.call("p2p_forget_transfer", {{"fileMessageId", 202}}).text, "true");
  EXPECT_EQ(receiver.call("p2p_get_transfer_status", {{"fileMessageId", 202}}).json()["state"], "missing");
  EXPECT_EQ(receiver.call("p2p_forget_transfer", {{"fileMessageId", 202}}).text, "false");
  EXPECT_TRUE(fs::exists(landed)) << "forget deleted the download";

  EXPECT_EQ(sender.call("p2p_forget_transfer", {{"fileMessageId", 101}}).text, "true");
  ::stat(source.c_str(), &st);
  // Sharing had made the source writable; forgetting it puts the 0444 mode back.
  EXPECT_EQ(st.st_mode & 0777, 0444u) << "the source is read-only again";
}

}  // namespace

namespace {

TEST(P2pTransfer, ShutDownMakesSharedFilesReadOnlyAgain) {
  TempDir d;
  fs::path source = d / "note.txt";
  // 70'000 bytes fit in a single piece of 524288, so there is little to check before the file is
  // shared.
  write_file(source, std::string(70'000, 'n'));
  ::chmod(source.c_str(), 0444);
  {
    // The block sets the life of the host process. No forget is sent, so restoring the mode is
    // left to the runtime's own shutdown.
    PeerProcess peer(P2P_PEER_PATH, {"CORVANE_P2P_LOCAL_ONLY=1", "XDG_CACHE_HOME=" + (d / "cache").string()});
    auto meta = peer.call("build_torrent_metadata_from_local_file", {{"path", source.string()}});
    ASSERT_TRUE(meta.ok) << meta.text;
    auto seed = peer.call("p2p_start_or_resume_transfer",
                          {{"fileMessageId", 3}, {"torrentBase64", meta.json()["torrent_base64"]}, {"outputDir", d.path().string()},
                           {"fileName", "note.txt"}, {"sourcePath", source.string()}});
    ASSERT_TRUE(seed.ok) << seed.text;
    struct stat st {};
    ::stat(source.c_str(), &st);
    // Without this the last check would prove nothing: a mode that was never changed would read
    // 0444 as well.
    EXPECT_TRUE(st.st_mode & S_IWUSR);
  }  // the host process ends here
  struct stat st {};
  ::stat(source.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

}  // namespace

// Our connections go out over TCP, but a peer that can only speak uTP still gets the file from
// us: here an engine session in this process with outgoing TCP switched off.
TEST(P2pTransfer, AUtpOnlyPeerIsServed) {
  TempDir d;
  fs::path src_dir = d / "sender", out_dir = d / "utp";
  fs::create_directories(src_dir);
  std::string content(2u << 20, '\0');
  // Starts the pattern at offset 7, so the first byte is (7 * 7 + 3) mod 251 = 52.
  fill_pattern(content.data(), 7, content.size());
  fs::path source = src_dir / "file.bin";
  write_file(source, content);

  PeerProcess sender(P2P_PEER_PATH, {"CORVANE_P2P_LOCAL_ONLY=1", "XDG_CACHE_HOME=" + (d / "cache").string()});
  ASSERT_TRUE(sender.running());
  auto meta = sender.call("build_torrent_metadata_from_local_file", {{"path", source.string()}});
  ASSERT_TRUE(meta.ok) << meta.text;
  std::string b64 = meta.json()["torrent_base64"];
  ASSERT_TRUE(sender.call("p2p_start_or_resume_transfer", {{"fileMessageId", 1}, {"torrentBase64", b64},
                                                            {"outputDir", src_dir.string()}, {"fileName", "file.bin"},
                                                            {"sourcePath", source.string()}}).ok);
  ASSERT_EQ(wait_for(sender, 1, [](const Json& s) { return s["state"] == "completed"; }, 60)["state"], "completed");
  int port = sender.call("p2p_get_advertise_address", Json::object()).json()["port"];

  lt::settings_pack sp;
  // Port 0 lets the system pick a free one, so this session cannot collide with the sender's port.
  sp.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  // With the discovery services off, the address given below is the one way to the sender. TCP is
  // off in both directions, so the sender cannot get round the test by dialling back over it.
  for (auto off : {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp,
                   lt::settings_pack::enable_natpmp, lt::settings_pack::enable_outgoing_tcp,
                   lt::settings_pack::enable_incoming_tcp})
    sp.set_bool(off, false);
  sp.set_bool(lt::settings_pack::enable_outgoing_utp, true);
  lt::session utp_only(sp);
  auto raw = base64_decode(b64);
  ASSERT_TRUE(raw);
  lt::add_torrent_params p;
  // The from_span tag selects the constructor that parses a torrent held in memory instead of one
  // that loads a file by name.
  p.ti = std::make_shared<lt::torrent_info>(lt::span<const char>(raw->data(), static_cast<std::ptrdiff_t>(raw->size())), lt::from_span);
  p.save_path = out_dir.string();
  // uTP runs over UDP, and the sender is dialled at the same port number that it advertises.
  p.peers.emplace_back(boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port));
  auto h = utp_only.add_torrent(p);
  bool done = false;
  // Up to 30 seconds. The engine reports seeding once it has all the pieces, so this waits for the
  // whole file and not just for a connection.
  for (int i = 0; i < 600 && !done; ++i) {
    done = h.status().is_seeding;
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(done) << "no piece came over uTP";
  EXPECT_EQ(read_file(out_dir / "file.bin"), content);
}

// A download started before its sender was known gets the sender's address later, through a
// second start of the same file message: the running transfer reaches it.
TEST(P2pTransfer, ASecondStartReachesPeersLearntLater) {
  SenderAndReceiver two("later.bin", 1u << 20);
  // The error text is declared first in the same statement, so it already exists when the call
  // takes a reference to it.
  std::string error, b64 = two.metadata(error);
  ASSERT_FALSE(b64.empty()) << error;
  ASSERT_TRUE(two.sender.call("p2p_start_or_resume_transfer", {{"fileMessageId", 5}, {"torrentBase64", b64},
                                                                {"outputDir", two.src_dir.string()}, {"fileName", "later.bin"},
                                                                {"sourcePath", two.source.string()}}).ok);
  ASSERT_EQ(wait_for(two.sender, 5, [](const Json& s) { return s["state"] == "completed"; }, 60)["state"], "completed");
  std::string peer = two.sender_address();

  Json start{{"fileMessageId", 6}, {"torrentBase64", b64}, {"outputDir", two.work.string()}, {"finalDir", two.final_dir.string()},
             {"fileName", "later.bin"}, {"initialPeers", Json::array()}};
  // A start without peers is accepted and leaves the download waiting.
  ASSERT_TRUE(two.receiver.call("p2p_start_or_resume_transfer", start).ok);
  // Zero progress after a second and a half shows that the receiver finds no sender by itself, so
  // the later success must come from the address in the second start.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(two.receiver.call("p2p_get_transfer_status", {{"fileMessageId", 6}}).json()["progress_bytes"], 0) << "found a peer nobody named";

  // Same id and same metadata, with just the peer list changed. This takes the path that resumes a
  // running transfer, which therefore has to pass on new addresses too.
  start["initialPeers"] = Json::array({peer});
  auto again = two.receiver.call("p2p_start_or_resume_transfer", start);
  ASSERT_TRUE(again.ok) << again.text;
  Json done = wait_for(two.receiver, 6, [](const Json& s) { return s["state"] == "completed"; }, 60);
  ASSERT_EQ(done["state"], "completed") << done.dump();
  EXPECT_TRUE(read_file(done["completed_path"].get<std::string>()) == two.content);
}

// A member's own file is offered from the moment its sharing starts: a download that dials it at
// once is served, and a file changed since its metadata was made is not passed off as whole.
TEST(P2pTransfer, ASharedFileIsOfferedFromItsStart) {
  // 67'108'864 bytes is the first size that gets pieces of 1 MiB, so the file has 64 of them.
  constexpr std::size_t size = 64u << 20;
  struct Case {
    const char* name;
    bool changed;
  } cases[] = {{"the file as its metadata describes it", false}, {"one byte rewritten after the metadata was made", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderAndReceiver two("now.bin", size);
    std::string error, b64 = two.metadata(error);
    ASSERT_FALSE(b64.empty()) << error;
    // The metadata already exists here, so its digests describe the old content. Changing the file
    // before that call would give matching metadata and nothing to detect.
    if (c.changed) {
      // Opening for both input and output keeps the existing content; output alone would empty the
      // file.
      std::fstream f(two.source, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(size / 2));
      // Flipping all the bits gives a value that differs from the old one. The byte at size / 2 =
      // 33'554'432 is the first of piece 32, so exactly one piece goes bad.
      f.put(static_cast<char>(~two.content[size / 2]));
    }

    auto seed = two.sender.call("p2p_start_or_resume_transfer", {{"fileMessageId", 5}, {"torrentBase64", b64}, {"outputDir", two.src_dir.string()},
                                                                  {"fileName", "now.bin"}, {"sourcePath", two.source.string()}});
    ASSERT_TRUE(seed.ok) << seed.text;
    // The very first answer is checked, without polling. For the changed file nothing is asserted
    // about it, because the mismatch is found later.
    if (!c.changed) EXPECT_EQ(seed.json()["state"], "completed") << "the file is read whole before any peer is let in";
    std::string peer = two.sender_address();
    // Follows the sender's start directly, with no wait for a state in between: that gap is what
    // this test is about.
    ASSERT_TRUE(two.receiver.call("p2p_start_or_resume_transfer", {{"fileMessageId", 6}, {"torrentBase64", b64}, {"outputDir", two.work.string()},
                                                                   {"finalDir", two.final_dir.string()}, {"fileName", "now.bin"},
                                                                   {"initialPeers", {peer}}}).ok);
    if (!c.changed) {
      Json done = wait_for(two.receiver, 6, [](const Json& s) { return s["state"] == "completed"; }, 60);
      ASSERT_EQ(done["state"], "completed") << done.dump();
      EXPECT_TRUE(read_file(done["completed_path"].get<std::string>()) == two.content) << "the received file differs";
      continue;
    }
    // The changed piece fails its check when first asked for; the sender then reads its file again
    // and offers only the pieces that still match.
    Json partial = wait_for(two.sender, 5, [](const Json& s) { return s["state"] == "live"; }, 60);
    EXPECT_EQ(partial["state"], "live") << partial.dump();
    EXPECT_LT(partial["progress_bytes"].get<std::uint64_t>(), size);
    // The receiver lacks the same piece, and no other peer can supply it, so it cannot complete.
    Json got = two.receiver.call("p2p_get_transfer_status", {{"fileMessageId", 6}}).json();
    EXPECT_NE(got["state"], "completed") << got.dump();
    // The move to the final folder follows completion, so an incomplete file has to stay in the
    // work folder.
    EXPECT_FALSE(fs::exists(two.final_dir / "now.bin")) << "a file nobody has whole reached the download folder";
  }
}

// A download that names its peers is added held and let go once the engine has looked at its
// folder (so that it dials them at once): its start never leaves it held, whether the folder is
// empty or already holds part of the file, which the engine then reads before it goes on.
TEST(P2pTransfer, ADownloadWithPeersIsNotLeftHeldByItsStart) {
  // 8 MiB make 16 pieces of 512 KiB, and half of the file is exactly eight whole pieces that can
  // pass their check.
  constexpr std::size_t size = 8u << 20;
  struct Case {
    const char* name;
    std::size_t already_there;
  } cases[] = {{"an empty folder", 0}, {"the file's first half already in the folder", size / 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderAndReceiver two("held.bin", size);
    std::string error, b64 = two.metadata(error);
    ASSERT_FALSE(b64.empty()) << error;
    ASSERT_TRUE(two.sender.call("p2p_start_or_resume_transfer", {{"fileMessageId", 5}, {"torrentBase64", b64}, {"outputDir", two.src_dir.string()},
                                                                  {"fileName", "held.bin"}, {"sourcePath", two.source.string()}}).ok);
    // The partial file has to be in place before the start, under the name in the torrent, because
    // the engine looks at the folder when the torrent is added. The fixture does not make the work
    // folder, so it is made here.
    if (c.already_there) {
      fs::create_directories(two.work);
      write_file(two.work / "held.bin", two.content.substr(0, c.already_there));
    }
    auto start = two.receiver.call("p2p_start_or_resume_transfer", {{"fileMessageId", 6}, {"torrentBase64", b64}, {"outputDir", two.work.string()},
                                                                    {"finalDir", two.final_dir.string()}, {"fileName", "held.bin"},
                                                                    {"initialPeers", {two.sender_address()}}});
    ASSERT_TRUE(start.ok) << start.text;
    // The hold is internal to the start, so the answer to the call must already read as something
    // other than paused.
    EXPECT_NE(start.json()["state"], "paused") << start.text;
    // Stops on "paused" as well, so a download left held fails at the next check at once instead
    // of using up the 60 seconds.
    Json done = wait_for(two.receiver, 6, [](const Json& s) { return s["state"] == "completed" || s["state"] == "paused"; }, 60);
    ASSERT_EQ(done["state"], "completed") << done.dump();
    // In the second case this also shows that the half already present and the half received were
    // joined correctly.
    EXPECT_TRUE(read_file(done["completed_path"].get<std::string>()) == two.content) << "the received file differs";
  }
}
