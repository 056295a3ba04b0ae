#pragma once
// Test helpers: a private temporary folder with a fake application whose local-data folder
// lives in it, builders for records, and direct reads of the database file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dm_store/commands.hpp"
#include "shell/testing/fake_app.hpp"

namespace dmtest {

namespace fs = std::filesystem;
using namespace corvane::dm_store;
using corvane::Json;
using corvane::shell::testing::FakeApp;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dm_store_test_XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::shared_ptr<FakeApp> make_app(const fs::path& local_data) {
  auto app = std::make_shared<FakeApp>();
  app->app_paths.app_local_data = local_data;
  return app;
}

inline DmUserDigest digest(std::string id, std::string username = "peer") {
  return {std::move(id), std::move(username), "nick", "Имя", "member", std::nullopt, std::nullopt};
}

inline DmMessageItem msg(std::string uuid, std::optional<std::int64_t> server_id, std::string peer,
                         std::string created, std::string body = "hi", std::string state = "delivered",
                         std::string transport = "server") {
  DmMessageItem m;
  m.message_uuid = std::move(uuid);
  m.server_message_id = server_id;
  m.peer_user_id = std::move(peer);
  m.direction = "incoming";
  m.body = std::move(body);
  m.transport_kind = std::move(transport);
  m.delivery_state = std::move(state);
  m.created_at = std::move(created);
  return m;
}

// A store in a temporary folder; `db()` opens the file directly for checks.
class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() : app(make_app(tmp.path() / "local")) {
    // Fallback candidates must never reach the real home folder.
    ::setenv("XDG_DATA_HOME", (tmp.path() / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "xdg-config").c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("APPDATA");
  }

  fs::path db_file() const { return tmp.path() / "local" / "CorvaneDm" / "direct_messages.sqlite"; }
  sql::Db db() {
    auto d = open_dm_store(app);
    if (!d) throw std::runtime_error(d.error());
    return std::move(*d);
  }
  // The first column of the first row of a query, as text ("NULL" for null).
  std::string scalar(const std::string& query) {
    auto d = db();
    auto s = d.prepare(query);
    if (!s) return "error: " + s.error();
    auto row = s->step();
    if (!row || !*row) return "no row";
    auto v = s->opt_text(0);
    if (v) return v->value_or("NULL");
    auto i = s->opt_int64(0);
    if (i) return i->has_value() ? std::to_string(**i) : "NULL";
    return "error";
  }
  std::int64_t count(const std::string& table, const std::string& where = "1") {
    return std::stoll(scalar("SELECT count(*) FROM " + table + " WHERE " + where));
  }
  std::vector<Json> events(const std::string& action) {
    std::vector<Json> out;
    std::lock_guard lock(app->mu);
    for (const auto& e : app->emitted) {
      EXPECT_EQ(e.event, "cv:dm:local-store-debug");
      if (e.payload.value("action", "") == action) out.push_back(Json::parse(e.payload.dump()));
    }
    return out;
  }

  TempDir tmp;
  std::shared_ptr<FakeApp> app;
};

}  // namespace dmtest
