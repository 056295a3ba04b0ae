// Relay download throughput on loopback against the curl program on the same URL, and the
// byte-array answer of read_local_file_bytes_for_transfer through the command bridge.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>

#include "app_host/dispatcher.hpp"
#include "transfer/relay.hpp"
#include "transfer/tests/http_server.hpp"
#include "transfer/tests/test_util.hpp"

extern char** environ;

using namespace corvane;
using namespace corvane::transfer;
using namespace corvane::transfer::testing;

namespace {

constexpr std::size_t kBody = 256u << 20;

// Created on first use and never deleted, so the server stays up for all benchmarks that use it.
LoopbackServer& server() {
  static LoopbackServer* s = [] {
    auto* srv = new LoopbackServer();
    // Static, so the handler can use it without a capture and it outlives each request.
    static std::string block(1 << 20, '\0');
    fill_pattern(block.data(), 0, block.size());
    srv->server().Get("/body", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kBody, "application/octet-stream", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // The body is this 1 MiB block repeated 256 times. A call writes at most up to the end of
        // the block: at offset 1 MiB + 10, at is 10 and n is at most 1,048,566. The library then
        // asks again from the new offset.
        std::size_t at = offset % block.size();
        std::size_t n = std::min(length, block.size() - at);
        return sink.write(block.data() + at, n);
      });
    });
    srv->start();
    return srv;
  }();
  return *s;
}

void BM_RelayDownload(benchmark::State& state) {
  TempDir d;
  DownloadRequest req{server().url("/body"), d.path().string(), "body.bin", std::nullopt, {}};
  for (auto _ : state) {
    // The file is removed after each download so that the next one starts without it.
    // BM_CurlProgram does the same, which keeps the two loops alike.
    auto r = download_file_to_transfer_dir(req);
    if (!r) state.SkipWithError(r.error().c_str());
    else fs::remove(*r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}
// Wall time, because the serving side and the curl program work outside this thread.
BENCHMARK(BM_RelayDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CurlProgram(benchmark::State& state) {
  TempDir d;
  // Kept as named strings because argv needs writable, null-terminated buffers that live through
  // the spawn call.
  std::string out = (d / "body.bin").string(), url = server().url("/body");
  for (auto _ : state) {
    std::vector<char*> argv{const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"), out.data(),
                            url.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl not found");
      break;
    }
    int status = 0;
    // The iteration ends only when curl has exited, so its process start-up counts too.
    waitpid(pid, &status, 0);
    fs::remove(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// read_local_file_bytes_for_transfer of 20 MiB: body, answer writer and the bridge's reply text.
void BM_ReadBytesThroughBridge(benchmark::State& state) {
  TempDir d;
  std::string data(20u << 20, '\0');
  fill_pattern(data.data(), 0, data.size());
  write_file(d / "f.bin", data);
  Json args = {{"path", (d / "f.bin").string()}};
  std::size_t answer_size = 0;
  for (auto _ : state) {
    // A new call object for each iteration, as its arguments and callbacks belong to one call.
    shell::Invocation inv;
    inv.command = "read_local_file_bytes_for_transfer";
    inv.args = args;
    inv.resolve = [&](std::string json) { answer_size = json.size(); };
    inv.reject = [&](std::string err) { state.SkipWithError(err.c_str()); };
    // Nothing waits after this call, so the timing covers only the work done before it returns.
    app_host::invoke_handler(inv);
  }
  // As a JSON number array a byte takes two to four characters, "7," or "255,", so the answer is
  // larger than the 20 MiB that SetBytesProcessed counts.
  state.counters["answer_MiB"] = static_cast<double>(answer_size) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ReadBytesThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same answer written by the general JSON writer, for comparison.
void BM_ByteArrayGenericWriter(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(20u << 20);
  fill_pattern(reinterpret_cast<char*>(bytes.data()), 0, bytes.size());
  for (auto _ : state) {
    // Building the Answer from the bytes is inside the loop on purpose of comparison: the general
    // writer needs that value before it can dump it.
    Answer a(bytes);
    benchmark::DoNotOptimize(a.dump());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ByteArrayGenericWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the same 20 MiB straight from the raw bytes, with no JSON value in between. Throughput is
// counted in input bytes here and above, so the two rates compare directly.
void BM_ByteArrayWriter(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(20u << 20);
  fill_pattern(reinterpret_cast<char*>(bytes.data()), 0, bytes.size());
  for (auto _ : state) benchmark::DoNotOptimize(app_host::byte_array_json(bytes.data(), bytes.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ByteArrayWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
