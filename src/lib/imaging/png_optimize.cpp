#include "lib/imaging/png_optimize.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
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
      case 1:
        pred = a;
        break;
      case 2:
        pred = b;
        break;
      case 3:
        pred = (a + b) >> 1;
        break;
      case 4:
        pred = paeth(a, b, c);
        break;
      default:
        break;
    }
    out[i] = static_cast<std::uint8_t>(row[i] - pred);
  }
}

// ---- colour reduction ------------------------------------------------------
//
// A candidate is a colour type and bit depth together with a way to write
// any one row in it. Rows are packed band by band as the deflater needs
// them, so no whole-picture copy is made in any form.

struct Candidate {
  std::uint8_t colour_type = 6;
  std::uint8_t bit_depth = 8;
  std::size_t row_bytes = 0;
  std::size_t bpp = 1;  // filter distance in bytes
  std::string plte, trns;
  // Writes row y, unfiltered, into row_bytes bytes.
  std::function<void(std::size_t y, std::uint8_t* dst)> pack;
};

std::size_t row_bytes_for(std::uint32_t width, int channels, int depth) {
  return (std::size_t(width) * channels * depth + 7) / 8;
}

// Samples below 8 bits, most significant first, into a cleared row.
inline void put_low(std::uint8_t* dst, std::size_t x, int depth, unsigned v) {
  const std::size_t bit = x * depth;
  dst[bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - bit % 8));
}

int depth_for_count(std::size_t n) { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8; }

// The smallest grey depth that holds every value exactly.
int grey_depth(const std::array<bool, 256>& used) {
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
  bool key_ok = false;    // every non-opaque pixel is one fully transparent colour seen nowhere opaque
  std::uint32_t key = 0;  // that colour's RGB (packed r | g<<8 | b<<16)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> colours;  // RGBA -> count, when at most 256
  bool few_colours = false;
  bool bad_index = false;  // a palette picture's index past its palette
};

inline std::uint32_t px32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// At most 256 distinct RGBA values with a count or an index each, in an
// open-addressed table far larger than that, so a lookup per pixel costs a
// multiply and a compare or two. Lookups alone may run on many threads.
class ColourTable {
 public:
  static constexpr std::size_t kLimit = 256;
  // False once a 257th colour comes.
  bool add(std::uint32_t v, std::uint32_t count = 1) {
    std::size_t i = slot(v);
    if (!used_[i]) {
      if (size_ == kLimit) return false;
      used_[i] = true, keys_[i] = v, ++size_;
    }
    values_[i] += count;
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

// The picture as the candidates read it: RGBA8 pixels, or palette indices
// with their RGBA8 entries (then `colour` holds every entry).
struct Source {
  std::uint32_t width = 0, height = 0;
  const std::uint8_t* rgba = nullptr;
  const std::uint8_t* indices = nullptr;
  std::vector<std::uint32_t> colour;  // index -> RGBA packed as px32
  const std::uint8_t* row(std::size_t y) const { return rgba + y * width * 4; }
  const std::uint8_t* index_row(std::size_t y) const { return indices + y * width; }
};

// Whether every non-opaque colour is one fully transparent RGB that no
// opaque colour shares, given the non-opaque colours' verdict so far.
void settle_key(Analysis& a, bool binary, std::uint32_t key, const std::vector<std::uint32_t>& opaque_colours) {
  if (a.opaque || !binary) return;
  a.key_ok = true;
  a.key = key;
  for (std::uint32_t v : opaque_colours)
    if ((v & 0xFFFFFF) == key) a.key_ok = false;
}

Analysis analyse(const Source& src) {
  Analysis a;
  bool binary = true, key_set = false;
  std::uint32_t key = 0;
  auto look = [&](std::uint32_t v) {
    const unsigned alpha = v >> 24;
    if (alpha != 255) a.opaque = false;
    if ((v & 0xFF) != (v >> 8 & 0xFF) || (v & 0xFF) != (v >> 16 & 0xFF)) a.grey = false;
    if (alpha != 255 && binary) {
      if (alpha != 0 || (key_set && (v & 0xFFFFFF) != key)) binary = false;
      key = v & 0xFFFFFF, key_set = true;
    }
  };
  if (src.indices) {
    // Every used entry, with its count; equal entries merge.
    std::vector<std::uint64_t> counts(256);
    const std::size_t n = std::size_t(src.width) * src.height;
    for (std::size_t i = 0; i < n; ++i) ++counts[src.indices[i]];
    for (std::size_t i = src.colour.size(); i < counts.size(); ++i)
      if (counts[i]) a.bad_index = true;
    counts.resize(src.colour.size());
    ColourTable table;
    for (std::size_t i = 0; i < counts.size(); ++i)
      if (counts[i])
        look(src.colour[i]),
            table.add(src.colour[i], static_cast<std::uint32_t>(std::min<std::uint64_t>(counts[i], UINT32_MAX / 2)));
    a.few_colours = true;
    a.colours = table.entries();
    std::vector<std::uint32_t> opaque;
    for (const auto& [v, count] : a.colours)
      if (v >> 24 == 255) opaque.push_back(v);
    settle_key(a, binary, key, opaque);
    return a;
  }
  ColourTable count;
  bool counting = true;
  const std::size_t n = std::size_t(src.width) * src.height;
  const std::uint8_t* p = src.rgba;
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    const std::uint32_t v = px32(p);
    look(v);
    if (counting && !count.add(v)) counting = false;
  }
  if (counting) {
    a.few_colours = true;
    a.colours = count.entries();
  }
  if (!a.opaque && binary) {
    a.key_ok = true;
    a.key = key;
    p = src.rgba;
    for (std::size_t i = 0; i < n && a.key_ok; ++i, p += 4)
      if (p[3] == 255 && (px32(p) & 0xFFFFFF) == key) a.key_ok = false;
  }
  return a;
}

Candidate palette_candidate(const Source& src, const Analysis& a) {
  auto pal = a.colours;
  // Transparent entries first keep tRNS short; then the most used first.
  std::sort(pal.begin(), pal.end(), [](const auto& x, const auto& y) {
    const unsigned ax = x.first >> 24, ay = y.first >> 24;
    if ((ax == 255) != (ay == 255)) return ax != 255;
    if (x.second != y.second) return x.second > y.second;
    return x.first < y.first;
  });
  auto index = std::make_shared<ColourTable>();
  Candidate c;
  c.colour_type = 3;
  std::size_t transparent = 0;
  for (std::size_t i = 0; i < pal.size(); ++i) {
    const std::uint32_t v = pal[i].first;
    index->set(v, static_cast<std::uint32_t>(i));
    c.plte.push_back(static_cast<char>(v & 0xFF));
    c.plte.push_back(static_cast<char>(v >> 8 & 0xFF));
    c.plte.push_back(static_cast<char>(v >> 16 & 0xFF));
    if ((v >> 24) != 255) transparent = i + 1;
  }
  for (std::size_t i = 0; i < transparent; ++i) c.trns.push_back(static_cast<char>(pal[i].first >> 24));
  const int depth = depth_for_count(pal.size());
  c.bit_depth = static_cast<std::uint8_t>(depth);
  c.row_bytes = row_bytes_for(src.width, 1, depth);
  c.bpp = 1;
  const std::size_t w = src.width, rb = c.row_bytes;
  if (src.indices) {
    // The quantiser's indices map to ours through one small table.
    auto remap = std::make_shared<std::array<std::uint8_t, 256>>();
    for (std::size_t i = 0; i < src.colour.size(); ++i)
      (*remap)[i] = static_cast<std::uint8_t>(index->get(src.colour[i]));
    c.pack = [&src, remap, w, rb, depth](std::size_t y, std::uint8_t* dst) {
      const std::uint8_t* in = src.index_row(y);
      if (depth == 8) {
        for (std::size_t x = 0; x < w; ++x) dst[x] = (*remap)[in[x]];
        return;
      }
      std::memset(dst, 0, rb);
      for (std::size_t x = 0; x < w; ++x) put_low(dst, x, depth, (*remap)[in[x]]);
    };
    return c;
  }
  c.pack = [&src, index, w, rb, depth](std::size_t y, std::uint8_t* dst) {
    const std::uint8_t* in = src.row(y);
    if (depth == 8) {
      for (std::size_t x = 0; x < w; ++x) dst[x] = static_cast<std::uint8_t>(index->get(px32(in + x * 4)));
      return;
    }
    std::memset(dst, 0, rb);
    for (std::size_t x = 0; x < w; ++x) put_low(dst, x, depth, index->get(px32(in + x * 4)));
  };
  return c;
}

Candidate grey_candidate(const Source& src, const Analysis& a) {
  const std::size_t w = src.width;
  Candidate c;
  // A grey pixel's value, and its alpha, by index or from the pixel.
  auto value_of = [&src](std::size_t y, std::size_t x) -> std::uint32_t {
    return src.indices ? src.colour[src.index_row(y)[x]] : px32(src.row(y) + x * 4);
  };
  if (a.opaque || a.key_ok) {
    std::array<bool, 256> used{};
    if (src.indices) {
      for (const auto& [v, count] : a.colours) used[v & 0xFF] = true;
    } else {
      const std::size_t n = w * src.height;
      for (std::size_t i = 0; i < n; ++i) used[src.rgba[i * 4]] = true;
    }
    if (!a.opaque) used[a.key & 0xFF] = true;
    const int d = grey_depth(used);
    const int step = 255 / ((1 << d) - 1);
    c.colour_type = 0;
    c.bit_depth = static_cast<std::uint8_t>(d);
    c.row_bytes = row_bytes_for(src.width, 1, d);
    c.bpp = 1;
    const std::size_t rb = c.row_bytes;
    c.pack = [value_of, w, rb, d, step](std::size_t y, std::uint8_t* dst) {
      if (d == 8) {
        for (std::size_t x = 0; x < w; ++x) dst[x] = static_cast<std::uint8_t>(value_of(y, x) & 0xFF);
        return;
      }
      std::memset(dst, 0, rb);
      for (std::size_t x = 0; x < w; ++x) put_low(dst, x, d, (value_of(y, x) & 0xFF) / step);
    };
    if (!a.opaque) {
      const unsigned key = (a.key & 0xFF) / step;
      c.trns = {'\0', static_cast<char>(key)};
    }
    return c;
  }
  c.colour_type = 4;
  c.bit_depth = 8;
  c.row_bytes = w * 2;
  c.bpp = 2;
  c.pack = [value_of, w](std::size_t y, std::uint8_t* dst) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t v = value_of(y, x);
      dst[x * 2] = static_cast<std::uint8_t>(v & 0xFF);
      dst[x * 2 + 1] = static_cast<std::uint8_t>(v >> 24);
    }
  };
  return c;
}

// Only for RGBA sources: a palette source always has its palette candidate.
Candidate truecolour_candidate(const Source& src, const Analysis& a) {
  const std::size_t w = src.width;
  Candidate c;
  if (a.opaque || a.key_ok) {
    c.colour_type = 2;
    c.row_bytes = w * 3;
    c.bpp = 3;
    c.pack = [&src, w](std::size_t y, std::uint8_t* dst) {
      const std::uint8_t* in = src.row(y);
      for (std::size_t x = 0; x < w; ++x) std::memcpy(dst + x * 3, in + x * 4, 3);
    };
    if (!a.opaque) {
      for (int s = 0; s < 3; ++s) {
        c.trns.push_back('\0');
        c.trns.push_back(static_cast<char>(a.key >> (8 * s) & 0xFF));
      }
    }
    return c;
  }
  c.colour_type = 6;
  c.row_bytes = w * 4;
  c.bpp = 4;
  c.pack = [&src, w](std::size_t y, std::uint8_t* dst) { std::memcpy(dst, src.row(y), w * 4); };
  return c;
}

// 16-bit pictures keep their depth unless every sample's two bytes agree.
bool reducible_to_8(const ImageView& im) {
  const std::size_t n = std::size_t(im.width) * im.height * 8;
  for (std::size_t i = 0; i + 1 < n; i += 2)
    if (im.rgba[i] != im.rgba[i + 1]) return false;
  return true;
}

Candidate sixteen_candidate(const ImageView& im) {
  const std::size_t n = std::size_t(im.width) * im.height;
  bool opaque = true, grey = true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &im.rgba[i * 8];
    if (p[6] != 0xFF || p[7] != 0xFF) opaque = false;
    if (std::memcmp(p, p + 2, 2) != 0 || std::memcmp(p, p + 4, 2) != 0) grey = false;
  }
  const int colour = grey ? 1 : 3;
  const int channels = colour + (opaque ? 0 : 1);
  Candidate c;
  c.colour_type = grey ? (opaque ? 0 : 4) : (opaque ? 2 : 6);
  c.bit_depth = 16;
  c.bpp = std::size_t(channels) * 2;
  c.row_bytes = std::size_t(im.width) * c.bpp;
  const std::size_t w = im.width;
  const std::uint8_t* base = im.rgba;
  c.pack = [base, w, colour, opaque](std::size_t y, std::uint8_t* o) {
    const std::uint8_t* p = base + y * w * 8;
    for (std::size_t x = 0; x < w; ++x, p += 8) {
      std::memcpy(o, p, std::size_t(colour) * 2);
      o += colour * 2;
      if (!opaque) std::memcpy(o, p + 6, 2), o += 2;
    }
  };
  return c;
}

Image to_8bit(const ImageView& im) {
  Image out{im.width, im.height, 8, {}};
  out.rgba.resize(std::size_t(im.width) * im.height * 4);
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

// The zlib stream of one candidate, still in the pieces its bands were
// deflated into.
struct Deflated {
  std::vector<std::string> pieces;  // raw deflate, joinable, in order
  std::uint32_t adler = 1;          // of all the filtered rows
  std::size_t size() const {
    std::size_t n = 6;  // zlib header and Adler-32
    for (const auto& p : pieces) n += p.size();
    return n;
  }
};

// IDAT chunks written straight from the pieces: no joined copy of the
// stream is ever held beside the file.
class IdatWriter {
 public:
  IdatWriter(std::string& out, std::size_t total) : out_(out), left_(total) { open(); }
  void write(const char* p, std::size_t n) {
    while (n) {
      const std::size_t k = std::min(n, room_);
      out_.append(p, k);
      crc_ = libdeflate_crc32(crc_, p, k);
      p += k, n -= k, room_ -= k, left_ -= k;
      if (room_ == 0) {
        put32(out_, crc_);
        if (left_) open();
      }
    }
  }

 private:
  static constexpr std::size_t kMaxChunk = 1u << 30;
  void open() {
    room_ = std::min(left_, kMaxChunk);
    put32(out_, static_cast<std::uint32_t>(room_));
    out_.append("IDAT", 4);
    crc_ = libdeflate_crc32(0, "IDAT", 4);
  }
  std::string& out_;
  std::size_t left_, room_ = 0;
  std::uint32_t crc_ = 0;
};

// Every chunk before the image data.
vorlin::Result<std::string> head(std::uint32_t w, std::uint32_t h, const Candidate& c, const ColourChunks& cc) {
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
  return out;
}

// The whole file; each piece is let go as soon as it is written.
std::string assemble(std::string head, Deflated& z) {
  const std::size_t total = z.size();
  std::string out = std::move(head);
  out.reserve(out.size() + total + 12 * (total / (1u << 30) + 1) + 12);
  IdatWriter idat(out, total);
  idat.write("\x78\xDA", 2);  // deflate, 32 KiB window, strongest
  for (auto& p : z.pieces) {
    idat.write(p.data(), p.size());
    std::string().swap(p);
  }
  std::string adler;
  put32(adler, z.adler);
  idat.write(adler.data(), adler.size());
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
    case 0:
      return {false, false, 6, 6};
    case 1:
      return {false, false, 9, 9};
    case 2:
      return {false, true, 5, 10};
    case 3:
      return {true, false, 6, 12};
    case 4:
      return {true, false, 7, 12};
    case 5:
      return {true, false, 9, 12};
    default:
      return {true, false, 12, 12};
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
// The picture is cut into bands of whole rows. Each band packs its rows
// from the source, picks its own filter strategy by trial at a cheap level
// and is then deflated at full strength on its own, all bands at once on
// every core; the pieces are joined into one zlib stream. A band only
// loses the 32 KiB of history it would have had from the band above, so
// the cost in size is tiny while time stays linear in the pixels and
// memory within one band per worker beyond the source and the output.

// Rows of one band: at most about 512 KiB of filtered data, and at least
// 192 KiB, cut finer between those so a small picture still has a band
// for most of eight cores. Measured on photographs and graphics, smaller
// bands lose too much history (128 KiB cost up to 3 % on a 512 x 512
// graphic), and bigger ones lose more than they gain, since each band's own
// choice of filters beats one choice for a larger stretch of the picture.
// The rule does not look at the machine, so the same picture gives the
// same file everywhere.
std::size_t band_rows(std::size_t row_bytes, std::size_t rows) {
  constexpr std::size_t kMin = 192u << 10, kMax = 512u << 10, kBands = 8;
  const std::size_t stride = row_bytes + 1;
  const std::size_t target = std::clamp(stride * rows / kBands, kMin, kMax);
  return std::max<std::size_t>(1, target / stride);
}

// Filters `count` packed rows; `rows` holds the row above them first (zero
// for the picture's first row).
void filter_rows(const std::uint8_t* rows, std::size_t count, std::size_t rb, std::size_t bpp, int strategy,
                 std::string& out, std::vector<std::uint8_t>& trial, std::vector<std::uint8_t>& best) {
  out.resize((rb + 1) * count);
  trial.resize(rb);
  best.resize(rb);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* prev = rows + k * rb;
    const std::uint8_t* row = prev + rb;
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data()) + k * (rb + 1);
    if (strategy < 5) {
      dst[0] = static_cast<std::uint8_t>(strategy);
      filter_row(strategy, row, prev, rb, bpp, dst + 1);
      continue;
    }
    std::uint64_t best_sum = UINT64_MAX;
    int best_type = 0;
    for (int t = 0; t < 5; ++t) {
      filter_row(t, row, prev, rb, bpp, trial.data());
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < rb; ++i)
        sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(trial[i])));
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
      if (zs.data_type & 64)
        end_bit = at, ended = true;
      else
        header_bit = at;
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

// A worker's buffers, kept from band to band so that trials neither
// allocate nor fault in fresh pages.
struct BandWork {
  CompressorFreeAll deflaters;  // by level, made on first use
  std::vector<std::uint8_t> packed, trial, best;
  std::string filtered, best_filtered;
  std::unique_ptr<char[]> out, best_out;  // deflated trials, `out_room` bytes each
  std::size_t out_room = 0, best_size = 0;
  libdeflate_compressor* at(int level) {
    if (deflaters.c.empty()) deflaters.c.assign(13, nullptr);
    auto*& d = deflaters.c[std::clamp(level, 0, 12)];
    if (!d) d = libdeflate_alloc_compressor(std::clamp(level, 0, 12));
    if (!d) throw std::bad_alloc();
    return d;
  }
  // Deflates `data` into `out`; its size.
  std::size_t deflate(int level, const std::string& data) {
    libdeflate_compressor* d = at(level);
    const std::size_t bound = libdeflate_deflate_compress_bound(d, data.size());
    if (bound > out_room) {
      out = std::make_unique_for_overwrite<char[]>(bound);
      best_out = std::make_unique_for_overwrite<char[]>(bound);
      out_room = bound;
      best_size = 0;
    }
    const std::size_t n = libdeflate_deflate_compress(d, data.data(), data.size(), out.get(), out_room);
    if (n == 0) throw std::runtime_error("deflate failed");
    return n;
  }
};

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

// One candidate's pieces: every band packed, filtered and deflated by the
// level's trials, on all cores.
vorlin::Result<Deflated> deflate_candidate(const Candidate& c, std::size_t rows, const Level& lv, std::uint8_t level,
                                           bool zopfli) {
  const std::vector<int> strategies = strategies_for(c, lv, level);
  const std::size_t rb = c.row_bytes;
  const std::size_t per_band = band_rows(rb, rows);
  const std::size_t bands = (rows + per_band - 1) / per_band;
  Deflated z;
  z.pieces.resize(bands);
  std::vector<std::uint32_t> adlers(bands);
  std::vector<std::size_t> lengths(bands);
  try {
    parallel_items(
        bands, [] { return std::make_unique<BandWork>(); },
        [&](std::unique_ptr<BandWork>& w, std::size_t b) {
          const std::size_t first = b * per_band, count = std::min(per_band, rows - first);
          const bool last = b + 1 == bands;
          // The row above the band, then the band's own rows.
          w->packed.resize(rb * (count + 1));
          if (first == 0)
            std::memset(w->packed.data(), 0, rb);
          else
            c.pack(first - 1, w->packed.data());
          for (std::size_t k = 0; k < count; ++k) c.pack(first + k, w->packed.data() + rb * (k + 1));
          std::size_t best_size = SIZE_MAX;
          bool have_best = false;
          for (int s : strategies) {
            filter_rows(w->packed.data(), count, rb, c.bpp, s, w->filtered, w->trial, w->best);
            if (strategies.size() == 1) {
              w->best_filtered.swap(w->filtered);
              break;
            }
            const std::size_t n = w->deflate(lv.trial_level, w->filtered);
            if (n < best_size) {
              best_size = n;
              have_best = true;
              w->out.swap(w->best_out);
              w->best_filtered.swap(w->filtered);
            }
          }
          const std::string& f = w->best_filtered;
          adlers[b] = libdeflate_adler32(1, f.data(), f.size());
          lengths[b] = f.size();
          if (zopfli) {
            z.pieces[b] = zopfli_raw(f, last);
            return;
          }
          std::string piece;
          if (have_best && lv.final_level == lv.trial_level) {
            piece.assign(w->best_out.get(), best_size);
          } else {
            const std::size_t n = w->deflate(lv.final_level, f);
            piece.assign(w->out.get(), n);
          }
          if (!last) {
            std::size_t header_bit = 0, end_bit = 0;
            if (!last_block_bits(piece, header_bit, end_bit))
              throw std::runtime_error("a deflated band could not be joined");
            make_joinable(piece, header_bit, end_bit);
          }
          z.pieces[b] = std::move(piece);
        });
  } catch (const std::bad_alloc&) {
    return vorlin::err("out of memory while deflating");
  } catch (const std::exception& e) {
    return vorlin::err(e.what());
  }
  for (std::size_t b = 0; b < bands; ++b)
    z.adler = static_cast<std::uint32_t>(adler32_combine(z.adler, adlers[b], static_cast<z_off_t>(lengths[b])));
  return z;
}

// The candidates a level tries: at level 2 and up every reduction that
// keeps all pixels, below that the one with the fewest bits a pixel.
std::vector<Candidate> choose(const Source& src, const Analysis& a, std::uint8_t level) {
  std::vector<Candidate> out;
  std::optional<Candidate> pal, grey;
  if (a.few_colours) pal = palette_candidate(src, a);
  if (a.grey) grey = grey_candidate(src, a);
  if (level >= 2) {
    if (pal) out.push_back(std::move(*pal));
    if (grey) out.push_back(std::move(*grey));
  } else if (pal && grey) {
    // The one with fewer bits a pixel; grey when equal (no palette to store).
    const int gbits = grey->colour_type == 4 ? 16 : grey->bit_depth;
    out.push_back(pal->bit_depth < gbits ? std::move(*pal) : std::move(*grey));
  } else if (pal) {
    out.push_back(std::move(*pal));
  } else if (grey) {
    out.push_back(std::move(*grey));
  }
  if (out.empty()) out.push_back(truecolour_candidate(src, a));
  return out;
}

// The smallest file of the candidates; only the winner is assembled.
vorlin::Result<std::string> best_file(std::uint32_t w, std::uint32_t h, std::vector<Candidate>& candidates,
                                      const ColourChunks& chunks, const OptimizeOptions& options) {
  const Level lv = level_table(options.level);
  std::optional<Deflated> best;
  std::string best_head;
  for (const Candidate& c : candidates) {
    auto z = deflate_candidate(c, h, lv, options.level, options.zopfli);
    if (!z) return vorlin::err(z.error());
    auto top = head(w, h, c, chunks);
    if (!top) return vorlin::err(top.error());
    if (!best || top->size() + z->size() < best_head.size() + best->size()) {
      best = std::move(*z);
      best_head = std::move(*top);
    }
  }
  return assemble(std::move(best_head), *best);
}

}  // namespace

vorlin::Result<std::string> optimize(const ImageView& input, const ColourChunks& chunks,
                                     const OptimizeOptions& options) {
  if (input.width == 0 || input.height == 0 || !input.rgba || (input.depth != 8 && input.depth != 16))
    return vorlin::err("there is no picture to write");
  Image eight;
  ImageView im = input;
  if (input.depth == 16 && reducible_to_8(input)) {
    eight = to_8bit(input);
    im = ImageView{eight.width, eight.height, 8, eight.rgba.data()};
  }
  std::vector<Candidate> candidates;
  Source src;
  if (im.depth == 16) {
    candidates.push_back(sixteen_candidate(im));
  } else {
    src.width = im.width;
    src.height = im.height;
    src.rgba = im.rgba;
    candidates = choose(src, analyse(src), options.level);
  }
  return best_file(im.width, im.height, candidates, chunks, options);
}

vorlin::Result<std::string> optimize(const Image& image, const ColourChunks& chunks, const OptimizeOptions& options) {
  if (image.rgba.size() != std::size_t(image.width) * image.height * 4 * (image.depth == 16 ? 2 : 1))
    return vorlin::err("the picture's pixel buffer does not match its size");
  return optimize(ImageView{image.width, image.height, image.depth, image.rgba.data()}, chunks, options);
}

vorlin::Result<std::string> optimize_indexed(const IndexedView& image, const ColourChunks& chunks,
                                             const OptimizeOptions& options) {
  if (image.width == 0 || image.height == 0 || !image.indices || !image.palette || image.palette_size == 0 ||
      image.palette_size > 256)
    return vorlin::err("there is no picture to write");
  Source src;
  src.width = image.width;
  src.height = image.height;
  src.indices = image.indices;
  for (std::size_t i = 0; i < image.palette_size; ++i) src.colour.push_back(px32(image.palette[i].data()));
  const Analysis a = analyse(src);
  if (a.bad_index) return vorlin::err("a palette index lies outside the palette");
  std::vector<Candidate> candidates = choose(src, a, options.level);
  return best_file(image.width, image.height, candidates, chunks, options);
}

vorlin::Result<std::string> encode_raster(const Raster& r) {
  Candidate c;
  int channels = 4;
  bool sixteen = false;
  switch (r.layout) {
    case PixelLayout::L8:
      c.colour_type = 0, channels = 1;
      break;
    case PixelLayout::La8:
      c.colour_type = 4, channels = 2;
      break;
    case PixelLayout::Rgb8:
      c.colour_type = 2, channels = 3;
      break;
    case PixelLayout::Rgba8:
      c.colour_type = 6, channels = 4;
      break;
    case PixelLayout::L16:
      c.colour_type = 0, channels = 1, sixteen = true;
      break;
    case PixelLayout::La16:
      c.colour_type = 4, channels = 2, sixteen = true;
      break;
    case PixelLayout::Rgb16:
      c.colour_type = 2, channels = 3, sixteen = true;
      break;
    case PixelLayout::Rgba16:
      c.colour_type = 6, channels = 4, sixteen = true;
      break;
  }
  c.bit_depth = sixteen ? 16 : 8;
  c.bpp = std::size_t(channels) * (sixteen ? 2 : 1);
  c.row_bytes = std::size_t(r.width) * c.bpp;
  if (r.width == 0 || r.height == 0 || r.data.size() != c.row_bytes * r.height)
    return vorlin::err("the picture's pixel buffer does not match its size");
  const std::uint8_t* data = r.data.data();
  const std::size_t rb = c.row_bytes;
  c.pack = [data, rb, sixteen](std::size_t y, std::uint8_t* dst) {
    const std::uint8_t* row = data + y * rb;
    if (!sixteen) {
      std::memcpy(dst, row, rb);
      return;
    }
    // Native order in memory, big-endian in the file.
    for (std::size_t i = 0; i + 1 < rb; i += 2) {
      std::uint16_t v;
      std::memcpy(&v, row + i, 2);
      dst[i] = static_cast<std::uint8_t>(v >> 8);
      dst[i + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
  };
  auto z = deflate_candidate(c, r.height, Level{false, false, 5, 5}, 0, false);
  if (!z) return vorlin::err(z.error());
  auto top = head(r.width, r.height, c, ColourChunks{});
  if (!top) return vorlin::err(top.error());
  return assemble(std::move(*top), *z);
}

}  // namespace vorlin::imaging::png
