// Serving a bundle the size of the chat page's route module (7 MB of script) and of the speech
// model (46 MB, incompressible) over loopback HTTP, with and without the body cache.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <curl/curl.h>

#include <random>

#include "shell/resource_server.hpp"

namespace {

using namespace corvane::shell;

// The entries hold raw pointers into script_br and model_br, so those strings must not change or
// move once the entries are built. The single static instance in site() keeps them in place for
// the whole run.
struct Site {
  std::string script, model;
  std::string script_br, model_br;
  std::vector<ResourceEntry> entries;
  ResourceTable table;

  static std::string compress(const std::string& data, int quality) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // size goes in as the room available and comes back as the bytes written, hence the resize
    // afterwards.
    std::string out(size, '\0');
    BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
  }

  Site() {
    // The fixed seed makes each run serve the same bytes, so results can be compared.
    std::mt19937 rng(7);
    static const char* words[] = {"const ", "function ", "return ", "this.", "=>", "{", "}", "(", ")", ";\n",
                                  "element", "message", "room", "voice", "await ", "if (", " === ", "null", "0", "1"};
    while (script.size() < 7'064'601) script += words[rng() % 20];
    script.resize(7'064'601);
    model.resize(46'211'773);
    for (auto& c : model) c = static_cast<char>(rng());
    script_br = compress(script, 5);
    model_br = compress(model, 4);
    // The order matters: BM_DecompressSpeechModel takes the model by index 1. Each entry gives the
    // compressed length first and the plain length second.
    entries = {{"/_app/immutable/nodes/5.bench.js", reinterpret_cast<const unsigned char*>(script_br.data()),
                script_br.size(), script.size()},
               {"/models/model.tar.gz", reinterpret_cast<const unsigned char*>(model_br.data()), model_br.size(),
                model.size()}};
    table = {entries, {}, {}};
  }
};

Site& site() {
  static Site s;
  return s;
}

// Fetches one path again and again from a fresh server. size is the plain length the client has to
// receive, and cache is the body cache's limit in bytes, with 0 for the cold runs.
void serve(benchmark::State& state, const char* path, std::size_t cache, std::size_t size) {
  const ResourceTable& table = site().table;  // built before anything is timed
  auto server = ResourceServer::start({0, "default-src 'self';", &table, cache});
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  // libcurl as the client: it hands the body over in large pieces and keeps nothing.
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string((*server)->port()) + path;
  std::size_t received = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  // The unary plus turns the lambda into a plain function pointer, which a variadic call such as
  // curl_easy_setopt needs. Returning n * m tells libcurl that the whole piece was taken; a
  // different number would abort the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t n, std::size_t m, void* out) {
    *static_cast<std::size_t*>(out) += n * m;
    return n * m;
  });
  for (auto _ : state) {
    received = 0;
    // No accepted encoding is set on the handle, so libcurl doesn't decompress anything and the
    // count must match the plain size.
    if (curl_easy_perform(curl) != CURLE_OK || received != size) state.SkipWithError("bad answer");
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_ServeChatModule_Cold(benchmark::State& s) { serve(s, "/_app/immutable/nodes/5.bench.js", 0, 7'064'601); }
void BM_ServeChatModule_Cached(benchmark::State& s) {
  // 200u << 20 is 209,715,200 bytes, more than either plain body.
  serve(s, "/_app/immutable/nodes/5.bench.js", 200u << 20, 7'064'601);
}
void BM_ServeSpeechModel_Cold(benchmark::State& s) { serve(s, "/models/model.tar.gz", 0, 46'211'773); }
void BM_ServeSpeechModel_Cached(benchmark::State& s) { serve(s, "/models/model.tar.gz", 200u << 20, 46'211'773); }

BENCHMARK(BM_ServeChatModule_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeChatModule_Cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeSpeechModel_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeSpeechModel_Cached)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// Decompression alone, without HTTP, to show how much of a cold request it accounts for.
void BM_DecompressSpeechModel(benchmark::State& state) {
  const auto& entry = site().entries[1];
  for (auto _ : state) {
    auto body = corvane::shell::decompress(entry);
    benchmark::DoNotOptimize(body->data());
  }
}
BENCHMARK(BM_DecompressSpeechModel)->Unit(benchmark::kMillisecond);
}  // namespace
