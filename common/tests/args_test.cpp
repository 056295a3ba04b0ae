/*
 * Checks how `Args` turns members of a JSON payload into typed C++ values, and the exact error
 * text when it cannot. `read_as` parses a literal payload, reads key `k` for command `cmd` and
 * flattens the value or the error into one string, so a single table can cover scalars, lists,
 * byte views and records. Two `Record` specialisations show both record shapes: `Digest` declares
 * no member order and is read from objects, while `Tracked` lists its members and may also come as
 * an array. The last test swaps parsed text for a binary JSON value and checks where the view
 * points.
 */
#include <gtest/gtest.h>

#include "common/args.hpp"

using corvane::Json;
using namespace corvane::args;

namespace {

struct Digest {
  std::string user_id;
  std::optional<std::string> avatar_url;
};

}  // namespace

// The specialisation has to be declared before the first read of a `Digest`, and at namespace
// scope outside the anonymous namespace, hence the closing and reopening around it.
template <>
struct corvane::args::Record<Digest> {
  // Error texts quote this name, not the C++ type: a string in place of the record reads "expected
  // struct DmUserDigest".
  static constexpr std::string_view name = "DmUserDigest";
  static Read<Digest> read(const Fields& f) {
    // A failed member read leaves `read` with that error, so `{"user_id":7}` reports the integer
    // and not the record.
    CV_TRY(user_id, f.required<std::string>("user_id"));
    CV_TRY(avatar, f.optional<std::string>("avatar_url"));
    return Digest{user_id, avatar};
  }
};

namespace {

// Reads `key` of `payload` as T for command "cmd" and answers the value's dump or the error.
template <class T>
std::string read_as(const char* payload, bool optional = false) {
  // The parsed payload stays in a named local so that it outlives the reader and a `Bytes` result,
  // which may point into it.
  Json p = Json::parse(payload);
  Args a("cmd", p);
  // Each kind gets a distinct text form, so a value read as the wrong type would not match. The
  // order of branches ends in `std::to_string`, which takes the integers; a `std::uint8_t` is
  // promoted there and prints as a number, 255 as "255".
  auto show = [](const auto& v) -> std::string {
    using V = std::decay_t<decltype(v)>;
    // The quotes tell an empty string, shown as two quote marks, from no output at all.
    if constexpr (std::is_same_v<V, std::string>) return "\"" + v + "\"";
    else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
    else if constexpr (std::is_same_v<V, float>) return std::to_string(v);
    else if constexpr (std::is_same_v<V, Usize>) return std::to_string(v.value);
    else if constexpr (std::is_same_v<V, Digest>) return "digest:" + v.user_id + ":" + v.avatar_url.value_or("-");
    else if constexpr (IsVector<V>::value || std::is_same_v<V, Bytes>) return "list:" + std::to_string(v.size());
    else return std::to_string(v);
  };
  if (optional) {
    auto r = a.optional<T>("k");
    if (!r) return r.error();
    // Two layers are unwrapped: `r` holds a value when the read succeeded, and the inner optional
    // is empty when the key is absent or null. A present value of the wrong type is still an
    // error, as with 1.5 for a string.
    return *r ? show(**r) : std::string("none");
  }
  auto r = a.required<T>("k");
  if (!r) return r.error();
  return show(*r);
}

// `got` is computed while the array is being initialised, so every read has run before the first
// comparison.
struct Case {
  const char* name;
  std::string got;
  std::string want;
};

// Joins the prefix and the cause at compile time, so `cause` must be a string literal. The key and
// command are fixed to the ones `read_as` uses; tests with other names spell out the full text.
#define E(cause) "invalid args `k` for command `cmd`: " cause

// Integer rows sit on both sides of each limit: 255 passes as u8 while 256 is an "invalid value",
// since the kind is right and only the range is wrong. A number written with a fraction or
// exponent is an "invalid type" even when whole, so 5.0 and 1e3 are refused as i64. The other
// direction is allowed: the integer 1 reads as f32.
TEST(ArgReader, KindsAndErrorTexts) {
  const Case cases[] = {
      {"text", read_as<std::string>(R"({"k":"абв"})"), "\"абв\""},
      {"empty text", read_as<std::string>(R"({"k":""})"), "\"\""},
      {"text missing", read_as<std::string>(R"({})"), E("command cmd missing required key k")},
      {"payload not object", read_as<std::string>(R"([1])"), E("command cmd missing required key k")},
      {"text from integer", read_as<std::string>(R"({"k":7})"), E("invalid type: integer `7`, expected a string")},
      {"text from null", read_as<std::string>(R"({"k":null})"), E("invalid type: null, expected a string")},
      {"text from bool", read_as<std::string>(R"({"k":true})"), E("invalid type: boolean `true`, expected a string")},
      {"text from map", read_as<std::string>(R"({"k":{}})"), E("invalid type: map, expected a string")},
      {"optional text absent", read_as<std::string>(R"({})", true), "none"},
      {"optional text null", read_as<std::string>(R"({"k":null})", true), "none"},
      {"optional text wrong", read_as<std::string>(R"({"k":1.5})", true), E("invalid type: floating point `1.5`, expected a string")},
      {"flag", read_as<bool>(R"({"k":false})"), "false"},
      {"flag from 1", read_as<bool>(R"({"k":1})"), E("invalid type: integer `1`, expected a boolean")},
      {"flag from string", read_as<bool>(R"({"k":"true"})"), E("invalid type: string \"true\", expected a boolean")},
      {"u8 0", read_as<std::uint8_t>(R"({"k":0})"), "0"},
      {"u8 255", read_as<std::uint8_t>(R"({"k":255})"), "255"},
      {"u8 256", read_as<std::uint8_t>(R"({"k":256})"), E("invalid value: integer `256`, expected u8")},
      {"u8 300", read_as<std::uint8_t>(R"({"k":300})"), E("invalid value: integer `300`, expected u8")},
      {"u8 -1", read_as<std::uint8_t>(R"({"k":-1})"), E("invalid value: integer `-1`, expected u8")},
      {"u8 50.5", read_as<std::uint8_t>(R"({"k":50.5})"), E("invalid type: floating point `50.5`, expected u8")},
      {"u8 string", read_as<std::uint8_t>(R"({"k":"50"})"), E("invalid type: string \"50\", expected u8")},
      {"u32 max", read_as<std::uint32_t>(R"({"k":4294967295})"), "4294967295"},
      {"u32 over", read_as<std::uint32_t>(R"({"k":4294967296})"), E("invalid value: integer `4294967296`, expected u32")},
      {"u64 max", read_as<std::uint64_t>(R"({"k":18446744073709551615})"), "18446744073709551615"},
      {"u64 negative", read_as<std::uint64_t>(R"({"k":-1})"), E("invalid value: integer `-1`, expected u64")},
      {"u64 beyond range is a float", read_as<std::uint64_t>(R"({"k":18446744073709551616})"),
       E("invalid type: floating point `18446744073709551616.0`, expected u64")},
      {"i32 min", read_as<std::int32_t>(R"({"k":-2147483648})"), "-2147483648"},
      {"i32 over", read_as<std::int32_t>(R"({"k":2147483648})"), E("invalid value: integer `2147483648`, expected i32")},
      {"i64 negative", read_as<std::int64_t>(R"({"k":-5})"), "-5"},
      {"i64 over", read_as<std::int64_t>(R"({"k":9223372036854775808})"), E("invalid value: integer `9223372036854775808`, expected i64")},
      {"i64 5.0 is a float", read_as<std::int64_t>(R"({"k":5.0})"), E("invalid type: floating point `5.0`, expected i64")},
      {"i64 1e3 is a float", read_as<std::int64_t>(R"({"k":1e3})"), E("invalid type: floating point `1000.0`, expected i64")},
      {"i64 12.5", read_as<std::int64_t>(R"({"k":12.5})"), E("invalid type: floating point `12.5`, expected i64")},
      {"i64 digits string", read_as<std::int64_t>(R"({"k":"12"})"), E("invalid type: string \"12\", expected i64")},
      {"usize", read_as<Usize>(R"({"k":3})"), "3"},
      {"usize negative", read_as<Usize>(R"({"k":-3})"), E("invalid value: integer `-3`, expected usize")},
      {"f32 whole", read_as<float>(R"({"k":1})"), "1.000000"},
      {"f32 exponent", read_as<float>(R"({"k":2.5e-1})"), "0.250000"},
      {"f32 string", read_as<float>(R"({"k":"1"})"), E("invalid type: string \"1\", expected f32")},
      {"f32 null", read_as<float>(R"({"k":null})"), E("invalid type: null, expected f32")},
      {"text list", read_as<std::vector<std::string>>(R"({"k":["a","b"]})"), "list:2"},
      {"empty list", read_as<std::vector<std::string>>(R"({"k":[]})"), "list:0"},
      {"list with number", read_as<std::vector<std::string>>(R"({"k":["a",1]})"), E("invalid type: integer `1`, expected a string")},
      {"list from map", read_as<std::vector<std::string>>(R"({"k":{}})"), E("invalid type: map, expected a sequence")},
      {"optional list null", read_as<std::vector<std::string>>(R"({"k":null})", true), "none"},
      {"bytes", read_as<std::vector<std::uint8_t>>(R"({"k":[0,255]})"), "list:2"},
      {"bytes 256", read_as<std::vector<std::uint8_t>>(R"({"k":[1,256]})"), E("invalid value: integer `256`, expected u8")},
      {"byte view", read_as<Bytes>(R"({"k":[0,255]})"), "list:2"},
      {"byte view 256", read_as<Bytes>(R"({"k":[1,256]})"), E("invalid value: integer `256`, expected u8")},
      {"byte view from map", read_as<Bytes>(R"({"k":{}})"), E("invalid type: map, expected a sequence")},
      {"record", read_as<Digest>(R"({"k":{"user_id":"7","extra":1}})"), "digest:7:-"},
      {"record optional member", read_as<Digest>(R"({"k":{"user_id":"7","avatar_url":"a"}})"), "digest:7:a"},
      {"record missing member", read_as<Digest>(R"({"k":{}})"), E("missing field `user_id`")},
      {"record wrong member", read_as<Digest>(R"({"k":{"user_id":7}})"), E("invalid type: integer `7`, expected a string")},
      {"record from string", read_as<Digest>(R"({"k":"x"})"), E("invalid type: string \"x\", expected struct DmUserDigest")},
      {"record list element missing member", read_as<std::vector<Digest>>(R"({"k":[{"user_id":"1"},{}]})"), E("missing field `user_id`")},
      {"string escapes", read_as<bool>(R"({"k":"a\"b\\c\n"})"), E("invalid type: string \"a\\\"b\\\\c\\n\", expected a boolean")},
  };
  // A mismatch does not stop the loop, and the row's name identifies it in the output.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ArgReader, NamedCommandEdgeCases) {
  Json p = Json::parse(R"({"ownerUserId":"1","peerUserId":"2"})");
  Args a("dm_list_local_messages", p);
  // The command name appears twice for a missing key, once in the prefix and once in the cause; a
  // wrong type, checked below, names it only in the prefix.
  EXPECT_EQ(a.required<Usize>("limit").error(),
            "invalid args `limit` for command `dm_list_local_messages`: command dm_list_local_messages missing "
            "required key limit");

  Json q = Json::parse(R"({"ownerUserId":7})");
  Args b("dm_list_local_messages", q);
  EXPECT_EQ(b.required<std::string>("ownerUserId").error(),
            "invalid args `ownerUserId` for command `dm_list_local_messages`: invalid type: integer `7`, expected a "
            "string");
}

}  // namespace

namespace {

struct Tracked {
  std::string id;
  std::optional<std::string> path;
};

}  // namespace

template <>
struct corvane::args::Record<Tracked> {
  static constexpr std::string_view name = "Tracked";
  // The order is part of the format: element 0 of an array is read as `id` and element 1 as
  // `path`. Reordering the names changes what an array payload means.
  static constexpr std::array<std::string_view, 2> fields = {"id", "path"};
  // The same function serves both shapes, asking for members by name even when the payload was an
  // array.
  static Read<Tracked> read(const Fields& f) {
    CV_TRY(id, f.required<std::string>("id"));
    CV_TRY(path, f.optional<std::string>("path"));
    return Tracked{id, path};
  }
};

TEST(ArgReader, RecordsThatNameTheirMembersMayArriveAsArrays) {
  // Flattens the list to "id:path;" per record, with "-" for an absent path, or returns the error
  // of the first read that failed.
  auto read = [](const char* payload) -> std::string {
    Json p = Json::parse(payload);
    auto r = Args("cmd", p).required<std::vector<Tracked>>("k");
    if (!r) return r.error();
    std::string out;
    for (const auto& t : *r) out += t.id + ":" + t.path.value_or("-") + ";";
    return out;
  };
  // The shapes may be mixed within one list, and a null in an optional position reads as absent,
  // so `["b",null]` gives "b:-;".
  EXPECT_EQ(read(R"({"k":[["a","/p"],["b",null],{"id":"c"}]})"), "a:/p;b:-;c:-;");
  // An optional member still needs its place in the array: one element is too short, though `path`
  // could be null.
  EXPECT_EQ(read(R"({"k":[["a"]]})"), E("invalid length 1, expected struct Tracked with 2 elements"));
  EXPECT_EQ(read(R"({"k":[["a","/p","x"]]})"), E("invalid length 3, expected fewer elements in array"));
  EXPECT_EQ(read(R"({"k":[[1,"/p"]]})"), E("invalid type: integer `1`, expected a string"));
  // Records without a member order still refuse arrays.
  Json p = Json::parse(R"({"k":[["7"]]})");
  // `Digest` has no `fields`, so the array is refused by its type before its element is looked at.
  EXPECT_EQ(Args("cmd", p).required<std::vector<Digest>>("k").error(),
            E("invalid type: sequence, expected struct DmUserDigest"));
}

TEST(ArgReader, PostedBytesAreReadInPlace) {
  Json p = Json::object();
  // Parsing JSON text yields no binary value, so this one is built by hand.
  p["k"] = Json::binary({7, 8, 9});
  Args a("cmd", p);
  auto view = a.required<Bytes>("k");
  ASSERT_TRUE(view);
  // Equal addresses prove that the view refers to the payload's own buffer and not to a copy.
  EXPECT_EQ(view->data(), p["k"].get_binary().data());
  EXPECT_EQ(std::vector<std::uint8_t>(view->data(), view->data() + view->size()), (std::vector<std::uint8_t>{7, 8, 9}));
  // The same binary value must also satisfy the owning kind, with equal contents.
  auto copy = a.required<std::vector<std::uint8_t>>("k");
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, (std::vector<std::uint8_t>{7, 8, 9}));
}
