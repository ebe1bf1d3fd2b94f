// Build-time generator of the window icon's pixels.
//
//   vorlin_gen_window_icon <icon.png> <side> <out.cpp>
//
// Decodes the program's square icon picture into 8-bit RGBA, rows from the
// top, and writes them as a constant array, so the window shows exactly the
// pixels of the icon file the program is packaged with. A picture of any
// other size, or one that does not decode, fails the build.

#include <spng.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vorlin_gen_window_icon <icon.png> <side> <out.cpp>\n";
    return 2;
  }
  const std::string in_path = argv[1];
  const unsigned long side = std::stoul(argv[2]);
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << in_path << "\n";
    return 1;
  }
  std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  spng_ctx* ctx = spng_ctx_new(0);
  std::vector<unsigned char> rgba;
  int rc = spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  if (!rc) rc = spng_get_ihdr(ctx, &ihdr);
  if (!rc && (ihdr.width != side || ihdr.height != side)) {
    std::cerr << in_path << " is " << ihdr.width << " x " << ihdr.height << ", not " << side << " x " << side << "\n";
    spng_ctx_free(ctx);
    return 1;
  }
  std::size_t size = 0;
  if (!rc) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (!rc) {
    rgba.resize(size);
    rc = spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0);
  }
  spng_ctx_free(ctx);
  if (rc) {
    std::cerr << in_path << ": " << spng_strerror(rc) << "\n";
    return 1;
  }

  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << "// Generated from " << in_path << " by vorlin_gen_window_icon; do not edit.\n"
      << "#include \"config/window_icon.hpp\"\n\nnamespace vorlin::config {\n\n"
      << "const std::uint8_t kWindowIconRgba[" << rgba.size() << "] = {";
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x,", rgba[i]);
    out << hex;
  }
  out << "\n};\n\n}  // namespace vorlin::config\n";
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
