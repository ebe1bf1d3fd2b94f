#include "lib/imaging/webp.hpp"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "lib/imaging/errors.hpp"
#include "lib/imaging/parallel.hpp"

namespace vorlin::imaging::webp {

namespace {

const char* encoding_error_text(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory while writing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "bad picture dimensions";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
      return "first partition too big";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "partition too big";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "file too big";
    case VP8_ENC_ERROR_USER_ABORT:
      return "aborted";
    default:
      return "unknown error";
  }
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct AnimEncDeleter {
  void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};
struct MuxDeleter {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

struct PictureGuard {
  WebPPicture pic;
  bool ok = WebPPictureInit(&pic) != 0;
  ~PictureGuard() { WebPPictureFree(&pic); }
};

// The metadata chunks a re-encoding may carry over from its source.
struct Chunks {
  std::string exif;
  std::string xmp;
};

std::string chunk_of(const WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator it;
  std::string out;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
    out.assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  return out;
}

CResult<Picture> decode_impl(std::string_view bytes, bool first_only, Chunks* chunks) {
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) return CompressionError{"Not a readable WebP file (damaged or truncated)", ErrorCode::WebpInvalidData};
  const std::uint32_t cw = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t ch = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  const std::uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
  if (cw == 0 || ch == 0 || frames == 0)
    return CompressionError{"WebP file holds no image", ErrorCode::WebpInvalidData};
  const std::size_t canvas = static_cast<std::size_t>(cw) * ch * 4;
  if (canvas > kMaxDecodedBytes || (first_only ? 1 : frames) * canvas > kMaxDecodedBytes) {
    return CompressionError{"WebP image is too large to decode", ErrorCode::WebpTooLarge};
  }

  Picture pic;
  pic.width = cw;
  pic.height = ch;
  pic.icc = chunk_of(demux.get(), "ICCP");
  if (chunks) {
    chunks->exif = chunk_of(demux.get(), "EXIF");
    chunks->xmp = chunk_of(demux.get(), "XMP ");
  }

  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts))
    return CompressionError{"WebP decoder version mismatch", ErrorCode::WebpDecoderFailed};
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecDeleter> dec(WebPAnimDecoderNew(&data, &opts));
  if (!dec) return CompressionError{"Failed to start decoding the WebP image", ErrorCode::WebpDecoderFailed};
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) {
    return CompressionError{"Failed to read the WebP image's layout", ErrorCode::WebpDecoderFailed};
  }
  pic.loop_count = info.loop_count;
  int previous = 0;
  bool any_alpha = false;
  while (WebPAnimDecoderHasMoreFrames(dec.get())) {
    std::uint8_t* buf = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &buf, &timestamp)) {
      return CompressionError{
          "Failed to decode WebP frame " + std::to_string(pic.frames.size() + 1) + " (damaged or truncated data)",
          ErrorCode::WebpFrameDecodeFailed};
    }
    Frame f;
    f.rgba.assign(buf, buf + canvas);
    f.delay_ms = static_cast<std::uint32_t>(std::max(0, timestamp - previous));
    previous = timestamp;
    for (std::size_t i = 3; i < canvas && !any_alpha; i += 4) any_alpha = f.rgba[i] != 255;
    pic.frames.push_back(std::move(f));
    if (first_only) break;
  }
  if (pic.frames.empty()) return CompressionError{"WebP file holds no image", ErrorCode::WebpInvalidData};
  if (frames == 1) pic.frames[0].delay_ms = 0;
  pic.has_alpha = any_alpha;
  return pic;
}

constexpr std::uint64_t kSmoothedSegmentsFrom = 512 * 512;  // pixels

CResult<bool> setup_config(WebPConfig& config, const CompressionParameters& params, std::uint32_t width,
                           std::uint32_t height) {
  if (!WebPConfigInit(&config)) return CompressionError{"WebP encoder version mismatch", ErrorCode::WebpBadSettings};
  config.quality = static_cast<float>(std::min<std::uint32_t>(params.webp_quality, 100));
  config.lossless = params.webp_lossless ? 1 : 0;
  // For lossless output the quality is the encoder's effort, as with cwebp.
  if (!config.lossless) {
    // Measured over the bench's photographs and graphics at equal SSIM
    // against cwebp's defaults: the slower methods (trellis quantisation)
    // save nothing there once the SSIM is matched, and make a higher
    // quality now and then give a smaller file; sharp RGB to YUV
    // conversion costs bytes; the filter-strength search saves 1 to 2
    // percent for four to ten times the encoding time; the presets cost
    // 2 to 7 percent on photographs. Smoothing the segment map (fewer
    // stray blocks quantised apart from their neighbours) saves about
    // 2 percent at qualities 75 to 90 for no measurable time on pictures
    // of a megapixel and more; on a thumbnail's map of a few dozen blocks
    // it smooths away real detail and a higher quality then and again
    // comes out smaller. So the default method stays, the map is smoothed
    // from a quarter megapixel on, and a second thread takes the
    // analysis pass.
    config.method = 4;
    config.preprocessing = std::uint64_t{width} * height >= kSmoothedSegmentsFrom ? 1 : 0;
    config.thread_level = 1;
  }
  if (!WebPValidateConfig(&config))
    return CompressionError{"Invalid WebP encoder settings", ErrorCode::WebpBadSettings};
  return true;
}

// Opaque pixels to YUV 4:2:0 in bands of rows, side by side. The encoder's
// own conversion takes each pair of rows on its own, so bands of an even
// height give the very planes a whole-picture import gives; on a camera
// picture that conversion is otherwise a single thread's work before the
// encoder starts.
bool import_opaque_in_bands(WebPPicture& wp, const std::uint8_t* rgbx, int width, int height) {
  constexpr int kBandRows = 256;  // even, and enough work to be worth a thread
  const int bands = (height + kBandRows - 1) / kBandRows;
  if (bands < 2 || worker_count(static_cast<std::size_t>(bands)) < 2) {
    return WebPPictureImportRGBX(&wp, rgbx, width * 4) != 0;
  }
  wp.colorspace = WEBP_YUV420;
  if (!WebPPictureAlloc(&wp)) return false;
  std::atomic<bool> ok{true};
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  parallel_items(
      static_cast<std::size_t>(bands), [] { return 0; },
      [&](int&, std::size_t b) {
        if (!ok) return;
        const int y0 = static_cast<int>(b) * kBandRows;
        const int rows = std::min(kBandRows, height - y0);
        PictureGuard band;
        band.pic.width = width;
        band.pic.height = rows;
        band.pic.use_argb = 0;
        if (!band.ok || !WebPPictureImportRGBX(&band.pic, rgbx + y0 * stride, static_cast<int>(stride))) {
          ok = false;
          return;
        }
        for (int y = 0; y < rows; ++y) {
          std::memcpy(wp.y + static_cast<std::size_t>(y0 + y) * wp.y_stride,
                      band.pic.y + static_cast<std::size_t>(y) * band.pic.y_stride, static_cast<std::size_t>(width));
        }
        const int uv_width = (width + 1) / 2;
        for (int y = 0; y < (rows + 1) / 2; ++y) {
          const std::size_t to = static_cast<std::size_t>(y0 / 2 + y) * wp.uv_stride;
          const std::size_t from = static_cast<std::size_t>(y) * band.pic.uv_stride;
          std::memcpy(wp.u + to, band.pic.u + from, static_cast<std::size_t>(uv_width));
          std::memcpy(wp.v + to, band.pic.v + from, static_cast<std::size_t>(uv_width));
        }
      });
  return ok;
}

CResult<bool> import_frame(WebPPicture& wp, const Picture& pic, const Frame& frame, bool lossless) {
  wp.width = static_cast<int>(pic.width);
  wp.height = static_cast<int>(pic.height);
  wp.use_argb = lossless ? 1 : 0;
  int ok = 0;
  if (pic.has_alpha) {
    ok = WebPPictureImportRGBA(&wp, frame.rgba.data(), static_cast<int>(pic.width) * 4);
  } else if (!lossless) {
    // Opaque pictures are imported without alpha, as cwebp does; the
    // alpha bytes are skipped in place rather than copied out.
    ok = import_opaque_in_bands(wp, frame.rgba.data(), wp.width, wp.height);
  } else {
    ok = WebPPictureImportRGBX(&wp, frame.rgba.data(), static_cast<int>(pic.width) * 4);
  }
  if (!ok) return CompressionError{"Failed to prepare the picture for the WebP encoder", ErrorCode::WebpPictureFailed};
  return true;
}

int writer(const std::uint8_t* data, size_t size, const WebPPicture* pic) {
  static_cast<std::string*>(pic->custom_ptr)->append(reinterpret_cast<const char*>(data), size);
  return 1;
}

// Adds the ICC profile and, when asked, the EXIF and XMP chunks.
CResult<std::string> add_chunks(std::string encoded, const std::string& icc, const Chunks& meta) {
  if (icc.empty() && meta.exif.empty() && meta.xmp.empty()) return encoded;
  WebPData in{reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()};
  std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&in, 0));
  if (!mux) return CompressionError{"Failed to reopen the encoded WebP for its metadata", ErrorCode::WebpMuxFailed};
  auto set = [&](const char* fourcc, const std::string& bytes) {
    if (bytes.empty()) return true;
    WebPData d{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    return WebPMuxSetChunk(mux.get(), fourcc, &d, 1) == WEBP_MUX_OK;
  };
  if (!set("ICCP", icc) || !set("EXIF", meta.exif) || !set("XMP ", meta.xmp)) {
    return CompressionError{"Failed to attach metadata to the WebP", ErrorCode::WebpMuxFailed};
  }
  WebPData out;
  WebPDataInit(&out);
  if (WebPMuxAssemble(mux.get(), &out) != WEBP_MUX_OK) {
    return CompressionError{"Failed to assemble the WebP with its metadata", ErrorCode::WebpMuxFailed};
  }
  std::string result(reinterpret_cast<const char*>(out.bytes), out.size);
  WebPDataClear(&out);
  return result;
}

CResult<std::string> encode_impl(const Picture& pic, const CompressionParameters& params, const Chunks& meta) {
  if (auto e = check_picture_to_write(pic, "WebP", WEBP_MAX_DIMENSION, ErrorCode::WebpEmptyPicture,
                                      ErrorCode::WebpBadSettings);
      !e)
    return std::move(e).error();
  WebPConfig config;
  if (auto c = setup_config(config, params, pic.width, pic.height); !c) return c.error();

  if (!pic.animated()) {
    PictureGuard wp;
    if (!wp.ok) return CompressionError{"WebP encoder version mismatch", ErrorCode::WebpPictureFailed};
    if (auto r = import_frame(wp.pic, pic, pic.frames[0], config.lossless); !r) return r.error();
    std::string out;
    wp.pic.writer = writer;
    wp.pic.custom_ptr = &out;
    if (!WebPEncode(&config, &wp.pic)) {
      return CompressionError{std::string("WebP encoding failed: ") + encoding_error_text(wp.pic.error_code),
                              ErrorCode::WebpEncodeFailed};
    }
    return add_chunks(std::move(out), pic.icc, meta);
  }

  WebPAnimEncoderOptions opts;
  if (!WebPAnimEncoderOptionsInit(&opts)) {
    return CompressionError{"WebP animation encoder version mismatch", ErrorCode::WebpAnimEncoderFailed};
  }
  opts.anim_params.loop_count = static_cast<int>(std::min<std::uint32_t>(pic.loop_count, 65535));
  opts.anim_params.bgcolor = 0x00000000;
  std::unique_ptr<WebPAnimEncoder, AnimEncDeleter> enc(
      WebPAnimEncoderNew(static_cast<int>(pic.width), static_cast<int>(pic.height), &opts));
  if (!enc) return CompressionError{"Failed to start the WebP animation encoder", ErrorCode::WebpAnimEncoderFailed};
  int timestamp = 0;
  for (const Frame& f : pic.frames) {
    PictureGuard wp;
    if (!wp.ok) return CompressionError{"WebP encoder version mismatch", ErrorCode::WebpPictureFailed};
    if (auto r = import_frame(wp.pic, pic, f, config.lossless); !r) return r.error();
    if (!WebPAnimEncoderAdd(enc.get(), &wp.pic, timestamp, &config)) {
      return CompressionError{
          std::string("Failed to encode a WebP animation frame: ") + WebPAnimEncoderGetError(enc.get()),
          ErrorCode::WebpAnimFrameFailed};
    }
    timestamp += static_cast<int>(std::min<std::uint32_t>(f.delay_ms, 1u << 24));
  }
  if (!WebPAnimEncoderAdd(enc.get(), nullptr, timestamp, nullptr)) {
    return CompressionError{std::string("Failed to finish the WebP animation: ") + WebPAnimEncoderGetError(enc.get()),
                            ErrorCode::WebpAnimFrameFailed};
  }
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(enc.get(), &data)) {
    return CompressionError{std::string("Failed to assemble the WebP animation: ") + WebPAnimEncoderGetError(enc.get()),
                            ErrorCode::WebpAnimAssembleFailed};
  }
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  return add_chunks(std::move(out), pic.icc, meta);
}

}  // namespace

CResult<Picture> decode(std::string_view bytes) { return decode_impl(bytes, false, nullptr); }

CResult<std::string> encode(const Picture& picture, const CompressionParameters& params) {
  return encode_impl(picture, params, Chunks{});
}

CResult<std::string> compress(std::string_view bytes, const CompressionParameters& params) {
  Chunks chunks;
  auto pic = decode_impl(bytes, false, &chunks);
  if (!pic) return pic.error();
  if (!params.keep_metadata) chunks = Chunks{};
  return encode_impl(pic.value(), params, chunks);
}

vorlin::Result<Raster> decode_raster(std::string_view bytes) {
  WebPBitstreamFeatures features;
  const bool has_alpha =
      WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features) == VP8_STATUS_OK &&
      features.has_alpha;
  auto pic = decode_impl(bytes, true, nullptr);
  if (!pic) return vorlin::err(pic.error().message);
  Raster r;
  r.width = pic->width;
  r.height = pic->height;
  std::vector<std::uint8_t>& rgba = pic->frames[0].rgba;
  if (has_alpha) {
    r.layout = PixelLayout::Rgba8;
    r.data = std::move(rgba);
  } else {
    r.layout = PixelLayout::Rgb8;
    r.data.resize(static_cast<std::size_t>(r.width) * r.height * 3);
    for (std::size_t i = 0, j = 0; j < r.data.size(); i += 4, j += 3) {
      r.data[j] = rgba[i];
      r.data[j + 1] = rgba[i + 1];
      r.data[j + 2] = rgba[i + 2];
    }
  }
  return r;
}

vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::FILE* f) {
  // The canvas size sits within the first 30 bytes of every WebP layout;
  // a little more is read so the decoder's header check has what it wants.
  std::uint8_t head[64];
  if (!f || std::fseek(f, 0, SEEK_SET) != 0) return vorlin::err("WebP header cannot be read");
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  int w = 0, h = 0;
  if (n < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) {
    return vorlin::err("Not a WebP file");
  }
  if (!WebPGetInfo(head, n, &w, &h) || w <= 0 || h <= 0) return vorlin::err("WebP header is damaged or truncated");
  return std::make_pair(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

}  // namespace vorlin::imaging::webp
