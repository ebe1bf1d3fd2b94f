// The page bundle's weight as the executable carries it: every file of the
// page build compressed the way the asset table stores it (one Brotli stream
// at the highest quality, default window), summed per kind, against the
// single script bundle (304,344 bytes) and style sheet (28,726 bytes) of the
// same kind of page built as one chunk.
//
//   bundle_size_bench [UI_DIST]        (default: ui/dist)
//
// Module scripts (/assets/*.js) are counted whole and as the first load
// alone (the entry and the chunks index.html preloads); the page scripts
// under /scripts/ and the style sheets are counted apart.

#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kReferenceScript = 304'344;
constexpr double kReferenceStyle = 28'726;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t brotli_size(const std::string& bytes) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &n, out.data()))
    return 0;
  return n;
}

struct Sum {
  size_t files = 0, raw = 0, stored = 0;
  void add(size_t r, size_t s) {
    ++files;
    raw += r;
    stored += s;
  }
};

void row(const char* what, const Sum& s, double reference) {
  std::printf("%-34s %3zu files %10zu bytes %9zu Brotli", what, s.files, s.raw, s.stored);
  if (reference > 0) std::printf("   %.3f of %.0f", s.stored / reference, reference);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dist = argc > 1 ? argv[1] : "ui/dist";
  if (!fs::is_regular_file(dist / "index.html")) {
    std::fprintf(stderr, "no page build at %s (run the page build first)\n", dist.c_str());
    return 1;
  }
  // What the document itself loads: its module entry and preloads, and its style sheets.
  std::set<std::string> first_load;
  const std::string index = read(dist / "index.html");
  static const std::regex ref(R"re(<(?:script|link)\b[^>]*\b(?:src|href)="(/assets/[^"]+)")re");
  for (auto it = std::sregex_iterator(index.begin(), index.end(), ref); it != std::sregex_iterator(); ++it)
    first_load.insert((*it)[1].str());

  Sum all_modules, first_modules, page_scripts, styles, other;
  std::map<size_t, std::string, std::greater<>> largest;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string path = "/" + fs::relative(e.path(), dist).generic_string();
    std::string bytes = read(e.path());
    size_t stored = brotli_size(bytes);
    std::string ext = e.path().extension().string();
    if (ext == ".js" || ext == ".mjs") {
      if (path.rfind("/scripts/", 0) == 0) {
        page_scripts.add(bytes.size(), stored);
      } else {
        all_modules.add(bytes.size(), stored);
        if (first_load.count(path)) first_modules.add(bytes.size(), stored);
        largest.emplace(stored, path);
      }
    } else if (ext == ".css") {
      styles.add(bytes.size(), stored);
    } else {
      other.add(bytes.size(), stored);
    }
  }

  std::printf("page build %s, Brotli quality %d, window %d (as the asset table stores it)\n\n", dist.c_str(),
              BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW);
  row("module scripts, every chunk", all_modules, kReferenceScript);
  row("module scripts, first load", first_modules, kReferenceScript);
  row("page scripts (/scripts/)", page_scripts, 0);
  row("style sheets", styles, kReferenceStyle);
  row("everything else", other, 0);
  std::printf("\nlargest chunks:\n");
  int shown = 0;
  for (const auto& [stored, path] : largest) {
    if (shown++ == 8) break;
    std::printf("  %9zu  %s%s\n", stored, path.c_str(), first_load.count(path) ? "  (first load)" : "");
  }
  return 0;
}
