#pragma once
// Single-file BitTorrent v1 metadata built from a local file.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace corvane::transfer {

struct TorrentMetadataResult {
  std::string info_hash;
  std::string magnet;
  std::string torrent_base64;
  Answer to_json() const;
};

// Piece length for a file of `size` bytes: 512 KiB below 64 MiB, doubling per size band up to 16 MiB.
int piece_length_for_size(std::uint64_t size);

std::expected<TorrentMetadataResult, std::string> build_torrent_metadata_from_local_file(const std::string& path);

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict decoding: standard alphabet, padding required and canonical, nothing else inside.
std::expected<std::vector<char>, std::string> base64_decode(std::string_view text);

std::string hex_lower(const unsigned char* bytes, std::size_t n);

}  // namespace corvane::transfer
