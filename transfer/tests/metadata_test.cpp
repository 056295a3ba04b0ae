/*
 * Checks the torrent metadata made from a local file against a second encoding, built here by hand
 * from SHA-1 and bencoding. The small helpers form that second encoder: a test hashes its info
 * dictionary, then looks for the same hash and the same bytes in the engine's answer. Other tests
 * cover refused paths, the piece length chosen for a file size and strict base64 decoding. Tests
 * that need files make a TempDir of their own and share no state.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "transfer/tests/http_server.hpp"
#include "transfer/tests/test_util.hpp"
#include "transfer/torrent/metadata.hpp"

using namespace corvane;
using namespace corvane::transfer;
using namespace corvane::transfer::testing;

namespace {

// Answers the 20 raw digest bytes, not hex, because the pieces string of a torrent joins raw
// digests.
std::string sha1(std::string_view data) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string hex(std::string_view raw) {
  return hex_lower(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string bstr(std::string_view s) { return std::to_string(s.size()) + ":" + std::string(s); }

// The info dictionary of a single-file torrent, bencoded here without the engine.
std::string info_dict(const std::string& name, const std::string& content, std::size_t piece) {
  std::string pieces;
  // substr stops at the end of the content, so a short last piece is hashed at its real length:
  // 1585209 bytes in pieces of 524288 give four digests, 80 bytes in all.
  for (std::size_t at = 0; at < content.size(); at += piece) pieces += sha1(std::string_view(content).substr(at, piece));
  // Bencoding wants dictionary keys in sorted order; swapping two of them would change the bytes
  // and with them the info hash.
  return "d6:lengthi" + std::to_string(content.size()) + "e4:name" + bstr(name) + "12:piece lengthi" +
         std::to_string(piece) + "e6:pieces" + bstr(pieces) + "e";
}

TEST(TorrentMetadata, MatchesAnIndependentEncoding) {
  TempDir d;
  std::string content((3u << 19) + 12345, '\0');  // three full pieces and a short one
  fill_pattern(content.data(), 0, content.size());
  fs::path file = d / "Отчёт 2025.bin";
  write_file(file, content);

  auto a = call("build_torrent_metadata_from_local_file", {{"path", " \n" + file.string() + "\t "}});
  ASSERT_TRUE(a.ok) << a.text;
  Json j = Json::parse(a.text);
  std::string info = info_dict("Отчёт 2025.bin", content, 524288);
  std::string expected_hash = hex(sha1(info));
  EXPECT_EQ(j["info_hash"], expected_hash);
  EXPECT_EQ(j["magnet"], "magnet:?xt=urn:btih:" + expected_hash);
  // The prefix takes 20 characters and the hex digest 40.
  EXPECT_EQ(j["magnet"].get<std::string>().size(), 60u);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"info_hash", "magnet", "torrent_base64"}));

  auto raw = base64_decode(j["torrent_base64"].get<std::string>());
  ASSERT_TRUE(raw) << raw.error();
  std::string torrent(raw->begin(), raw->end());
  EXPECT_NE(torrent.find("4:info" + info), std::string::npos) << "the info dictionary is not the standard one";
  EXPECT_EQ(torrent.find("announce"), std::string::npos) << "no tracker is named";

  auto again = build_torrent_metadata_from_local_file(file.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->torrent_base64, j["torrent_base64"].get<std::string>()) << "hashing twice gives other metadata";
  EXPECT_EQ(again->info_hash, expected_hash);
}

TEST(TorrentMetadata, Refusals) {
  TempDir d;
  write_file(d / "empty.bin", "");
  EXPECT_EQ(call("build_torrent_metadata_from_local_file", {{"path", "  "}}).text, "Путь к файлу пуст");
  EXPECT_EQ(call("build_torrent_metadata_from_local_file", {{"path", d.path().string()}}).text,
            "Указанный путь не является файлом");
  auto missing = call("build_torrent_metadata_from_local_file", {{"path", (d / "nope").string()}});
  EXPECT_TRUE(missing.text.starts_with("Не удалось прочитать файл: ")) << missing.text;
  auto empty = call("build_torrent_metadata_from_local_file", {{"path", (d / "empty.bin").string()}});
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.text.starts_with("Не удалось сгенерировать torrent-мета: ")) << empty.text;
  auto bad = call("build_torrent_metadata_from_local_file", {{"path", 5}});
  EXPECT_TRUE(bad.text.starts_with("invalid args `path`")) << bad.text;
}

TEST(TorrentMetadata, PieceLengthBands) {
  // Sizes sit on the steps themselves: 67'108'863 bytes still get 512 KiB pieces and one byte more
  // gets 1 MiB. The last sizes do not fit in 32 bits.
  struct Case {
    std::uint64_t size;
    int piece;
  } cases[] = {{1, 524288},
               {67'108'863, 524288},
               {67'108'864, 1 << 20},
               {536'870'912, 2 << 20},
               {2'147'483'647, 2 << 20},
               {2'147'483'648, 4 << 20},
               {8'589'934'592, 8 << 20},
               {34'359'738'367, 8 << 20},
               {34'359'738'368, 16 << 20}};
  for (const auto& c : cases) EXPECT_EQ(piece_length_for_size(c.size), c.piece) << c.size;
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  auto ok = base64_decode("aGVsbG8=");
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(ok->begin(), ok->end()), "hello");
  EXPECT_TRUE(base64_decode(""));
  // In turn: padding left out, a blank inside, leftover bits that are not zero ('9' is 61, binary
  // 111101, and its low two bits belong to no byte), padding in the middle, a trailing newline,
  // and a character of the URL alphabet.
  for (const char* bad : {"aGVsbG8", "aGVs bG8=", "aGVsbG9=", "aG=sbG8=", "aGVsbG8=\n", "aGVs-G8="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
