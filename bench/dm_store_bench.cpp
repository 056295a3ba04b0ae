// The direct-message store's commands against a store of 200 conversations and 100,000 messages,
// each call opening its own connection as the host does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "dm_store/commands.hpp"
#include "shell/testing/fake_app.hpp"

namespace fs = std::filesystem;
using namespace corvane::dm_store;
using corvane::shell::testing::FakeApp;

namespace {

constexpr int kConversations = 200;

DmUserDigest peer(int c) {
  return {"peer" + std::to_string(c), "user" + std::to_string(c), "nick", "Имя", "member", std::nullopt, std::nullopt};
}

DmMessageItem message(std::string uuid, std::int64_t server_id, int c, std::string created) {
  return {std::move(uuid), server_id,  std::nullopt, "peer" + std::to_string(c), "incoming", "текст сообщения",
          "server",        "delivered", std::move(created), std::nullopt, std::nullopt};
}

// One store per message count, built once with plain inserts in one transaction.
struct Store {
  fs::path dir;
  std::shared_ptr<FakeApp> app;
  std::int64_t next_id = 0;
};

std::map<int, std::unique_ptr<Store>> stores;

Store& store(int messages) {
  auto& s = stores[messages];
  if (s) return *s;
  s = std::make_unique<Store>();
  std::string tmpl = (fs::temp_directory_path() / "dm_store_bench_XXXXXX").string();
  s->dir = ::mkdtemp(tmpl.data());
  s->app = std::make_shared<FakeApp>();
  s->app->app_paths.app_local_data = s->dir;
  auto db = open_dm_store(s->app);
  if (!db) throw std::runtime_error(db.error());
  auto tx = sql::Transaction::begin(*db);
  auto ins = db->prepare(
      "INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, server_message_id, direction, body,"
      " transport_kind, delivery_state, created_at) VALUES ('owner', ?1, ?2, ?3, ?4, 'текст сообщения', 'server',"
      " 'delivered', ?5)");
  for (int i = 0; i < messages; ++i) {
    int c = i % kConversations;
    ins->reset();
    (void)ins->bind_all("peer" + std::to_string(c), "m" + std::to_string(i), std::int64_t{i},
                        i % 3 ? "incoming" : "outgoing", fmt::format("2026-01-01T00:00:{:08}", i));
    (void)ins->run();
  }
  for (int c = 0; c < kConversations; ++c)
    (void)upsert_dm_conversation(*db, {"owner", peer(c), "preview", "2026-01-01", 0, 3, false, ""});
  (void)tx->commit();
  s->next_id = messages;
  return *s;
}

void BM_ListLocalMessages(benchmark::State& state) {
  auto& s = store(100000);
  for (auto _ : state) {
    auto r = dm_list_local_messages(s.app, "owner", "peer17", 200);
    if (!r || r->size() != 200) state.SkipWithError("list failed");
  }
}

void BM_ListLocalConversations(benchmark::State& state) {
  auto& s = store(100000);
  for (auto _ : state) {
    auto r = dm_list_local_conversations(s.app, "owner");
    if (!r || r->conversations.size() != kConversations) state.SkipWithError("list failed");
  }
}

void BM_StoreIncomingMessage(benchmark::State& state) {
  auto& s = store(100000);
  for (auto _ : state) {
    std::int64_t id = s.next_id++;
    int c = static_cast<int>(id % kConversations);
    auto r = dm_store_incoming_message(s.app, "owner", peer(c), message("in" + std::to_string(id), id, c, "2026-02-01"));
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

void BM_MergeServerBootstrap(benchmark::State& state) {
  auto& s = store(100000);
  DmServerBootstrapResponse snap;
  for (int c = 0; c < kConversations; ++c)
    snap.conversations.push_back({peer(c), "preview", "2026-03-01", 0, true, "через сервер"});
  for (auto _ : state) {
    state.PauseTiming();
    snap.pending_incoming.clear();
    for (int i = 0; i < 1000; ++i) {
      std::int64_t id = s.next_id++;
      snap.pending_incoming.push_back(message("b" + std::to_string(id), id, i % kConversations, "2026-03-01"));
    }
    state.ResumeTiming();
    auto r = dm_merge_server_bootstrap(s.app, "owner", snap);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

void BM_MarkLocalRead1000(benchmark::State& state) {
  auto& s = store(100000);
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back("m" + std::to_string(17 + i * kConversations));
  for (auto _ : state) {
    auto r = dm_mark_local_read(s.app, "owner", "peer17", ids);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

// Opening runs the schema batch and every migration; on a current store it must not grow with
// the number of messages.
void BM_OpenStore(benchmark::State& state) {
  auto& s = store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto db = open_dm_store(s.app);
    if (!db) state.SkipWithError(db.error().c_str());
  }
}

// For comparison: the identity backfill as a scan of the whole message table.
void BM_IdentityBackfillAsTableScan(benchmark::State& state) {
  auto& s = store(static_cast<int>(state.range(0)));
  auto db = open_dm_store(s.app);
  for (auto _ : state) {
    auto r = db->exec("UPDATE dm_messages NOT INDEXED SET message_uuid = 'legacy-row-' || id"
                      " WHERE trim(coalesce(message_uuid, ''), ' ') = ''");
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

}  // namespace

BENCHMARK(BM_ListLocalMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListLocalConversations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreIncomingMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeServerBootstrap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkLocalRead1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenStore)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdentityBackfillAsTableScan)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // The store's diagnostic lines belong to the host's log, not to the figures.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  for (auto& [n, s] : stores) fs::remove_all(s->dir, ec);
  return 0;
}
