/*
 * Reads and writes TIFF in memory through libtiff's client callbacks over a MemFile, with
 * libtiff's errors caught in a Messages record rather than printed. Each page's stored form is
 * captured in a Layout: plain pages (8 or 16-bit unsigned gray or RGB, interleaved, in strips) are
 * read scanline by scanline, anything else through libtiff's RGBA reader, and every page is then
 * turned upright by its Orientation tag. decode gives the first page as straight RGBA8,
 * decode_raster keeps a plain page's own layout, and compress reads every page into a Page list
 * that write_pages writes back with the chosen compression; encode and encode_raster build a
 * single Page. header_dimensions reads only a page's shown size straight from a FILE.
 */
#include "lib/imaging/tiff.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "lib/imaging/errors.hpp"
#include "lib/imaging/pixel_ops.hpp"

namespace vorlin::imaging::tiff {

namespace {

// libtiff reports through handlers; each open file collects its last
// error here instead of the library printing to standard error.
struct Messages {
  // Only the latest error is kept; each new one overwrites it.
  std::string last_error;
};

// Messages longer than the 512-byte buffer are cut short; returning 1 tells libtiff the error was
// handled, and a null user pointer records nothing.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  auto* m = static_cast<Messages*>(user);
  if (m) m->last_error = buf;
  return 1;
}

// Warnings are dropped.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Memory file for TIFFClientOpen: reading from the input bytes, or
// writing into a growing buffer.
struct MemFile {
  // The output bytes, owned, used only when writable.
  std::string data;
  // The input bytes, borrowed: they must outlive the open TIFF that reads them.
  std::string_view view;
  // May lie past the end after a seek; reads there return nothing and writes there grow the
  // buffer.
  toff_t pos = 0;
  bool writable = false;
  std::size_t size() const { return writable ? data.size() : view.size(); }
};

// Short reads at the tail: with 100 bytes, position 90 and 32 asked, 10 are copied and 10
// returned; at or past the end, 0.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  const std::size_t size = f->size();
  if (n <= 0 || f->pos >= size) return 0;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), size - f->pos);
  std::memcpy(buf, (f->writable ? f->data.data() : f->view.data()) + f->pos, k);
  f->pos += k;
  return static_cast<tmsize_t>(k);
}

// Writing past the end grows the buffer, filling any gap with zeros: position 10 in a 4-byte
// buffer, 3 bytes written, leaves 13 bytes with 4 to 9 zero. A read-only file refuses with -1.
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (!f->writable || n < 0) return -1;
  const std::size_t end = f->pos + static_cast<std::size_t>(n);
  if (end > f->data.size()) f->data.resize(end);
  std::memcpy(f->data.data() + f->pos, buf, static_cast<std::size_t>(n));
  f->pos = end;
  return n;
}

// Offsets are from the start, the position or the end as whence says; a target before the start
// fails with -1, one past the end is allowed.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<std::int64_t>(f->pos);
  if (whence == SEEK_END) base = static_cast<std::int64_t>(f->size());
  const std::int64_t target = base + static_cast<std::int64_t>(off);
  if (target < 0) return static_cast<toff_t>(-1);
  f->pos = static_cast<toff_t>(target);
  return f->pos;
}

// Nothing to close: the MemFile belongs to the caller.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size(); }
// Returning 0 reports that mapping is not available.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// Closing in write mode also flushes what libtiff still holds, so output is complete only after
// it.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handlers are set for this handle alone; file and messages must outlive the returned TIFF,
// which is null when libtiff refuses to open.
TiffPtr open_memory(MemFile& file, const char* mode, Messages& messages) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, nullptr);
  TIFF* t = TIFFClientOpenExt("memory", mode, &file, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                              mem_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return TiffPtr(t);
}

// Appends libtiff's last error, when there is one, to the caller's message.
std::string with_reason(const std::string& what, const Messages& m) {
  return m.last_error.empty() ? what : what + ": " + m.last_error;
}

// A page's sample layout as the file stores it.
struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  std::uint16_t format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
  std::uint16_t extra_count = 0;
  // Only the first extra sample's kind is kept.
  std::uint16_t extra_kind = EXTRASAMPLE_UNSPECIFIED;
  bool tiled = false;
};

// Width and height stay 0 when their tags are missing, which check_size then refuses.
Layout read_layout(TIFF* t) {
  Layout l;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  // Photometric has no default for TIFFGetFieldDefaulted, so a missing tag reads as black-is-zero
  // gray.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &l.orientation);
  std::uint16_t* kinds = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &l.extra_count, &kinds) && l.extra_count > 0 && kinds) {
    l.extra_kind = kinds[0];
  }
  l.tiled = TIFFIsTiled(t) != 0;
  return l;
}

// The Orientation tag uses EXIF's codes; an out-of-range value counts as
// upright, as viewers take it.
int orientation_of(const Layout& l) {
  // Codes 1 to 8 are used as stored; anything else counts as 1, top-left.
  return l.orientation >= ORIENTATION_TOPLEFT && l.orientation <= ORIENTATION_LEFTBOT ? l.orientation
                                                                                      : ORIENTATION_TOPLEFT;
}

// Pixels of `bpp` bytes in stored order, turned to what a viewer shows; the
// layout's size follows, and the result is upright.
void turn_upright(std::vector<std::uint8_t>& px, Layout& l, std::size_t bpp) {
  px = apply_orientation(std::move(px), l.width, l.height, bpp, orientation_of(l));
  // Reset so the page is never turned a second time, and so the upright page reads as top-left.
  l.orientation = ORIENTATION_TOPLEFT;
}

// Gray or RGB, with or without one alpha sample, 8 or 16 bits, unsigned,
// interleaved, in strips: such pages are read and written sample for
// sample. Everything else goes through libtiff's RGBA reader.
bool is_plain(const Layout& l) {
  // One extra sample is allowed beside the gray or RGB samples; a planar page counts only with a
  // single sample, where planar and interleaved are the same, and tiled pages are left out because
  // they are not read by scanline.
  const bool gray = (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE) &&
                    (l.samples == 1 || (l.samples == 2 && l.extra_count == 1));
  const bool rgb = l.photometric == PHOTOMETRIC_RGB && (l.samples == 3 || (l.samples == 4 && l.extra_count == 1));
  return (gray || rgb) && (l.bits == 8 || l.bits == 16) && l.format == SAMPLEFORMAT_UINT &&
         (l.planar == PLANARCONFIG_CONTIG || l.samples == 1) && !l.tiled;
}

// kMaxDecodedBytes / 8 pixels leaves room for 16-bit RGBA, eight bytes a pixel.
CResult<void> check_size(const Layout& l) {
  if (l.width == 0 || l.height == 0) return CompressionError{"TIFF page has no pixels", ErrorCode::TiffNoImage};
  const std::size_t pixels = static_cast<std::size_t>(l.width) * l.height;
  if (pixels > kMaxDecodedBytes / 8)
    return CompressionError{"TIFF image is too large to decode", ErrorCode::TiffTooLarge};
  return {};
}

// Reads a plain page's rows as stored (16-bit samples in native order).
CResult<std::vector<std::uint8_t>> read_plain(TIFF* t, const Layout& l, const Messages& m) {
  // A row libtiff sizes differently from width * samples * bytes (packing, padding) is refused
  // before anything is read.
  const tmsize_t line = TIFFScanlineSize(t);
  const std::size_t expect = static_cast<std::size_t>(l.width) * l.samples * (l.bits / 8);
  if (line <= 0 || static_cast<std::size_t>(line) != expect) {
    return CompressionError{with_reason("TIFF rows have an unexpected size", m), ErrorCode::TiffReadFailed};
  }
  std::vector<std::uint8_t> data(expect * l.height);
  for (std::uint32_t y = 0; y < l.height; ++y) {
    // Sample 0: interleaved, or the only plane.
    if (TIFFReadScanline(t, data.data() + expect * y, y, 0) < 0) {
      return CompressionError{with_reason("Failed to read TIFF row " + std::to_string(y), m),
                              ErrorCode::TiffReadFailed};
    }
  }
  return data;
}

// Turns a colour premultiplied by its alpha back into straight colour,
// rounding to nearest; a fully transparent pixel becomes black.
void unpremultiply(std::uint8_t& r, std::uint8_t& g, std::uint8_t& b, std::uint8_t a) {
  // Example: red 64 at alpha 128 becomes (64 * 255 + 64) / 128 = 128; a colour above its alpha is
  // clamped to 255.
  if (a == 255) return;
  if (a == 0) {
    r = g = b = 0;
    return;
  }
  r = static_cast<std::uint8_t>(std::min(255, (r * 255 + a / 2) / a));
  g = static_cast<std::uint8_t>(std::min(255, (g * 255 + a / 2) / a));
  b = static_cast<std::uint8_t>(std::min(255, (b * 255 + a / 2) / a));
}

// Reads any page libtiff understands as straight (not premultiplied) RGBA8,
// rows in stored order: libtiff's reader can flip a page but not turn it a
// quarter, so the Orientation tag is left to turn_upright().
CResult<std::vector<std::uint8_t>> read_rgba(TIFF* t, const Layout& l, Messages& m) {
  // Receives libtiff's reason when the page cannot go through the RGBA reader.
  char why[1024] = {0};
  // Floating-point samples are refused before libtiff is asked.
  if (l.format == SAMPLEFORMAT_IEEEFP || !TIFFRGBAImageOK(t, why)) {
    std::string reason = l.format == SAMPLEFORMAT_IEEEFP ? "floating-point samples" : why;
    return CompressionError{"Unsupported TIFF pixel layout: " + reason, ErrorCode::TiffUnsupportedLayout};
  }
  const std::size_t n = static_cast<std::size_t>(l.width) * l.height;
  std::vector<std::uint32_t> raster(n);
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageBegin(&img, t, 1, why)) {
    return CompressionError{"Unsupported TIFF pixel layout: " + std::string(why), ErrorCode::TiffUnsupportedLayout};
  }
  // Both set to top-left so libtiff neither flips the rows nor writes them bottom-up, leaving
  // every turn to turn_upright().
  img.orientation = ORIENTATION_TOPLEFT;
  img.req_orientation = ORIENTATION_TOPLEFT;
  const int got = TIFFRGBAImageGet(&img, raster.data(), l.width, l.height);
  TIFFRGBAImageEnd(&img);
  if (!got) return CompressionError{with_reason("Failed to decode TIFF image", m), ErrorCode::TiffReadFailed};
  std::vector<std::uint8_t> out(n * 4);
  // Any extra sample is taken as alpha libtiff premultiplied, whatever kind the file names.
  const bool premultiplied = l.extra_count > 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t p = raster[i];
    // TIFFGetR and the others unpack the channels from libtiff's packed 32-bit pixel.
    std::uint8_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
    // libtiff hands alpha images back premultiplied.
    if (premultiplied) unpremultiply(r, g, b, a);
    out[i * 4] = r;
    out[i * 4 + 1] = g;
    out[i * 4 + 2] = b;
    out[i * 4 + 3] = a;
  }
  return out;
}

// Widens a plain page's samples to straight RGBA8.
std::vector<std::uint8_t> plain_to_rgba(const std::vector<std::uint8_t>& src, const Layout& l) {
  // Gray is copied into all three colour channels, and alpha is 255 when the page has none.
  const std::size_t n = static_cast<std::size_t>(l.width) * l.height;
  std::vector<std::uint8_t> out(n * 4);
  const bool wide = l.bits == 16;
  const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
  auto sample = [&](std::size_t i) -> std::uint8_t {
    if (!wide) return src[i];
    std::uint16_t v;
    std::memcpy(&v, src.data() + i * 2, 2);
    // Rounded down from 16 bits: 65535 gives 255, 32768 gives (8355840 + 32767) / 65535 = 128.
    return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
  };
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t base = p * l.samples;
    std::uint8_t r, g, b, a = 255;
    if (l.samples <= 2) {
      // Black-is-white pages have their gray inverted; alpha is never inverted.
      r = g = b = invert ? 255 - sample(base) : sample(base);
      if (l.samples == 2) a = sample(base + 1);
    } else {
      r = sample(base);
      g = sample(base + 1);
      b = sample(base + 2);
      if (l.samples == 4) a = sample(base + 3);
    }
    // Associated alpha is undone after the samples are narrowed to 8 bits.
    if (l.extra_kind == EXTRASAMPLE_ASSOCALPHA) unpremultiply(r, g, b, a);
    out[p * 4] = r;
    out[p * 4 + 1] = g;
    out[p * 4 + 2] = b;
    out[p * 4 + 3] = a;
  }
  return out;
}

// The profile bytes are copied into the string, so it stays valid after the TIFF closes; empty
// when the tag is missing.
std::string icc_of(TIFF* t) {
  std::uint32_t len = 0;
  void* data = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &len, &data) && data && len) {
    return std::string(static_cast<const char*>(data), len);
  }
  return {};
}

// One page as it will be written.
struct Page {
  // Describes data, which is interleaved and upright.
  Layout layout;  // width, height, bits, samples, photometric, extra samples, orientation
  std::vector<std::uint8_t> data;
  std::string icc;
  // Descriptive tags carried over when metadata is kept.
  bool has_resolution = false;
  float xres = 0, yres = 0;
  std::uint16_t res_unit = RESUNIT_INCH;
  // Tag numbers with their text, copied out of libtiff.
  std::vector<std::pair<ttag_t, std::string>> texts;
};

// Settings 0, 1 and 2 pick none, LZW and Deflate; any other fails.
CResult<std::uint16_t> compression_scheme(std::uint8_t code) {
  switch (code) {
    case 0:
      return std::uint16_t{COMPRESSION_NONE};
    case 1:
      return std::uint16_t{COMPRESSION_LZW};
    case 2:
      return std::uint16_t{COMPRESSION_ADOBE_DEFLATE};
    default:
      return CompressionError{"Unsupported TIFF compression method " + std::to_string(code),
                              ErrorCode::TiffUnsupportedCompression};
  }
}

// libtiff refuses a field value it cannot store; the page would then not
// be written as asked, so the first refusal fails the output.
struct FieldSetter {
  // After a refusal later calls are skipped, so failed names the first tag that was refused.
  TIFF* tiff;
  bool ok = true;
  std::uint32_t failed = 0;
  template <class... A>
  void set(std::uint32_t tag, A... values) {
    if (ok && TIFFSetField(tiff, tag, values...) != 1) {
      ok = false;
      failed = tag;
    }
  }
};

// All pages go into one in-memory file, each as its own directory; the first failure ends the
// output.
CResult<std::string> write_pages(const std::vector<Page>& pages, const CompressionParameters& params) {
  auto scheme = compression_scheme(params.tiff_compression);
  if (!scheme) return scheme.error();
  MemFile file;
  file.writable = true;
  Messages m;
  TiffPtr t = open_memory(file, "w", m);
  if (!t) return CompressionError{with_reason("Failed to start TIFF output", m), ErrorCode::TiffWriteFailed};
  for (const Page& p : pages) {
    const Layout& l = p.layout;
    TIFF* o = t.get();
    FieldSetter fields{o};
    fields.set(TIFFTAG_IMAGEWIDTH, l.width);
    fields.set(TIFFTAG_IMAGELENGTH, l.height);
    fields.set(TIFFTAG_BITSPERSAMPLE, l.bits);
    fields.set(TIFFTAG_SAMPLESPERPIXEL, l.samples);
    fields.set(TIFFTAG_PHOTOMETRIC, l.photometric);
    // Always interleaved and unsigned, as every Page's data is.
    fields.set(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    fields.set(TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    // Pages are written upright, so they carry no Orientation tag.
    if (l.extra_count) {
      const std::uint16_t kind = l.extra_kind;
      // Count and kinds, one extra sample here.
      fields.set(TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (pages.size() > 1) {
      // Marked as a page only when there are several.
      fields.set(TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    }
    fields.set(TIFFTAG_COMPRESSION, scheme.value());
    // The horizontal predictor goes with both LZW and Deflate.
    if (scheme.value() != COMPRESSION_NONE) fields.set(TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (scheme.value() == COMPRESSION_ADOBE_DEFLATE) {
      fields.set(TIFFTAG_ZIPQUALITY, std::clamp<int>(params.tiff_deflate_level, 1, 9));
    }
    // Count and bytes of the profile.
    if (!p.icc.empty()) fields.set(TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(p.icc.size()), p.icc.data());
    if (p.has_resolution) {
      fields.set(TIFFTAG_XRESOLUTION, p.xres);
      fields.set(TIFFTAG_YRESOLUTION, p.yres);
      fields.set(TIFFTAG_RESOLUTIONUNIT, p.res_unit);
    }
    for (const auto& [tag, text] : p.texts) fields.set(tag, text.c_str());
    const std::size_t line = static_cast<std::size_t>(l.width) * l.samples * (l.bits / 8);
    // Large strips deflate better than libtiff's 8 KiB default.
    const std::uint32_t rows = static_cast<std::uint32_t>(
        std::clamp<std::size_t>((std::size_t{512} << 10) / std::max<std::size_t>(line, 1), 1, l.height));
    fields.set(TIFFTAG_ROWSPERSTRIP, rows);
    // Any refused tag fails the page before pixel data is written.
    if (!fields.ok)
      return CompressionError{with_reason("Failed to set TIFF tag " + std::to_string(fields.failed), m),
                              ErrorCode::TiffWriteFailed};
    std::vector<std::uint8_t> row(line);
    for (std::uint32_t y = 0; y < l.height; ++y) {
      // libtiff may change the row in place (the predictor), so it gets a copy.
      std::memcpy(row.data(), p.data.data() + line * y, line);
      if (TIFFWriteScanline(o, row.data(), y, 0) < 0) {
        return CompressionError{with_reason("Failed to write TIFF data", m), ErrorCode::TiffWriteFailed};
      }
    }
    // Writes the page's directory and starts the next one.
    if (!TIFFWriteDirectory(o))
      return CompressionError{with_reason("Failed to write TIFF page", m), ErrorCode::TiffWriteFailed};
  }
  // Closing flushes what libtiff still holds; any error it reported, on close or earlier, fails
  // the output.
  t.reset();
  if (!m.last_error.empty())
    return CompressionError{"Failed to finish TIFF output: " + m.last_error, ErrorCode::TiffWriteFailed};
  return std::move(file.data);
}

// Reads the current page, keeping its own layout when it is plain.
CResult<Page> read_page(TIFF* t, Messages& m, bool keep_metadata) {
  Page p;
  Layout l = read_layout(t);
  if (auto e = check_size(l); !e) return std::move(e).error();
  if (is_plain(l)) {
    auto data = read_plain(t, l, m);
    if (!data) return data.error();
    p.data = std::move(data.value());
    // Bytes a pixel for turn_upright: samples times 1 or 2.
    turn_upright(p.data, l, static_cast<std::size_t>(l.samples) * (l.bits / 8));
  } else {
    auto data = read_rgba(t, l, m);
    if (!data) return data.error();
    p.data = std::move(data.value());
    const bool alpha = l.extra_count > 0;
    // Pixels are packed forward in place; each 3-byte target lies at or before its source and past
    // every source still unread.
    if (!alpha) {  // drop the unused alpha byte
      std::size_t n = static_cast<std::size_t>(l.width) * l.height;
      for (std::size_t i = 0; i < n; ++i) std::memmove(&p.data[i * 3], &p.data[i * 4], 3);
      p.data.resize(n * 3);
    }
    // The layout now describes what the RGBA reader produced: 8-bit RGB, plus unassociated alpha
    // when the page had any extra sample, since read_rgba already undid the premultiplying.
    l.bits = 8;
    l.samples = alpha ? 4 : 3;
    l.photometric = PHOTOMETRIC_RGB;
    l.extra_count = alpha ? 1 : 0;
    l.extra_kind = EXTRASAMPLE_UNASSALPHA;
    turn_upright(p.data, l, l.samples);
  }
  p.layout = l;
  // The ICC profile is kept whatever keep_metadata says.
  p.icc = icc_of(t);
  if (keep_metadata) {
    // Resolution is kept only when both X and Y are present.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &p.xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &p.yres)) {
      p.has_resolution = true;
      TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &p.res_unit);
    }
    for (ttag_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_ARTIST, TIFFTAG_DATETIME, TIFFTAG_SOFTWARE, TIFFTAG_COPYRIGHT,
                       TIFFTAG_DOCUMENTNAME}) {
      char* s = nullptr;
      // The string is built from libtiff's text, so it is a copy that outlives the TIFF.
      if (TIFFGetField(t, tag, &s) && s) p.texts.emplace_back(tag, s);
    }
  }
  return p;
}

// Mode "rm" reads without memory mapping; the returned handle refers to file and m, which must
// outlive it.
CResult<TiffPtr> open_input(std::string_view bytes, MemFile& file, Messages& m) {
  file.view = bytes;
  TiffPtr t = open_memory(file, "rm", m);
  if (!t) return CompressionError{with_reason("Not a readable TIFF file", m), ErrorCode::TiffOpenFailed};
  return t;
}

// First page as straight RGBA8.
CResult<Picture> decode_first(std::string_view bytes) {
  MemFile file;
  Messages m;
  auto t = open_input(bytes, file, m);
  if (!t) return t.error();
  TIFF* in = t.value().get();
  Layout l = read_layout(in);
  if (auto e = check_size(l); !e) return std::move(e).error();
  Picture pic;
  pic.icc = icc_of(in);
  Frame f;
  // Plain pages are read sample by sample, everything else through the RGBA reader.
  if (is_plain(l)) {
    // Read sample for sample: libtiff's RGBA reader premultiplies alpha,
    // which would cost precision on the way back.
    auto data = read_plain(in, l, m);
    if (!data) return data.error();
    f.rgba = plain_to_rgba(data.value(), l);
  } else {
    auto rgba = read_rgba(in, l, m);
    if (!rgba) return rgba.error();
    f.rgba = std::move(rgba.value());
  }
  // Both branches give RGBA8, four bytes a pixel.
  turn_upright(f.rgba, l, 4);
  pic.width = l.width;
  pic.height = l.height;
  // has_alpha only when some alpha byte is below 255.
  for (std::size_t i = 3; i < f.rgba.size() && !pic.has_alpha; i += 4) pic.has_alpha = f.rgba[i] != 255;
  pic.frames.push_back(std::move(f));
  return pic;
}

}  // namespace

// Only the first page is decoded.
CResult<Picture> decode(std::string_view bytes) { return decode_first(bytes); }

CResult<std::string> encode(const Picture& picture, const CompressionParameters& params) {
  // Only the first frame is written, and its buffer must be width * height * 4 bytes.
  if (picture.width == 0 || picture.height == 0 || picture.frames.empty() ||
      picture.frames[0].rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return CompressionError{"Picture has no pixels to write as TIFF", ErrorCode::TiffEmptyPicture};
  }
  Page p;
  Layout& l = p.layout;
  l.width = picture.width;
  l.height = picture.height;
  l.bits = 8;
  l.photometric = PHOTOMETRIC_RGB;
  const std::vector<std::uint8_t>& rgba = picture.frames[0].rgba;
  // With has_alpha the RGBA bytes go as they are, with alpha unassociated; otherwise alpha is
  // dropped and RGB is packed.
  if (picture.has_alpha) {
    l.samples = 4;
    l.extra_count = 1;
    l.extra_kind = EXTRASAMPLE_UNASSALPHA;
    p.data = rgba;
  } else {
    l.samples = 3;
    const std::size_t n = static_cast<std::size_t>(l.width) * l.height;
    p.data.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&p.data[i * 3], &rgba[i * 4], 3);
  }
  p.icc = picture.icc;
  return write_pages({p}, params);
}

CResult<std::string> encode_raster(const Raster& raster, const std::string& icc, const CompressionParameters& params) {
  Page p;
  Layout& l = p.layout;
  l.width = raster.width;
  l.height = raster.height;
  // Layouts map to 1 to 4 samples; a layout outside these cases leaves the default of 1.
  switch (raster.layout) {
    case PixelLayout::L8:
    case PixelLayout::L16:
      l.samples = 1;
      break;
    case PixelLayout::La8:
    case PixelLayout::La16:
      l.samples = 2;
      break;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
      l.samples = 3;
      break;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
      l.samples = 4;
      break;
  }
  const bool wide = raster.layout == PixelLayout::L16 || raster.layout == PixelLayout::La16 ||
                    raster.layout == PixelLayout::Rgb16 || raster.layout == PixelLayout::Rgba16;
  l.bits = wide ? 16 : 8;
  // One or two samples are black-is-zero gray, three or four RGB; a second or fourth sample is
  // unassociated alpha.
  l.photometric = l.samples <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  if (l.samples == 2 || l.samples == 4) {
    l.extra_count = 1;
    l.extra_kind = EXTRASAMPLE_UNASSALPHA;
  }
  // The buffer must match the layout exactly; 16-bit samples go to libtiff as they lie in memory.
  if (l.width == 0 || l.height == 0 ||
      raster.data.size() != static_cast<std::size_t>(l.width) * l.height * l.samples * (l.bits / 8)) {
    return CompressionError{"Picture has no pixels to write as TIFF", ErrorCode::TiffEmptyPicture};
  }
  p.data = raster.data;
  p.icc = icc;
  return write_pages({p}, params);
}

CResult<std::string> compress(std::string_view bytes, const CompressionParameters& params) {
  // The compression setting is checked before any page is decoded.
  if (auto s = compression_scheme(params.tiff_compression); !s) return s.error();
  MemFile file;
  Messages m;
  auto t = open_input(bytes, file, m);
  if (!t) return t.error();
  TIFF* in = t.value().get();
  std::vector<Page> pages;
  // The sum of every page's decoded bytes, held to kMaxDecodedBytes together.
  std::size_t total = 0;
  // Every page is kept: a multi-page document stays whole.
  do {
    auto p = read_page(in, m, params.keep_metadata);
    if (!p) return p.error();
    total += p->data.size();
    if (total > kMaxDecodedBytes) return CompressionError{"TIFF image is too large to decode", ErrorCode::TiffTooLarge};
    pages.push_back(std::move(p.value()));
  } while (TIFFReadDirectory(in));
  return write_pages(pages, params);
}

namespace {
// Pages decode_raster() reads sample for sample.
bool read_as_stored(const Layout& l) { return is_plain(l) && l.extra_kind != EXTRASAMPLE_ASSOCALPHA; }
}  // namespace

// True only when the first page would be read by decode_raster as stored with 16-bit samples;
// false for an unreadable file.
bool has_deep_samples(std::string_view bytes) {
  MemFile file;
  Messages m;
  auto t = open_input(bytes, file, m);
  if (!t) return false;
  const Layout l = read_layout(t.value().get());
  return read_as_stored(l) && l.bits == 16;
}

// Empty when the file cannot be opened or has no profile.
std::string icc_profile(std::string_view bytes) {
  MemFile file;
  Messages m;
  auto t = open_input(bytes, file, m);
  return t ? icc_of(t.value().get()) : std::string();
}

// Plain pages without associated alpha keep their layout and depth; the rest, associated alpha
// included, come through the RGBA reader as RGB8 or RGBA8.
vorlin::Result<Raster> decode_raster(std::string_view bytes) {
  MemFile file;
  Messages m;
  auto t = open_input(bytes, file, m);
  if (!t) return vorlin::err(t.error().message);
  TIFF* in = t.value().get();
  Layout l = read_layout(in);
  if (auto e = check_size(l); !e) return vorlin::err(e.error().message);
  Raster r;
  if (read_as_stored(l)) {
    auto data = read_plain(in, l, m);
    if (!data) return vorlin::err(data.error().message);
    r.data = std::move(data.value());
    if (l.photometric == PHOTOMETRIC_MINISWHITE) {
      // Stored with white as zero; the raster's gray runs the usual way.
      const bool wide = l.bits == 16;
      // Steps a whole pixel, so only the gray sample is inverted: in La8 bytes 0, 2, 4 and so on,
      // never the alpha.
      const std::size_t step = l.samples;
      if (wide) {
        // read_plain leaves 16-bit samples in native order, so they can be inverted as integers.
        auto* v = reinterpret_cast<std::uint16_t*>(r.data.data());
        for (std::size_t i = 0; i < r.data.size() / 2; i += step) v[i] = 65535 - v[i];
      } else {
        for (std::size_t i = 0; i < r.data.size(); i += step) r.data[i] = 255 - r.data[i];
      }
    }
    // Two or four samples means one of them is alpha.
    const bool alpha = l.samples == 2 || l.samples == 4;
    if (l.samples <= 2) {
      r.layout =
          l.bits == 16 ? (alpha ? PixelLayout::La16 : PixelLayout::L16) : (alpha ? PixelLayout::La8 : PixelLayout::L8);
    } else {
      r.layout = l.bits == 16 ? (alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16)
                              : (alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
    }
    turn_upright(r.data, l, static_cast<std::size_t>(l.samples) * (l.bits / 8));
    r.width = l.width;
    r.height = l.height;
    return r;
  }
  auto rgba = read_rgba(in, l, m);
  if (!rgba) return vorlin::err(rgba.error().message);
  r.data = std::move(rgba.value());
  r.layout = PixelLayout::Rgba8;
  // No extra sample: the alpha the reader filled in is dropped and pixels are packed to RGB8.
  if (l.extra_count == 0) {
    const std::size_t n = static_cast<std::size_t>(l.width) * l.height;
    for (std::size_t i = 0; i < n; ++i) std::memmove(&r.data[i * 3], &r.data[i * 4], 3);
    r.data.resize(n * 3);
    r.layout = PixelLayout::Rgb8;
  }
  turn_upright(r.data, l, r.layout == PixelLayout::Rgb8 ? 3 : 4);
  r.width = l.width;
  r.height = l.height;
  return r;
}

vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::FILE* f) {
  // Reading starts from the top whatever the caller's position was; the caller keeps the FILE.
  if (!f || std::fseek(f, 0, SEEK_SET) != 0) return vorlin::err("TIFF header cannot be read");
  // libtiff reads the header and the first directory straight from the
  // file, wherever that directory sits.
  auto fread_proc = [](thandle_t h, void* buf, tmsize_t n) -> tmsize_t {
    return static_cast<tmsize_t>(std::fread(buf, 1, static_cast<std::size_t>(n), static_cast<std::FILE*>(h)));
  };
  // The file is only read; every write is refused.
  auto fwrite_proc = [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; };
  auto fseek_proc = [](thandle_t h, toff_t off, int whence) -> toff_t {
    auto* file = static_cast<std::FILE*>(h);
    // fseeko and ftello keep offsets past 2 GiB.
    if (fseeko(file, static_cast<off_t>(off), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(file));
  };
  // Finds the size by seeking to the end, then goes back to where it was.
  auto fsize_proc = [](thandle_t h) -> toff_t {
    auto* file = static_cast<std::FILE*>(h);
    const off_t here = ftello(file);
    fseeko(file, 0, SEEK_END);
    const off_t end = ftello(file);
    fseeko(file, here, SEEK_SET);
    return static_cast<toff_t>(end);
  };
  Messages m;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, nullptr);
  // mem_close does nothing, so closing the TIFF leaves the FILE open.
  TiffPtr t(TIFFClientOpenExt("file", "rm", f, fread_proc, fwrite_proc, fseek_proc, mem_close, fsize_proc, mem_map,
                              mem_unmap, opts));
  TIFFOpenOptionsFree(opts);
  if (!t) return vorlin::err(with_reason("Not a readable TIFF file", m));
  std::uint32_t w = 0, h = 0;
  // A page without both size tags is an error.
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h)) {
    return vorlin::err("TIFF header has no image size");
  }
  // The size a viewer shows: a quarter turn (5-8) swaps the sides.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_ORIENTATION, &orientation);
  // Orientations 5 to 8 turn the picture a quarter, so stored 4000 x 3000 with code 6 is reported
  // as 3000 x 4000.
  if (orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT) std::swap(w, h);
  return std::make_pair(w, h);
}

}  // namespace vorlin::imaging::tiff
