#include "lib/imaging/gif.hpp"

#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "lib/imaging/errors.hpp"

namespace vorlin::imaging::gif {

namespace {

// Codes of this module's failures.
constexpr std::uint32_t kOpenFailed = 20400;
constexpr std::uint32_t kDecodeFailed = 20401;
constexpr std::uint32_t kNoFrames = 20402;
constexpr std::uint32_t kTooLarge = 20403;
constexpr std::uint32_t kBadDimensions = 20404;
constexpr std::uint32_t kEmptyPicture = 20405;
constexpr std::uint32_t kQuantizeFailed = 20406;
constexpr std::uint32_t kWriteFailed = 20407;

std::string gif_error_text(int code) {
  const char* s = GifErrorString(code);
  return s ? std::string(s) : "error " + std::to_string(code);
}

struct Reader {
  std::string_view data;
  std::size_t pos = 0;
};

int read_memory(GifFileType* g, GifByteType* buf, int len) {
  auto* r = static_cast<Reader*>(g->UserData);
  if (len <= 0) return 0;
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), r->data.size() - r->pos);
  std::memcpy(buf, r->data.data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int e = 0;
    DGifCloseFile(g, &e);
  }
};
using GifIn = std::unique_ptr<GifFileType, GifCloser>;

// What a re-encoding of a GIF keeps besides the pixels: the looping
// extension exactly as the source had it (absent means play once).
struct Decoded {
  Picture picture;
  std::optional<std::uint16_t> netscape_loops;
};

std::optional<std::uint16_t> find_netscape_loops(const ExtensionBlock* blocks, int count) {
  for (int i = 0; i < count; ++i) {
    const ExtensionBlock& b = blocks[i];
    if (b.Function != APPLICATION_EXT_FUNC_CODE || b.ByteCount != 11) continue;
    if (std::memcmp(b.Bytes, "NETSCAPE2.0", 11) != 0 && std::memcmp(b.Bytes, "ANIMEXTS1.0", 11) != 0) continue;
    if (i + 1 < count && blocks[i + 1].Function == CONTINUE_EXT_FUNC_CODE && blocks[i + 1].ByteCount >= 3 &&
        blocks[i + 1].Bytes[0] == 1) {
      return static_cast<std::uint16_t>(blocks[i + 1].Bytes[1] | (blocks[i + 1].Bytes[2] << 8));
    }
  }
  return std::nullopt;
}

CResult<Decoded> decode_all(std::string_view bytes, bool first_only) {
  Reader reader{bytes, 0};
  int error = 0;
  GifIn gif(DGifOpen(&reader, read_memory, &error));
  if (!gif) return CompressionError{"Not a readable GIF file: " + gif_error_text(error), kOpenFailed};
  if (DGifSlurp(gif.get()) != GIF_OK) {
    return CompressionError{"Failed to decode GIF data: " + gif_error_text(gif->Error), kDecodeFailed};
  }
  const int cw = gif->SWidth;
  const int ch = gif->SHeight;
  if (cw <= 0 || ch <= 0) return CompressionError{"GIF canvas has no pixels", kBadDimensions};
  if (gif->ImageCount <= 0) return CompressionError{"GIF file contains no frames", kNoFrames};

  const std::size_t canvas_bytes = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch) * 4;
  const std::size_t frames = first_only ? 1 : static_cast<std::size_t>(gif->ImageCount);
  if (canvas_bytes > kMaxDecodedBytes || frames * canvas_bytes > kMaxDecodedBytes) {
    return CompressionError{"GIF is too large to decode", kTooLarge};
  }

  Decoded out;
  Picture& pic = out.picture;
  pic.width = static_cast<std::uint32_t>(cw);
  pic.height = static_cast<std::uint32_t>(ch);
  out.netscape_loops = find_netscape_loops(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  for (int i = 0; i < gif->ImageCount && !out.netscape_loops; ++i) {
    out.netscape_loops =
        find_netscape_loops(gif->SavedImages[i].ExtensionBlocks, gif->SavedImages[i].ExtensionBlockCount);
  }
  // Without the looping extension an animation plays once; with it, the
  // count as written, 0 meaning forever.
  pic.loop_count = out.netscape_loops ? *out.netscape_loops : 1;

  std::vector<std::uint8_t> canvas(canvas_bytes, 0);  // starts fully transparent
  std::vector<std::uint8_t> saved;
  bool any_alpha = false;
  for (std::size_t f = 0; f < frames; ++f) {
    const SavedImage& img = gif->SavedImages[f];
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif.get(), static_cast<int>(f), &gcb);
    const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
    const int fl = img.ImageDesc.Left, ft = img.ImageDesc.Top;
    const int fw = img.ImageDesc.Width, fh = img.ImageDesc.Height;
    // The frame's rectangle, clipped to the canvas.
    const int x0 = std::clamp(fl, 0, cw), y0 = std::clamp(ft, 0, ch);
    const int x1 = std::clamp(fl + fw, 0, cw), y1 = std::clamp(ft + fh, 0, ch);
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    if (img.RasterBits && map) {
      for (int y = y0; y < y1; ++y) {
        const GifByteType* row = img.RasterBits + static_cast<std::size_t>(y - ft) * fw;
        std::uint8_t* dst = canvas.data() + (static_cast<std::size_t>(y) * cw) * 4;
        for (int x = x0; x < x1; ++x) {
          const int idx = row[x - fl];
          if (idx == gcb.TransparentColor) continue;
          std::uint8_t* p = dst + static_cast<std::size_t>(x) * 4;
          if (idx < map->ColorCount) {
            p[0] = map->Colors[idx].Red;
            p[1] = map->Colors[idx].Green;
            p[2] = map->Colors[idx].Blue;
          } else {
            p[0] = p[1] = p[2] = 0;  // an index past the palette shows black
          }
          p[3] = 255;
        }
      }
    }
    Frame frame;
    frame.rgba = canvas;
    frame.delay_ms = static_cast<std::uint32_t>(gcb.DelayTime) * 10;
    for (std::size_t i = 3; i < frame.rgba.size() && !any_alpha; i += 4) any_alpha = frame.rgba[i] != 255;
    pic.frames.push_back(std::move(frame));

    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = y0; y < y1; ++y) {
        std::memset(canvas.data() + (static_cast<std::size_t>(y) * cw + x0) * 4, 0,
                    static_cast<std::size_t>(x1 - x0) * 4);
      }
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS && !saved.empty()) {
      canvas.swap(saved);
    }
  }
  if (pic.frames.size() == 1) pic.frames[0].delay_ms = 0;
  pic.has_alpha = any_alpha;
  return out;
}

// ---------------------------------------------------------------------------
// Encoding

struct Writer {
  std::string out;
};

int write_memory(GifFileType* g, const GifByteType* buf, int len) {
  static_cast<Writer*>(g->UserData)->out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  return len;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

Rect unite(Rect a, Rect b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Bounding box of the pixels for which pred(index) holds.
template <class Pred>
Rect bounding_box(int w, int h, Pred pred) {
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (pred(static_cast<std::size_t>(y) * w + x)) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

struct EncodeOptions {
  std::uint32_t quality = 75;  // 1-100
  std::optional<std::uint16_t> netscape_loops;
};

// One frame ready for writing: its rectangle, palette and indices.
struct OutFrame {
  Rect rect;
  std::vector<GifColorType> palette;
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<GifByteType> indices;
  int disposal = DISPOSE_DO_NOT;
  int delay_cs = 0;
  bool global = false;  // indexes the shared palette
};

struct LiqAttr {
  liq_attr* p = liq_attr_create();
  ~LiqAttr() {
    if (p) liq_attr_destroy(p);
  }
};
struct LiqImage {
  liq_image* p = nullptr;
  ~LiqImage() {
    if (p) liq_image_destroy(p);
  }
};
struct LiqResult {
  liq_result* p = nullptr;
  ~LiqResult() {
    if (p) liq_result_destroy(p);
  }
};

int bits_for(std::size_t colours) {
  int bits = 1;
  while ((std::size_t{1} << bits) < colours) ++bits;
  return bits;
}

// How far (as a distance in RGB) a pixel may be from the colour of the run
// it joins; 0 keeps every quantised pixel as it is.
int run_tolerance(std::uint32_t quality) {
  if (quality >= 100) return 0;
  return static_cast<int>((100 - quality) * 9 / 20);
}

// LZW codes repeat strings, so long runs of one index cost little: a pixel
// close enough to the run on its left takes that run's index. The error
// stays bounded by the tolerance against the pixel's own colour, so runs
// never drift.
void extend_runs(const std::vector<std::uint8_t>& rgba, int w, int h, const std::vector<GifColorType>& pal,
                 int transparent, int tolerance, std::vector<GifByteType>& indices) {
  if (tolerance <= 0) return;
  const int limit = tolerance * tolerance;
  for (int y = 0; y < h; ++y) {
    GifByteType* row = indices.data() + static_cast<std::size_t>(y) * w;
    const std::uint8_t* src = rgba.data() + static_cast<std::size_t>(y) * w * 4;
    int run = row[0];
    for (int x = 1; x < w; ++x) {
      if (src[x * 4 + 3] == 0 || row[x] == transparent) {
        run = row[x];
        continue;
      }
      if (run != transparent && row[x] != run) {
        const int dr = src[x * 4] - pal[run].Red;
        const int dg = src[x * 4 + 1] - pal[run].Green;
        const int db = src[x * 4 + 2] - pal[run].Blue;
        if (dr * dr + dg * dg + db * db <= limit) {
          row[x] = static_cast<GifByteType>(run);
          continue;
        }
      }
      run = row[x];
    }
  }
}

// Takes the quantiser's palette over: every entry that is mostly
// transparent becomes the one transparent index.
void adopt_palette(const liq_palette* lp, std::vector<GifColorType>& pal, int& transparent,
                   std::array<int, 256>& remap) {
  pal.clear();
  transparent = NO_TRANSPARENT_COLOR;
  for (unsigned i = 0; i < lp->count; ++i) {
    if (lp->entries[i].a < 128) {
      if (transparent == NO_TRANSPARENT_COLOR) {
        transparent = static_cast<int>(pal.size());
        pal.push_back({0, 0, 0});
      }
      remap[i] = transparent;
    } else {
      remap[i] = static_cast<int>(pal.size());
      pal.push_back({lp->entries[i].r, lp->entries[i].g, lp->entries[i].b});
    }
  }
  if (pal.empty()) pal.push_back({0, 0, 0});
}

struct LiqHistogram {
  liq_histogram* p = nullptr;
  ~LiqHistogram() {
    if (p) liq_histogram_destroy(p);
  }
};

// One palette for every frame of an animation, written once as the global
// table instead of a table per frame.
struct SharedPalette {
  std::vector<GifColorType> colours;
  int transparent = NO_TRANSPARENT_COLOR;
  std::uint32_t quality = 100;
  std::unordered_map<std::uint32_t, int> exact;  // full quality: colour to index
  LiqAttr attr;                                  // below full quality
  LiqResult result;
  liq_palette original{};
  std::array<int, 256> remap{};
};

std::uint32_t colour_key(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// Frames as the quantiser sees them: alpha all or nothing, hidden pixels
// one colour.
std::vector<std::uint8_t> thresholded(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    if (out[i + 3] >= 128) {
      out[i + 3] = 255;
    } else {
      out[i] = out[i + 1] = out[i + 2] = out[i + 3] = 0;
    }
  }
  return out;
}

std::unique_ptr<SharedPalette> build_shared_palette(const Picture& pic, std::uint32_t quality) {
  if (pic.frames.size() < 2) return nullptr;
  auto shared = std::make_unique<SharedPalette>();
  shared->quality = quality;
  if (quality >= 100) {
    // Exact when all frames together use at most 255 colours.
    for (const Frame& f : pic.frames) {
      for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        if (f.rgba[i + 3] < 128) continue;
        const std::uint32_t key = colour_key(&f.rgba[i]);
        if (shared->exact.emplace(key, static_cast<int>(shared->colours.size())).second) {
          if (shared->colours.size() >= 255) return nullptr;
          shared->colours.push_back({f.rgba[i], f.rgba[i + 1], f.rgba[i + 2]});
        }
      }
    }
    shared->transparent = static_cast<int>(shared->colours.size());
    shared->colours.push_back({0, 0, 0});
    return shared;
  }
  if (!shared->attr.p) return nullptr;
  // A refused setting means no shared palette: each frame gets its own.
  if (liq_set_quality(shared->attr.p, 0, static_cast<int>(quality)) != LIQ_OK ||
      liq_set_speed(shared->attr.p, 4) != LIQ_OK)
    return nullptr;
  LiqHistogram hist;
  hist.p = liq_histogram_create(shared->attr.p);
  if (!hist.p) return nullptr;
  for (const Frame& f : pic.frames) {
    std::vector<std::uint8_t> px = thresholded(f.rgba);
    LiqImage image;
    image.p = liq_image_create_rgba(shared->attr.p, px.data(), static_cast<int>(pic.width),
                                    static_cast<int>(pic.height), 0);
    if (!image.p || liq_histogram_add_image(hist.p, shared->attr.p, image.p) != LIQ_OK) return nullptr;
  }
  // Frames after the first leave unchanged pixels transparent.
  if (liq_histogram_add_fixed_color(hist.p, liq_color{0, 0, 0, 0}, 0) != LIQ_OK) return nullptr;
  if (liq_histogram_quantize(hist.p, shared->attr.p, &shared->result.p) != LIQ_OK || !shared->result.p) {
    return nullptr;
  }
  const float q = static_cast<float>(quality);
  if (liq_set_dithering_level(shared->result.p, q >= 50 ? (q - 50) / 50.0f : 0.0f) != LIQ_OK) return nullptr;
  shared->original = *liq_get_palette(shared->result.p);
  adopt_palette(&shared->original, shared->colours, shared->transparent, shared->remap);
  if (shared->transparent == NO_TRANSPARENT_COLOR) return nullptr;
  return shared;
}

bool same_palette(const liq_palette& a, const liq_palette& b) {
  if (a.count != b.count) return false;
  for (unsigned i = 0; i < a.count; ++i) {
    if (std::memcmp(&a.entries[i], &b.entries[i], sizeof(liq_color)) != 0) return false;
  }
  return true;
}

// Turns the rectangle's pixels (RGBA, alpha 0 or 255; alpha 0 meaning
// "leave what is shown") into a palette and indices. An exact palette is
// used when the colours fit it at full quality; otherwise the quantiser
// picks the palette at the quality asked for.
Result<void> palettize(const std::vector<std::uint8_t>& rgba, int w, int h, std::uint32_t quality,
                       OutFrame& frame) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  frame.indices.assign(n, 0);
  bool need_transparent = false;
  if (quality >= 100) {
    std::unordered_map<std::uint32_t, int> index;
    std::vector<GifColorType> pal;
    bool fits = true;
    for (std::size_t i = 0; i < n && fits; ++i) {
      if (rgba[i * 4 + 3] == 0) {
        need_transparent = true;
        continue;
      }
      const std::uint32_t key = rgba[i * 4] | (rgba[i * 4 + 1] << 8) | (rgba[i * 4 + 2] << 16);
      if (index.find(key) == index.end()) {
        if (index.size() >= 256) {
          fits = false;
          break;
        }
        index.emplace(key, static_cast<int>(pal.size()));
        pal.push_back({rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]});
      }
    }
    if (fits && pal.size() + (need_transparent ? 1 : 0) <= 256) {
      int transparent = NO_TRANSPARENT_COLOR;
      if (need_transparent) {
        transparent = static_cast<int>(pal.size());
        pal.push_back({0, 0, 0});
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (rgba[i * 4 + 3] == 0) {
          frame.indices[i] = static_cast<GifByteType>(transparent);
        } else {
          const std::uint32_t key = rgba[i * 4] | (rgba[i * 4 + 1] << 8) | (rgba[i * 4 + 2] << 16);
          frame.indices[i] = static_cast<GifByteType>(index[key]);
        }
      }
      if (pal.empty()) pal.push_back({0, 0, 0});
      frame.palette = std::move(pal);
      frame.transparent = transparent;
      return {};
    }
  }

  LiqAttr attr;
  if (!attr.p) return err("could not start the colour quantiser");
  if (liq_error e = liq_set_quality(attr.p, 0, static_cast<int>(std::min<std::uint32_t>(quality, 100))); e != LIQ_OK)
    return err("the colour quantiser refused the quality (code " + std::to_string(e) + ")");
  if (liq_error e = liq_set_speed(attr.p, 4); e != LIQ_OK)
    return err("the colour quantiser refused its speed (code " + std::to_string(e) + ")");
  LiqImage image;
  image.p = liq_image_create_rgba(attr.p, rgba.data(), w, h, 0);
  if (!image.p) return err("could not hand the frame to the colour quantiser");
  LiqResult result;
  const liq_error e = liq_image_quantize(image.p, attr.p, &result.p);
  if (e != LIQ_OK || !result.p) return err("colour quantisation failed (code " + std::to_string(e) + ")");
  // Dithering hides banding but costs LZW efficiency; it is eased off as
  // the quality asked for drops.
  const float q = static_cast<float>(std::min<std::uint32_t>(quality, 100));
  if (liq_error e = liq_set_dithering_level(result.p, q >= 50 ? (q - 50) / 50.0f : 0.0f); e != LIQ_OK)
    return err("the colour quantiser refused the dithering level (code " + std::to_string(e) + ")");
  if (liq_write_remapped_image(result.p, image.p, frame.indices.data(), n) != LIQ_OK) {
    return err("could not map the frame onto its palette");
  }
  std::vector<GifColorType> pal;
  int transparent = NO_TRANSPARENT_COLOR;
  std::array<int, 256> remap{};
  adopt_palette(liq_get_palette(result.p), pal, transparent, remap);
  for (auto& v : frame.indices) v = static_cast<GifByteType>(remap[v]);
  extend_runs(rgba, w, h, pal, transparent, run_tolerance(quality), frame.indices);
  frame.palette = std::move(pal);
  frame.transparent = transparent;
  return {};
}

// Maps the rectangle onto the shared palette. Should the quantiser refine
// its palette while remapping, the frame keeps that palette as its own.
Result<void> palettize_shared(const std::vector<std::uint8_t>& rgba, int w, int h, SharedPalette& shared,
                              OutFrame& frame) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  frame.indices.assign(n, 0);
  if (shared.quality >= 100) {
    for (std::size_t i = 0; i < n; ++i) {
      frame.indices[i] = static_cast<GifByteType>(rgba[i * 4 + 3] == 0 ? shared.transparent
                                                                        : shared.exact.at(colour_key(&rgba[i * 4])));
    }
    frame.palette = shared.colours;
    frame.transparent = shared.transparent;
    frame.global = true;
    return {};
  }
  LiqImage image;
  image.p = liq_image_create_rgba(shared.attr.p, rgba.data(), w, h, 0);
  if (!image.p) return err("could not hand the frame to the colour quantiser");
  if (liq_write_remapped_image(shared.result.p, image.p, frame.indices.data(), n) != LIQ_OK) {
    return err("could not map the frame onto its palette");
  }
  const liq_palette* now = liq_get_palette(shared.result.p);
  if (same_palette(*now, shared.original)) {
    for (auto& v : frame.indices) v = static_cast<GifByteType>(shared.remap[v]);
    frame.palette = shared.colours;
    frame.transparent = shared.transparent;
    frame.global = true;
  } else {
    std::array<int, 256> remap{};
    adopt_palette(now, frame.palette, frame.transparent, remap);
    for (auto& v : frame.indices) v = static_cast<GifByteType>(remap[v]);
  }
  extend_runs(rgba, w, h, frame.palette, frame.transparent, run_tolerance(shared.quality), frame.indices);
  return {};
}

// How far a colour may drift from what is already shown before a pixel
// is redrawn; at full quality no drift is allowed.
int tolerance_for(std::uint32_t quality) {
  if (quality >= 100) return 0;
  return static_cast<int>((100 - quality) * 48 / 99);
}

CResult<std::string> write_gif(const Picture& pic, const EncodeOptions& opt) {
  if (auto e = check_picture_to_write(pic, "GIF", 65535, kEmptyPicture, kBadDimensions)) return *e;
  const int W = static_cast<int>(pic.width), H = static_cast<int>(pic.height);
  const std::size_t N = static_cast<std::size_t>(W) * H;

  // Targets: GIF transparency is all or nothing, so alpha is thresholded.
  auto target_alpha = [&](std::size_t frame, std::size_t i) { return pic.frames[frame].rgba[i * 4 + 3] >= 128; };

  const std::size_t count = pic.frames.size();
  const int tol = tolerance_for(opt.quality);
  std::vector<std::uint8_t> shown(N * 4, 0);  // what a viewer shows before the next frame
  std::vector<OutFrame> out(count);
  std::unique_ptr<SharedPalette> shared = build_shared_palette(pic, opt.quality);
  for (std::size_t f = 0; f < count; ++f) {
    const std::uint8_t* t = pic.frames[f].rgba.data();
    // Pixels that must change from what is shown.
    auto differs = [&](std::size_t i) {
      const bool ta = target_alpha(f, i);
      const bool sa = shown[i * 4 + 3] != 0;
      if (ta != sa) return true;
      if (!ta) return false;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(t[i * 4 + c]) - int(shown[i * 4 + c])) > tol) return true;
      }
      return false;
    };
    Rect rect = bounding_box(W, H, differs);
    // When the next frame turns shown pixels transparent, this frame is
    // cleared after display and its rectangle must cover those pixels.
    bool clear_after = false;
    if (f + 1 < count) {
      Rect clear = bounding_box(W, H, [&](std::size_t i) { return target_alpha(f, i) && !target_alpha(f + 1, i); });
      if (!clear.empty()) {
        clear_after = true;
        rect = unite(rect, clear);
      }
    }
    if (rect.empty()) rect = {0, 0, 1, 1};  // a frame that changes nothing still holds its delay

    std::vector<std::uint8_t> px(static_cast<std::size_t>(rect.w) * rect.h * 4, 0);
    for (int y = 0; y < rect.h; ++y) {
      for (int x = 0; x < rect.w; ++x) {
        const std::size_t i = static_cast<std::size_t>(rect.y + y) * W + rect.x + x;
        const std::size_t j = (static_cast<std::size_t>(y) * rect.w + x) * 4;
        if (target_alpha(f, i) && differs(i)) {
          px[j] = t[i * 4];
          px[j + 1] = t[i * 4 + 1];
          px[j + 2] = t[i * 4 + 2];
          px[j + 3] = 255;
        }
      }
    }
    OutFrame& of = out[f];
    of.rect = rect;
    if (auto r = shared ? palettize_shared(px, rect.w, rect.h, *shared, of)
                        : palettize(px, rect.w, rect.h, opt.quality, of);
        !r) {
      return CompressionError{"Failed to build the GIF palette: " + r.error(), kQuantizeFailed};
    }
    of.disposal = clear_after ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
    of.delay_cs = static_cast<int>(std::min<std::uint32_t>((pic.frames[f].delay_ms + 5) / 10, 65535));

    // Track what the viewer now shows, quantised colours included.
    for (int y = 0; y < rect.h; ++y) {
      for (int x = 0; x < rect.w; ++x) {
        const std::size_t i = static_cast<std::size_t>(rect.y + y) * W + rect.x + x;
        const int idx = of.indices[static_cast<std::size_t>(y) * rect.w + x];
        if (idx == of.transparent) continue;
        shown[i * 4] = of.palette[idx].Red;
        shown[i * 4 + 1] = of.palette[idx].Green;
        shown[i * 4 + 2] = of.palette[idx].Blue;
        shown[i * 4 + 3] = 255;
      }
    }
    if (clear_after) {
      for (int y = 0; y < rect.h; ++y) {
        std::memset(shown.data() + (static_cast<std::size_t>(rect.y + y) * W + rect.x) * 4, 0,
                    static_cast<std::size_t>(rect.w) * 4);
      }
    }
  }

  Writer writer;
  int error = 0;
  GifFileType* g = EGifOpen(&writer, write_memory, &error);
  if (!g) return CompressionError{"Failed to start GIF output: " + gif_error_text(error), kWriteFailed};
  auto fail = [&](const char* what) {
    const std::string text = std::string(what) + ": " + gif_error_text(g->Error);
    int e = 0;
    EGifCloseFile(g, &e);
    return CompressionError{text, kWriteFailed};
  };
  auto make_map = [](const std::vector<GifColorType>& pal) {
    const int size = 1 << bits_for(pal.size());
    ColorMapObject* m = GifMakeMapObject(size, nullptr);
    if (m) {
      for (int i = 0; i < size; ++i) m->Colors[i] = i < static_cast<int>(pal.size()) ? pal[i] : GifColorType{0, 0, 0};
    }
    return m;
  };

  const bool single = count == 1;
  EGifSetGifVersion(g, true);
  // A still picture carries its palette as the global one, and so does an
  // animation whose frames share one.
  ColorMapObject* global = single ? make_map(out[0].palette) : shared ? make_map(shared->colours) : nullptr;
  const int put_screen = EGifPutScreenDesc(g, W, H, 8, 0, global);
  if (global) GifFreeMapObject(global);
  if (put_screen != GIF_OK) return fail("Failed to write the GIF header");

  if (opt.netscape_loops) {
    const std::uint16_t loops = *opt.netscape_loops;
    const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType sub[] = {1, static_cast<GifByteType>(loops & 0xff), static_cast<GifByteType>(loops >> 8)};
    if (EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(g, sizeof app, app) != GIF_OK || EGifPutExtensionBlock(g, sizeof sub, sub) != GIF_OK ||
        EGifPutExtensionTrailer(g) != GIF_OK) {
      return fail("Failed to write the GIF looping extension");
    }
  }

  for (std::size_t f = 0; f < count; ++f) {
    const OutFrame& of = out[f];
    if (!single || of.transparent != NO_TRANSPARENT_COLOR) {
      GraphicsControlBlock gcb{of.disposal, false, of.delay_cs, of.transparent};
      GifByteType ext[4];
      const size_t len = EGifGCBToExtension(&gcb, ext);
      if (EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) != GIF_OK) {
        return fail("Failed to write a GIF frame's timing");
      }
    }
    ColorMapObject* local = single || of.global ? nullptr : make_map(of.palette);
    const int put = EGifPutImageDesc(g, of.rect.x, of.rect.y, of.rect.w, of.rect.h, false, local);
    if (local) GifFreeMapObject(local);
    if (put != GIF_OK) return fail("Failed to write a GIF frame header");
    for (int y = 0; y < of.rect.h; ++y) {
      if (EGifPutLine(g, const_cast<GifByteType*>(of.indices.data() + static_cast<std::size_t>(y) * of.rect.w),
                      of.rect.w) != GIF_OK) {
        return fail("Failed to write GIF pixel data");
      }
    }
  }
  if (EGifCloseFile(g, &error) != GIF_OK) {
    return CompressionError{"Failed to finish GIF output: " + gif_error_text(error), kWriteFailed};
  }
  return std::move(writer.out);
}

}  // namespace

CResult<Picture> decode(std::string_view bytes) {
  auto d = decode_all(bytes, false);
  if (!d) return d.error();
  return std::move(d.value().picture);
}

CResult<std::string> encode(const Picture& picture, const CompressionParameters& params) {
  EncodeOptions opt;
  opt.quality = std::clamp<std::uint32_t>(params.gif_quality, 1, 100);
  if (picture.animated() && picture.loop_count != 1) {
    opt.netscape_loops = static_cast<std::uint16_t>(std::min<std::uint32_t>(picture.loop_count, 65535));
  }
  return write_gif(picture, opt);
}

CResult<std::string> compress(std::string_view bytes, const CompressionParameters& params) {
  auto d = decode_all(bytes, false);
  if (!d) return d.error();
  EncodeOptions opt;
  opt.quality = std::clamp<std::uint32_t>(params.gif_quality, 1, 100);
  opt.netscape_loops = d->netscape_loops;
  return write_gif(d->picture, opt);
}

vorlin::Result<Raster> decode_raster(std::string_view bytes) {
  auto d = decode_all(bytes, true);
  if (!d) return vorlin::err(d.error().message);
  Picture& p = d->picture;
  Raster r;
  r.width = p.width;
  r.height = p.height;
  r.layout = PixelLayout::Rgba8;
  r.data = std::move(p.frames[0].rgba);
  return r;
}

vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::FILE* f) {
  unsigned char h[10];
  if (!f || std::fseek(f, 0, SEEK_SET) != 0 || std::fread(h, 1, sizeof h, f) != sizeof h) {
    return vorlin::err("GIF header is truncated");
  }
  if (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0) {
    return vorlin::err("Not a GIF file");
  }
  const std::uint32_t w = h[6] | (h[7] << 8);
  const std::uint32_t ht = h[8] | (h[9] << 8);
  return std::make_pair(w, ht);
}

}  // namespace vorlin::imaging::gif
