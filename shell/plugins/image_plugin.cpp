/*
 * Turns encoded pictures, or raw pixels sent by a page, into RGBA resources that the page then
 * names by number. `image_command` serves the page's commands: "new" takes pixels as they are,
 * while "from_bytes" and "from_path" both gather encoded bytes and pass them through
 * `decode_image`. All three end in `add_image`, which stores the result in the caller's
 * `ResourceTable`, and "rgba" and "size" look it up there again. `image_arg` is the entry for
 * other commands that accept an image as an argument, and it puts nothing in the table. Failures
 * come back as error texts in `std::expected`.
 */
#include "shell/plugins/image_plugin.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <cstring>
#include <fstream>
#include <iterator>

#include "shell/plugins/fs_plugin.hpp"

namespace corvane::shell::plugins {

namespace {

// Moves the pixels into a shared resource and answers its id. The table's reference keeps the
// image alive until the id is closed or the table is cleared or destroyed.
std::expected<Answer, std::string> add_image(ResourceTable& table, ImageResource img) {
  return Answer(table.add(std::make_shared<ImageResource>(std::move(img))));
}

}  // namespace

std::expected<ImageResource, std::string> decode_image(std::string_view bytes) {
  // `fromRawData` wraps the caller's bytes without copying them, so `bytes` must stay valid until
  // decoding is done. Nothing below keeps a reference to them after the return.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Asks for the dimensions without decoding the pixels. The size is invalid when the format's
  // handler cannot tell it in advance, and such a picture goes on to the check after `read`.
  QSize size = reader.size();
  // Refuse a huge picture before its pixels are allocated.
  if (size.isValid() && (size.width() > kMaxImageSide || size.height() > kMaxImageSide))
    return std::unexpected(std::string("image is larger than ") + std::to_string(kMaxImageSide) + " pixels on a side");
  QImage image = reader.read();
  if (image.isNull()) return std::unexpected("failed to decode image: " + reader.errorString().toStdString());
  // Catches a picture whose size was not known before decoding.
  if (image.width() > kMaxImageSide || image.height() > kMaxImageSide)
    return std::unexpected(std::string("image is larger than ") + std::to_string(kMaxImageSide) + " pixels on a side");
  // Whatever pixel layout the decoder chose, the result has four bytes per pixel in the order R,
  // G, B, A, which the row copy below depends on.
  image = image.convertToFormat(QImage::Format_RGBA8888);
  ImageResource out;
  out.width = image.width();
  out.height = image.height();
  // Rows are packed without padding: a 2 x 3 image takes 24 bytes, and its row 1 starts at byte 8.
  // Copying row by row keeps this true whatever stride `QImage` uses.
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.rgba.data() + static_cast<std::size_t>(y) * out.width * 4, image.constScanLine(y),
                static_cast<std::size_t>(out.width) * 4);
  return out;
}

// A null argument is a success holding a null pointer, so callers must test the pointer as well as
// the `expected`. An id shares the table's image, which therefore outlives a later close of that
// id while the caller holds it. Encoded bytes give a fresh image that has no id.
std::expected<std::shared_ptr<ImageResource>, std::string> image_arg(const Json& value, const ResourceTable& table) {
  if (value.is_null()) return nullptr;
  if (value.is_number_integer()) {
    auto img = table.get<ImageResource>(value.get<std::int64_t>());
    // `get` gives null both for an unknown id and for an id that holds another kind of resource,
    // so the two cases share one error.
    if (!img) return std::unexpected(invalid_rid(value.get<std::int64_t>()));
    return img;
  }
  auto bytes = bytes_from_json(&value, "icon");
  if (!bytes) return std::unexpected(bytes.error());
  auto img = decode_image(*bytes);
  if (!img) return std::unexpected(img.error());
  return std::make_shared<ImageResource>(std::move(*img));
}

std::expected<Answer, std::string> image_command(std::string_view command, const Json& args, const Capability& cap,
                                                 const AppPaths& paths, ResourceTable& table, bool* known) {
  *known = true;
  if (command == "new") {
    auto rgba = bytes_from_json(args.contains("rgba") ? &args["rgba"] : nullptr, "rgba");
    if (!rgba) return std::unexpected(rgba.error());
    // Gives 0 for a side that is missing, not an integer or out of range, so one test below covers
    // all of these. The range is checked in 64 bits before narrowing: 8192 passes, 8193 becomes 0.
    auto side = [&](const char* k) -> int {
      if (!args.contains(k) || !args[k].is_number_integer()) return 0;
      auto v = args[k].get<std::int64_t>();
      return v > 0 && v <= kMaxImageSide ? static_cast<int>(v) : 0;
    };
    ImageResource img;
    img.width = side("width");
    img.height = side("height");
    if (!img.width || !img.height)
      return std::unexpected(std::string("`width` and `height` must be 1..") + std::to_string(kMaxImageSide));
    // The length must match exactly, since readers of the resource take width * height * 4 as its
    // size. For 2 x 3 only 24 bytes are accepted. Both sides are already within 1..8192, so the
    // product cannot overflow.
    if (rgba->size() != static_cast<std::size_t>(img.width) * img.height * 4)
      return std::unexpected(std::string("`rgba` must hold width * height * 4 bytes"));
    img.rgba.assign(rgba->begin(), rgba->end());
    return add_image(table, std::move(img));
  }
  if (command == "from_bytes" || command == "from_path") {
    std::string data;
    if (command == "from_bytes") {
      auto bytes = bytes_from_json(args.contains("bytes") ? &args["bytes"] : nullptr, "bytes");
      if (!bytes) return std::unexpected(bytes.error());
      data = std::move(*bytes);
    } else {
      // A page reaches no file through the image commands that the fs commands would refuse.
      auto p = fs_scoped_path(args, "path", cap, paths);
      if (!p) return std::unexpected(p.error());
      std::ifstream in(*p, std::ios::binary);
      if (!in) return std::unexpected("failed to open " + p->string());
      std::error_code ec;
      // The size is tested before the file is read into memory. On failure `file_size` returns the
      // largest `uintmax_t`, so a file that cannot be measured is refused here too.
      if (std::filesystem::file_size(*p, ec) > kMaxImageFile)
        return std::unexpected("image file is larger than " + std::to_string(kMaxImageFile >> 20) + " MiB: " + p->string());
      data.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Bytes from the page and from a file meet here, so both get the same limits on the image's
    // sides.
    auto img = decode_image(data);
    if (!img) return std::unexpected(img.error());
    return add_image(table, std::move(*img));
  }
  if (command == "rgba" || command == "size") {
    // A missing or non-integer `rid` arrives as -1. Table ids start at 1 and count up, so it finds
    // nothing and gives the invalid id error.
    auto rid = rid_arg(args);
    auto img = table.get<ImageResource>(rid);
    if (!img) return std::unexpected(invalid_rid(rid));
    if (command == "size") return Answer{{"width", img->width}, {"height", img->height}};
    return bytes_answer({reinterpret_cast<const char*>(img->rgba.data()), img->rgba.size()});
  }
  *known = false;
  return Answer(nullptr);
}

}  // namespace corvane::shell::plugins
