/*
 * Runs the dm_ commands through the host against a store in a temporary folder and compares the
 * exact texts that come back. The fixture supplies the folder and a fake app pointing into it, and
 * its call helper passes a command name and JSON arguments along with that app. One test feeds bad
 * arguments and then checks that no database file appeared. Another walks a single message through
 * creation, retry, sending and listing, so its calls build on the rows left by earlier ones and
 * their order matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "app_host/dispatcher.hpp"
#include "app_host/tests/test_calls.hpp"
#include "shell/testing/fake_app.hpp"

using namespace corvane;
using namespace corvane::app_host;
namespace fs = std::filesystem;

namespace {

using corvane::app_host::testing::Answered;

// GoogleTest builds a new fixture object for each test, so tests share neither folder nor app.
class DmCommands : public ::testing::Test {
 protected:
  DmCommands() {
    std::string tmpl = (fs::temp_directory_path() / "dm_commands_test_XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so it needs the writable
    // buffer of tmpl and not a constant string.
    dir_ = ::mkdtemp(tmpl.data());
    app_ = std::make_shared<shell::testing::FakeApp>();
    // The store folder and both XDG variables lie below the temporary folder, so data written
    // through them goes away with it. The last setenv argument, 1, replaces values set by an
    // earlier test.
    app_->app_paths.app_local_data = dir_ / "local";
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "xdg-config").c_str(), 1);
  }
  ~DmCommands() override {
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test program.
    fs::remove_all(dir_, ec);
  }

  Answered call(const std::string& cmd, const std::string& args) { return corvane::app_host::testing::call_host(cmd, args, app_); }
  // Looks only at the disk, so asking does not itself create or open the database.
  bool db_exists() const { return fs::exists(dir_ / "local" / "CorvaneDm" / "direct_messages.sqlite"); }

  fs::path dir_;
  std::shared_ptr<shell::testing::FakeApp> app_;
};

// Leaves out avatar_url and custom_title, which come back as null in the conversation list below.
// It is spliced into larger argument strings, so it must stay a complete JSON object.
constexpr const char* kPeer = R"({"user_id":"p","username":"u","game_nickname":"g","real_name":"r","role":"member"})";

}  // namespace

TEST_F(DmCommands, AllTwelveAreRegistered) {
  for (const char* name :
       {"dm_list_local_conversations", "dm_list_local_messages", "dm_list_pending_outbox", "dm_increment_outbox_retry",
        "dm_create_local_outgoing", "dm_apply_server_send_result", "dm_store_incoming_message",
        "dm_apply_status_updates", "dm_mark_local_read", "dm_delete_local_conversation", "dm_merge_server_bootstrap",
        "dm_reset_local_data"})
    EXPECT_TRUE(command_index().contains(name)) << name;
}

TEST_F(DmCommands, ArgumentErrorsNameTheFirstBadKeyAndTouchNothing) {
  // A complete message, so that in the case using it the peer is the only thing wrong.
  std::string message =
      R"({"message_uuid":"u","peer_user_id":"p","direction":"incoming","body":"b","transport_kind":"server",)"
      R"("delivery_state":"delivered","created_at":"t"})";
  // Several cases have more than one fault to show which is reported: the send result also lacks
  // deliveryState, createdAt and transportKind, yet serverMessageId is named. For limit, -1 is an
  // integer outside the range and gives "invalid value", while 2.5 and "5" give "invalid type".
  // The bootstrap payload may be an array read by position, but three elements are one too few.
  struct Case {
    const char* cmd;
    std::string args;
    std::string error;
  } cases[] = {
      {"dm_list_local_messages", R"({"ownerUserId":"o","peerUserId":"p"})",
       "invalid args `limit` for command `dm_list_local_messages`: command dm_list_local_messages missing required "
       "key limit"},
      {"dm_list_local_messages", R"({"ownerUserId":"o","peerUserId":"p","limit":-1})",
       "invalid args `limit` for command `dm_list_local_messages`: invalid value: integer `-1`, expected u64"},
      {"dm_list_local_messages", R"({"ownerUserId":"o","peerUserId":"p","limit":2.5})",
       "invalid args `limit` for command `dm_list_local_messages`: invalid type: floating point `2.5`, expected u64"},
      {"dm_list_local_messages", R"({"ownerUserId":"o","peerUserId":"p","limit":"5"})",
       "invalid args `limit` for command `dm_list_local_messages`: invalid type: string \"5\", expected u64"},
      {"dm_delete_local_conversation", "{}",
       "invalid args `ownerUserId` for command `dm_delete_local_conversation`: command dm_delete_local_conversation "
       "missing required key ownerUserId"},
      {"dm_apply_server_send_result",
       R"({"ownerUserId":"o","peerUserId":"p","localTempId":"t","messageUuid":"u","serverMessageId":"5"})",
       "invalid args `serverMessageId` for command `dm_apply_server_send_result`: invalid type: string \"5\", "
       "expected i64"},
      {"dm_store_incoming_message", std::string(R"({"ownerUserId":"o","peer":)") + kPeer + R"(,"message":null})",
       "invalid args `message` for command `dm_store_incoming_message`: invalid type: null, expected struct "
       "DmMessageItem"},
      {"dm_store_incoming_message", std::string(R"({"ownerUserId":"o","peer":{"user_id":"p"},"message":)") + message + "}",
       "invalid args `peer` for command `dm_store_incoming_message`: missing field `username`"},
      {"dm_apply_status_updates", R"({"ownerUserId":"o","updates":[1]})",
       "invalid args `updates` for command `dm_apply_status_updates`: invalid type: integer `1`, expected struct "
       "DmStatusUpdate"},
      {"dm_apply_status_updates", R"({"ownerUserId":"o","updates":{}})",
       "invalid args `updates` for command `dm_apply_status_updates`: invalid type: map, expected a sequence"},
      {"dm_merge_server_bootstrap", R"({"ownerUserId":"o","payload":[0,[],[]]})",
       "invalid args `payload` for command `dm_merge_server_bootstrap`: invalid length 3, expected struct "
       "DmServerBootstrapResponse with 4 elements"},
      {"dm_mark_local_read", R"({"ownerUserId":"o","peerUserId":"p","messageUuids":["a",1]})",
       "invalid args `messageUuids` for command `dm_mark_local_read`: invalid type: integer `1`, expected a string"},
      {"dm_create_local_outgoing", std::string(R"({"ownerUserId":"o","peer":)") + kPeer + R"(,"body":"b"})",
       "invalid args `localTempId` for command `dm_create_local_outgoing`: command dm_create_local_outgoing missing "
       "required key localTempId"},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    // These checks don't stop the loop, so one wrong text still lets the remaining cases run.
    EXPECT_EQ(a.text, c.error) << c.cmd;
  }
  // Checked once after the loop, so it covers all the cases: none of them got as far as creating
  // the database file.
  EXPECT_FALSE(db_exists());
}

TEST_F(DmCommands, AnswersTheJsonFormOfEachResult) {
  std::string create = std::string(R"({"ownerUserId":"o","peer":)") + kPeer +
                       R"(,"body":"привет","localTempId":"t1","messageUuid":"u1","createdAt":"c","transportKind":"server"})";
  auto created = call("dm_create_local_outgoing", create);
  // Stops the test here on failure, since the following steps work on this message.
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.text,
            R"({"message_uuid":"u1","server_message_id":null,"local_temp_id":"t1","peer_user_id":"p",)"
            R"("direction":"outgoing","body":"привет","transport_kind":"server","delivery_state":"queued",)"
            R"("created_at":"c","delivered_at":null,"read_at":null})");
  // The answer is the count after the increment, 1 for a fresh message, and the outbox entry below
  // must show the same number.
  EXPECT_EQ(call("dm_increment_outbox_retry", R"({"ownerUserId":"o","localTempId":"t1"})").text, "1");
  // The unknown key "extra" is ignored and does not cause an argument error.
  auto outbox = call("dm_list_pending_outbox", R"({"ownerUserId":"o","extra":1})");
  EXPECT_EQ(outbox.text,
            R"([{"local_temp_id":"t1","message_uuid":"u1","peer_user_id":"p","body":"привет","created_at":"c",)"
            R"("retry_count":1}])");
  // serverMessageId accepts null, though the string "5" is refused in the error cases. The
  // temporary id and uuid match those given at creation.
  auto sent = call("dm_apply_server_send_result",
                   R"({"ownerUserId":"o","peerUserId":"p","localTempId":"t1","messageUuid":"u1","serverMessageId":null,)"
                   R"("deliveryState":"server_received","createdAt":"s","transportKind":"server"})");
  ASSERT_TRUE(sent.ok) << sent.text;
  EXPECT_NE(sent.text.find(R"("delivery_state":"server_received")"), std::string::npos);
  // A limit of 0 is a valid value. Only the opening bracket is checked, so the test does not say
  // how many messages it returns.
  auto listed = call("dm_list_local_messages", R"({"ownerUserId":"o","peerUserId":"p","limit":0})");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.text.front(), '[');
  // The send result leaves the conversation row to the message store.
  auto convs = call("dm_list_local_conversations", R"({"ownerUserId":"o"})");
  // last_message_at is still "c" from the creation, although the send result carried "s". The
  // outgoing message adds nothing to the unread counts.
  EXPECT_EQ(convs.text,
            R"({"conversations":[{"peer":{"user_id":"p","username":"u","game_nickname":"g","real_name":"r",)"
            R"("role":"member","avatar_url":null,"custom_title":null},"preview":"привет","last_message_at":"c",)"
            R"("unread_count":0,"online_hint":false,"transport_label":"через сервер"}],"unread_total":0})");
  // An empty owner is a valid string, so argument reading lets it through. The refusal comes
  // later, with its own text and no "invalid args" prefix.
  auto empty = call("dm_delete_local_conversation", R"({"ownerUserId":"","peerUserId":"p"})");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.text, "owner_user_id пуст");
  // The same array form as in the error cases, now with all four elements, is accepted even though
  // its lists are empty.
  auto merged = call("dm_merge_server_bootstrap", R"({"ownerUserId":"o","payload":[0,[],[],[]]})");
  EXPECT_TRUE(merged.ok) << merged.text;
  // The reset comes last because the steps above need the stored data.
  auto reset = call("dm_reset_local_data", "{}");
  ASSERT_TRUE(reset.ok) << reset.text;
  // Parsed instead of compared as text: the flag and the number of touched files are fixed, and
  // what the entry says is left open.
  auto r = Json::parse(reset.text);
  EXPECT_TRUE(r["restartRequired"].get<bool>());
  EXPECT_EQ(r["touchedFiles"].size(), 1u);
}
