#pragma once
// Pictures made at test time with ffmpeg and Pillow, and the reference
// tools that judge what our encoders write.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>

#include "support/temp_dir.hpp"

namespace vorlin::test::img {

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs a shell command; its exit status.
inline int sh(const std::string& cmd) {
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs a command and answers what it printed on standard output.
inline std::string capture(const std::string& cmd) {
  std::FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline void must(const std::string& cmd) {
  if (sh(cmd) != 0) throw std::runtime_error("fixture command failed: " + cmd);
}

inline std::string ffmpeg() { return VORLIN_SYSTEM_FFMPEG; }

// Pillow lives in Debian's own Python.
inline void python(const std::string& script) { must("/usr/bin/python3 -c " + quote(script)); }

// ffmpeg's test pattern as one still picture (the format follows the name).
inline void testsrc(const std::filesystem::path& out, int w, int h, const std::string& extra = "") {
  must(ffmpeg() + " -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
       " -frames:v 1 " + extra + " -y " + quote(out.string()));
}

// Every pixel as 16-bit RGBA, decoded by ffmpeg: an independent oracle for
// "the same pixels".
inline std::string rgba64(const std::filesystem::path& in) {
  return capture(ffmpeg() + " -v error -i " + quote(in.string()) + " -f rawvideo -pix_fmt rgba64le -");
}

// Every pixel of a PNG as 16-bit RGBA in host order, decoded by libpng
// (not the decoder under test). Empty when libpng refuses the file.
inline std::vector<std::uint16_t> libpng_rgba16(const std::filesystem::path& in) {
  std::vector<std::uint16_t> out;
  // Closed by its owner on both the normal and the longjmp path, so no
  // close sits across the setjmp.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(in.c_str(), "rb"), &std::fclose);
  if (!f) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  png_set_expand(png);
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_swap(png);
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  out.resize(std::size_t(w) * h * 4);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(&out[std::size_t(y) * w * 4]);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

inline std::uint8_t png_colour_type(const std::string& bytes) { return static_cast<std::uint8_t>(bytes.at(25)); }
inline std::uint8_t png_bit_depth(const std::string& bytes) { return static_cast<std::uint8_t>(bytes.at(24)); }

inline std::vector<std::string> png_chunks(const std::string& b) {
  std::vector<std::string> out;
  std::size_t i = 8;
  while (i + 8 <= b.size()) {
    const std::uint32_t len = std::uint32_t(std::uint8_t(b[i])) << 24 | std::uint8_t(b[i + 1]) << 16 |
                              std::uint8_t(b[i + 2]) << 8 | std::uint8_t(b[i + 3]);
    out.push_back(b.substr(i + 4, 4));
    i += 12 + len;
  }
  return out;
}

}  // namespace vorlin::test::img
