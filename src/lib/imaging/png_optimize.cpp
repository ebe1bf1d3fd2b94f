#include "lib/imaging/png_optimize.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <stdexcept>

#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/deflate.h>
#include <zopfli/zopfli.h>

#include "lib/imaging/parallel.hpp"

namespace vorlin::imaging::png {

namespace {

// ---- chunk writing ---------------------------------------------------------

void put32(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v >> 24));
  s.push_back(static_cast<char>(v >> 16));
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}

void chunk(std::string& out, const char type[4], std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

vorlin::Result<std::string> zlib_deflate(std::string_view data, int level) {
  std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(std::clamp(level, 0, 12)));
  if (!c) return vorlin::err("the deflater could not be set up");
  std::string out(libdeflate_zlib_compress_bound(c.get(), data.size()), '\0');
  const std::size_t n = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  if (n == 0) return vorlin::err("deflate failed");
  out.resize(n);
  return out;
}

// ---- row filters -----------------------------------------------------------

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

void filter_row(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
    int pred = 0;
    switch (type) {
      case 1: pred = a; break;
      case 2: pred = b; break;
      case 3: pred = (a + b) >> 1; break;
      case 4: pred = paeth(a, b, c); break;
      default: break;
    }
    out[i] = static_cast<std::uint8_t>(row[i] - pred);
  }
}

// Strategy 0-4: that filter on every row; 5: per row, the filter whose
// output has the smallest sum of absolute signed bytes.
std::string filter_image(const std::vector<std::uint8_t>& raw, std::size_t rows, std::size_t row_bytes,
                         std::size_t bpp, int strategy) {
  std::string out((row_bytes + 1) * rows, '\0');
  std::vector<std::uint8_t> zero(row_bytes, 0), trial(row_bytes), best(row_bytes);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = raw.data() + y * row_bytes;
    const std::uint8_t* prev = y ? row - row_bytes : zero.data();
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data()) + y * (row_bytes + 1);
    if (strategy < 5) {
      dst[0] = static_cast<std::uint8_t>(strategy);
      filter_row(strategy, row, prev, row_bytes, bpp, dst + 1);
      continue;
    }
    std::uint64_t best_sum = UINT64_MAX;
    int best_type = 0;
    for (int t = 0; t < 5; ++t) {
      filter_row(t, row, prev, row_bytes, bpp, trial.data());
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < row_bytes; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(trial[i])));
      if (sum < best_sum) best_sum = sum, best_type = t, best.swap(trial);
    }
    dst[0] = static_cast<std::uint8_t>(best_type);
    std::memcpy(dst + 1, best.data(), row_bytes);
  }
  return out;
}

// ---- colour reduction ------------------------------------------------------

struct Candidate {
  std::uint8_t colour_type = 6;
  std::uint8_t bit_depth = 8;
  std::vector<std::uint8_t> raw;  // packed rows, no filter bytes
  std::size_t row_bytes = 0;
  std::size_t bpp = 1;            // filter distance in bytes
  std::string plte, trns;
};

std::size_t row_bytes_for(std::uint32_t width, int channels, int depth) {
  return (std::size_t(width) * channels * depth + 7) / 8;
}

// Packs samples below 8 bits, most significant first, one row at a time.
void pack_low(std::vector<std::uint8_t>& raw, const std::vector<std::uint8_t>& samples, std::uint32_t width,
              std::uint32_t height, int depth) {
  const std::size_t rb = row_bytes_for(width, 1, depth);
  raw.assign(rb * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* dst = raw.data() + y * rb;
    const std::uint8_t* src = samples.data() + std::size_t(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t bit = std::size_t(x) * depth;
      dst[bit / 8] |= static_cast<std::uint8_t>(src[x] << (8 - depth - bit % 8));
    }
  }
}

int depth_for_count(std::size_t n) { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8; }

// The smallest grey depth that holds every value exactly.
int grey_depth(const std::vector<bool>& used) {
  for (int d : {1, 2, 4}) {
    const int step = 255 / ((1 << d) - 1);
    bool ok = true;
    for (int v = 0; v < 256 && ok; ++v) ok = !used[v] || v % step == 0;
    if (ok) return d;
  }
  return 8;
}

struct Analysis {
  bool opaque = true;
  bool grey = true;
  bool key_ok = false;  // every non-opaque pixel is one fully transparent colour seen nowhere opaque
  std::uint32_t key = 0;  // that colour's RGB (packed r | g<<8 | b<<16)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> colours;  // RGBA -> count, when at most 256
  bool few_colours = false;
};

inline std::uint32_t px32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// At most 256 distinct RGBA values with a count or an index each, in an
// open-addressed table far larger than that, so a lookup per pixel costs a
// multiply and a compare or two.
class ColourTable {
 public:
  static constexpr std::size_t kLimit = 256;
  // False once a 257th colour comes.
  bool add(std::uint32_t v) {
    std::size_t i = slot(v);
    if (!used_[i]) {
      if (size_ == kLimit) return false;
      used_[i] = true, keys_[i] = v, ++size_;
    }
    ++values_[i];
    return true;
  }
  void set(std::uint32_t v, std::uint32_t value) {
    const std::size_t i = slot(v);
    if (!used_[i]) used_[i] = true, keys_[i] = v, ++size_;
    values_[i] = value;
  }
  std::uint32_t get(std::uint32_t v) const { return values_[slot(v)]; }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::size_t i = 0; i < kSlots; ++i)
      if (used_[i]) out.emplace_back(keys_[i], values_[i]);
    return out;
  }

 private:
  static constexpr std::size_t kSlots = 2048;
  std::size_t slot(std::uint32_t v) const {
    std::size_t i = (v * 2654435761u) >> 21;
    while (used_[i] && keys_[i] != v) i = (i + 1) & (kSlots - 1);
    return i;
  }
  std::vector<std::uint32_t> keys_ = std::vector<std::uint32_t>(kSlots), values_ = std::vector<std::uint32_t>(kSlots);
  std::vector<bool> used_ = std::vector<bool>(kSlots);
  std::size_t size_ = 0;
};

Analysis analyse8(const Image& im) {
  Analysis a;
  const std::size_t n = std::size_t(im.width) * im.height;
  const std::uint8_t* p = im.rgba.data();
  ColourTable count;
  bool counting = true;
  bool binary = true, key_set = false;
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    if (p[3] != 255) a.opaque = false;
    if (p[0] != p[1] || p[0] != p[2]) a.grey = false;
    if (p[3] != 255 && binary) {
      const std::uint32_t rgb = px32(p) & 0xFFFFFF;
      if (p[3] != 0 || (key_set && rgb != key)) binary = false;
      key = rgb, key_set = true;
    }
    if (counting && !count.add(px32(p))) counting = false;
  }
  if (!a.opaque && binary) {
    a.key_ok = true;
    a.key = key;
    p = im.rgba.data();
    for (std::size_t i = 0; i < n && a.key_ok; ++i, p += 4)
      if (p[3] == 255 && (px32(p) & 0xFFFFFF) == key) a.key_ok = false;
  }
  if (counting) {
    a.few_colours = true;
    a.colours = count.entries();
  }
  return a;
}

Candidate palette_candidate(const Image& im, const Analysis& a) {
  auto pal = a.colours;
  // Transparent entries first keep tRNS short; then the most used first.
  std::sort(pal.begin(), pal.end(), [](const auto& x, const auto& y) {
    const unsigned ax = x.first >> 24, ay = y.first >> 24;
    if ((ax == 255) != (ay == 255)) return ax != 255;
    if (x.second != y.second) return x.second > y.second;
    return x.first < y.first;
  });
  ColourTable index;
  Candidate c;
  c.colour_type = 3;
  std::size_t transparent = 0;
  for (std::size_t i = 0; i < pal.size(); ++i) {
    const std::uint32_t v = pal[i].first;
    index.set(v, static_cast<std::uint32_t>(i));
    c.plte.push_back(static_cast<char>(v & 0xFF));
    c.plte.push_back(static_cast<char>(v >> 8 & 0xFF));
    c.plte.push_back(static_cast<char>(v >> 16 & 0xFF));
    if ((v >> 24) != 255) transparent = i + 1;
  }
  for (std::size_t i = 0; i < transparent; ++i) c.trns.push_back(static_cast<char>(pal[i].first >> 24));
  c.bit_depth = static_cast<std::uint8_t>(depth_for_count(pal.size()));
  const std::size_t n = std::size_t(im.width) * im.height;
  std::vector<std::uint8_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<std::uint8_t>(index.get(px32(&im.rgba[i * 4])));
  c.row_bytes = row_bytes_for(im.width, 1, c.bit_depth);
  if (c.bit_depth == 8) c.raw = std::move(idx);
  else pack_low(c.raw, idx, im.width, im.height, c.bit_depth);
  c.bpp = 1;
  return c;
}

Candidate grey_candidate(const Image& im, const Analysis& a) {
  const std::size_t n = std::size_t(im.width) * im.height;
  Candidate c;
  if (a.opaque || a.key_ok) {
    std::vector<bool> used(256, false);
    std::vector<std::uint8_t> g(n);
    for (std::size_t i = 0; i < n; ++i) used[g[i] = im.rgba[i * 4]] = true;
    if (!a.opaque) used[a.key & 0xFF] = true;
    const int d = grey_depth(used);
    c.colour_type = 0;
    c.bit_depth = static_cast<std::uint8_t>(d);
    if (d < 8) {
      const int step = 255 / ((1 << d) - 1);
      for (auto& v : g) v = static_cast<std::uint8_t>(v / step);
      pack_low(c.raw, g, im.width, im.height, d);
    } else {
      c.raw = std::move(g);
    }
    c.row_bytes = row_bytes_for(im.width, 1, d);
    c.bpp = 1;
    if (!a.opaque) {
      const unsigned key = (a.key & 0xFF) / (255 / ((1 << d) - 1));
      c.trns = {'\0', static_cast<char>(key)};
    }
    return c;
  }
  c.colour_type = 4;
  c.bit_depth = 8;
  c.raw.resize(n * 2);
  for (std::size_t i = 0; i < n; ++i) c.raw[i * 2] = im.rgba[i * 4], c.raw[i * 2 + 1] = im.rgba[i * 4 + 3];
  c.row_bytes = std::size_t(im.width) * 2;
  c.bpp = 2;
  return c;
}

Candidate truecolour_candidate(const Image& im, const Analysis& a) {
  const std::size_t n = std::size_t(im.width) * im.height;
  Candidate c;
  if (a.opaque || a.key_ok) {
    c.colour_type = 2;
    c.raw.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&c.raw[i * 3], &im.rgba[i * 4], 3);
    c.row_bytes = std::size_t(im.width) * 3;
    c.bpp = 3;
    if (!a.opaque) {
      for (int s = 0; s < 3; ++s) {
        c.trns.push_back('\0');
        c.trns.push_back(static_cast<char>(a.key >> (8 * s) & 0xFF));
      }
    }
    return c;
  }
  c.colour_type = 6;
  c.raw = im.rgba;
  c.row_bytes = std::size_t(im.width) * 4;
  c.bpp = 4;
  return c;
}

// 16-bit pictures keep their depth unless every sample's two bytes agree.
bool reducible_to_8(const Image& im) {
  for (std::size_t i = 0; i + 1 < im.rgba.size(); i += 2)
    if (im.rgba[i] != im.rgba[i + 1]) return false;
  return true;
}

Candidate sixteen_candidate(const Image& im) {
  const std::size_t n = std::size_t(im.width) * im.height;
  bool opaque = true, grey = true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &im.rgba[i * 8];
    if (p[6] != 0xFF || p[7] != 0xFF) opaque = false;
    if (std::memcmp(p, p + 2, 2) != 0 || std::memcmp(p, p + 4, 2) != 0) grey = false;
  }
  const int channels = (grey ? 1 : 3) + (opaque ? 0 : 1);
  Candidate c;
  c.colour_type = grey ? (opaque ? 0 : 4) : (opaque ? 2 : 6);
  c.bit_depth = 16;
  c.bpp = std::size_t(channels) * 2;
  c.row_bytes = std::size_t(im.width) * c.bpp;
  c.raw.resize(c.row_bytes * im.height);
  std::uint8_t* o = c.raw.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &im.rgba[i * 8];
    const int colour = grey ? 1 : 3;
    std::memcpy(o, p, std::size_t(colour) * 2);
    o += colour * 2;
    if (!opaque) std::memcpy(o, p + 6, 2), o += 2;
  }
  return c;
}

Image to_8bit(const Image& im) {
  Image out{im.width, im.height, 8, {}};
  out.rgba.resize(im.rgba.size() / 2);
  for (std::size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = im.rgba[i * 2];
  return out;
}

// ---- assembling the file ---------------------------------------------------

std::string ihdr(std::uint32_t w, std::uint32_t h, const Candidate& c) {
  std::string d;
  put32(d, w);
  put32(d, h);
  d.push_back(static_cast<char>(c.bit_depth));
  d.push_back(static_cast<char>(c.colour_type));
  d.append(3, '\0');  // deflate, adaptive filtering, no interlace
  return d;
}

vorlin::Result<std::string> assemble(std::uint32_t w, std::uint32_t h, const Candidate& c, const ColourChunks& cc,
                                     std::string_view idat) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  chunk(out, "IHDR", ihdr(w, h, c));
  if (cc.chrm) {
    std::string d;
    for (std::uint32_t v : *cc.chrm) put32(d, v);
    chunk(out, "cHRM", d);
  }
  if (cc.gama) {
    std::string d;
    put32(d, *cc.gama);
    chunk(out, "gAMA", d);
  }
  // A profile says all an sRGB chunk would, and more precisely.
  if (!cc.icc.empty()) {
    auto z = zlib_deflate(cc.icc, 9);
    if (!z) return vorlin::err(z.error());
    std::string name = cc.icc_name.empty() ? "ICC profile" : cc.icc_name.substr(0, 79);
    std::string d = name;
    d.push_back('\0');
    d.push_back('\0');  // deflate
    d += *z;
    chunk(out, "iCCP", d);
  } else if (cc.srgb) {
    chunk(out, "sRGB", std::string(1, static_cast<char>(*cc.srgb)));
  }
  if (!c.plte.empty()) chunk(out, "PLTE", c.plte);
  if (!c.trns.empty()) chunk(out, "tRNS", c.trns);
  constexpr std::size_t kMaxChunk = 1u << 30;
  for (std::size_t off = 0; off < idat.size() || off == 0; off += kMaxChunk) {
    chunk(out, "IDAT", idat.substr(off, kMaxChunk));
    if (idat.empty()) break;
  }
  chunk(out, "IEND", "");
  return out;
}

struct Level {
  bool all_filters;
  bool both_basic;  // none and adaptive only
  int trial_level;
  int final_level;
};

Level level_table(std::uint8_t level) {
  switch (level) {
    case 0: return {false, false, 6, 6};
    case 1: return {false, false, 9, 9};
    case 2: return {false, true, 5, 10};
    case 3: return {true, false, 6, 12};
    case 4: return {true, false, 7, 12};
    case 5: return {true, false, 9, 12};
    default: return {true, false, 12, 12};
  }
}

// Palette and sub-byte pictures: filters mix neighbouring indices, which
// rarely helps, so only the unfiltered form is tried below the top levels.
bool filters_rarely_help(const Candidate& c) { return c.colour_type == 3 || c.bit_depth < 8; }

std::vector<int> strategies_for(const Candidate& c, const Level& lv, std::uint8_t level) {
  if (filters_rarely_help(c)) return level >= 5 ? std::vector<int>{0, 5} : std::vector<int>{0};
  if (lv.all_filters) return {0, 1, 2, 3, 4, 5};
  if (lv.both_basic) return {0, 5};
  return {5};
}

// ---- deflate in bands ------------------------------------------------------
//
// The filtered picture is cut into bands of whole rows. Each band picks its
// own filter strategy by trial at a cheap level and is then deflated at full
// strength on its own, all bands at once on every core; the pieces are
// joined into one zlib stream. A band only loses the 32 KiB of history it
// would have had from the band above, so the cost in size is tiny while
// time stays linear in the pixels and memory within one band per worker
// beyond the picture.

// Rows of one band: about 512 KiB of filtered data. Measured on
// photographs, smaller bands lose too much history, and bigger ones lose
// more than they gain, since each band's own choice of filters beats one
// choice for a larger stretch of the picture.
std::size_t band_rows(std::size_t row_bytes) {
  return std::max<std::size_t>(1, (512u << 10) / (row_bytes + 1));
}

void filter_rows(const Candidate& c, std::size_t first, std::size_t count, int strategy, std::string& out,
                 std::vector<std::uint8_t>& trial, std::vector<std::uint8_t>& best) {
  const std::size_t rb = c.row_bytes;
  out.resize((rb + 1) * count);
  std::vector<std::uint8_t> zero;
  const std::uint8_t* zero_row = nullptr;
  if (first == 0) {
    zero.assign(rb, 0);
    zero_row = zero.data();
  }
  trial.resize(rb);
  best.resize(rb);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t y = first + k;
    const std::uint8_t* row = c.raw.data() + y * rb;
    const std::uint8_t* prev = y ? row - rb : zero_row;
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data()) + k * (rb + 1);
    if (strategy < 5) {
      dst[0] = static_cast<std::uint8_t>(strategy);
      filter_row(strategy, row, prev, rb, c.bpp, dst + 1);
      continue;
    }
    std::uint64_t best_sum = UINT64_MAX;
    int best_type = 0;
    for (int t = 0; t < 5; ++t) {
      filter_row(t, row, prev, rb, c.bpp, trial.data());
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < rb; ++i) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(trial[i])));
      if (sum < best_sum) best_sum = sum, best_type = t, best.swap(trial);
    }
    dst[0] = static_cast<std::uint8_t>(best_type);
    std::memcpy(dst + 1, best.data(), rb);
  }
}

// A raw deflate stream's last block header and its end, in bits from the
// start, found by walking the stream block by block. zlib reports in the
// low six bits of data_type how many bits it has taken but not used, which
// can be more than the rest of one byte.
bool last_block_bits(const std::string& raw, std::size_t& header_bit, std::size_t& end_bit) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  unsigned char sink[1 << 16];
  header_bit = 0;
  bool ended = false, ok = false;
  for (;;) {
    zs.next_out = sink;
    zs.avail_out = sizeof sink;
    const int rc = inflate(&zs, Z_BLOCK);
    // At each block's end: where the next block starts, or with the last
    // block, where the stream ends (the rest of that byte is padding).
    if (zs.data_type & 128) {
      const std::size_t at = std::size_t(zs.total_in) * 8 - (zs.data_type & 63);
      if (zs.data_type & 64) end_bit = at, ended = true;
      else header_bit = at;
    }
    if (rc == Z_STREAM_END) {
      ok = ended && zs.avail_in == 0;
      break;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&zs);
  return ok;
}

// Makes a complete raw deflate stream joinable: its last block no longer
// ends the stream, and an empty stored block brings it to a byte boundary.
void make_joinable(std::string& raw, std::size_t header_bit, std::size_t end_bit) {
  raw[header_bit / 8] = static_cast<char>(raw[header_bit / 8] & ~(1u << (header_bit % 8)));
  // Three zero bits (not final, stored), then padding to the byte.
  const std::size_t aligned = (end_bit + 3 + 7) / 8;
  raw.resize(aligned, '\0');
  if (end_bit % 8) raw[end_bit / 8] = static_cast<char>(raw[end_bit / 8] & ((1u << (end_bit % 8)) - 1));
  raw.append("\x00\x00\xFF\xFF", 4);
}

struct CompressorFreeAll {
  std::vector<libdeflate_compressor*> c;
  ~CompressorFreeAll() {
    for (auto* p : c)
      if (p) libdeflate_free_compressor(p);
  }
};

struct BandWork {
  CompressorFreeAll deflaters;  // by level, made on first use
  std::string filtered, best_filtered, piece;
  std::vector<std::uint8_t> trial, best;
  libdeflate_compressor* at(int level) {
    if (deflaters.c.empty()) deflaters.c.assign(13, nullptr);
    auto*& d = deflaters.c[std::clamp(level, 0, 12)];
    if (!d) d = libdeflate_alloc_compressor(std::clamp(level, 0, 12));
    if (!d) throw std::bad_alloc();
    return d;
  }
};

std::string deflate_raw(libdeflate_compressor* d, const std::string& data) {
  std::string out(libdeflate_deflate_compress_bound(d, data.size()), '\0');
  const std::size_t n = libdeflate_deflate_compress(d, data.data(), data.size(), out.data(), out.size());
  if (n == 0) throw std::runtime_error("deflate failed");
  out.resize(n);
  return out;
}

std::string zopfli_raw(const std::string& data, bool last) {
  ZopfliOptions opt;
  ZopfliInitOptions(&opt);
  opt.numiterations = 15;
  unsigned char* out = nullptr;
  size_t out_size = 0;
  unsigned char bp = 0;
  ZopfliDeflate(&opt, 2, last ? 1 : 0, reinterpret_cast<const unsigned char*>(data.data()), data.size(), &bp, &out,
                &out_size);
  if (!out) throw std::runtime_error("Zopfli deflate failed");
  std::string s(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  if (!last) {
    // Zopfli leaves the stream open; close it on a byte boundary.
    const std::size_t end_bit = s.size() * 8 - (bp ? 8 - bp : 0);
    const std::size_t aligned = (end_bit + 3 + 7) / 8;
    s.resize(aligned, '\0');
    s.append("\x00\x00\xFF\xFF", 4);
  }
  return s;
}

// The zlib stream of one candidate: every band filtered and deflated by the
// level's trials, on all cores.
vorlin::Result<std::string> deflate_candidate(const Candidate& c, std::size_t rows, const Level& lv,
                                              std::uint8_t level, bool zopfli) {
  const std::vector<int> strategies = strategies_for(c, lv, level);
  const std::size_t per_band = band_rows(c.row_bytes);
  const std::size_t bands = (rows + per_band - 1) / per_band;
  std::vector<std::string> pieces(bands);
  std::vector<std::uint32_t> adlers(bands);
  std::vector<std::size_t> lengths(bands);
  try {
    parallel_items(bands, [] { return std::make_unique<BandWork>(); },
                   [&](std::unique_ptr<BandWork>& w, std::size_t b) {
                     const std::size_t first = b * per_band, count = std::min(per_band, rows - first);
                     const bool last = b + 1 == bands;
                     std::size_t best_size = SIZE_MAX;
                     std::string best_piece;
                     for (int s : strategies) {
                       filter_rows(c, first, count, s, w->filtered, w->trial, w->best);
                       if (strategies.size() == 1) {
                         w->best_filtered.swap(w->filtered);
                         break;
                       }
                       std::string z = deflate_raw(w->at(lv.trial_level), w->filtered);
                       if (z.size() < best_size) {
                         best_size = z.size();
                         best_piece = std::move(z);
                         w->best_filtered.swap(w->filtered);
                       }
                     }
                     const std::string& f = w->best_filtered;
                     adlers[b] = libdeflate_adler32(1, f.data(), f.size());
                     lengths[b] = f.size();
                     if (zopfli) {
                       pieces[b] = zopfli_raw(f, last);
                       return;
                     }
                     std::string piece = (best_piece.empty() || lv.final_level != lv.trial_level)
                                             ? deflate_raw(w->at(lv.final_level), f)
                                             : std::move(best_piece);
                     if (!last) {
                       std::size_t header_bit = 0, end_bit = 0;
                       if (!last_block_bits(piece, header_bit, end_bit))
                         throw std::runtime_error("a deflated band could not be joined");
                       make_joinable(piece, header_bit, end_bit);
                     }
                     pieces[b] = std::move(piece);
                   });
  } catch (const std::bad_alloc&) {
    return vorlin::err("out of memory while deflating");
  } catch (const std::exception& e) {
    return vorlin::err(e.what());
  }
  std::size_t total = 6;
  for (const auto& p : pieces) total += p.size();
  std::string out;
  out.reserve(total);
  out.append("\x78\xDA", 2);  // deflate, 32 KiB window, strongest
  std::uint32_t adler = 1;
  for (std::size_t b = 0; b < bands; ++b) {
    out += pieces[b];
    std::string().swap(pieces[b]);
    adler = static_cast<std::uint32_t>(adler32_combine(adler, adlers[b], static_cast<z_off_t>(lengths[b])));
  }
  put32(out, adler);
  return out;
}

}  // namespace

vorlin::Result<std::string> optimize(const Image& input, const ColourChunks& chunks, const OptimizeOptions& options) {
  const Level lv = level_table(options.level);
  std::vector<Candidate> candidates;
  Image eight;
  const Image* im = &input;
  if (input.depth == 16 && reducible_to_8(input)) {
    eight = to_8bit(input);
    im = &eight;
  }
  if (im->depth == 16) {
    candidates.push_back(sixteen_candidate(*im));
  } else {
    const Analysis a = analyse8(*im);
    std::optional<Candidate> pal, grey;
    if (a.few_colours) pal = palette_candidate(*im, a);
    if (a.grey) grey = grey_candidate(*im, a);
    if (options.level >= 2) {
      if (pal) candidates.push_back(std::move(*pal));
      if (grey) candidates.push_back(std::move(*grey));
      if (candidates.empty()) candidates.push_back(truecolour_candidate(*im, a));
    } else if (pal && grey) {
      // The one with fewer bits a pixel; grey when equal (no palette to store).
      const int gbits = grey->colour_type == 4 ? 16 : grey->bit_depth;
      candidates.push_back(pal->bit_depth < gbits ? std::move(*pal) : std::move(*grey));
    } else if (pal) {
      candidates.push_back(std::move(*pal));
    } else if (grey) {
      candidates.push_back(std::move(*grey));
    } else {
      candidates.push_back(truecolour_candidate(*im, a));
    }
  }
  std::optional<std::string> best;
  for (const Candidate& c : candidates) {
    auto idat = deflate_candidate(c, im->height, lv, options.level, options.zopfli);
    if (!idat) return vorlin::err(idat.error());
    auto file = assemble(im->width, im->height, c, chunks, *idat);
    if (!file) return vorlin::err(file.error());
    if (!best || file->size() < best->size()) best = std::move(*file);
  }
  return std::move(*best);
}

vorlin::Result<std::string> encode_raster(const Raster& r) {
  Candidate c;
  int channels = 4;
  bool sixteen = false;
  switch (r.layout) {
    case PixelLayout::L8: c.colour_type = 0, channels = 1; break;
    case PixelLayout::La8: c.colour_type = 4, channels = 2; break;
    case PixelLayout::Rgb8: c.colour_type = 2, channels = 3; break;
    case PixelLayout::Rgba8: c.colour_type = 6, channels = 4; break;
    case PixelLayout::L16: c.colour_type = 0, channels = 1, sixteen = true; break;
    case PixelLayout::La16: c.colour_type = 4, channels = 2, sixteen = true; break;
    case PixelLayout::Rgb16: c.colour_type = 2, channels = 3, sixteen = true; break;
    case PixelLayout::Rgba16: c.colour_type = 6, channels = 4, sixteen = true; break;
  }
  c.bit_depth = sixteen ? 16 : 8;
  c.bpp = std::size_t(channels) * (sixteen ? 2 : 1);
  c.row_bytes = std::size_t(r.width) * c.bpp;
  if (r.width == 0 || r.height == 0 || r.data.size() != c.row_bytes * r.height)
    return vorlin::err("the picture's pixel buffer does not match its size");
  c.raw = r.data;
  if (sixteen) {
    // Native order in memory, big-endian in the file.
    for (std::size_t i = 0; i + 1 < c.raw.size(); i += 2) {
      std::uint16_t v;
      std::memcpy(&v, &r.data[i], 2);
      c.raw[i] = static_cast<std::uint8_t>(v >> 8);
      c.raw[i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
  }
  auto z = zlib_deflate(filter_image(c.raw, r.height, c.row_bytes, c.bpp, 5), 5);
  if (!z) return vorlin::err(z.error());
  return assemble(r.width, r.height, c, ColourChunks{}, *z);
}

}  // namespace vorlin::imaging::png
