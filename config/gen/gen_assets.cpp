// Build-time generator of the embedded asset table.
//
//   vorlin_gen_assets <page build folder> <out.cpp> <out.gperf>
//
// Walks the page's build output, compresses every file into one Brotli
// stream (identical files share a stream), derives each file's content type,
// hashes every script for the content security policy, and writes the C++
// table plus a gperf key file from which the perfect-hash lookup is made.
// When the folder has no index.html (the page was not built), a small page
// saying so is embedded instead, so the program still builds and starts.

#include <brotli/encode.h>
#include <glib.h>
#include <magic.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/common/mime_types.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMissingPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Vorlintashmer</title>"
    "<style>body{background:#0f172a;color:#f8fafc;font-family:sans-serif}</style></head>"
    "<body><div id=\"app\"><p>The page was not built. Run scripts/build.sh.</p></div>"
    "<div id=\"portal\"></div></body></html>\n";

struct File {
  std::string path;  // "/..." relative to the page root
  std::string bytes;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower_ext(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

std::string mime_for(const File& f, magic_t cookie) {
  if (auto named = vorlin::mime_for_extension(lower_ext(f.path)); !named.empty()) return std::string(named);
  // The name says nothing: let the content decide.
  const char* m = cookie ? magic_buffer(cookie, f.bytes.data(), f.bytes.size()) : nullptr;
  return m ? m : "application/octet-stream";
}

bool is_script(const std::string& path) {
  auto e = lower_ext(path);
  return e == "js" || e == "mjs";
}

// "'sha256-<base64>'" of the text with every CR LF turned into LF.
std::string script_hash(const std::string& text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(lf.data()), static_cast<gssize>(lf.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(out_size);
  return out;
}

// A C++ string literal holding arbitrary bytes, split over lines.
void write_literal(std::ostream& o, const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  if (bytes.empty()) {
    o << "\"\"";
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); i += 40) {
    o << "\n    \"";
    for (std::size_t j = i; j < std::min(bytes.size(), i + 40); ++j) {
      auto c = static_cast<unsigned char>(bytes[j]);
      o << "\\x" << hex[c >> 4] << hex[c & 15];
    }
    o << '"';
  }
}

// A quoted key for gperf and for C++ (both take C escapes).
std::string quoted(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      o += buf;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 4) {
    std::cerr << "usage: vorlin_gen_assets <page build folder> <out.cpp> <out.gperf>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<File> files;
  if (fs::is_regular_file(root / "index.html")) {
    for (auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      auto rel = fs::relative(e.path(), root).generic_string();
      files.push_back({"/" + rel, read_all(e.path())});
    }
  } else {
    std::cerr << "vorlin_gen_assets: " << root << " has no index.html; embedding a placeholder page\n";
    files.push_back({"/index.html", kMissingPage});
  }
  std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; });

  magic_t cookie = magic_open(MAGIC_MIME_TYPE);
  if (cookie && magic_load(cookie, nullptr) != 0) {
    magic_close(cookie);
    cookie = nullptr;
  }

  // One stored stream per distinct content.
  std::map<std::string, std::size_t> stream_of;
  std::vector<std::string> streams;
  std::vector<std::size_t> row_stream;
  std::vector<std::string> hashes;
  for (auto& f : files) {
    auto [it, fresh] = stream_of.try_emplace(f.bytes, streams.size());
    if (fresh) streams.push_back(brotli(f.bytes));
    row_stream.push_back(it->second);
    if (is_script(f.path)) hashes.push_back(script_hash(f.bytes));
  }

  std::ofstream cpp(argv[2], std::ios::binary);
  cpp << "// Generated by vorlin_gen_assets from the page's build output. Do not edit.\n"
         "#include <cstring>\n#include <string_view>\n#include \"config/assets.hpp\"\n\n"
         "namespace {\nusing vorlin::config::EmbeddedAsset;\n\n";
  for (std::size_t i = 0; i < streams.size(); ++i) {
    cpp << "constexpr char kStream" << i << "[] =";
    write_literal(cpp, streams[i]);
    cpp << ";\n";
  }
  cpp << "\nconstexpr EmbeddedAsset kRows[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto& f = files[i];
    cpp << "    {std::string_view(" << quoted(f.path) << ", " << f.path.size() << "), std::string_view(kStream"
        << row_stream[i] << ", " << streams[row_stream[i]].size() << "), " << f.bytes.size() << ", "
        << quoted(mime_for(f, cookie)) << "},\n";
  }
  cpp << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (auto& h : hashes) cpp << "    " << quoted(h) << ",\n";
  if (hashes.empty()) cpp << "    \"\",\n";  // arrays cannot be empty; trimmed below
  cpp << "};\nconstexpr std::size_t kScriptHashCount = " << hashes.size()
      << ";\n\n"
         "#include \"assets_lookup.inc\"\n\n"
         "const EmbeddedAsset* lookup(std::string_view path) {\n"
         "  const AssetKey* k = AssetPerfectHash::find(path.data(), path.size());\n"
         "  return k ? &kRows[k->row] : nullptr;\n}\n"
         "}  // namespace\n\n"
         "namespace vorlin::config {\n"
         "const AssetStore& embedded_asset_store() {\n"
         "  static const AssetStore store(kRows, &lookup,\n"
         "      std::span<const std::string_view>(kScriptHashes, kScriptHashCount));\n"
         "  return store;\n}\n}  // namespace vorlin::config\n";

  std::ofstream keys(argv[3], std::ios::binary);
  keys << "%language=C++\n%define class-name AssetPerfectHash\n%define lookup-function-name find\n"
          "%readonly-tables\n%struct-type\n%define initializer-suffix ,-1\n%compare-lengths\n%global-table\n"
          "struct AssetKey { const char* name; int row; };\n%%\n";
  for (std::size_t i = 0; i < files.size(); ++i) keys << quoted(files[i].path) << ", " << i << "\n";
  keys << "%%\n";

  if (cookie) magic_close(cookie);
  if (!cpp || !keys) throw std::runtime_error("cannot write the generated files");
  return 0;
} catch (const std::exception& e) {
  std::cerr << "vorlin_gen_assets: " << e.what() << "\n";
  return 1;
}
