// Draws the application icon (a light ring, open to the right, on the accent-coloured rounded
// square) and writes the icon files and the generated source with the 16x16 window icon and the
// 32x32 tray image as RGBA.
//
//   corvane_draw_icons <icons-dir> <generated.cpp>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes draw(int n) {
  Bytes px(static_cast<std::size_t>(n) * n * 4);
  const int ss = 4;  // supersampling per axis
  const double radius = 0.22, ring_out = 0.34, ring_in = 0.21;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double bg = 0, ring = 0;
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          double u = (x + (sx + 0.5) / ss) / n, v = (y + (sy + 0.5) / ss) / n;
          // Rounded square.
          double dx = std::max(std::abs(u - 0.5) - (0.5 - radius), 0.0);
          double dy = std::max(std::abs(v - 0.5) - (0.5 - radius), 0.0);
          if (dx * dx + dy * dy <= radius * radius) bg += 1;
          // Ring with a gap of 80 degrees on the right.
          double cx = u - 0.5, cy = v - 0.5, r = std::hypot(cx, cy);
          double angle = std::atan2(cy, cx) * 180 / M_PI;
          if (r <= ring_out && r >= ring_in && std::abs(angle) > 40) ring += 1;
        }
      bg /= ss * ss;
      ring /= ss * ss;
      // Accent #7289da under a near-white ring #f2f3f5.
      double rr = 0x72 * (1 - ring) + 0xf2 * ring, gg = 0x89 * (1 - ring) + 0xf3 * ring,
             bb = 0xda * (1 - ring) + 0xf5 * ring;
      auto* p = &px[(static_cast<std::size_t>(y) * n + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(rr));
      p[1] = static_cast<std::uint8_t>(std::lround(gg));
      p[2] = static_cast<std::uint8_t>(std::lround(bb));
      p[3] = static_cast<std::uint8_t>(std::lround(bg * 255));
    }
  return px;
}

std::uint32_t crc32(const std::uint8_t* d, std::size_t n, std::uint32_t c = 0xffffffffu) {
  static std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t v = i;
      for (int k = 0; k < 8; ++k) v = v & 1 ? 0xedb88320u ^ (v >> 1) : v >> 1;
      t[i] = v;
    }
    return t;
  }();
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ d[i]) & 0xff] ^ (c >> 8);
  return c;
}

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, crc32(body.data(), body.size()) ^ 0xffffffffu);
}

// A PNG whose image data is a zlib stream of stored (uncompressed) deflate blocks.
Bytes png(const Bytes& rgba, int n) {
  Bytes raw;
  for (int y = 0; y < n; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + static_cast<long>(y) * n * 4, rgba.begin() + static_cast<long>(y + 1) * n * 4);
  }
  Bytes z = {0x78, 0x01};
  for (std::size_t off = 0; off < raw.size() || off == 0; off += 65535) {
    std::size_t len = std::min<std::size_t>(65535, raw.size() - off);
    bool last = off + len >= raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(len & 0xff);
    z.push_back(len >> 8);
    z.push_back(~len & 0xff);
    z.push_back((~len >> 8) & 0xff);
    z.insert(z.end(), raw.begin() + static_cast<long>(off), raw.begin() + static_cast<long>(off + len));
    if (last) break;
  }
  std::uint32_t a = 1, b = 0;
  for (auto c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  Bytes ihdr;
  put32(ihdr, static_cast<std::uint32_t>(n));
  put32(ihdr, static_cast<std::uint32_t>(n));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

void le16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xff);
  b.push_back(v >> 8);
}
void le32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void write(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

std::string array_source(const char* name, const Bytes& b) {
  std::string s = "const unsigned char " + std::string(name) + "[] = {";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i % 24 == 0) s += "\n   ";
    s += " " + std::to_string(b[i]) + ",";
  }
  return s + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: corvane_draw_icons <icons-dir> <generated.cpp>\n";
    return 2;
  }
  fs::path dir = argv[1];
  fs::create_directories(dir);
  write(dir / "32x32.png", png(draw(32), 32));
  write(dir / "128x128.png", png(draw(128), 128));
  write(dir / "128x128@2x.png", png(draw(256), 256));

  // icon.ico: seven PNG-compressed images, 16 to 256 pixels.
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  std::vector<Bytes> images;
  for (int s : sizes) images.push_back(png(draw(s), s));
  Bytes ico;
  le16(ico, 0);
  le16(ico, 1);
  le16(ico, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    ico.push_back(sizes[i] >= 256 ? 0 : static_cast<std::uint8_t>(sizes[i]));
    ico.push_back(sizes[i] >= 256 ? 0 : static_cast<std::uint8_t>(sizes[i]));
    ico.push_back(0);
    ico.push_back(0);
    le16(ico, 1);
    le16(ico, 32);
    le32(ico, static_cast<std::uint32_t>(images[i].size()));
    le32(ico, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (auto& img : images) ico.insert(ico.end(), img.begin(), img.end());
  write(dir / "icon.ico", ico);

  std::string src = "// Generated by corvane_draw_icons; do not edit.\n#include <span>\n\nnamespace corvane::config {\n";
  src += array_source("kWindowIcon16", draw(16));
  src += array_source("kTrayIcon32", draw(32));
  src += "std::span<const unsigned char> window_icon_rgba() { return kWindowIcon16; }\n";
  src += "std::span<const unsigned char> tray_icon_rgba() { return kTrayIcon32; }\n";
  src += "}  // namespace corvane::config\n";
  std::ofstream(argv[2], std::ios::binary) << src;
  return 0;
}
