/*
 * Pins down how message, digest, summary, status and bootstrap records are read from JSON and
 * written back, down to the error texts. A record can be an object or an array of its fields in a
 * fixed order. Object members are read in byte order of their names, the first wrong type ends the
 * reading, and missing members are reported after those present have been read. Array elements are
 * likewise read before a wrong length is reported. Tables of cases go through error_of, which
 * folds a result into one string to compare.
 */
#include <gtest/gtest.h>

#include "dm_store/records.hpp"

using namespace corvane;
using namespace corvane::dm_store;

namespace {

// Holds the seven required members. server_message_id, local_temp_id, delivered_at and read_at are
// left out, since a message must be readable without them.
constexpr const char* kMessage =
    R"({"message_uuid":"u","peer_user_id":"p","direction":"incoming","body":"b","transport_kind":"server",)"
    R"("delivery_state":"delivered","created_at":"t"})";
// avatar_url and custom_title are left out as optional. In the array form their places still have
// to be filled, with null if need be, to reach 7 elements.
constexpr const char* kDigest = R"({"user_id":"1","username":"a","game_nickname":"g","real_name":"r","role":"member"})";

// Parses a fresh copy at each call, so one case cannot affect another. A member already there is
// replaced, a new one is added. As base is text, two changes are combined by dumping the inner
// result; that temporary string lives until the full expression ends, and it is parsed before
// then.
Json with(const char* base, const char* key, Json value) {
  Json j = Json::parse(base);
  j[key] = std::move(value);
  return j;
}
// Erasing a name the object lacks does nothing, so a misspelt key here would leave the case
// testing the unchanged record.
Json without(const char* base, std::initializer_list<const char*> keys) {
  Json j = Json::parse(base);
  for (auto k : keys) j.erase(k);
  return j;
}

// Success becomes "ok" and failure its error text, so both fit one column of expected strings. The
// value read is dropped, which is why separate tests look at the fields.
template <class F>
std::string error_of(F reader, const Json& v) {
  auto r = reader(v);
  return r ? "ok" : r.error();
}

}  // namespace

// Where two things are wrong, the expected text shows which is met first. body sorts before
// read_at, so a bad body hides a bad read_at. A bad body also wins over a missing created_at,
// because absence is judged after the members present. Names are case-sensitive: Body is passed
// over as unknown, and body is then missing.
TEST(Records, MessageItemReadingErrors) {
  // INT64_MAX is accepted; one more, 9223372036854775808, is still a JSON integer but too large
  // for the field, so the error speaks of an invalid value, not an invalid type. 42.0 is refused
  // although it is whole. Among the arrays, 10 elements are too few and 12 too many, while
  // [7,null,null] fails on the 7 before its length matters.
  struct Case {
    const char* what;
    Json value;
    std::string error;
  } cases[] = {
      {"required only", Json::parse(kMessage), "ok"},
      {"null record", nullptr, "invalid type: null, expected struct DmMessageItem"},
      {"string record", "x", "invalid type: string \"x\", expected struct DmMessageItem"},
      {"server id null", with(kMessage, "server_message_id", nullptr), "ok"},
      {"server id -5", with(kMessage, "server_message_id", -5), "ok"},
      {"server id max", with(kMessage, "server_message_id", INT64_MAX), "ok"},
      {"server id too big", with(kMessage, "server_message_id", 9223372036854775808ull),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"server id 42.0", with(kMessage, "server_message_id", 42.0),
       "invalid type: floating point `42.0`, expected i64"},
      {"server id string", with(kMessage, "server_message_id", "42"), "invalid type: string \"42\", expected i64"},
      {"empty body", with(kMessage, "body", ""), "ok"},
      {"body null", with(kMessage, "body", nullptr), "invalid type: null, expected a string"},
      {"body 5", with(kMessage, "body", 5), "invalid type: integer `5`, expected a string"},
      {"body and created_at missing", without(kMessage, {"body", "created_at"}), "missing field `body`"},
      {"body wrong, created_at missing", with(without(kMessage, {"created_at"}).dump().c_str(), "body", 1),
       "invalid type: integer `1`, expected a string"},
      {"read_at and body wrong", with(with(kMessage, "read_at", 1).dump().c_str(), "body", 2),
       "invalid type: integer `2`, expected a string"},
      {"Body is unknown", with(without(kMessage, {"body"}).dump().c_str(), "Body", "x"), "missing field `body`"},
      {"unknown member of any kind", with(kMessage, "extra", Json::object()), "ok"},
      {"array of 11", Json::parse(R"(["u",null,null,"p","incoming","b","server","delivered","t",null,null])"),
       "ok"},
      {"array of 10", Json::parse(R"(["u",null,null,"p","incoming","b","server","delivered","t",null])"),
       "invalid length 10, expected struct DmMessageItem with 11 elements"},
      {"array of 12", Json::parse(R"(["u",null,null,"p","incoming","b","server","delivered","t",null,null,1])"),
       "invalid length 12, expected fewer elements in array"},
      {"empty array", Json::array(), "invalid length 0, expected struct DmMessageItem with 11 elements"},
      {"short array with bad first", Json::parse("[7,null,null]"), "invalid type: integer `7`, expected a string"},
  };
  // The label is printed on failure because the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(error_of(read_message_item, c.value), c.error) << c.what;
}

// In the array form position alone tells the fields apart. Swapping two string fields in the
// reader's order would still parse without an error, so comparing with the object form is what
// would reveal it.
TEST(Records, ArrayAndObjectFormGiveTheSameMessage) {
  auto a = read_message_item(Json::parse(R"(["u",7,"t1","p","incoming","b","server","delivered","t",null,"r"])"));
  Json obj = Json::parse(kMessage);
  obj["server_message_id"] = 7;
  obj["local_temp_id"] = "t1";
  obj["read_at"] = "r";
  auto o = read_message_item(obj);
  ASSERT_TRUE(a && o);
  EXPECT_EQ(*a, *o);
  // null in the array's tenth place and a member absent from the object both read as an empty
  // optional, otherwise the comparison above would fail.
  EXPECT_FALSE(o->delivered_at.has_value());
}

TEST(Records, StatusUpdateReading) {
  const char* base = R"({"message_uuid":"u","peer_user_id":"p","delivery_state":"read"})";
  auto ok = read_status_update(Json::parse(base));
  ASSERT_TRUE(ok);
  // Optional members that are absent come out empty; no default text or number is put in their
  // place.
  EXPECT_FALSE(ok->message_id || ok->transport_kind || ok->delivered_at || ok->read_at);
  EXPECT_EQ(error_of(read_status_update, without(base, {"delivery_state"})), "missing field `delivery_state`");
  // The six elements are acceptable where they stand, so the reader reaches the end and reports
  // the length. A missing last place is not taken as null, even for an optional field.
  EXPECT_EQ(error_of(read_status_update, Json::parse(R"(["u",1,"p","read",null,null])")),
            "invalid length 6, expected struct DmStatusUpdate with 7 elements");
  EXPECT_EQ(error_of(read_status_update, Json(true)), "invalid type: boolean `true`, expected struct DmStatusUpdate");
}

TEST(Records, DigestAndSummaryReading) {
  // The digest is spliced in as text, which makes peer a nested object.
  std::string summary =
      std::string(R"({"peer":)") + kDigest +
      R"(,"preview":"p","last_message_at":"t","unread_count":2,"online_hint":true,"transport_label":"l"})";
  // Points into summary, which must stay alive and unchanged while the cases are being built.
  const char* s = summary.c_str();
  // These lambdas capture nothing and so convert to plain function pointers, which lets one table
  // mix digest and summary cases.
  auto digest = [](const Json& v) { return error_of(read_user_digest, v); };
  auto summary_ = [](const Json& v) { return error_of(read_conversation_summary, v); };
  // Nothing is coerced: 1 and "true" are not booleans and 3.0 is not an integer, while a negative
  // count passes. With unread_count and online_hint both wrong, online_hint is reported because it
  // sorts first, and a bad online_hint also wins over a missing peer. An error inside peer comes
  // up unchanged, with no mention of where it was.
  struct Case {
    const char* what;
    std::string (*read)(const Json&);
    Json value;
    std::string error;
  } cases[] = {
      {"digest", digest, Json::parse(kDigest), "ok"},
      {"digest array 7 with nulls", digest, Json::parse(R"(["1","a","g","r","member",null,null])"), "ok"},
      {"digest array 6", digest, Json::parse(R"(["1","a","g","r","member",null])"),
       "invalid length 6, expected struct DmUserDigest with 7 elements"},
      {"digest array 8", digest, Json::parse(R"(["1","a","g","r","member",null,null,0])"),
       "invalid length 8, expected fewer elements in array"},
      {"digest array 8 with bad element", digest, Json::parse(R"(["1","a","g","r",5,null,null,0])"),
       "invalid type: integer `5`, expected a string"},
      {"digest number", digest, Json(3), "invalid type: integer `3`, expected struct DmUserDigest"},
      {"summary", summary_, Json::parse(s), "ok"},
      {"summary with array peer", summary_, with(s, "peer", Json::parse(R"(["1","a","g","r","member",null,null])")), "ok"},
      {"summary array nesting", summary_, Json::parse(R"([["1","a","g","r","member",null,null],"p","t",0,false,"l"])"), "ok"},
      {"summary array 5", summary_, Json::parse(R"([["1","a","g","r","member",null,null],"p","t",0,false])"),
       "invalid length 5, expected struct DmConversationSummary with 6 elements"},
      {"online_hint 1", summary_, with(s, "online_hint", 1), "invalid type: integer `1`, expected a boolean"},
      {"online_hint \"true\"", summary_, with(s, "online_hint", "true"), "invalid type: string \"true\", expected a boolean"},
      {"unread -5", summary_, with(s, "unread_count", -5), "ok"},
      {"unread max", summary_, with(s, "unread_count", INT64_MAX), "ok"},
      {"unread too big", summary_, with(s, "unread_count", 9223372036854775808ull),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"unread 3.0", summary_, with(s, "unread_count", 3.0), "invalid type: floating point `3.0`, expected i64"},
      {"unread string and online number: byte order decides", summary_,
       with(with(s, "unread_count", "x").dump().c_str(), "online_hint", 0),
       "invalid type: integer `0`, expected a boolean"},
      {"preview and label missing", summary_, without(s, {"preview", "transport_label"}), "missing field `preview`"},
      {"peer missing, online_hint bad", summary_, with(without(s, {"peer"}).dump().c_str(), "online_hint", nullptr),
       "invalid type: null, expected a boolean"},
      {"peer null", summary_, with(s, "peer", nullptr), "invalid type: null, expected struct DmUserDigest"},
      {"nested peer without role", summary_, with(s, "peer", without(kDigest, {"role"})), "missing field `role`"},
      {"nested peer with bad avatar", summary_, with(s, "peer", with(kDigest, "avatar_url", 1)),
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.value), c.error) << c.what;
}

// The array form has unread_total first, while the object form reads conversations first. The same
// two mistakes can therefore give different errors in the two forms.
TEST(Records, BootstrapReading) {
  const char* base = R"({"unread_total":3,"conversations":[],"pending_incoming":[],"status_updates":[]})";
  // An error deep in a list surfaces with the text of the innermost reader: a digest holding just
  // user_id answers that username is missing, without naming the list or the index. null does not
  // count as an empty list, so status_updates must be a sequence even when it has nothing to tell.
  struct Case {
    const char* what;
    Json value;
    std::string error;
  } cases[] = {
      {"object", Json::parse(base), "ok"},
      {"negative total", with(base, "unread_total", -2), "ok"},
      {"array of 4", Json::parse("[0,[],[],[]]"), "ok"},
      {"array of 3", Json::parse("[0,[],[]]"), "invalid length 3, expected struct DmServerBootstrapResponse with 4 elements"},
      {"array of 5", Json::parse("[0,[],[],[],1]"), "invalid length 5, expected fewer elements in array"},
      {"no status_updates", without(base, {"status_updates"}), "missing field `status_updates`"},
      {"status_updates null", with(base, "status_updates", nullptr), "invalid type: null, expected a sequence"},
      {"total 3.0", with(base, "unread_total", 3.0), "invalid type: floating point `3.0`, expected i64"},
      {"total string", with(base, "unread_total", "3"), "invalid type: string \"3\", expected i64"},
      {"payload null", nullptr, "invalid type: null, expected struct DmServerBootstrapResponse"},
      // Members are read in byte order of their names: conversations before unread_total.
      {"bad conversation and bad total", with(with(base, "unread_total", "x").dump().c_str(), "conversations",
                                              Json::array({1})),
       "invalid type: integer `1`, expected struct DmConversationSummary"},
      {"bad pending element", with(base, "pending_incoming", Json::array({nullptr})),
       "invalid type: null, expected struct DmMessageItem"},
      {"bad nested digest in conversations",
       with(base, "conversations",
            Json::array({Json::parse(std::string(R"({"peer":{"user_id":"1"},"preview":"","last_message_at":"",)") +
                                     R"("unread_count":0,"online_hint":false,"transport_label":""})")})),
       "missing field `username`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_bootstrap, c.value), c.error) << c.what;
}

// A list read through args::read_value gives the same element errors as reading the record by
// itself. An object is refused as a map even when it is empty.
TEST(Records, ListsThroughTheArgumentReader) {
  auto ok = args::read_value<std::vector<DmStatusUpdate>>(Json::array());
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
  auto bad = args::read_value<std::vector<DmStatusUpdate>>(Json::parse("[1]"));
  EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected struct DmStatusUpdate");
  auto map = args::read_value<std::vector<DmStatusUpdate>>(Json::object());
  EXPECT_EQ(map.error(), "invalid type: map, expected a sequence");
}

// Whole texts are compared in most checks here, so member names, their order and the lack of
// spaces are all part of the contract; renaming or reordering a member breaks this test.
TEST(Records, Writing) {
  auto m = read_message_item(Json::parse(kMessage));
  ASSERT_TRUE(m);
  // The four optional members that kMessage lacks are written as null, not left out. The order is
  // that of the array form, not the byte order in which objects are read.
  std::string one =
      R"({"message_uuid":"u","server_message_id":null,"local_temp_id":null,"peer_user_id":"p","direction":"incoming",)"
      R"("body":"b","transport_kind":"server","delivery_state":"delivered","created_at":"t","delivered_at":null,)"
      R"("read_at":null})";
  EXPECT_EQ(to_json(*m).dump(), one);
  // A negative id is written as it is. The quote and the line feed in the body must each come out
  // as a two-character escape.
  m->server_message_id = -3;
  m->body = "q\"\n";
  std::string two = to_json(*m).dump();
  EXPECT_NE(two.find(R"("server_message_id":-3)"), std::string::npos);
  EXPECT_NE(two.find(R"("body":"q\"\n")"), std::string::npos);
  EXPECT_EQ(to_json(std::vector<DmMessageItem>{}).dump(), "[]");
  EXPECT_EQ(to_json(std::vector<DmMessageItem>{*m, *m}).dump(), "[" + two + "," + two + "]");

  DmConversationList list;
  EXPECT_EQ(to_json(list).dump(), R"({"conversations":[],"unread_total":0})");
  // An empty avatar_url is a value and stays an empty string, while the absent custom_title
  // becomes null.
  auto d = read_user_digest(with(kDigest, "avatar_url", ""));
  ASSERT_TRUE(d);
  // Writing does not reconcile the counts: -1 in the conversation and a total of 5 both go out as
  // given. The Cyrillic label is written as plain UTF-8, without numeric escapes.
  list.conversations.push_back({*d, "p", "t", -1, true, "через сервер"});
  list.unread_total = 5;
  EXPECT_EQ(to_json(list).dump(),
            R"({"conversations":[{"peer":{"user_id":"1","username":"a","game_nickname":"g","real_name":"r",)"
            R"("role":"member","avatar_url":"","custom_title":null},"preview":"p","last_message_at":"t",)"
            R"("unread_count":-1,"online_hint":true,"transport_label":"через сервер"}],"unread_total":5})");

  EXPECT_EQ(to_json(DmOutboxItem{"t", "u", "p", "b", "c", 2}).dump(),
            R"({"local_temp_id":"t","message_uuid":"u","peer_user_id":"p","body":"b","created_at":"c","retry_count":2})");
  // This result has camelCase names, unlike the snake_case of the other records written here.
  EXPECT_EQ(to_json(DmResetResult{"/b", {"/x"}, true}).dump(),
            R"({"backupPath":"/b","touchedFiles":["/x"],"restartRequired":true})");
}
