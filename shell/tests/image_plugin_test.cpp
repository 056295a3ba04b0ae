/*
 * Checks the image commands, which turn encoded bytes, a file or raw pixels into an id in a
 * resource table and then answer size and pixels for that id. The PNG data is made in memory with
 * Qt, so the tests need no picture on disk beforehand. Bad input has to be refused without adding
 * an entry to the table, and a picture with too long a side has to be refused for its size.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>

#include "shell/plugins/image_plugin.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::Answer;
using corvane::Json;
using namespace corvane::shell;

// A 2x1 PNG: one opaque red pixel, one half-transparent blue one.
std::string two_pixel_png() {
  // This format stores alpha unmultiplied, so the half-transparent blue comes back as exactly 0,
  // 0, 255, 128.
  QImage img(2, 1, QImage::Format_RGBA8888);
  img.setPixelColor(0, 0, QColor(255, 0, 0, 255));
  img.setPixelColor(1, 0, QColor(0, 0, 255, 128));
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out.toStdString();
}

Json bytes_of(const std::string& s) {
  Json a = Json::array();
  // Going through unsigned char keeps high bytes positive: the first byte of a PNG, 0x89, becomes
  // 137 even where plain char is signed.
  for (unsigned char c : s) a.push_back(c);
  return a;
}

class ImagePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("cv-image-" + std::to_string(::getpid()));
    // Only "local" is covered by the pattern below; files put directly in `base` serve as the ones
    // out of scope.
    fs::create_directories(base / "local");
    paths.app_local_data = base / "local";
    cap.fs_scope = {"$APPLOCALDATA/**"};
  }
  void TearDown() override { fs::remove_all(base); }
  std::expected<Answer, std::string> call(const char* command, Json args) {
    bool known = false;
    auto r = plugins::image_command(command, args, cap, paths, table, &known);
    EXPECT_TRUE(known) << command;
    return r;
  }
  fs::path base;
  AppPaths paths;
  Capability cap;
  plugins::ResourceTable table;
};

TEST_F(ImagePlugin, DecodedBytesAndFilesAnswerTheirPixelsAndSize) {
  // Two pixels of four channels each, in the order red, green, blue, alpha.
  const Answer pixels = Answer::array({255, 0, 0, 255, 0, 0, 255, 128});
  // Read back as bytes: the page gets the same list of numbers.
  const Answer read_back = Answer::binary({255, 0, 0, 255, 0, 0, 255, 128});
  auto png = two_pixel_png();
  auto from_bytes = call("from_bytes", {{"bytes", bytes_of(png)}});
  ASSERT_TRUE(from_bytes) << from_bytes.error();
  EXPECT_EQ(*call("size", {{"rid", *from_bytes}}), (Answer{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(*call("rgba", {{"rid", *from_bytes}}), read_back);

  std::ofstream(base / "local" / "icon.png", std::ios::binary) << png;
  auto from_path = call("from_path", {{"path", (base / "local" / "icon.png").string()}});
  ASSERT_TRUE(from_path) << from_path.error();
  // Both images are still held at this point, so they must have different ids.
  EXPECT_NE(*from_path, *from_bytes);
  EXPECT_EQ(*call("rgba", {{"rid", *from_path}}), read_back);

  auto made = call("new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*call("rgba", {{"rid", *made}}), read_back);

  ASSERT_EQ(plugins::close_resource(table, {{"rid", *made}}), "");
  EXPECT_FALSE(call("size", {{"rid", *made}}));
}

TEST_F(ImagePlugin, BadInputIsRefusedAndAddsNothing) {
  // A valid picture, so that its refusal can only come from where it lies.
  std::ofstream(base / "outside.png", std::ios::binary) << two_pixel_png();
  // Among the rows for "new", a 1x1 picture needs four numbers, so three are too few; the other
  // two pair a zero or a negative side with the data.
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"from_bytes", {{"bytes", bytes_of("not an image at all")}}},
      {"from_bytes", {{"bytes", "text"}}},
      {"from_path", {{"path", (base / "outside.png").string()}}},
      {"from_path", {{"path", (base / "local" / "missing.png").string()}}},
      {"new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}},
      {"new", {{"rgba", Json::array()}, {"width", 0}, {"height", 0}}},
      {"new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", -1}}},
      {"rgba", {{"rid", 99}}},
  };
  {
    // A file too big to be an icon is refused without being read whole.
    std::ofstream big(base / "local" / "big.png", std::ios::binary);
    // Seeking to the limit and writing one byte makes the file one byte longer than allowed
    // without writing the rest.
    big.seekp(static_cast<std::streamoff>(plugins::kMaxImageFile));
    big.put('\0');
  }
  EXPECT_FALSE(call("from_path", {{"path", (base / "local" / "big.png").string()}}));
  for (const auto& c : cases) EXPECT_FALSE(call(c.command, c.args)) << c.command << " " << c.args.dump();
  EXPECT_EQ(table.size(), 0u);
}

TEST_F(ImagePlugin, AHugeDeclaredSizeIsRefusedBeforeDecoding) {
  // One pixel over the limit in width and only one high, so the picture itself stays small.
  QImage img(plugins::kMaxImageSide + 1, 1, QImage::Format_RGBA8888);
  img.fill(Qt::white);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  auto r = plugins::decode_image(out.toStdString());
  ASSERT_FALSE(r);
  // The text is checked so that an ordinary decoding failure does not pass for the size limit.
  EXPECT_NE(r.error().find("larger than"), std::string::npos);
}

}  // namespace
