/*
 * Turns one regular file on disk into BitTorrent v1 metadata: the info hash, a magnet link and the
 * bencoded torrent as Base64. The builder checks the path, picks a piece length from the file
 * size, hashes the pieces through libtorrent, then parses its own encoded output to obtain the
 * hash. Failures come back as the error string of std::expected, including exceptions thrown in
 * the libtorrent steps. The hex and Base64 helpers hold no state and work on their own.
 */
#include "transfer/torrent/metadata.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>
#include <openssl/evp.h>

#include "transfer/local_files/names.hpp"
#include "transfer/local_files/text.hpp"

namespace lt = libtorrent;

namespace corvane::transfer {

Answer TorrentMetadataResult::to_json() const {
  Answer a = Answer::object();
  a["info_hash"] = info_hash;
  a["magnet"] = magnet;
  a["torrent_base64"] = torrent_base64;
  return a;
}

// Upper bounds are exclusive: exactly 64 MiB already gets 1 MiB pieces, and a file just under 512
// MiB has at most 512 of them.
int piece_length_for_size(std::uint64_t size) {
  constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
  if (size < 64 * MiB) return 512 * 1024;
  if (size < 512 * MiB) return 1 << 20;
  if (size < 2 * GiB) return 2 << 20;
  if (size < 8 * GiB) return 4 << 20;
  if (size < 32 * GiB) return 8 << 20;
  return 16 << 20;
}

std::string hex_lower(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High nibble first, so 0xAF becomes "af".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Rounds up to whole groups: 4 bytes give 4 * ((4 + 2) / 3) = 8 characters. EVP_EncodeBlock also
  // writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::expected<std::vector<char>, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid length"));
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // "=" may stand only in the last two places, and in the first of them only before another "=":
    // "ab=c" fails at offset 2.
    bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!alpha && !pad) return std::unexpected("invalid byte at offset " + std::to_string(i));
  }
  std::vector<char> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::unexpected(std::string("invalid input"));
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" yields 3, less 2 leaves "M". "TR==" also
  // yields "M", but encodes back to "TQ==" and is refused below.
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  // Canonical form only: the unused bits of the last group must be zero.
  if (base64_encode(std::string_view(out.data(), out.size())) != text)
    return std::unexpected(std::string("invalid last symbol"));
  return out;
}

std::expected<TorrentMetadataResult, std::string> build_torrent_metadata_from_local_file(const std::string& path) {
  std::string p(trim_ws(path));
  if (p.empty()) return std::unexpected(std::string("Путь к файлу пуст"));
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    return std::unexpected("Не удалось прочитать файл: " + describe_error({errno, std::generic_category()}));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Указанный путь не является файлом"));
  lt::entry e;
  try {
    // Made absolute so that a bare file name still has a parent directory, which set_piece_hashes
    // needs to find the file.
    fs::path file = fs::absolute(p);
    lt::file_storage storage;
    lt::add_files(storage, file.string(), lt::create_flags_t{});
    lt::create_torrent ct(storage, piece_length_for_size(static_cast<std::uint64_t>(st.st_size)), lt::create_torrent::v1_only);
    // No creation date: the same file always gives the same metadata.
    ct.set_creation_date(0);
    lt::error_code ec;
    lt::set_piece_hashes(ct, file.parent_path().string(), ec);
    if (ec) return std::unexpected("Не удалось сгенерировать torrent-мета: " + ec.message());
    e = ct.generate();
  } catch (const std::exception& ex) {
    return std::unexpected(std::string("Не удалось сгенерировать torrent-мета: ") + ex.what());
  }
  std::vector<char> buf;
  lt::sha1_hash hash;
  try {
    lt::bencode(std::back_inserter(buf), e);
    // Parsing the encoded bytes ties the hash to exactly the torrent that is returned.
    lt::torrent_info info(buf, lt::from_span);
    hash = info.info_hashes().v1;
  } catch (const std::exception& ex) {
    return std::unexpected(std::string("Не удалось сериализовать torrent-мета: ") + ex.what());
  }
  std::string hex = hex_lower(reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
  return TorrentMetadataResult{hex, "magnet:?xt=urn:btih:" + hex, base64_encode(std::string_view(buf.data(), buf.size()))};
}

}  // namespace corvane::transfer
