// Build-time packer: turns a built front-end folder into a generated source holding the
// resource table (Brotli bodies, one body for identical files, sorted paths) and the SHA-256
// script hashes of every script file and of each page's inline scripts.
//
//   corvane_pack <input-dir> <output-dir> <function-name>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

bool already_compressed(const std::string& path) {
  static const char* exts[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".mp4", ".webm", ".gz", ".zip",
                               ".ico", ".woff2", ".mp3", ".ogg", ".br"};
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(std::begin(exts), std::end(exts), [&](const char* e) { return lower.ends_with(e); });
}

std::string brotli(const std::string& data, bool media) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  std::size_t size = cap;
  int quality = media ? 1 : (data.size() > (8u << 20) ? 9 : 11);
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, media ? BROTLI_MODE_GENERIC : BROTLI_MODE_TEXT,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// Inline scripts of a page: the text between the end of a "<script ...>" tag without a src
// attribute and the next "</script>".
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = lower.substr(pos, tag_end - pos);
    auto close = lower.find("</script>", tag_end);
    if (close == std::string::npos) break;
    char next = pos + 7 < lower.size() ? lower[pos + 7] : '>';
    bool is_script_tag = next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r';
    if (is_script_tag && tag.find(" src=") == std::string::npos && tag.find("\tsrc=") == std::string::npos &&
        tag.find("\nsrc=") == std::string::npos)
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 9;
  }
  return out;
}

// A C++ string literal with every byte outside plain ASCII written as an octal escape.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: corvane_pack <input-dir> <output-dir> <function-name>\n";
    return 2;
  }
  try {
    fs::path in = fs::canonical(argv[1]);
    fs::path out = argv[2];
    std::string func = argv[3];
    fs::create_directories(out / "bodies");

    struct Entry {
      std::string path;
      std::size_t body;
      std::size_t size;
    };
    std::vector<Entry> entries;
    std::map<std::string, std::size_t> body_of_digest;  // identical contents share one body
    std::vector<std::size_t> stored_sizes;
    std::vector<std::string> body_digests;
    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;

    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(in))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());

    for (const auto& file : files) {
      std::string rel = "/" + fs::relative(file, in).generic_string();
      if (rel.find("/.") != std::string::npos) continue;  // hidden files are not part of the site
      std::string data = read_file(file);
      std::string digest = sha256_source(data);
      std::size_t body;
      if (auto it = body_of_digest.find(digest); it != body_of_digest.end()) {
        body = it->second;
      } else {
        body = stored_sizes.size();
        std::string compressed = brotli(data, already_compressed(rel));
        std::ofstream(out / "bodies" / (std::to_string(body) + ".br"), std::ios::binary) << compressed;
        stored_sizes.push_back(compressed.size());
        body_digests.push_back(digest);
        body_of_digest[digest] = body;
      }
      entries.push_back({rel, body, data.size()});
      if (rel.ends_with(".js")) script_hashes.push_back(digest);
      if (rel.ends_with(".html"))
        for (const auto& s : inline_scripts(data)) page_hashes[rel].push_back(sha256_source(s));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    std::sort(script_hashes.begin(), script_hashes.end());
    script_hashes.erase(std::unique(script_hashes.begin(), script_hashes.end()), script_hashes.end());

    std::string src;
    src += "// Generated by corvane_pack from " + in.string() + "; do not edit.\n";
    src += "#include \"shell/resources.hpp\"\n\n";
    src += "__asm__(\".section .rodata\\n\"\n";
    for (std::size_t i = 0; i < stored_sizes.size(); ++i) {
      std::string sym = func + "_body_" + std::to_string(i);
      fs::path body_file = fs::absolute(out / "bodies" / (std::to_string(i) + ".br"));
      src += "        \".balign 16\\n.global " + sym + "\\n.hidden " + sym + "\\n" + sym + ":\\n.incbin \\\"" +
             body_file.string() + "\\\"\\n\"  // " + body_digests[i] + "\n";
    }
    src += "        \".previous\\n\");\n\n";
    for (std::size_t i = 0; i < stored_sizes.size(); ++i)
      src += "extern \"C\" const unsigned char " + func + "_body_" + std::to_string(i) + "[];\n";
    src += "\nnamespace corvane::config {\nnamespace {\n";
    src += "const shell::ResourceEntry kEntries[] = {\n";
    for (const auto& e : entries)
      src += "    {" + literal(e.path) + ", " + func + "_body_" + std::to_string(e.body) + ", " +
             std::to_string(stored_sizes[e.body]) + ", " + std::to_string(e.size) + "},\n";
    if (entries.empty()) src += "    {\"\", nullptr, 0, 0},\n";
    src += "};\n";
    src += "const std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) src += "    " + literal(h) + ",\n";
    if (script_hashes.empty()) src += "    \"\",\n";
    src += "};\n";
    std::size_t n = 0;
    for (const auto& [page, hashes] : page_hashes) {
      src += "const std::string_view kPage" + std::to_string(n++) + "[] = {\n";
      for (const auto& h : hashes) src += "    " + literal(h) + ",\n";
      src += "};\n";
    }
    src += "const shell::PageHashes kPages[] = {\n";
    n = 0;
    for (const auto& [page, hashes] : page_hashes)
      src += "    {" + literal(page) + ", kPage" + std::to_string(n++) + "},\n";
    if (page_hashes.empty()) src += "    {\"\", {}},\n";
    src += "};\n}  // namespace\n\n";
    src += "const shell::ResourceTable& " + func + "() {\n";
    src += "  static const shell::ResourceTable table{\n";
    src += "      std::span(kEntries, " + std::to_string(entries.size()) + "),\n";
    src += "      std::span(kScriptHashes, " + std::to_string(script_hashes.size()) + "),\n";
    src += "      std::span(kPages, " + std::to_string(page_hashes.size()) + ")};\n";
    src += "  return table;\n}\n\n}  // namespace corvane::config\n";

    // Rewrite only on change so an unchanged site does not rebuild the table's object.
    fs::path gen = out / (func + ".cpp");
    std::string old;
    if (fs::exists(gen)) old = read_file(gen);
    if (old != src) std::ofstream(gen, std::ios::binary) << src;
    std::cerr << "packed " << entries.size() << " resources (" << stored_sizes.size() << " bodies) from " << in
              << "\n";
  } catch (const std::exception& e) {
    std::cerr << "corvane_pack: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
