// A 1 GiB file between two runtimes in two processes on loopback, against two aria2c processes
// on the same file and metadata (a small tracker in this process introduces them).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <unistd.h>
#include <map>
#include <thread>

#include "transfer/tests/http_server.hpp"
#include "transfer/tests/peer_process.hpp"
#include "transfer/tests/test_util.hpp"
#include "transfer/torrent/metadata.hpp"

using namespace corvane;
using namespace corvane::transfer;
using namespace corvane::transfer::testing;
using Clock = std::chrono::steady_clock;

namespace {

// 1 GiB unless CORVANE_P2P_BENCH_MIB asks for less (a shared machine).
const std::uint64_t kSize = [] {
  // An unset, zero or non-numeric value ends up as 0 and selects 1024 MiB. With 64 the size is 64
  // << 20 = 67,108,864 bytes.
  const char* v = std::getenv("CORVANE_P2P_BENCH_MIB");
  std::uint64_t mib = v ? std::strtoull(v, nullptr, 10) : 0;
  return (mib ? mib : 1024) << 20;
}();

// The payload and its metadata, shared by both whole-file benchmarks. b64 starts empty and is
// filled by whichever of them runs first, so both transfer the same torrent.
struct Fixture {
  TempDir dir;
  fs::path source;
  std::string b64;
  Fixture() {
    source = dir / "payload.bin";
    std::ofstream out(source, std::ios::binary);
    std::string block(8 << 20, '\0');
    for (std::uint64_t off = 0; off < kSize; off += block.size()) {
      // The pattern is generated for the block's own file offset, not restarted from offset 0 for
      // each block.
      fill_pattern(block.data(), off, block.size());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
};

Fixture& fixture() {
  // Built on the first call, so a run filtered down to the interop benchmark doesn't write this
  // payload.
  static Fixture f;
  return f;
}

// One memory figure of /proc/<pid>/status in KiB ("VmHWM", "RssAnon", "RssFile").
std::uint64_t status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon in the compared prefix makes the key match a whole field name. std::stoull skips the
  // blanks after it and stops before " kB". A process that is gone, or a missing field, gives 0.
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  return 0;
}

// CPU seconds a process has used so far (user and system, all its threads).
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last ')'. Skipping two characters lands on the process state as index 0,
  // which puts user and system ticks at indexes 11 and 12.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 0; rest >> field && i <= 12; ++i)
    if (i == 11 || i == 12) ticks += std::stod(field);
  // The kernel reports clock ticks: at 100 ticks a second, 250 ticks become 2.5 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Measures one transfer between two child processes. The sender is made ready first, then the
// clock runs from the receiver's start request until a poll sees it completed. Argument 1 adds the
// TCP-only setting to both processes; argument 0 leaves it out.
void BM_RuntimeToRuntime(benchmark::State& state) {
  auto& fx = fixture();
  for (auto _ : state) {
    // Declared before the two processes, so it is destroyed after them and their cache and output
    // directories outlast them.
    TempDir work;
    std::vector<std::string> env{"CORVANE_P2P_LOCAL_ONLY=1", "XDG_CACHE_HOME=" + (work / "cache").string()};
    if (state.range(0)) env.push_back("CORVANE_P2P_TCP_ONLY=1");
    PeerProcess sender(P2P_PEER_PATH, env), receiver(P2P_PEER_PATH, env);
    auto meta = sender.call("build_torrent_metadata_from_local_file", {{"path", fx.source.string()}});
    if (!meta.ok) return state.SkipWithError(meta.text.c_str());
    // Kept in the shared fixture so that BM_Aria2ToAria2, registered later, can use this metadata
    // and not build its own.
    fx.b64 = meta.json()["torrent_base64"];
    sender.call("p2p_start_or_resume_transfer", {{"fileMessageId", 1}, {"torrentBase64", fx.b64}, {"outputDir", fx.dir.path().string()},
                                                 {"fileName", "payload.bin"}, {"sourcePath", fx.source.string()}});
    // The sender already has the file through sourcePath. Waiting until it reports "completed"
    // keeps its preparation out of the timing and out of the CPU baselines taken below.
    while (sender.call("p2p_get_transfer_status", {{"fileMessageId", 1}}).json()["state"] != "completed")
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int port = sender.call("p2p_get_advertise_address", Json::object()).json()["port"];
    // Baselines, subtracted after the transfer. Without them the counters would include process
    // start and the sender's work on the metadata.
    const double sender_cpu0 = cpu_seconds(sender.pid()), receiver_cpu0 = cpu_seconds(receiver.pid());
    auto t0 = Clock::now();
    // The sender's port is handed over directly as an initial peer, so this benchmark needs no
    // tracker.
    receiver.call("p2p_start_or_resume_transfer",
                  {{"fileMessageId", 1}, {"torrentBase64", fx.b64}, {"outputDir", (work / "out").string()}, {"fileName", "payload.bin"},
                   {"initialPeers", {"127.0.0.1:" + std::to_string(port)}}});
    Json s;
    // When the first bytes arrived: the connection's set-up, apart from the transfer itself.
    double first_bytes = -1;
    // Sleeps before asking, so both the total time and first_bytes are only as fine as the 20 ms
    // poll plus the call itself.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      s = receiver.call("p2p_get_transfer_status", {{"fileMessageId", 1}}).json();
      // The -1 marks that no bytes were seen yet, so only the first poll with progress sets the
      // time. A status without progress_bytes counts as 0.
      if (first_bytes < 0 && s.value("progress_bytes", std::uint64_t{0}) > 0)
        first_bytes = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (s["state"] != "completed");
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["first_bytes_s"] = first_bytes;
    state.counters["sender_cpu_s"] = cpu_seconds(sender.pid()) - sender_cpu0;
    state.counters["receiver_cpu_s"] = cpu_seconds(receiver.pid()) - receiver_cpu0;
    state.SetIterationTime(secs);
    // For the full payload, 1024 MiB in 4 seconds gives 256.
    state.counters["MiB_per_s"] = static_cast<double>(kSize) / (1 << 20) / secs;
    // The engine maps the file: its peak counts the mapped file pages; the anonymous part is the heap.
    state.counters["sender_peak_MiB"] = static_cast<double>(status_kib(sender.pid(), "VmHWM")) / 1024;
    state.counters["receiver_peak_MiB"] = static_cast<double>(status_kib(receiver.pid(), "VmHWM")) / 1024;
    state.counters["sender_anon_MiB"] = static_cast<double>(status_kib(sender.pid(), "RssAnon")) / 1024;
    state.counters["receiver_anon_MiB"] = static_cast<double>(status_kib(receiver.pid(), "RssAnon")) / 1024;
  }
}
// Manual time reports only the span passed to SetIterationTime; starting the processes and
// preparing the sender would otherwise count as transfer time.
BENCHMARK(BM_RuntimeToRuntime)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A minimal HTTP tracker: every announcer of a torrent learns every other one.
class Tracker {
 public:
  Tracker() {
    server_.server().Get("/announce", [this](const httplib::Request& req, httplib::Response& res) {
      // Requests are handled on the server's side while the benchmark thread polls seeder_ready,
      // so both take the mutex before touching swarm_.
      std::lock_guard lock(mu_);
      int port = std::stoi(req.get_param_value("port"));
      auto& peers = swarm_[req.get_param_value("info_hash")];
      // Peers are keyed by port alone, which is enough because each one is on 127.0.0.1. A
      // repeated announce overwrites the earlier "left" value, and that is how a seeder's change
      // to "0" becomes visible.
      peers[port] = req.get_param_value("left");
      std::string compact;
      for (auto& [p, left] : peers) {
        if (p == port) continue;
        // The explicit length is needed because the address contains zero bytes; without it the
        // string would end after the first byte.
        compact += std::string("\x7f\x00\x00\x01", 4);
        // The port follows with its high byte first: 43210 is 0xA8CA and goes out as A8, then CA.
        compact += static_cast<char>(p >> 8);
        compact += static_cast<char>(p & 0xff);
      }
      // A bencoded dictionary asking for an announce every 2 seconds. The peers string carries its
      // byte length in front, six bytes for each peer, so one other peer gives "5:peers6:" and
      // then its six bytes.
      res.set_content("d8:intervali2e5:peers" + std::to_string(compact.size()) + ":" + compact + "e", "text/plain");
    });
    // Started only after the route is registered, so no announce can arrive before its handler
    // exists.
    server_.start();
  }
  std::string url() const { return server_.url("/announce"); }
  // True once a peer on this port has announced with nothing left to download, for any torrent.
  // The comparison is on the text as sent, so only exactly "0" counts.
  bool seeder_ready(int port) {
    std::lock_guard lock(mu_);
    for (auto& [hash, peers] : swarm_)
      if (auto it = peers.find(port); it != peers.end() && it->second == "0") return true;
    return false;
  }

 private:
  LoopbackServer server_;
  std::mutex mu_;
  // Info hash to port to the last announced "left" text.
  std::map<std::string, std::map<int, std::string>> swarm_;
};

// Starts a program found through PATH with this process's environment and returns its pid, or -1
// if it could not be started. The caller has to reap the child. The argv pointers refer to the
// strings in args, which stay alive for the whole call.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Measures the same payload between two aria2c processes. The seeder must have announced itself as
// complete before the clock starts; the leecher's exit stops it.
void BM_Aria2ToAria2(benchmark::State& state) {
  auto& fx = fixture();
  if (fx.b64.empty()) {
    auto meta = build_torrent_metadata_from_local_file(fx.source.string());
    fx.b64 = meta->torrent_base64;
  }
  for (auto _ : state) {
    TempDir work;
    auto raw = base64_decode(fx.b64);
    write_file(work / "payload.torrent", std::string(raw->begin(), raw->end()));
    // A fresh tracker for each iteration, so seeder_ready can't be satisfied by an announce from
    // an earlier one.
    Tracker tracker;
    // With DHT, local discovery and peer exchange off, the tracker is the only way the two
    // processes find each other.
    std::vector<std::string> common{"--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                                    "--bt-tracker=" + tracker.url(), "--file-allocation=none", "--quiet=true",
                                    "--bt-tracker-interval=2", "--follow-torrent=false", "--console-log-level=error",
                                    "--summary-interval=0"};
    // Puts the program name first, then the role's own options, the shared ones, and the torrent
    // file last.
    auto args = [&](std::vector<std::string> own) {
      std::vector<std::string> all{"aria2c"};
      all.insert(all.end(), own.begin(), own.end());
      all.insert(all.end(), common.begin(), common.end());
      all.push_back((work / "payload.torrent").string());
      return all;
    };
    // The seeder is pointed at the existing payload and hashes it first, because of the integrity
    // check. A seed ratio of 0.0 lets it go on seeding whatever it has uploaded. The wait below
    // holds the clock until that hashing is done and announced.
    pid_t seeder = spawn(args({"--dir=" + fx.dir.path().string(), "-V", "--check-integrity=true", "--seed-ratio=0.0",
                               "--listen-port=43210", "--bt-seed-unverified=false"}));
    if (seeder < 0) return state.SkipWithError("aria2c not found");
    while (!tracker.seeder_ready(43210)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = Clock::now();
    // A seed time of 0 makes the leecher exit when its download is complete, so waiting for the
    // process is waiting for the transfer. Its start-up and first announce are part of the
    // measured time.
    pid_t leecher = spawn(args({"--dir=" + (work / "out").string(), "--seed-time=0", "--listen-port=43211"}));
    int status = 0;
    rusage leech_use{}, seed_use{};
    // wait4 is used in place of waitpid because it also returns the resource usage of just this
    // child.
    wait4(leecher, &status, 0, &leech_use);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // The seeder doesn't stop by itself. It must be ended and reaped before its peak memory can be
    // read from seed_use.
    kill(seeder, SIGTERM);
    wait4(seeder, &status, 0, &seed_use);
    // Compares the size only; content is checked by hash in the interop benchmark.
    if (fs::file_size(work / "out" / "payload.bin") != kSize) state.SkipWithError("aria2c did not finish");
    state.SetIterationTime(secs);
    state.counters["MiB_per_s"] = static_cast<double>(kSize) / (1 << 20) / secs;
    // Linux gives ru_maxrss in KiB, so one division yields MiB.
    state.counters["sender_peak_MiB"] = static_cast<double>(seed_use.ru_maxrss) / 1024;
    state.counters["receiver_peak_MiB"] = static_cast<double>(leech_use.ru_maxrss) / 1024;
  }
}
BENCHMARK(BM_Aria2ToAria2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// 100 MiB between a runtime and an aria2c peer, each way; the received file must hash like the
// source. The runtime dials the aria2c peer itself (aria2c takes no peer address).
struct InteropFixture {
  TempDir dir;
  fs::path source;
  std::string b64, sha;
  InteropFixture() {
    source = dir / "interop.bin";
    std::ofstream out(source, std::ios::binary);
    std::string block(4 << 20, '\0');
    for (std::uint64_t off = 0; off < (100ull << 20); off += block.size()) {
      // Block offsets are multiples of 4 MiB, so their low 16 bits are zero and the XOR simply
      // adds 0x5a5a: the first block is filled as if it began at 23,130.
      fill_pattern(block.data(), off ^ 0x5a5a, block.size());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Closing flushes the stream; the metadata and the hash below are both read from the file and
    // need all of it on disk.
    out.close();
    b64 = build_torrent_metadata_from_local_file(source.string())->torrent_base64;
    sha = sha256_of(source);
  }
  // sha256sum prints 64 hex digits before the file name, and only those are kept. If the command
  // can't be run or prints nothing, the result is empty.
  static std::string sha256_of(const fs::path& p) {
    std::string out;
    if (FILE* f = ::popen(("sha256sum '" + p.string() + "'").c_str(), "r")) {
      char buf[128] = {};
      if (std::fgets(buf, sizeof buf, f)) out = std::string(buf).substr(0, 64);
      ::pclose(f);
    }
    return out;
  }
};

// Argument 1 makes the runtime the sender and aria2c the receiver; argument 0 swaps them. The
// runtime dials aria2c's fixed port in both cases, so aria2c has to be up first.
void BM_RuntimeAria2Interop(benchmark::State& state) {
  static InteropFixture fx;
  const bool runtime_sends = state.range(0) == 1;
  for (auto _ : state) {
    TempDir work;
    auto raw = base64_decode(fx.b64);
    write_file(work / "interop.torrent", std::string(raw->begin(), raw->end()));
    Tracker tracker;
    std::vector<std::string> aria{"aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                                  "--enable-peer-exchange=false", "--bt-tracker=" + tracker.url(), "--file-allocation=none",
                                  "--quiet=true", "--bt-tracker-interval=2", "--follow-torrent=false",
                                  "--console-log-level=error", "--summary-interval=0", "--listen-port=43220"};
    // The copy to verify lies in the output directory of whichever side receives.
    fs::path received = runtime_sends ? work / "aria" / "interop.bin" : work / "rt" / "interop.bin";
    if (runtime_sends) {
      aria.insert(aria.end(), {"--dir=" + (work / "aria").string(), "--seed-time=0"});
    } else {
      aria.insert(aria.end(), {"--dir=" + fx.dir.path().string(), "-V", "--check-integrity=true", "--seed-ratio=0.0",
                               "--bt-seed-unverified=false"});
    }
    aria.push_back((work / "interop.torrent").string());
    pid_t peer = spawn(aria);
    if (peer < 0) return state.SkipWithError("aria2c not found");
    // An aria2c that seeds can be awaited through its announce. One that downloads has nothing to
    // report as complete yet, so a fixed pause gives it time to open its port before it is
    // dialled.
    if (!runtime_sends)
      while (!tracker.seeder_ready(43220)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> env{"CORVANE_P2P_LOCAL_ONLY=1", "XDG_CACHE_HOME=" + (work / "cache").string()};
    PeerProcess runtime(P2P_PEER_PATH, env);
    auto t0 = Clock::now();
    Json req{{"fileMessageId", 1}, {"torrentBase64", fx.b64}, {"fileName", "interop.bin"},
             {"initialPeers", {"127.0.0.1:43220"}}};
    // When sending, the runtime gets the existing file as its source; when receiving, it gets just
    // an empty place to write to.
    if (runtime_sends) {
      req["outputDir"] = fx.dir.path().string();
      req["sourcePath"] = fx.source.string();
    } else {
      req["outputDir"] = (work / "rt").string();
    }
    runtime.call("p2p_start_or_resume_transfer", req);
    int status = 0;
    // A receiving aria2c exits once it has everything, so its exit marks the end. In the other
    // direction the runtime's status marks it, and the seeding aria2c has to be stopped.
    if (runtime_sends) {
      waitpid(peer, &status, 0);
    } else {
      while (runtime.call("p2p_get_transfer_status", {{"fileMessageId", 1}}).json()["state"] != "completed")
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      kill(peer, SIGTERM);
      waitpid(peer, &status, 0);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // Hashing comes after the time is taken, so it doesn't lower the reported rate.
    std::string got = InteropFixture::sha256_of(received);
    if (got != fx.sha) state.SkipWithError(("SHA-256 differs: " + got).c_str());
    state.SetIterationTime(secs);
    state.counters["MiB_per_s"] = 100.0 / secs;
  }
}
BENCHMARK(BM_RuntimeAria2Interop)->ArgName("runtime_sends")->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
