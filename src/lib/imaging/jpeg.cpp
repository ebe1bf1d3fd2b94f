#include "lib/imaging/jpeg.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

// jpeglib.h wants size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "lib/imaging/jpeg_scans.hpp"
#include "lib/imaging/jpeg_trellis.hpp"
#include "lib/imaging/parallel.hpp"
#include "lib/imaging/pixel_ops.hpp"

namespace vorlin::imaging::jpeg {

namespace {

constexpr std::uint64_t kMaxPixels = 1ull << 28;
constexpr std::uint32_t kMaxSide = 65500;

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail_exit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorMgr*>(c->err);
  c->err->format_message(c, e->message);
  std::longjmp(e->jump, 1);
}

// libjpeg only warns about data that ends early or is damaged and then
// fills the rest with grey; a compressor must not pass that off as the
// user's picture, so those warnings end the decode.
void on_message(j_common_ptr c, int level) {
  if (level >= 0) return;
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
      fail_exit(c);
    default:
      c->err->num_warnings++;
  }
}

void init_errors(ErrorMgr& e) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = fail_exit;
  e.pub.emit_message = on_message;
  e.message[0] = '\0';
}

// How a reader or writer reports failure: the message's start and the code.
struct Failure {
  const char* prefix;
  ErrorCode code;
};
constexpr Failure kUnreadable{"Not a readable JPEG: ", ErrorCode::JpegNotJpeg};
constexpr Failure kDamaged{"JPEG image data is damaged: ", ErrorCode::JpegCorrupt};
constexpr Failure kEncoderFailure{"JPEG encoder failed: ", ErrorCode::JpegEncodeFailed};
constexpr Failure kTranscodeFailure{"JPEG lossless optimisation failed: ", ErrorCode::JpegTranscodeFailed};

// Runs `body` on a fresh compressor that answers its failures as `failure`
// says. A failure jumps back here straight out of the body, so the body
// must hold nothing that needs cleaning up.
template <class Body>
CResult<void> with_compressor(Failure failure, Body&& body) {
  jpeg_compress_struct c;
  ErrorMgr em;
  c.err = &em.pub;
  init_errors(em);
  if (setjmp(em.jump)) {
    jpeg_destroy_compress(&c);
    return CompressionError{failure.prefix + std::string(em.message), failure.code};
  }
  jpeg_create_compress(&c);
  CResult<void> e = body(c);
  jpeg_destroy_compress(&c);
  return e;
}

// Runs `body` on a reader of `bytes` once its header is read; a failure
// answers as `header` says while the header is read and as `data` says
// after. The APP1 (EXIF) and APP2 (ICC) markers are kept, and every other
// one with `keep_markers`. As with the compressor, the body must hold
// nothing that needs cleaning up when a failure jumps back here.
template <class Body>
CResult<void> with_reader(std::string_view bytes, bool keep_markers, Failure header, Failure data, Body&& body) {
  jpeg_decompress_struct d;
  ErrorMgr em;
  d.err = &em.pub;
  init_errors(em);
  volatile bool header_read = false;
  if (setjmp(em.jump)) {
    jpeg_destroy_decompress(&d);
    const Failure& f = header_read ? data : header;
    return CompressionError{f.prefix + std::string(em.message), f.code};
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
  if (keep_markers) {
    for (int m = 3; m < 14; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&d, JPEG_APP0 + 15, 0xFFFF);
    jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  }
  jpeg_read_header(&d, TRUE);
  header_read = true;
  CResult<void> e = body(d);
  jpeg_destroy_decompress(&d);
  return e;
}

std::uint16_t rd16(const unsigned char* p, bool le) { return le ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]); }
std::uint32_t rd32(const unsigned char* p, bool le) {
  return le ? (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24)
            : (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

// A marker besides the ones we write ourselves, kept when all metadata is.
struct Marker {
  int code;
  std::string data;
};

struct Decoded {
  std::uint32_t width = 0, height = 0;
  int components = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  bool adobe = false;  // CMYK written by Adobe software stores inverted values
  std::vector<std::uint8_t> px;
  std::string icc;
  int orientation = 1;
  std::vector<Marker> markers;
};

enum class Want { Rgb, Rgba, Native };

bool is_icc_marker(const jpeg_saved_marker_ptr m) {
  return m->marker == JPEG_APP0 + 2 && m->data_length >= 12 && std::memcmp(m->data, "ICC_PROFILE\0", 12) == 0;
}
bool is_exif_marker(const jpeg_saved_marker_ptr m) {
  return m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0;
}

CResult<void> decode_into(std::string_view bytes, Want want, bool keep_markers, Decoded& out) {
  return with_reader(bytes, keep_markers, kUnreadable, kDamaged, [&](jpeg_decompress_struct& d) -> CResult<void> {
    if (std::uint64_t(d.image_width) * d.image_height > kMaxPixels)
      return CompressionError{"JPEG image is too large to process", ErrorCode::JpegTooLarge};
    JOCTET* icc = nullptr;
    unsigned int icc_len = 0;
    if (jpeg_read_icc_profile(&d, &icc, &icc_len) && icc) {
      out.icc.assign(reinterpret_cast<const char*>(icc), icc_len);
      std::free(icc);
    }
    for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
      if (is_exif_marker(m) && out.orientation == 1)
        out.orientation = exif_orientation({reinterpret_cast<const char*>(m->data), m->data_length});
      if (keep_markers && !is_icc_marker(m))
        out.markers.push_back({m->marker, std::string(reinterpret_cast<const char*>(m->data), m->data_length)});
    }
    switch (d.jpeg_color_space) {
      case JCS_GRAYSCALE:
        d.out_color_space = JCS_GRAYSCALE;
        break;
      case JCS_YCbCr:
        d.out_color_space = want == Want::Native ? JCS_YCbCr : want == Want::Rgba ? JCS_EXT_RGBA : JCS_RGB;
        break;
      case JCS_RGB:
        d.out_color_space = want == Want::Rgba ? JCS_EXT_RGBA : JCS_RGB;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        d.out_color_space = JCS_CMYK;
        break;
      default:
        return CompressionError{"JPEG colour space is not supported (" + std::to_string(int(d.jpeg_color_space)) +
                                    ", " + std::to_string(d.num_components) + " components)",
                                ErrorCode::JpegColourSpace};
    }
    out.adobe = d.saw_Adobe_marker;
    jpeg_start_decompress(&d);
    out.width = d.output_width;
    out.height = d.output_height;
    out.components = d.output_components;
    out.space = d.out_color_space;
    const std::size_t stride = std::size_t(out.width) * out.components;
    out.px.resize(stride * out.height);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = out.px.data() + stride * d.output_scanline;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    return CResult<void>{};
  });
}

CResult<Decoded> decode_jpeg(std::string_view bytes, Want want, bool keep_markers) {
  Decoded out;
  CResult<void> e = decode_into(bytes, want, keep_markers, out);
  if (!e) return std::move(e).error();
  return out;
}

// Pixel i of grey, RGB or CMYK samples as RGB8 at `o`.
inline void rgb_of(const Decoded& d, std::size_t i, std::uint8_t* o) {
  if (d.components == 1) {
    o[0] = o[1] = o[2] = d.px[i];
  } else if (d.components == 3) {
    std::memcpy(o, &d.px[i * 3], 3);
  } else {
    const std::uint8_t* s = &d.px[i * 4];
    unsigned c = s[0], m = s[1], y = s[2], k = s[3];
    if (!d.adobe) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // Inverted values: 255 means no ink.
    o[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    o[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    o[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

// Grey, RGB or CMYK samples as RGB8.
std::vector<std::uint8_t> to_rgb(const Decoded& d) {
  const std::size_t n = std::size_t(d.width) * d.height;
  std::vector<std::uint8_t> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i) rgb_of(d, i, &rgb[i * 3]);
  return rgb;
}

struct EncodeInput {
  const std::uint8_t* px;
  std::uint32_t width, height;
  int components;
  J_COLOR_SPACE space;
  const std::string* icc;              // written when non-empty
  const std::vector<Marker>* markers;  // written as they are when given
};

void set_sampling(jpeg_compress_struct& c, std::uint8_t code) {
  // Luma's horizontal and vertical factors per code: 4:4:4, 4:2:2, 4:2:0,
  // 4:4:0; any other code keeps the encoder's own choice.
  constexpr int kFactors[][2] = {{1, 1}, {2, 1}, {2, 2}, {1, 2}};
  if (c.jpeg_color_space != JCS_YCbCr || code >= std::size(kFactors)) return;
  c.comp_info[0].h_samp_factor = kFactors[code][0];
  c.comp_info[0].v_samp_factor = kFactors[code][1];
  for (int i = 1; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
}

// What every encoder of a picture starts from: its size and layout, and
// the quality's tables.
void set_up_encoder(jpeg_compress_struct& c, const EncodeInput& in, const CompressionParameters& p) {
  c.image_width = in.width;
  c.image_height = in.height;
  c.input_components = in.components;
  c.in_color_space = in.space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, static_cast<int>(std::clamp<std::uint32_t>(p.jpeg_quality, 1, 100)), TRUE);
}

// The markers that follow the frame header: the ICC profile when non-empty
// and the others as they are.
void write_markers(jpeg_compress_struct& c, const std::string* icc, const std::vector<Marker>* markers) {
  if (icc && !icc->empty())
    jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(icc->data()), static_cast<unsigned>(icc->size()));
  if (markers)
    for (const Marker& m : *markers)
      jpeg_write_marker(&c, m.code, reinterpret_cast<const JOCTET*>(m.data.data()),
                        static_cast<unsigned>(m.data.size()));
}

// Where a write goes: onto a string, which owns every byte written at every
// moment (so a write that fails half way leaves nothing freed twice or
// lost), or straight through a meter that only counts each scan's bytes.
// libjpeg's own memory destination is not used: it frees its first buffer
// on growing and tells the caller of the new one only on success.
struct PieceDestination {
  jpeg_destination_mgr pub;
  std::string* out = nullptr;
  ScanMeter* meter = nullptr;
  JOCTET buffer[16384];

  PieceDestination(std::string* o, ScanMeter* m) : out(o), meter(m) {
    pub.init_destination = start;
    pub.empty_output_buffer = empty;
    pub.term_destination = term;
  }

  static PieceDestination* of(j_compress_ptr c) { return reinterpret_cast<PieceDestination*>(c->dest); }
  static void rewind(PieceDestination* d) {
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
  }
  static void hand_on(j_compress_ptr c, std::size_t n) {
    PieceDestination* d = of(c);
    if (d->meter) return d->meter->feed(d->buffer, n);
    bool appended = true;
    try {
      d->out->append(reinterpret_cast<const char*>(d->buffer), n);
    } catch (const std::bad_alloc&) {
      appended = false;
    }
    // Jumps out only once the exception is done with.
    if (!appended) ERREXIT(c, JERR_OUT_OF_MEMORY);
  }
  static void start(j_compress_ptr c) {
    if (of(c)->out) of(c)->out->clear();
    rewind(of(c));
  }
  static boolean empty(j_compress_ptr c) {
    hand_on(c, sizeof of(c)->buffer);
    rewind(of(c));
    return TRUE;
  }
  static void term(j_compress_ptr c) { hand_on(c, sizeof of(c)->buffer - of(c)->pub.free_in_buffer); }
};

CResult<void> encode_into(const EncodeInput& in, const CompressionParameters& p, std::string* out,
                          bool optimize = true) {
  PieceDestination dest(out, nullptr);
  return with_compressor(kEncoderFailure, [&](jpeg_compress_struct& c) -> CResult<void> {
    c.dest = &dest.pub;
    set_up_encoder(c, in, p);
    set_sampling(c, p.jpeg_chroma_subsampling);
    c.optimize_coding = optimize ? TRUE : FALSE;
    if (p.jpeg_progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    write_markers(c, in.icc, in.markers);
    const std::size_t stride = std::size_t(in.width) * in.components;
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(in.px + stride * c.next_scanline);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return CResult<void>{};
  });
}

// What the quantiser needs of each component: its steps and the code
// lengths of its AC table, as the encoder's defaults for this quality set
// them.
struct ComponentModel {
  std::uint16_t quant[64];
  CodeLengths ac{};
};

CResult<void> component_models(const EncodeInput& in, const CompressionParameters& p,
                               std::vector<ComponentModel>& models) {
  return with_compressor(kEncoderFailure, [&](jpeg_compress_struct& t) -> CResult<void> {
    set_up_encoder(t, in, p);
    models.assign(static_cast<std::size_t>(t.num_components), {});
    for (int ci = 0; ci < t.num_components; ++ci) {
      const JQUANT_TBL* q = t.quant_tbl_ptrs[t.comp_info[ci].quant_tbl_no];
      const JHUFF_TBL* h = t.ac_huff_tbl_ptrs[t.comp_info[ci].ac_tbl_no];
      if (!q || !h) return CompressionError{"JPEG encoder failed: no default tables", ErrorCode::JpegEncodeFailed};
      for (int k = 0; k < 64; ++k) models[ci].quant[k] = q->quantval[k];
      int next = 0;
      for (int len = 1; len <= 16; ++len)
        for (int n = 0; n < h->bits[len]; ++n) models[ci].ac[h->huffval[next++]] = static_cast<std::uint8_t>(len);
    }
    return CResult<void>{};
  });
}

// Coefficients a reader holds, to be written again. `models` replaces the
// reader's quantisation tables when given (the trellis quantised with
// them); the reader's own tables are kept otherwise.
struct Coefficients {
  jpeg_decompress_struct* reader;
  jvirt_barray_ptr* arrays;
  const std::vector<ComponentModel>* models;
};

// One write of the coefficients with optimised Huffman tables: progressive
// as `scans` says, sequential when it is null. It only reads the reader, so
// several may run at once on the same coefficients.
CResult<void> write_coefficients(const Coefficients& in, const ScanScript* scans, const std::string* icc,
                                 const std::vector<Marker>* markers, Failure failure, PieceDestination& dest) {
  return with_compressor(failure, [&](jpeg_compress_struct& c) -> CResult<void> {
    c.dest = &dest.pub;
    jpeg_copy_critical_parameters(in.reader, &c);
    if (in.models)
      for (int ci = 0; ci < c.num_components && ci < static_cast<int>(in.models->size()); ++ci) {
        JQUANT_TBL* q = c.quant_tbl_ptrs[c.comp_info[ci].quant_tbl_no];
        for (int k = 0; k < 64; ++k) q->quantval[k] = (*in.models)[ci].quant[k];
      }
    c.optimize_coding = TRUE;
    if (scans) {
      c.scan_info = scans->data();
      c.num_scans = static_cast<int>(scans->size());
    }
    jpeg_write_coefficients(&c, in.arrays);
    write_markers(c, icc, markers);
    jpeg_finish_compress(&c);
    return CResult<void>{};
  });
}

// The script the library itself would write for these coefficients.
CResult<void> library_script(const Coefficients& in, Failure failure, ScanScript& script) {
  return with_compressor(failure, [&](jpeg_compress_struct& c) -> CResult<void> {
    jpeg_copy_critical_parameters(in.reader, &c);
    jpeg_simple_progression(&c);
    script.assign(c.scan_info, c.scan_info + c.num_scans);
    return CResult<void>{};
  });
}

// Writes the coefficients in as few bytes as the scan trials find: every
// trial written on all cores without markers and only counted, the winner
// once more with them. Never larger than the library's own script, which is one of the
// trials; the pixels are the same whichever wins.
CResult<void> write_smallest(const Coefficients& in, bool progressive, const std::string* icc,
                             const std::vector<Marker>* markers, Failure failure, std::string* out) {
  PieceDestination dest(out, nullptr);
  if (!progressive) return write_coefficients(in, nullptr, icc, markers, failure, dest);
  ScanScript fallback;
  if (CResult<void> e = library_script(in, failure, fallback); !e) return e;
  const std::vector<ScanScript> trials = trial_scripts(fallback, in.reader->num_components);
  std::vector<std::vector<std::size_t>> sizes(trials.size());
  parallel_items(
      trials.size(), [] { return 0; },
      [&](int&, std::size_t t) {
        ScanMeter meter;
        PieceDestination metered(nullptr, &meter);
        if (write_coefficients(in, &trials[t], nullptr, nullptr, failure, metered).ok()) sizes[t] = meter.sizes();
      });
  const ScanScript chosen = smallest_script(trials, sizes, in.reader->num_components);
  CResult<void> e = write_coefficients(in, &chosen, icc, markers, failure, dest);
  if (e) return e;
  return write_coefficients(in, &fallback, icc, markers, failure, dest);
}

// Bits against squared error, tuned on photographs for the least bytes at
// equal SSIM against the plain quantiser.
constexpr double kTrellisLambda = 0.045;

// One row of blocks of one component.
struct BlockRow {
  JBLOCKROW blocks;
  JDIMENSION count;
  int component;
};

// Quantises the rows block by block on every core and writes the
// coefficients with the real tables. Nothing here calls on the reader in a
// way that can fail.
CResult<void> trellis_write(jpeg_decompress_struct& d, jvirt_barray_ptr* coefs, const BlockRow* rows,
                            std::size_t row_count, const CompressionParameters& p, const EncodeInput& in,
                            const std::vector<ComponentModel>& models, std::string* out) {
  parallel_items(
      row_count, [] { return 0; },
      [&](int&, std::size_t r) {
        const BlockRow& row = rows[r];
        const ComponentModel& m = models[row.component];
        for (JDIMENSION b = 0; b < row.count; ++b) {
          JCOEF* block = row.blocks[b];
          std::int16_t out[64];
          trellis_block(block, m.quant, m.ac, kTrellisLambda, out);
          for (int k = 0; k < 64; ++k) block[k] = out[k];
        }
      });
  return write_smallest({&d, coefs, &models}, p.jpeg_progressive, in.icc, in.markers, kEncoderFailure, out);
}

// The trellis path: `fine` is the picture encoded at step 1 (quality 100,
// the same sampling), whose coefficients are the unquantised DCT of the
// encoder's own colour conversion and downsampling.
CResult<void> trellis_into(const EncodeInput& in, const CompressionParameters& p, std::string_view fine,
                           const std::vector<ComponentModel>& models, std::string* out) {
  return with_reader(fine, false, kEncoderFailure, kEncoderFailure, [&](jpeg_decompress_struct& d) -> CResult<void> {
    jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
    if (d.num_components != static_cast<int>(models.size()))
      return CompressionError{"JPEG encoder failed: component count changed", ErrorCode::JpegEncodeFailed};
    // The rows live in the reader's own memory, which a failure releases.
    std::size_t count = 0;
    for (int ci = 0; ci < d.num_components; ++ci) count += d.comp_info[ci].height_in_blocks;
    auto* rows = static_cast<BlockRow*>(
        (*d.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE, count * sizeof(BlockRow)));
    std::size_t r = 0;
    for (int ci = 0; ci < d.num_components; ++ci) {
      const jpeg_component_info& comp = d.comp_info[ci];
      for (JDIMENSION y = 0; y < comp.height_in_blocks; ++y) {
        JBLOCKARRAY a = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), coefs[ci], y, 1, TRUE);
        rows[r++] = {a[0], comp.width_in_blocks, ci};
      }
    }
    return trellis_write(d, coefs, rows, count, p, in, models, out);
  });
}

// Quantised by trellis when every step of it works; the plain encoder
// otherwise, so a picture is never refused for the optimisation's sake.
CResult<void> encode_best(const EncodeInput& in, const CompressionParameters& p, std::string* out) {
  std::vector<ComponentModel> models;
  if (component_models(in, p, models).ok()) {
    CompressionParameters fp = p;
    fp.jpeg_quality = 100;
    fp.jpeg_progressive = false;
    EncodeInput bare = in;
    bare.icc = nullptr;
    bare.markers = nullptr;
    std::string fine;
    if (encode_into(bare, fp, &fine, false).ok() && trellis_into(in, p, fine, models, out).ok()) return CResult<void>{};
  }
  return encode_into(in, p, out);
}

CResult<std::string> encode_pixels(const EncodeInput& in, const CompressionParameters& p) {
  if (in.width == 0 || in.height == 0 || in.width > kMaxSide || in.height > kMaxSide)
    return CompressionError{
        "JPEG cannot hold a picture of " + std::to_string(in.width) + "x" + std::to_string(in.height) + " pixels",
        ErrorCode::JpegBadDimensions};
  std::string out;
  if (CResult<void> e = encode_best(in, p, &out); !e) return std::move(e).error();
  return out;
}

// An EXIF block that says nothing but the orientation, for the lossless
// path, which cannot turn the pixels itself.
std::string orientation_only_exif(int orientation) {
  static const unsigned char head[] = {'E', 'x', 'i', 'f', 0,    0,    'M', 'M', 0, 42, 0, 0,
                                       0,   8,   0,   1,   0x01, 0x12, 0,   3,   0, 0,  0, 1};
  std::string s(reinterpret_cast<const char*>(head), sizeof head);
  s.push_back(0);
  s.push_back(static_cast<char>(orientation));
  s.append(2, '\0');  // value padding
  s.append(4, '\0');  // no next directory
  return s;
}

// The markers a lossless rewrite keeps: the ICC profile as asked, the
// rest with the metadata, and otherwise an EXIF block that says only which
// way up the picture is, since the coefficients cannot be turned.
std::vector<Marker> kept_markers(const jpeg_decompress_struct& d, const CompressionParameters& p) {
  std::vector<Marker> kept;
  int orientation = 1;
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
    const bool icc = is_icc_marker(m), exif = is_exif_marker(m);
    if (exif && orientation == 1)
      orientation = exif_orientation({reinterpret_cast<const char*>(m->data), m->data_length});
    if ((icc && p.jpeg_keep_icc) || (!icc && p.keep_metadata))
      kept.push_back({m->marker, std::string(reinterpret_cast<const char*>(m->data), m->data_length)});
  }
  if (!p.keep_metadata && orientation != 1) kept.push_back({JPEG_APP0 + 1, orientation_only_exif(orientation)});
  return kept;
}

// The whole file is read by now: no call on the reader fails here, so this
// may hold what a jump back would not clean up.
CResult<void> transcode_write(jpeg_decompress_struct& d, jvirt_barray_ptr* coefs, const CompressionParameters& p,
                              std::string* out) {
  const std::vector<Marker> kept = kept_markers(d, p);
  return write_smallest({&d, coefs, nullptr}, p.jpeg_progressive, nullptr, &kept, kTranscodeFailure, out);
}

CResult<void> transcode_into(std::string_view bytes, const CompressionParameters& p, std::string* out) {
  return with_reader(bytes, p.keep_metadata, kUnreadable, kDamaged, [&](jpeg_decompress_struct& d) -> CResult<void> {
    jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
    return transcode_write(d, coefs, p, out);
  });
}

// Header reading straight from a file through an 8 KiB buffer.
struct FileSource {
  jpeg_source_mgr pub;
  std::FILE* file;
  JOCTET buffer[8192];
};

void src_init(j_decompress_ptr) {}
boolean src_fill(j_decompress_ptr d) {
  auto* s = reinterpret_cast<FileSource*>(d->src);
  std::size_t n = std::fread(s->buffer, 1, sizeof s->buffer, s->file);
  if (n == 0) {
    WARNMS(d, JWRN_JPEG_EOF);
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    n = 2;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}
void src_skip(j_decompress_ptr d, long count) {
  auto* s = reinterpret_cast<FileSource*>(d->src);
  while (count > 0) {
    if (count <= static_cast<long>(s->pub.bytes_in_buffer)) {
      s->pub.next_input_byte += count;
      s->pub.bytes_in_buffer -= count;
      return;
    }
    count -= static_cast<long>(s->pub.bytes_in_buffer);
    src_fill(d);
  }
}
void src_term(j_decompress_ptr) {}

CResult<void> header_into(std::FILE* f, std::uint32_t& w, std::uint32_t& h) {
  jpeg_decompress_struct d;
  ErrorMgr em;
  FileSource src;
  d.err = &em.pub;
  init_errors(em);
  if (setjmp(em.jump)) {
    jpeg_destroy_decompress(&d);
    return CompressionError{em.message, ErrorCode::JpegNotJpeg};
  }
  jpeg_create_decompress(&d);
  src.file = f;
  src.pub.init_source = src_init;
  src.pub.fill_input_buffer = src_fill;
  src.pub.skip_input_data = src_skip;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = src_term;
  src.pub.bytes_in_buffer = 0;
  src.pub.next_input_byte = nullptr;
  d.src = &src.pub;
  // The EXIF block sits before the frame header; its orientation says
  // which way up the picture is shown.
  jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  w = d.image_width;
  h = d.image_height;
  int orientation = 1;
  for (jpeg_saved_marker_ptr m = d.marker_list; m && orientation == 1; m = m->next)
    if (is_exif_marker(m)) orientation = exif_orientation({reinterpret_cast<const char*>(m->data), m->data_length});
  if (orientation >= 5) std::swap(w, h);
  jpeg_destroy_decompress(&d);
  return {};
}

}  // namespace

int exif_orientation(std::string_view app1) {
  const auto* p = reinterpret_cast<const unsigned char*>(app1.data());
  const std::size_t n = app1.size();
  if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return 1;
  const unsigned char* t = p + 6;
  const std::size_t tn = n - 6;
  bool le;
  if (t[0] == 'I' && t[1] == 'I')
    le = true;
  else if (t[0] == 'M' && t[1] == 'M')
    le = false;
  else
    return 1;
  if (rd16(t + 2, le) != 42) return 1;
  const std::uint32_t ifd = rd32(t + 4, le);
  if (ifd > tn || tn - ifd < 2) return 1;
  const unsigned count = rd16(t + ifd, le);
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + std::size_t(i) * 12;
    if (e + 12 > tn) break;
    if (rd16(t + e, le) == 0x0112 && rd16(t + e + 2, le) == 3) {
      const int v = rd16(t + e + 8, le);
      return v >= 1 && v <= 8 ? v : 1;
    }
  }
  return 1;
}

CResult<Picture> decode(std::string_view bytes) {
  // Colour pictures come out of the decoder as RGBA, so the picture is
  // never held twice.
  auto d = decode_jpeg(bytes, Want::Rgba, false);
  if (!d) return d.error();
  Decoded& dec = *d;
  std::vector<std::uint8_t> rgba;
  if (dec.space == JCS_EXT_RGBA) {
    rgba = std::move(dec.px);
  } else {
    const std::size_t n = std::size_t(dec.width) * dec.height;
    rgba.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
      rgb_of(dec, i, &rgba[i * 4]);
      rgba[i * 4 + 3] = 255;
    }
    std::vector<std::uint8_t>().swap(dec.px);
  }
  std::uint32_t w = dec.width, h = dec.height;
  rgba = apply_orientation(std::move(rgba), w, h, 4, dec.orientation);
  Picture pic;
  pic.width = w;
  pic.height = h;
  pic.icc = std::move(dec.icc);
  pic.frames.push_back(Frame{std::move(rgba), 0});
  return pic;
}

CResult<std::string> encode(const Picture& picture, const CompressionParameters& params) {
  if (picture.frames.empty() || picture.frames[0].rgba.size() != std::size_t(picture.width) * picture.height * 4)
    return CompressionError{"There is no picture to write as JPEG", ErrorCode::JpegNoFrame};
  const std::vector<std::uint8_t> rgb = flatten_on_white(picture.frames[0].rgba);
  // A grey picture is written with one component: smaller, and the same look.
  bool grey = true;
  for (std::size_t i = 0; i < rgb.size() && grey; i += 3) grey = rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2];
  std::vector<std::uint8_t> luma;
  if (grey) {
    luma.resize(rgb.size() / 3);
    for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = rgb[i * 3];
  }
  const std::string* icc = params.jpeg_keep_icc ? &picture.icc : nullptr;
  EncodeInput in{grey ? luma.data() : rgb.data(), picture.width, picture.height, grey ? 1 : 3,
                 grey ? JCS_GRAYSCALE : JCS_RGB,  icc,           nullptr};
  return encode_pixels(in, params);
}

CResult<std::string> compress(std::string_view bytes, const CompressionParameters& params) {
  if (params.jpeg_optimize) {
    std::string out;
    if (CResult<void> e = transcode_into(bytes, params, &out); !e) return std::move(e).error();
    return out;
  }
  auto d = decode_jpeg(bytes, Want::Native, params.keep_metadata);
  if (!d) return d.error();
  Decoded& dec = *d;
  std::uint32_t w = dec.width, h = dec.height;
  // With the metadata kept the EXIF block still turns the picture, so the
  // pixels must stay as they are stored.
  if (!params.keep_metadata) dec.px = apply_orientation(std::move(dec.px), w, h, dec.components, dec.orientation);
  // Our encoder marks CMYK output as Adobe's, whose readers take the values
  // as inverted; plain CMYK must be turned into that form to look the same.
  if (dec.space == JCS_CMYK && !dec.adobe)
    for (auto& v : dec.px) v = static_cast<std::uint8_t>(255 - v);
  EncodeInput in{dec.px.data(),
                 w,
                 h,
                 dec.components,
                 dec.space,
                 params.jpeg_keep_icc ? &dec.icc : nullptr,
                 params.keep_metadata ? &dec.markers : nullptr};
  return encode_pixels(in, params);
}

vorlin::Result<Raster> decode_raster(std::string_view bytes) {
  auto d = decode_jpeg(bytes, Want::Rgb, false);
  if (!d) return vorlin::err(d.error().message);
  Decoded& dec = *d;
  Raster r;
  std::uint32_t w = dec.width, h = dec.height;
  if (dec.components == 1) {
    r.layout = PixelLayout::L8;
    r.data = apply_orientation(std::move(dec.px), w, h, 1, dec.orientation);
  } else {
    r.layout = PixelLayout::Rgb8;
    r.data = apply_orientation(to_rgb(dec), w, h, 3, dec.orientation);
  }
  r.width = w;
  r.height = h;
  return r;
}

vorlin::Result<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::FILE* f) {
  std::uint32_t w = 0, h = 0;
  CResult<void> e = header_into(f, w, h);
  if (!e) return vorlin::err(e.error().message);
  return std::pair{w, h};
}

}  // namespace vorlin::imaging::jpeg
