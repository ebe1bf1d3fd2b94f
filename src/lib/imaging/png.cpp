/*
 * Reads PNGs through libspng into RGBA (8-bit, or 16-bit big-endian) together with their colour
 * chunks. Writes PNGs by handing pixels to the optimiser, either directly when lossless or after
 * palette quantisation. decode_png is the one decoding path; decode, compress and decode_raster
 * reshape its result into a Picture, a re-encoded file, or a raster in the file's own layout.
 * Every encoder funnels into write. header_dimensions parses IHDR straight from a file, without
 * the decoder.
 */
#include "lib/imaging/png.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <libdeflate.h>
#include <spng.h>

#include "lib/imaging/pixel_ops.hpp"
#include "lib/imaging/png_optimize.hpp"
#include "lib/imaging/quantize.hpp"

namespace vorlin::imaging::png {

namespace {

// 2^28 pixels; at 8 bytes a pixel for RGBA16, that is a 2 GiB buffer.
constexpr std::uint64_t kMaxPixels = 1ull << 28;

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

std::string spng_text(int rc) { return spng_strerror(rc); }

// `ihdr` and `has_trns` keep what the file declared, which decode_raster needs after the pixels
// have been widened to RGBA.
struct Decoded {
  spng_ihdr ihdr{};
  bool has_trns = false;
  Image image;  // RGBA8, or RGBA16 big-endian
  ColourChunks chunks;
};

CResult<Decoded> decode_png(std::string_view bytes) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return CompressionError{"PNG decoder could not be set up", ErrorCode::PngSetupFailed};
  // Bound what damaged or hostile chunks may make us hold.
  if (int rc = spng_set_chunk_limits(ctx.get(), 64u << 20, 256u << 20); rc != 0)
    return CompressionError{"PNG decoder could not be set up: " + spng_text(rc), ErrorCode::PngSetupFailed};
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); rc != 0)
    return CompressionError{"Not a readable PNG: " + spng_text(rc), ErrorCode::PngNotPng};
  Decoded d;
  if (int rc = spng_get_ihdr(ctx.get(), &d.ihdr); rc != 0)
    return CompressionError{"Not a readable PNG: " + spng_text(rc), ErrorCode::PngNotPng};
  if (std::uint64_t(d.ihdr.width) * d.ihdr.height > kMaxPixels)
    return CompressionError{"PNG image is too large to process", ErrorCode::PngTooLarge};
  const bool sixteen = d.ihdr.bit_depth == 16;
  const int fmt = sixteen ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), fmt, &size); rc != 0)
    return CompressionError{"Not a readable PNG: " + spng_text(rc), ErrorCode::PngNotPng};
  d.image.width = d.ihdr.width;
  d.image.height = d.ihdr.height;
  d.image.depth = sixteen ? 16 : 8;
  d.image.rgba.resize(size);
  // SPNG_DECODE_TRNS turns a tRNS colour key or palette alpha into the alpha channel; has_trns
  // below only records that the file had one.
  if (int rc = spng_decode_image(ctx.get(), d.image.rgba.data(), size, fmt, SPNG_DECODE_TRNS); rc != 0)
    return CompressionError{"PNG image data is damaged: " + spng_text(rc), ErrorCode::PngCorrupt};
  if (sixteen) {
    // The decoder hands host-order samples; the optimiser takes PNG's order.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      // memcpy reads the host-order sample and the two writes store it high byte first; on a
      // big-endian host this rewrites the same bytes.
      std::uint16_t v;
      std::memcpy(&v, &d.image.rgba[i], 2);
      d.image.rgba[i] = static_cast<std::uint8_t>(v >> 8);
      d.image.rgba[i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
  }
  spng_trns trns{};
  d.has_trns = spng_get_trns(ctx.get(), &trns) == 0;
  spng_iccp iccp{};
  // A chunk the file lacks leaves its field empty; an ICC profile is kept only when it has data.
  if (spng_get_iccp(ctx.get(), &iccp) == 0 && iccp.profile && iccp.profile_len) {
    d.chunks.icc.assign(iccp.profile, iccp.profile_len);
    d.chunks.icc_name = iccp.profile_name;
  }
  std::uint8_t intent = 0;
  if (spng_get_srgb(ctx.get(), &intent) == 0) d.chunks.srgb = intent;
  std::uint32_t gama = 0;
  if (spng_get_gama_int(ctx.get(), &gama) == 0) d.chunks.gama = gama;
  spng_chrm_int chrm{};
  // Stored in cHRM's own order: white point, then red, green and blue, each as x then y.
  if (spng_get_chrm_int(ctx.get(), &chrm) == 0)
    d.chunks.chrm = std::array<std::uint32_t, 8>{chrm.white_point_x, chrm.white_point_y, chrm.red_x,  chrm.red_y,
                                                 chrm.green_x,       chrm.green_y,       chrm.blue_x, chrm.blue_y};
  return d;
}

// Rounds each big-endian sample to 8 bits. For example, 0x8080 (32896) gives (32896*255 +
// 32767)/65535 = 128, and 65535 gives 255. The output is width*height*4 bytes, half the input.
Image to_8bit(const ImageView& im) {
  Image out{im.width, im.height, 8, std::vector<std::uint8_t>(std::size_t(im.width) * im.height * 4)};
  for (std::size_t i = 0; i < out.rgba.size(); ++i) {
    const unsigned v = im.rgba[i * 2] << 8 | im.rgba[i * 2 + 1];
    out.rgba[i] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
  }
  return out;
}

ImageView view_of(const Image& im) { return {im.width, im.height, im.depth, im.rgba.data()}; }

// The lossy path: a palette at the quality, then the lossless writer on
// the palette picture as it stands. `owner`, when given, holds the pixels
// and is emptied once the quantiser is done with them, so they are not
// held beside the deflater's work.
CResult<std::string> write(const ImageView& image, std::vector<std::uint8_t>* owner, const ColourChunks& chunks,
                           const CompressionParameters& p) {
  // Lossless hands 16-bit samples to the optimiser as they are; it lowers them to 8 bits only when
  // every sample's two bytes agree.
  OptimizeOptions opt{p.png_optimization_level, p.png_force_zopfli};
  if (p.lossless) {
    auto out = optimize(image, chunks, opt);
    if (!out) return CompressionError{"PNG compression failed: " + out.error(), ErrorCode::PngDeflateFailed};
    return std::move(*out);
  }
  Image eight;
  const std::uint8_t* rgba = image.rgba;
  // The quantiser takes only 8-bit RGBA, so a 16-bit picture is scaled down first.
  if (image.depth == 16) {
    eight = to_8bit(image);
    rgba = eight.rgba.data();
  }
  auto q = quantize_rgba(rgba, image.width, image.height, p.png_quality);
  if (!q) return CompressionError{"PNG " + q.error(), ErrorCode::PngQuantizeFailed};
  std::vector<std::uint8_t>().swap(eight.rgba);  // the 8-bit copy has served
  // From here `image.rgba` may point into the emptied buffer, so only the width and height of
  // `image` are read below.
  if (owner) std::vector<std::uint8_t>().swap(*owner);
  auto out = optimize_indexed({image.width, image.height, q->palette.data(), q->palette.size(), q->indices.data()},
                              chunks, opt);
  if (!out) return CompressionError{"PNG compression failed: " + out.error(), ErrorCode::PngDeflateFailed};
  return std::move(*out);
}

}  // namespace

// Colour chunks other than the ICC profile are not carried into the Picture. has_alpha comes from
// the pixels, so a PNG whose alpha is all 255 counts as opaque.
CResult<Picture> decode(std::string_view bytes) {
  auto d = decode_png(bytes);
  if (!d) return d.error();
  Picture pic;
  pic.width = d->image.width;
  pic.height = d->image.height;
  pic.icc = std::move(d->chunks.icc);
  Frame f;
  f.rgba = d->image.depth == 8 ? std::move(d->image.rgba) : to_8bit(view_of(d->image)).rgba;
  pic.has_alpha = rgba_has_alpha(f.rgba);
  pic.frames.push_back(std::move(f));
  return pic;
}

namespace {
CResult<std::string> encode_frame(const Picture& picture, std::vector<std::uint8_t>* owner,
                                  const CompressionParameters& params) {
  // Only the first frame is written, and it must be exactly width*height*4 bytes of RGBA8.
  if (picture.frames.empty() || picture.frames[0].rgba.size() != std::size_t(picture.width) * picture.height * 4 ||
      picture.width == 0 || picture.height == 0)
    return CompressionError{"There is no picture to write as PNG", ErrorCode::PngNoFrame};
  ColourChunks chunks;
  // Only the picture's ICC profile is carried; no gAMA, cHRM or sRGB chunk is written from a
  // Picture.
  chunks.icc = picture.icc;
  return write({picture.width, picture.height, 8, picture.frames[0].rgba.data()}, owner, chunks, params);
}
}  // namespace

CResult<std::string> encode(const Picture& picture, const CompressionParameters& params) {
  return encode_frame(picture, nullptr, params);
}

CResult<std::string> encode(Picture&& picture, const CompressionParameters& params) {
  // Moving into a local makes the pixel buffer this call's own, so write may free it after
  // quantising. With no frames the owner is null, and encode_frame rejects the picture.
  Picture mine = std::move(picture);
  return encode_frame(mine, mine.frames.empty() ? nullptr : &mine.frames[0].rgba, params);
}

CResult<std::string> encode_raster(const Raster& raster, const std::string& icc, const CompressionParameters& params) {
  int channels = 4;
  bool sixteen = false;
  switch (raster.layout) {
    case PixelLayout::L8:
      channels = 1;
      break;
    case PixelLayout::La8:
      channels = 2;
      break;
    case PixelLayout::Rgb8:
      channels = 3;
      break;
    case PixelLayout::Rgba8:
      channels = 4;
      break;
    case PixelLayout::L16:
      channels = 1;
      sixteen = true;
      break;
    case PixelLayout::La16:
      channels = 2;
      sixteen = true;
      break;
    case PixelLayout::Rgb16:
      channels = 3;
      sixteen = true;
      break;
    case PixelLayout::Rgba16:
      channels = 4;
      sixteen = true;
      break;
  }
  const std::size_t n = std::size_t(raster.width) * raster.height;
  const int sample = sixteen ? 2 : 1;
  // An empty picture, or a buffer of the wrong size for its layout, is refused before any
  // widening.
  if (n == 0 || raster.data.size() != n * channels * sample)
    return CompressionError{"There is no picture to write as PNG", ErrorCode::PngNoFrame};
  // Widened to the optimiser's RGBA (16-bit samples big-endian); it picks
  // the smallest colour type that keeps every pixel again.
  Image image{raster.width, raster.height, sixteen ? 16 : 8, std::vector<std::uint8_t>(n * 4 * sample)};
  const std::uint8_t* in = raster.data.data();
  std::uint8_t* out = image.rgba.data();
  // Copies one sample and advances `o`; 16-bit samples are read in host order and written high
  // byte first.
  auto put = [&](std::uint8_t*& o, const std::uint8_t* s) {
    if (sixteen) {
      std::uint16_t v;
      std::memcpy(&v, s, 2);
      *o++ = static_cast<std::uint8_t>(v >> 8);
      *o++ = static_cast<std::uint8_t>(v & 0xFF);
    } else {
      *o++ = *s;
    }
  };
  // Two 0xFF bytes, so the same opaque alpha serves both 8-bit and 16-bit layouts.
  static const std::uint8_t kOpaque[2] = {0xFF, 0xFF};
  for (std::size_t i = 0; i < n; ++i, in += channels * sample) {
    // Grey repeats its one sample into R, G and B, and alpha is taken from the last sample of the
    // source pixel. For example, La8 (10, 200) becomes (10, 10, 10, 200), and Rgb8 (1, 2, 3)
    // becomes (1, 2, 3, 255).
    const bool grey = channels <= 2;
    put(out, in);
    put(out, grey ? in : in + sample);
    put(out, grey ? in : in + 2 * sample);
    const bool alpha = channels == 2 || channels == 4;
    put(out, alpha ? in + (channels - 1) * sample : kOpaque);
  }
  ColourChunks chunks;
  chunks.icc = icc;
  // Passing the buffer as owner lets the lossy path free the widened copy once it is quantised.
  return write(view_of(image), &image.rgba, chunks, params);
}

CResult<std::string> compress(std::string_view bytes, const CompressionParameters& params) {
  auto d = decode_png(bytes);
  if (!d) return d.error();
  // Unlike the encode paths, this writes back every colour chunk read from the file (ICC, sRGB,
  // gAMA, cHRM).
  return write(view_of(d->image), &d->image.rgba, d->chunks, params);
}

vorlin::Result<Raster> decode_raster(std::string_view bytes) {
  auto d = decode_png(bytes);
  if (!d) return vorlin::err(d.error().message);
  const spng_ihdr& h = d->ihdr;
  const bool sixteen = h.bit_depth == 16;
  // Palette pictures count as colour, so they come out as Rgb, or as Rgba with tRNS; a grey or RGB
  // picture with a tRNS colour key also gains alpha.
  const bool grey = h.color_type == SPNG_COLOR_TYPE_GRAYSCALE || h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  const bool alpha =
      h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || d->has_trns;
  Raster r;
  r.width = d->image.width;
  r.height = d->image.height;
  if (grey)
    r.layout = sixteen ? (alpha ? PixelLayout::La16 : PixelLayout::L16) : (alpha ? PixelLayout::La8 : PixelLayout::L8);
  else
    r.layout =
        sixteen ? (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16) : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const int sample = sixteen ? 2 : 1;
  const std::size_t n = std::size_t(r.width) * r.height;
  // These are the channel indices kept from each widened RGBA pixel: grey takes R, since all three
  // are equal, and alpha is index 3. A 16-bit grey-alpha picture therefore keeps channels 0 and 3,
  // four bytes a pixel.
  const std::vector<int> keep = grey ? (alpha ? std::vector<int>{0, 3} : std::vector<int>{0})
                                     : (alpha ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 1, 2});
  r.data.resize(n * keep.size() * sample);
  std::uint8_t* o = r.data.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &d->image.rgba[i * 4 * sample];
    for (int c : keep) {
      if (sixteen) {
        const std::uint16_t v = static_cast<std::uint16_t>(p[c * 2] << 8 | p[c * 2 + 1]);
        std::memcpy(o, &v, 2);
        o += 2;
      } else {
        *o++ = p[c];
      }
    }
  }
  return r;
}

vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::FILE* f) {
  // The signature and the IHDR chunk, read here: the decoder's own header
  // check also works out the size of a row, which overflows for the widest
  // pictures PNG allows, though only the size is asked for.
  unsigned char h[33];
  // Reads 33 bytes from the current position of `f` and does not seek back: 8 of signature, then
  // IHDR's length, type, 13 bytes of data and CRC.
  if (std::fread(h, 1, sizeof h, f) != sizeof h) return vorlin::err("Not a readable PNG: the header is cut short");
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::memcmp(h, kSignature, 8) != 0) return vorlin::err("Not a readable PNG: " + spng_text(SPNG_ESIGNATURE));
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(h[at]) << 24 | std::uint32_t(h[at + 1]) << 16 | std::uint32_t(h[at + 2]) << 8 | h[at + 3];
  };
  if (be32(8) != 13 || std::memcmp(h + 12, "IHDR", 4) != 0)
    return vorlin::err("Not a readable PNG: " + spng_text(SPNG_ECHUNK_POS));
  // The CRC covers the chunk type and data, the 17 bytes from offset 12, and is stored big-endian
  // at offset 29.
  if (libdeflate_crc32(0, h + 12, 17) != be32(29))
    return vorlin::err("Not a readable PNG: " + spng_text(SPNG_ECHUNK_CRC));
  const std::uint32_t width = be32(16), height = be32(20);
  if (width == 0 || width > 0x7FFFFFFFu) return vorlin::err("Not a readable PNG: " + spng_text(SPNG_EWIDTH));
  if (height == 0 || height > 0x7FFFFFFFu) return vorlin::err("Not a readable PNG: " + spng_text(SPNG_EHEIGHT));
  // Depth and colour type, at offsets 24 and 25, must form a combination PNG allows; offsets 26 to
  // 28 hold the compression, filter and interlace methods.
  const unsigned depth = h[24], colour = h[25];
  bool allowed = false;
  switch (colour) {
    case 0:
      allowed = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      break;
    case 3:
      allowed = depth == 1 || depth == 2 || depth == 4 || depth == 8;
      break;
    case 2:
    case 4:
    case 6:
      allowed = depth == 8 || depth == 16;
      break;
    default:
      return vorlin::err("Not a readable PNG: " + spng_text(SPNG_ECOLOR_TYPE));
  }
  if (!allowed) return vorlin::err("Not a readable PNG: " + spng_text(SPNG_EBIT_DEPTH));
  if (h[26] != 0) return vorlin::err("Not a readable PNG: " + spng_text(SPNG_ECOMPRESSION_METHOD));
  if (h[27] != 0) return vorlin::err("Not a readable PNG: " + spng_text(SPNG_EFILTER_METHOD));
  if (h[28] > 1) return vorlin::err("Not a readable PNG: " + spng_text(SPNG_EINTERLACE_METHOD));
  return std::pair{width, height};
}

}  // namespace vorlin::imaging::png
