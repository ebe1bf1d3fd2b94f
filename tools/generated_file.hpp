#pragma once
// What the generators of page files share: `--write FILE` writes the text,
// `--check FILE` fails when FILE is not that text. The page is built before
// the native side, so a generated file is kept in the source tree and its
// check runs as a test.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace vorlin::tools {

// "--write" or "--check" with the file, or empty after printing the usage.
inline std::string generator_mode(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "--write" || mode == "--check") return mode;
  std::fprintf(stderr, "usage: %s --write FILE | --check FILE\n", argc > 0 ? argv[0] : "generator");
  return {};
}

// Exit status: 0 written or current, 1 not written or stale (naming the
// build target that regenerates it).
inline int write_or_check(const std::string& mode, const std::string& file, const std::string& text, const char* what,
                          const char* target) {
  if (mode == "--write") {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
    return 0;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream current;
  current << in.rdbuf();
  if (!in || current.str() != text) {
    std::fprintf(stderr,
                 "%s is not what %s give; regenerate it with\n"
                 "  cmake --build build --target %s\n",
                 file.c_str(), what, target);
    return 1;
  }
  return 0;
}

}  // namespace vorlin::tools
