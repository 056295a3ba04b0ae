// The direct-message store's commands against a store of 200 conversations and 100,000 messages,
// each call opening its own connection as the host does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// Seeded message i goes to conversation i % 200, so 100,000 messages give each conversation 500.
// The listing benchmark needs at least 200 of them for peer17, and new messages use the same
// modulus, so no further conversation appears.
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

// Keyed by message count and shared by the benchmarks that ask for the same size, so rows written
// by one stay there for those that run later. main deletes the directories at the end.
std::map<int, std::unique_ptr<Store>> stores;

// The slot reference s is filled on the first call for a size and returned directly after that, so
// the store is built once, before the timing loop of its caller.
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
  // Without one surrounding transaction SQLite would commit each insert by itself, 100,000 times
  // for the large store.
  auto tx = sql::Transaction::begin(*db);
  auto ins = db->prepare(
      "INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, server_message_id, direction, body,"
      " transport_kind, delivery_state, created_at) VALUES ('owner', ?1, ?2, ?3, ?4, 'текст сообщения', 'server',"
      " 'delivered', ?5)");
  for (int i = 0; i < messages; ++i) {
    // Message 217 goes to peer17 as m217 with service id 217; 217 % 3 is 1, so it is incoming, and
    // one in three is outgoing. The zero-padded counter 00000217 makes created_at sort as text in
    // insertion order.
    int c = i % kConversations;
    ins->reset();
    (void)ins->bind_all("peer" + std::to_string(c), "m" + std::to_string(i), std::int64_t{i},
                        i % 3 ? "incoming" : "outgoing", fmt::format("2026-01-01T00:00:{:08}", i));
    (void)ins->run();
  }
  for (int c = 0; c < kConversations; ++c)
    (void)upsert_dm_conversation(*db, {"owner", peer(c), "preview", "2026-01-01", 0, 3, false, ""});
  (void)tx->commit();
  // Seeded service ids run from 0 to messages - 1, so this is the first free one; the benchmarks
  // take ids from here upward and never reuse one.
  s->next_id = messages;
  return *s;
}

void BM_ListLocalMessages(benchmark::State& state) {
  auto& s = store(100000);
  for (auto _ : state) {
    // peer17 starts with 500 seeded messages, more than the limit of 200, so any other count than
    // 200 means a wrong answer, not a short thread.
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
    // A fresh id gives each call a message the store has not seen, so it is the insert that is
    // timed and not the finding of a duplicate. The prefix "in" keeps the uuid apart from the "m",
    // "b" and "sh" used elsewhere.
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
    // Building the next 1,000 messages is kept out of the figure. They need new ids on each pass,
    // since the previous pass has already stored the old ones; spread over 200 conversations they
    // make five per conversation.
    state.PauseTiming();
    // The host hands each debug event to the window's thread and forgets it; the fake app keeps
    // them all, and a list of hundreds of thousands growing would count in the merge.
    s.app->emitted.clear();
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
  // Steps of 200 starting at 17 keep the ids on peer17: m17, m217, m417 and so on all have
  // remainder 17.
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
    // NOT INDEXED forbids SQLite to use an index here, which forces the scan. The seeded rows all
    // have a message_uuid, so nothing matches and each pass does the same work.
    auto r = db->exec("UPDATE dm_messages NOT INDEXED SET message_uuid = 'legacy-row-' || id"
                      " WHERE trim(coalesce(message_uuid, ''), ' ') = ''");
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

// --- the same work as plain SQL in the sqlite3 shell, on the same store ---
// The floor of what SQLite itself costs: statements parsed from text, no prepared-statement
// cache, the same synchronous commits. One shell runs the script `repeats` times; the time of a
// shell that only opens the store is taken off, and the rest divided by `repeats`.

std::string q(const std::string& v) { return "'" + v + "'"; }

// The read and the write of one conversation summary. The 200 rows exist already, so the insert
// takes the conflict branch, which replaces unread_count with the given number and leaves
// nickname, real name and role alone. preview and at are quoted by q without escaping, so they
// must hold no single quote.
std::string summary_upsert(int c, const std::string& preview, const std::string& at, int unread) {
  return fmt::format(
      "SELECT peer_username, peer_game_nickname, peer_real_name, peer_role, peer_avatar_url, peer_custom_title,"
      " preview, last_message_at, unread_count, online_hint, transport_label FROM dm_conversations"
      " WHERE owner_user_id = 'owner' AND peer_user_id = 'peer{0}' LIMIT 1;\n"
      "INSERT INTO dm_conversations (owner_user_id, peer_user_id, peer_username, peer_game_nickname, peer_real_name,"
      " peer_role, preview, last_message_at, unread_count, online_hint, transport_label) VALUES ('owner', 'peer{0}',"
      " 'user{0}', 'nick', 'Имя', 'member', {1}, {2}, {3}, 1, 'через сервер') ON CONFLICT (owner_user_id, peer_user_id)"
      " DO UPDATE SET peer_username = excluded.peer_username, preview = excluded.preview,"
      " last_message_at = excluded.last_message_at, unread_count = excluded.unread_count,"
      " online_hint = excluded.online_hint, transport_label = excluded.transport_label;\n",
      c, q(preview), q(at), unread);
}

std::string conversation_list() {
  return "SELECT peer_user_id, peer_username, peer_game_nickname, peer_real_name, peer_role, peer_avatar_url,"
         " peer_custom_title, preview, last_message_at, unread_count, online_hint, transport_label FROM"
         " dm_conversations WHERE owner_user_id = 'owner' ORDER BY last_message_at DESC, peer_username COLLATE NOCASE"
         " ASC;\n";
}

// One incoming message as the store handles it: look it up by service id and thread identity,
// insert it, update its conversation.
std::string incoming_sql(std::int64_t id, int c) {
  std::string uuid = "sh" + std::to_string(id);
  // The two lookups only cost time: nothing in the script depends on their result and the insert
  // runs regardless, so the caller must pass an id not yet stored.
  return fmt::format(
             "SELECT id FROM dm_messages WHERE owner_user_id = 'owner' AND server_message_id = {0} LIMIT 1;\n"
             "SELECT id FROM dm_messages WHERE owner_user_id = 'owner' AND peer_user_id = 'peer{1}' AND"
             " direction = 'incoming' AND message_uuid = {2} AND message_uuid <> '' LIMIT 1;\n"
             "INSERT INTO dm_messages (owner_user_id, peer_user_id, message_uuid, server_message_id, direction, body,"
             " transport_kind, delivery_state, created_at) VALUES ('owner', 'peer{1}', {2}, {0}, 'incoming',"
             " 'текст сообщения', 'server', 'delivered', '2026-02-01');\n",
             id, c, q(uuid)) +
         summary_upsert(c, "текст сообщения", "2026-02-01", 1);
}

enum class ShellWork { List, Incoming, Bootstrap, MarkRead };

// The incoming and bootstrap scripts take ids from s.next_id as they are written, so such a script
// is good for one run; a second would insert the same messages again.
std::string shell_script(ShellWork work, Store& s, int repeats) {
  std::string out;
  for (int r = 0; r < repeats; ++r) {
    switch (work) {
      case ShellWork::List:
        out += "SELECT message_uuid, server_message_id, local_temp_id, peer_user_id, direction, body, transport_kind,"
               " delivery_state, created_at, delivered_at, read_at FROM (SELECT * FROM dm_messages WHERE"
               " owner_user_id = 'owner' AND peer_user_id = 'peer17' ORDER BY created_at DESC, id DESC LIMIT 200)"
               " ORDER BY created_at ASC, id ASC;\n";
        break;
      case ShellWork::Incoming: {
        std::int64_t id = s.next_id++;
        out += "BEGIN IMMEDIATE;\n" + incoming_sql(id, static_cast<int>(id % kConversations)) + conversation_list() +
               "COMMIT;\n";
        break;
      }
      case ShellWork::Bootstrap:
        out += "BEGIN IMMEDIATE;\n";
        for (int c = 0; c < kConversations; ++c) out += summary_upsert(c, "preview", "2026-03-01", 0);
        // Each message carries its own summary upsert, so one pass runs 200 + 1,000 of them in a
        // single commit.
        for (int i = 0; i < 1000; ++i) out += incoming_sql(s.next_id++, i % kConversations);
        out += conversation_list() + "COMMIT;\n";
        break;
      case ShellWork::MarkRead: {
        // Once read_at is filled the IS NULL test leaves those rows out, so later repeats time the
        // lookup, the read-state write and the summary, not the marking.
        out += "BEGIN IMMEDIATE;\nUPDATE dm_messages SET read_at = '2026-04-01T00:00:00+00:00' WHERE read_at IS NULL"
               " AND owner_user_id = 'owner' AND peer_user_id = 'peer17' AND direction = 'incoming' AND"
               " message_uuid <> '' AND message_uuid IN (";
        for (int i = 0; i < 1000; ++i) out += (i ? ", " : "") + q("m" + std::to_string(17 + i * kConversations));
        out += ");\nINSERT INTO dm_read_state (owner_user_id, peer_user_id, last_read_message_uuid, last_read_at)"
               " VALUES ('owner', 'peer17', 'm19817', '2026-04-01') ON CONFLICT (owner_user_id, peer_user_id) DO UPDATE"
               " SET last_read_message_uuid = excluded.last_read_message_uuid, last_read_at = excluded.last_read_at;\n" +
               summary_upsert(17, "preview", "2026-03-01", 0) + conversation_list() + "COMMIT;\n";
        break;
      }
    }
  }
  return out;
}

// Wall time of the whole sqlite3 process, its start included, which is why the caller subtracts a
// run on a trivial script. A non-zero exit status gives -1, a value no real duration takes.
double shell_seconds(const fs::path& db, const fs::path& script) {
  std::string cmd = fmt::format("sqlite3 -batch '{}' < '{}' > /dev/null", db.string(), script.string());
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_Sqlite3Shell(benchmark::State& state, ShellWork work, int repeats) {
  auto& s = store(100000);
  fs::path db = s.dir / "CorvaneDm" / std::string(kDbFileName);
  fs::path script = s.dir / "work.sql", empty = s.dir / "empty.sql";
  {
    std::FILE* f = std::fopen(empty.c_str(), "w");
    std::fputs("SELECT 1;\n", f);
    std::fclose(f);
  }
  for (auto _ : state) {
    std::string text = shell_script(work, s, repeats);
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    double base = shell_seconds(db, empty);
    double full = shell_seconds(db, script);
    if (base < 0 || full < 0) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
    // With 100 repeats, a base of 0.01 s and a full run of 0.11 s give 0.001 s per repeat. Noise
    // can make base the larger one, and max keeps the time from going negative.
    state.SetIterationTime(std::max(0.0, full - base) / repeats);
  }
}

}  // namespace

// UseManualTime reports what SetIterationTime was given. Benchmarks run in the order of
// registration by default, so the shell runs add their messages to the shared store before the
// benchmarks below use it.
BENCHMARK_CAPTURE(BM_Sqlite3Shell, list_200, ShellWork::List, 200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sqlite3Shell, incoming_message, ShellWork::Incoming, 100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sqlite3Shell, bootstrap_1000, ShellWork::Bootstrap, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sqlite3Shell, mark_read_1000, ShellWork::MarkRead, 50)->UseManualTime()->Unit(benchmark::kMicrosecond);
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
  // Runs after the last benchmark, since the stores are shared until then; the error_code overload
  // keeps a failed removal from throwing.
  for (auto& [n, s] : stores) fs::remove_all(s->dir, ec);
  return 0;
}
