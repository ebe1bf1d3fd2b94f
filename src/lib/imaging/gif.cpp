#include "lib/imaging/gif.hpp"

#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "lib/imaging/errors.hpp"
#include "lib/imaging/gif_lzw.hpp"
#include "lib/imaging/quantize.hpp"

namespace vorlin::imaging::gif {

namespace {

// The quantiser's speed (1 slowest to 10). Measured on the bench's GIFs
// at quality 75: 8 skips the palette refinement passes, which halves the
// time of a still and cuts an animation's shared palette to an eighth,
// for 1 to 10 percent more bytes (still well under gifsicle's lossy
// output); 4 to 7 cost the same as each other.
constexpr int kQuantiserSpeed = 8;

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
  if (!gif) return CompressionError{"Not a readable GIF file: " + gif_error_text(error), ErrorCode::GifOpenFailed};
  if (DGifSlurp(gif.get()) != GIF_OK) {
    return CompressionError{"Failed to decode GIF data: " + gif_error_text(gif->Error), ErrorCode::GifDecodeFailed};
  }
  const int cw = gif->SWidth;
  const int ch = gif->SHeight;
  if (cw <= 0 || ch <= 0) return CompressionError{"GIF canvas has no pixels", ErrorCode::GifBadDimensions};
  if (gif->ImageCount <= 0) return CompressionError{"GIF file contains no frames", ErrorCode::GifNoFrames};

  const std::size_t canvas_bytes = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch) * 4;
  const std::size_t frames = first_only ? 1 : static_cast<std::size_t>(gif->ImageCount);
  if (canvas_bytes > kMaxDecodedBytes || frames * canvas_bytes > kMaxDecodedBytes) {
    return CompressionError{"GIF is too large to decode", ErrorCode::GifTooLarge};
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
    if (gcb.DisposalMode == DISPOSE_PREVIOUS && f + 1 < frames) saved = canvas;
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
    if (f + 1 == frames) {
      frame.rgba.swap(canvas);  // nothing is drawn over it any more
    } else {
      frame.rgba = canvas;
    }
    frame.delay_ms = static_cast<std::uint32_t>(gcb.DelayTime) * 10;
    for (std::size_t i = 3; i < frame.rgba.size() && !any_alpha; i += 4) any_alpha = frame.rgba[i] != 255;
    pic.frames.push_back(std::move(frame));
    if (f + 1 == frames) break;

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
  // When not 0: the file is of use only up to this many bytes, and only
  // on exact palettes; past either, the writer gives up and writes nothing.
  std::size_t budget = 0;
};

// What one frame's rectangle has to show, against what is shown already.
struct FrameTarget {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgba;  // pixels to redraw, opaque; the rest alpha 0
  std::vector<std::uint8_t> keep;  // 1: shown already as wanted, may stay
  std::vector<Rgb> wanted;         // the colour each opaque pixel should show; below full quality only
  std::vector<Rgb> shown;          // what is shown under each kept pixel; empty when none is
  std::size_t size() const { return static_cast<std::size_t>(w) * h; }
};

// A rectangle on a palette: the index each pixel takes unless the encoder
// finds a better choice.
struct Mapped {
  std::vector<Rgb> palette;
  int transparent = -1;
  std::vector<std::uint8_t> indices;
  bool global = false;  // indexes the file's global table
};

// One frame ready for writing.
struct OutFrame {
  Rect rect;
  Mapped mapped;
  LzwFrame lzw;
  int disposal = 1;  // 1: leave in place; 2: clear to transparent after display
  int delay_cs = 0;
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
struct LiqHistogram {
  liq_histogram* p = nullptr;
  ~LiqHistogram() {
    if (p) liq_histogram_destroy(p);
  }
};

int bits_for(std::size_t colours) {
  int bits = 1;
  while ((std::size_t{1} << bits) < colours) ++bits;
  return bits;
}

// How far (as a distance in RGB) a pixel may be from the colour of the run
// on its left that it joins; 0 keeps every quantised pixel as it is.
int run_tolerance(std::uint32_t quality) {
  if (quality >= 100) return 0;
  return static_cast<int>((100 - quality) * 14 / 25);
}

// How far the colour a pixel gets may be from the one it should show when
// that colour continues the string the LZW coder is matching, where the
// picture is busy around it; see masked_limits for calm places.
int choice_tolerance(std::uint32_t quality) {
  if (quality >= 100) return 0;
  return static_cast<int>((100 - quality) * 32 / 25);
}

// How far a colour may drift from what is already shown before a pixel
// is redrawn; at full quality no drift is allowed.
int tolerance_for(std::uint32_t quality) {
  if (quality >= 100) return 0;
  return static_cast<int>((100 - quality) * 48 / 99);
}

// Takes the quantiser's palette over: every entry that is mostly
// transparent becomes the one transparent index.
void adopt_palette(const liq_palette* lp, std::vector<Rgb>& pal, int& transparent, std::array<int, 256>& remap) {
  pal.clear();
  transparent = -1;
  for (unsigned i = 0; i < lp->count; ++i) {
    if (lp->entries[i].a < 128) {
      if (transparent < 0) {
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

std::uint32_t colour_key(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
std::uint32_t colour_key(const Rgb& c) { return c.r | (c.g << 8) | (c.b << 16); }

// Up to 256 colours by their key, looked up once per pixel: open
// addressing in a fixed table four times that size (no allocation, few
// collisions), with the last colour found kept aside since neighbouring
// pixels mostly repeat it.
class ColourIndex {
 public:
  // The colour's index, or -1.
  int find(std::uint32_t key) const {
    if (key == last_key_) return last_index_;
    for (std::size_t s = slot_of(key);; s = (s + 1) & (kSlots - 1)) {
      if (keys_[s] == key + 1) {
        last_key_ = key;
        last_index_ = index_[s];
        return last_index_;
      }
      if (keys_[s] == 0) return -1;
    }
  }
  // Adds the colour with the next free index unless present; false when
  // it is new and 256 colours are held already.
  bool add(std::uint32_t key) {
    if (key == last_key_) return true;
    std::size_t s = slot_of(key);
    for (; keys_[s] != 0; s = (s + 1) & (kSlots - 1)) {
      if (keys_[s] == key + 1) {
        last_key_ = key;
        last_index_ = index_[s];
        return true;
      }
    }
    if (size_ >= 256) return false;
    keys_[s] = key + 1;
    index_[s] = static_cast<std::int16_t>(size_);
    last_key_ = key;
    last_index_ = size_++;
    return true;
  }
  // Adds the colour with the given index unless present (the first index
  // of a colour that a palette holds twice stays).
  void insert(std::uint32_t key, int index) {
    std::size_t s = slot_of(key);
    for (; keys_[s] != 0; s = (s + 1) & (kSlots - 1))
      if (keys_[s] == key + 1) return;
    keys_[s] = key + 1;
    index_[s] = static_cast<std::int16_t>(index);
    ++size_;
    last_key_ = 0xffffffffu;
  }
  int size() const { return size_; }
  // The index of the colour found or added last.
  int last() const { return last_index_; }

 private:
  static constexpr std::size_t kSlots = 1024;
  static std::size_t slot_of(std::uint32_t key) { return (key * 2654435761u) >> 22; }
  std::array<std::uint32_t, kSlots> keys_{};  // key + 1; 0 marks a free slot
  std::array<std::int16_t, kSlots> index_{};
  int size_ = 0;
  mutable std::uint32_t last_key_ = 0xffffffffu;
  mutable int last_index_ = -1;
};

// One palette for every frame of an animation, written once as the global
// table instead of a table per frame.
struct SharedPalette {
  std::vector<Rgb> colours;
  int transparent = -1;  // below full quality; at full quality each frame picks a free index
  std::uint32_t quality = 100;
  ColourIndex exact;  // full quality: colour to index
  int bits() const { return bits_for(colours.size()); }
};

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
    // Exact when all frames together use at most 256 colours; the
    // transparent index of each frame is one that frame does not draw.
    for (const Frame& f : pic.frames) {
      for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        if (f.rgba[i + 3] < 128) continue;
        if (!shared->exact.add(colour_key(&f.rgba[i]))) return nullptr;
        if (static_cast<std::size_t>(shared->exact.size()) > shared->colours.size())
          shared->colours.push_back({f.rgba[i], f.rgba[i + 1], f.rgba[i + 2]});
      }
    }
    if (shared->colours.empty()) shared->colours.push_back({0, 0, 0});
    // A small table that is full leaves a frame drawing all its colours no
    // transparent index; one more entry costs a few bytes once.
    const std::size_t n = shared->colours.size();
    if (n <= 16 && (n & (n - 1)) == 0) shared->colours.push_back({0, 0, 0});
    return shared;
  }
  LiqAttr attr;
  if (!attr.p) return nullptr;
  // A refused setting means no shared palette: each frame gets its own.
  if (liq_set_quality(attr.p, 0, static_cast<int>(quality)) != LIQ_OK ||
      liq_set_speed(attr.p, kQuantiserSpeed) != LIQ_OK)
    return nullptr;
  LiqHistogram hist;
  hist.p = liq_histogram_create(attr.p);
  if (!hist.p) return nullptr;
  for (const Frame& f : pic.frames) {
    std::vector<std::uint8_t> px = thresholded(f.rgba);
    LiqImage image;
    image.p = liq_image_create_rgba(attr.p, px.data(), static_cast<int>(pic.width), static_cast<int>(pic.height), 0);
    if (!image.p || liq_histogram_add_image(hist.p, attr.p, image.p) != LIQ_OK) return nullptr;
  }
  // Frames after the first leave unchanged pixels transparent.
  if (liq_histogram_add_fixed_color(hist.p, liq_color{0, 0, 0, 0}, 0) != LIQ_OK) return nullptr;
  LiqResult result;
  if (liq_histogram_quantize(hist.p, attr.p, &result.p) != LIQ_OK || !result.p) return nullptr;
  std::array<int, 256> remap{};
  adopt_palette(liq_get_palette(result.p), shared->colours, shared->transparent, remap);
  if (shared->transparent < 0) return nullptr;
  return shared;
}

// Dithering hides banding but costs LZW efficiency; it is eased off as
// the quality asked for drops.
float dither_for(std::uint32_t quality) {
  const float q = static_cast<float>(std::min<std::uint32_t>(quality, 100));
  return q >= 50 ? (q - 50) / 50.0f : 0.0f;
}

bool has_hidden(const FrameTarget& ft) {
  for (std::size_t i = 3; i < ft.rgba.size(); i += 4)
    if (ft.rgba[i] < 128) return true;
  return false;
}

std::vector<PaletteRgb> to_rgb_table(const std::vector<Rgb>& pal) {
  std::vector<PaletteRgb> out(pal.size());
  for (std::size_t k = 0; k < pal.size(); ++k) out[k] = {pal[k].r, pal[k].g, pal[k].b};
  return out;
}

// The rectangle's own palette holding its colours exactly, with a
// transparent index after them when some pixel is not redrawn; false when
// they do not fit one palette.
bool palettize_exact(const FrameTarget& ft, Mapped& m) {
  const std::size_t n = ft.size();
  ColourIndex index;
  std::vector<Rgb> pal;
  bool need_transparent = false;
  m.indices.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (ft.rgba[i * 4 + 3] == 0) {
      need_transparent = true;
      continue;
    }
    if (!index.add(colour_key(&ft.rgba[i * 4]))) return false;
    if (static_cast<std::size_t>(index.size()) > pal.size())
      pal.push_back({ft.rgba[i * 4], ft.rgba[i * 4 + 1], ft.rgba[i * 4 + 2]});
    m.indices[i] = static_cast<std::uint8_t>(index.last());
  }
  if (pal.size() + (need_transparent ? 1 : 0) > 256) return false;
  m.transparent = -1;
  if (need_transparent) {
    m.transparent = static_cast<int>(pal.size());
    pal.push_back({0, 0, 0});
    for (std::size_t i = 0; i < n; ++i)
      if (ft.rgba[i * 4 + 3] == 0) m.indices[i] = static_cast<std::uint8_t>(m.transparent);
  }
  if (pal.empty()) pal.push_back({0, 0, 0});
  m.palette = std::move(pal);
  m.global = false;
  return true;
}

// The rectangle's own palette: exact when its colours fit at full
// quality, otherwise picked by the quantiser at the quality asked for.
Result<void> palettize(const FrameTarget& ft, std::uint32_t quality, Mapped& m) {
  if (quality >= 100 && palettize_exact(ft, m)) return {};
  const std::size_t n = ft.size();
  LiqAttr attr;
  if (!attr.p) return err("could not start the colour quantiser");
  if (liq_error e = liq_set_quality(attr.p, 0, static_cast<int>(std::min<std::uint32_t>(quality, 100))); e != LIQ_OK)
    return err("the colour quantiser refused the quality (code " + std::to_string(e) + ")");
  if (liq_error e = liq_set_speed(attr.p, kQuantiserSpeed); e != LIQ_OK)
    return err("the colour quantiser refused its speed (code " + std::to_string(e) + ")");
  LiqImage image;
  image.p = liq_image_create_rgba(attr.p, ft.rgba.data(), ft.w, ft.h, 0);
  if (!image.p) return err("could not hand the frame to the colour quantiser");
  LiqResult result;
  const liq_error e = liq_image_quantize(image.p, attr.p, &result.p);
  if (e != LIQ_OK || !result.p) return err("colour quantisation failed (code " + std::to_string(e) + ")");
  std::array<int, 256> remap{};
  adopt_palette(liq_get_palette(result.p), m.palette, m.transparent, remap);
  m.global = false;
  if (m.transparent >= 0 || !has_hidden(ft)) {
    // Mapped here rather than by the quantiser, whose dithering took most
    // of a still picture's time.
    std::vector<PaletteRgb> pal = to_rgb_table(m.palette);
    m.indices = remap_rgba(ft.rgba.data(), static_cast<std::uint32_t>(ft.w), static_cast<std::uint32_t>(ft.h), pal,
                           m.transparent, dither_for(quality), true);
    for (std::size_t k = 0; k < pal.size(); ++k) m.palette[k] = {pal[k][0], pal[k][1], pal[k][2]};
    return {};
  }
  // Hidden pixels the palette has no transparent entry for: the
  // quantiser's own mapping, which knows which entry they come nearest.
  if (liq_error e = liq_set_dithering_level(result.p, dither_for(quality)); e != LIQ_OK)
    return err("the colour quantiser refused the dithering level (code " + std::to_string(e) + ")");
  m.indices.assign(n, 0);
  if (liq_write_remapped_image(result.p, image.p, m.indices.data(), n) != LIQ_OK) {
    return err("could not map the frame onto its palette");
  }
  adopt_palette(liq_get_palette(result.p), m.palette, m.transparent, remap);
  for (auto& v : m.indices) v = static_cast<std::uint8_t>(remap[v]);
  return {};
}

// Maps the rectangle onto the shared palette. At full quality the frame's
// transparent index is a free entry of the table or a colour the frame
// does not draw; false when it needs one and none is left. Below full
// quality every frame maps onto the table as it is, so none needs a table
// of its own.
Result<bool> palettize_shared(const FrameTarget& ft, SharedPalette& shared, Mapped& m) {
  const std::size_t n = ft.size();
  m.indices.assign(n, 0);
  if (shared.quality >= 100) {
    std::array<bool, 256> drawn{};
    bool must_clear = false, any_kept = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (ft.rgba[i * 4 + 3] != 0) {
        const int idx = shared.exact.find(colour_key(&ft.rgba[i * 4]));
        if (idx < 0) return false;  // not a colour of the shared table: the frame takes its own
        m.indices[i] = static_cast<std::uint8_t>(idx);
        drawn[idx] = true;
      } else if (ft.keep[i]) {
        any_kept = true;
      } else {
        must_clear = true;
      }
    }
    m.transparent = -1;
    if (must_clear || any_kept) {
      const int table = 1 << shared.bits();
      for (int k = 0; k < table && m.transparent < 0; ++k) {
        const int idx = (static_cast<int>(shared.colours.size()) + k) % table;  // free entries first
        if (!drawn[idx]) m.transparent = idx;
      }
    }
    if (m.transparent < 0 && must_clear) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (ft.rgba[i * 4 + 3] != 0) continue;
      const int idx = m.transparent >= 0 ? m.transparent : shared.exact.find(colour_key(ft.shown[i]));
      if (idx < 0) return false;
      m.indices[i] = static_cast<std::uint8_t>(idx);
    }
    m.palette = shared.colours;
    m.global = true;
    return true;
  }
  std::vector<PaletteRgb> pal = to_rgb_table(shared.colours);
  m.indices = remap_rgba(ft.rgba.data(), static_cast<std::uint32_t>(ft.w), static_cast<std::uint32_t>(ft.h), pal,
                         shared.transparent, dither_for(shared.quality), false);
  m.palette = shared.colours;
  m.transparent = shared.transparent;
  m.global = true;
  return true;
}

// LZW codes repeat strings, so long runs of one index cost little: a pixel
// close enough to the run on its left takes that run's index. The error
// stays bounded by the tolerance against the pixel's own colour, so runs
// never drift.
void extend_runs(const FrameTarget& ft, const std::vector<Rgb>& pal, int transparent, int tolerance,
                 std::vector<std::uint8_t>& indices) {
  if (tolerance <= 0) return;
  const int limit = tolerance * tolerance;
  for (int y = 0; y < ft.h; ++y) {
    std::uint8_t* row = indices.data() + static_cast<std::size_t>(y) * ft.w;
    const std::uint8_t* src = ft.rgba.data() + static_cast<std::size_t>(y) * ft.w * 4;
    int run = row[0];
    for (int x = 1; x < ft.w; ++x) {
      if (src[x * 4 + 3] == 0 || row[x] == transparent) {
        run = row[x];
        continue;
      }
      if (run != transparent && row[x] != run) {
        const int dr = src[x * 4] - pal[run].r;
        const int dg = src[x * 4 + 1] - pal[run].g;
        const int db = src[x * 4 + 2] - pal[run].b;
        if (dr * dr + dg * dg + db * db <= limit) {
          row[x] = static_cast<std::uint8_t>(run);
          continue;
        }
      }
      run = row[x];
    }
  }
}

// An error is seen far less in busy parts of a picture than in calm ones,
// where it shows as streaks: each pixel's limit (squared) shrinks with the
// largest step to a neighbour's wanted colour, down to a fifth of
// `tolerance` where all is flat. Measured on the bench's pictures, this
// keeps their SSIM above gifsicle's lossy setting at fewer bytes.
std::vector<std::int32_t> masked_limits(const FrameTarget& ft, int tolerance) {
  constexpr int kBusy = 24;  // a step this large counts as busy
  constexpr double kFlat = 0.2;
  std::vector<std::int32_t> out(ft.size());
  for (int y = 0; y < ft.h; ++y) {
    for (int x = 0; x < ft.w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * ft.w + x;
      const Rgb& c = ft.wanted[i];
      int step = 0;
      auto against = [&](int nx, int ny) {
        if (nx < 0 || ny < 0 || nx >= ft.w || ny >= ft.h) return;
        const Rgb& d = ft.wanted[static_cast<std::size_t>(ny) * ft.w + nx];
        step = std::max({step, std::abs(c.r - d.r), std::abs(c.g - d.g), std::abs(c.b - d.b)});
      };
      against(x - 1, y);
      against(x + 1, y);
      against(x, y - 1);
      against(x, y + 1);
      const double f = step >= kBusy ? 1.0 : kFlat + (1 - kFlat) * step / kBusy;
      const double t = tolerance * f;
      out[i] = static_cast<std::int32_t>(t * t);
    }
  }
  return out;
}

// Codes the mapped rectangle. A kept pixel may also take the index of the
// colour shown under it; below full quality any colour close enough to
// the wanted one (see masked_limits).
// The mapping's indices become the ones each pixel prefers.
LzwFrame encode_mapped(const FrameTarget& ft, Mapped& m, int run_limit, int limit, std::size_t budget) {
  const std::size_t n = ft.size();
  std::vector<std::uint8_t>& preferred = m.indices;
  extend_runs(ft, m.palette, m.transparent, run_limit, preferred);
  ColourIndex where;
  for (std::size_t k = 0; k < m.palette.size(); ++k) {
    if (static_cast<int>(k) != m.transparent) where.insert(colour_key(m.palette[k]), static_cast<int>(k));
  }
  std::vector<std::int16_t> alternative;  // only when some pixel has one
  int top = 0;
  for (std::size_t i = 0; i < n; ++i) {
    top = std::max<int>(top, preferred[i]);
    if (!ft.keep[i]) continue;
    if (const int k = where.find(colour_key(ft.shown[i])); k >= 0 && k != preferred[i]) {
      if (alternative.empty()) alternative.assign(n, -1);
      alternative[i] = static_cast<std::int16_t>(k);
      top = std::max(top, k);
    }
  }
  const int mcs = min_code_size_for(top + 1);
  LzwPixels px;
  px.count = n;
  px.preferred = preferred.data();
  px.alternative = alternative.empty() ? nullptr : alternative.data();
  std::vector<std::int32_t> limits;
  if (limit > 0) {
    limits = masked_limits(ft, limit);
    px.target = ft.wanted.data();
    px.limit = limits.data();
    px.palette = m.palette.data();
    px.palette_size = std::min<int>(static_cast<int>(m.palette.size()), 1 << mcs);
  }
  px.transparent = m.transparent;
  px.budget = budget;
  return encode_lzw(px, mcs);
}

void put16(std::string& out, int v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_table(std::string& out, const std::vector<Rgb>& pal, int bits) {
  for (int i = 0; i < (1 << bits); ++i) {
    const Rgb c = i < static_cast<int>(pal.size()) ? pal[i] : Rgb{};
    out.push_back(static_cast<char>(c.r));
    out.push_back(static_cast<char>(c.g));
    out.push_back(static_cast<char>(c.b));
  }
}

std::string assemble(int W, int H, const std::vector<OutFrame>& frames, const std::vector<Rgb>* global,
                     const std::optional<std::uint16_t>& loops) {
  std::string out = "GIF89a";
  put16(out, W);
  put16(out, H);
  const int gbits = global ? bits_for(global->size()) : 0;
  out.push_back(static_cast<char>(global ? 0x80 | 0x70 | (gbits - 1) : 0x70));
  out.push_back('\0');  // background index
  out.push_back('\0');  // square pixels
  if (global) put_table(out, *global, gbits);
  if (loops) {
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    put16(out, *loops);
    out.push_back('\0');
  }
  const bool single = frames.size() == 1;
  for (const OutFrame& of : frames) {
    const Mapped& m = of.mapped;
    if (!single || m.transparent >= 0) {
      out.append("\x21\xf9\x04", 3);
      out.push_back(static_cast<char>((of.disposal << 2) | (m.transparent >= 0 ? 1 : 0)));
      put16(out, of.delay_cs);
      out.push_back(static_cast<char>(m.transparent >= 0 ? m.transparent : 0));
      out.push_back('\0');
    }
    out.push_back(',');
    put16(out, of.rect.x);
    put16(out, of.rect.y);
    put16(out, of.rect.w);
    put16(out, of.rect.h);
    if (m.global) {
      out.push_back('\0');
    } else {
      const int bits = bits_for(m.palette.size());
      out.push_back(static_cast<char>(0x80 | (bits - 1)));
      put_table(out, m.palette, bits);
    }
    out += of.lzw.blocks;
  }
  out.push_back(';');
  return out;
}

// GIF transparency is all or nothing, so alpha is thresholded.
inline bool target_alpha(const Picture& pic, std::size_t frame, std::size_t i) {
  return pic.frames[frame].rgba[i * 4 + 3] >= 128;
}

// Whether pixel i of frame f must change from what is shown: its
// transparency differs, or an opaque colour is further than `tol` away.
struct Differs {
  const Picture& pic;
  std::size_t f;
  const std::uint8_t* t;                   // the frame's RGBA
  const std::vector<std::uint8_t>& shown;  // empty: nothing shown yet
  int tol;
  bool operator()(std::size_t i) const {
    const bool ta = target_alpha(pic, f, i);
    const bool sa = !shown.empty() && shown[i * 4 + 3] != 0;
    if (ta != sa) return true;
    if (!ta) return false;
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(t[i * 4 + c]) - int(shown[i * 4 + c])) > tol) return true;
    }
    return false;
  }
};

// The rectangle frame f rewrites. When the next frame turns shown pixels
// transparent, this frame is cleared after display (`clear_after`) and its
// rectangle must cover those pixels.
Rect frame_rect(const Picture& pic, std::size_t f, const Differs& differs, int W, int H, bool& clear_after) {
  Rect rect = bounding_box(W, H, differs);
  clear_after = false;
  if (f + 1 < pic.frames.size()) {
    Rect clear =
        bounding_box(W, H, [&](std::size_t i) { return target_alpha(pic, f, i) && !target_alpha(pic, f + 1, i); });
    if (!clear.empty()) {
      clear_after = true;
      rect = unite(rect, clear);
    }
  }
  if (rect.empty()) rect = {0, 0, 1, 1};  // a frame that changes nothing still holds its delay
  return rect;
}

// What the frame's rectangle must show: the pixels that change, and those
// that may keep what is shown. The wanted colours are only looked at
// below full quality, and what is shown only where a pixel is kept.
FrameTarget frame_target(const Picture& pic, std::size_t f, const Differs& differs, const Rect& rect, int W,
                         bool lossy) {
  const std::uint8_t* t = differs.t;
  const std::vector<std::uint8_t>& shown = differs.shown;
  FrameTarget ft;
  ft.w = rect.w;
  ft.h = rect.h;
  ft.rgba.assign(ft.size() * 4, 0);
  ft.keep.assign(ft.size(), 0);
  if (lossy) ft.wanted.assign(ft.size(), Rgb{});
  for (int y = 0; y < rect.h; ++y) {
    for (int x = 0; x < rect.w; ++x) {
      const std::size_t i = static_cast<std::size_t>(rect.y + y) * W + rect.x + x;
      const std::size_t j = static_cast<std::size_t>(y) * rect.w + x;
      if (!target_alpha(pic, f, i)) continue;
      if (lossy) ft.wanted[j] = {t[i * 4], t[i * 4 + 1], t[i * 4 + 2]};
      if (differs(i)) {
        std::memcpy(&ft.rgba[j * 4], &t[i * 4], 3);
        ft.rgba[j * 4 + 3] = 255;
      } else {
        ft.keep[j] = 1;
        if (ft.shown.empty()) ft.shown.assign(ft.size(), Rgb{});
        ft.shown[j] = {shown[i * 4], shown[i * 4 + 1], shown[i * 4 + 2]};
      }
    }
  }
  return ft;
}

// Codes the frame on the shared palette when it serves the frame; at full
// quality the frame's own exact palette too when that codes shorter, its
// table counted.
// With a budget (the bytes left of the file's), no blocks when nothing
// fits it.
CResult<void> code_frame(const FrameTarget& ft, SharedPalette* shared, const EncodeOptions& opt, int run_limit,
                         int limit, std::size_t budget, OutFrame& of) {
  std::optional<Mapped> global;
  if (shared) {
    Mapped m;
    auto r = palettize_shared(ft, *shared, m);
    if (!r) return CompressionError{"Failed to build the GIF palette: " + r.error(), ErrorCode::GifQuantizeFailed};
    if (*r) global = std::move(m);
  }
  std::optional<Mapped> local;
  if (!global && opt.budget > 0) {
    Mapped m;
    if (!palettize_exact(ft, m)) return {};
    local = std::move(m);
  } else if (!global) {
    Mapped m;
    if (auto r = palettize(ft, opt.quality, m); !r) {
      return CompressionError{"Failed to build the GIF palette: " + r.error(), ErrorCode::GifQuantizeFailed};
    }
    local = std::move(m);
  } else if (opt.quality >= 100) {
    Mapped m;
    if (palettize_exact(ft, m) && m.palette.size() < global->palette.size()) local = std::move(m);
  }
  if (global) {
    of.lzw = encode_mapped(ft, *global, run_limit, limit, budget);
    of.mapped = std::move(*global);
  }
  // A frame's own exact palette codes the same strings as the shared one
  // under other indices, so its codes are no shorter unless they are
  // narrower.
  if (local && global && min_code_size_for(static_cast<int>(local->palette.size())) >= of.lzw.min_code_size &&
      !of.lzw.blocks.empty())
    local.reset();
  if (local) {
    const std::size_t table = std::size_t{3} << bits_for(local->palette.size());
    if (budget > 0 && table >= budget) return {};
    LzwFrame l = encode_mapped(ft, *local, run_limit, limit, budget > 0 ? budget - table : 0);
    if (!l.blocks.empty() && (of.lzw.blocks.empty() || l.blocks.size() + table < of.lzw.blocks.size())) {
      of.lzw = std::move(l);
      of.mapped = std::move(*local);
    }
  }
  return {};
}

// Tracks what the viewer shows after the frame, quantised colours included.
void show_frame(const OutFrame& of, bool clear_after, int W, std::vector<std::uint8_t>& shown) {
  const Rect& rect = of.rect;
  for (int y = 0; y < rect.h; ++y) {
    for (int x = 0; x < rect.w; ++x) {
      const std::size_t i = static_cast<std::size_t>(rect.y + y) * W + rect.x + x;
      const int idx = of.lzw.chosen[static_cast<std::size_t>(y) * rect.w + x];
      if (idx == of.mapped.transparent) continue;
      const Rgb c = of.mapped.palette[idx];
      shown[i * 4] = c.r;
      shown[i * 4 + 1] = c.g;
      shown[i * 4 + 2] = c.b;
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

CResult<std::string> write_gif(const Picture& pic, const EncodeOptions& opt) {
  if (auto e = check_picture_to_write(pic, "GIF", 65535, ErrorCode::GifEmptyPicture, ErrorCode::GifBadDimensions); !e)
    return std::move(e).error();
  const int W = static_cast<int>(pic.width), H = static_cast<int>(pic.height);
  const std::size_t N = static_cast<std::size_t>(W) * H;
  const std::size_t count = pic.frames.size();
  const int tol = tolerance_for(opt.quality);
  const int run_limit = run_tolerance(opt.quality);
  const int limit = choice_tolerance(opt.quality);
  // What a viewer shows before the next frame; nothing before the first,
  // so a still needs none.
  std::vector<std::uint8_t> shown(count > 1 ? N * 4 : 0, 0);
  std::vector<OutFrame> out(count);
  std::unique_ptr<SharedPalette> shared = build_shared_palette(pic, opt.quality);
  // Bytes written so far, when the file has a budget: the header, the
  // tables and the frames coded, each frame's own headers counted high.
  std::size_t spent = 13 + 19 + 1 + (shared ? shared->colours.size() * 3 : 0);
  for (std::size_t f = 0; f < count; ++f) {
    if (opt.budget > 0 && spent >= opt.budget) return std::string();
    const Differs differs{pic, f, pic.frames[f].rgba.data(), shown, tol};
    bool clear_after = false;
    const Rect rect = frame_rect(pic, f, differs, W, H, clear_after);
    const FrameTarget ft = frame_target(pic, f, differs, rect, W, limit > 0);
    OutFrame& of = out[f];
    of.rect = rect;
    const std::size_t left = opt.budget > 0 ? opt.budget - spent : 0;
    if (auto coded = code_frame(ft, shared.get(), opt, run_limit, limit, left, of); !coded)
      return std::move(coded).error();
    if (opt.budget > 0) {
      if (of.lzw.blocks.empty()) return std::string();
      spent += of.lzw.blocks.size() + 18 + (of.mapped.global ? 0 : of.mapped.palette.size() * 3);
    }
    of.disposal = clear_after ? 2 : 1;
    of.delay_cs = static_cast<int>(std::min<std::uint32_t>((pic.frames[f].delay_ms + 5) / 10, 65535));
    if (f + 1 < count) show_frame(of, clear_after, W, shown);
  }

  // A still picture carries its palette as the global one, and so does an
  // animation whose frames share one.
  if (count == 1) {
    out[0].mapped.global = true;
    return assemble(W, H, out, &out[0].mapped.palette, opt.netscape_loops);
  }
  return assemble(W, H, out, shared ? &shared->colours : nullptr, opt.netscape_loops);
}

// From this quality up, the file full quality writes is tried too. Near
// full quality the lossy choices save little, and a picture requantised
// and dithered can take more bytes than its exact palette (an animation
// at 98 and 99 took a quarter more than at 100: with no drift allowed,
// nearly every pixel of a dithered frame is redrawn). Further down, the
// lossy files measured at most 0.92 of full quality's, and trying would
// cost up to half the time of a call.
constexpr std::uint32_t kTryExactFrom = 90;

// At high qualities, the picture as full quality writes it when its frames
// fit exact palettes and that file is no larger: it shows every pixel as
// it is, so such a quality never gives a larger file than full quality
// does. The exact attempt gives up as soon as it is the larger.
CResult<std::string> write_at_quality(const Picture& pic, const EncodeOptions& opt) {
  auto lossy = write_gif(pic, opt);
  if (!lossy || opt.quality >= 100 || opt.quality < kTryExactFrom) return lossy;
  EncodeOptions exact = opt;
  exact.quality = 100;
  exact.budget = lossy->size();
  auto full = write_gif(pic, exact);
  // A failure here leaves the file already written, which stands.
  if (full && !full->empty() && full->size() <= lossy->size()) return full;
  return lossy;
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
  return write_at_quality(picture, opt);
}

CResult<std::string> compress(std::string_view bytes, const CompressionParameters& params) {
  auto d = decode_all(bytes, false);
  if (!d) return d.error();
  EncodeOptions opt;
  opt.quality = std::clamp<std::uint32_t>(params.gif_quality, 1, 100);
  opt.netscape_loops = d->netscape_loops;
  return write_at_quality(d->picture, opt);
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
