#pragma once
// The image commands: RGBA pixels held as a page resource, decoded with Qt's image readers.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "shell/capability.hpp"
#include "shell/plugins/resource_table.hpp"

namespace corvane::shell::plugins {

struct ImageResource : Resource {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // width * height * 4, rows from the top
};

// Largest side of an image a page may make or decode.
inline constexpr int kMaxImageSide = 8192;
// Largest encoded picture "from_path" reads.
inline constexpr std::uintmax_t kMaxImageFile = 64u << 20;

// Encoded bytes (PNG, JPEG, ICO, BMP, ...) to RGBA.
std::expected<ImageResource, std::string> decode_image(std::string_view bytes);

// "new", "from_bytes", "from_path", "rgba", "size". `known` is false for any other name.
std::expected<Answer, std::string> image_command(std::string_view command, const Json& args, const Capability& cap,
                                                 const AppPaths& paths, ResourceTable& table, bool* known);

// An icon argument: an image resource id, or encoded bytes. Null when the argument is null.
std::expected<std::shared_ptr<ImageResource>, std::string> image_arg(const Json& value, const ResourceTable& table);

}  // namespace corvane::shell::plugins
