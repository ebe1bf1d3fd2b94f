#pragma once
// Every numeric code that the image library's failures carry, in one place:
// the page shows them in brackets after the message, so they never change.
// 10xxx are the operations' own (settings, files, conversion); 20xxx belong
// to one format each, its hundred naming it.

#include <cstdint>

#include "lib/common/result.hpp"

namespace vorlin::imaging {

enum class ErrorCode : std::uint32_t {
  // The operations.
  UnknownInput = 10000,  // unreadable, or no format we read
  BadJpegQuality = 10001,
  BadPngQuality = 10002,
  BadGifQuality = 10003,
  BadWebpQuality = 10004,
  BadPngLevel = 10006,
  NotInMemory = 10200,  // a format without an in-memory codec
  SameFormat = 10406,
  ReadFailed = 10410,
  ConvertFailed = 10411,
  CreateFailed = 10412,
  WriteFailed = 10413,

  // JPEG.
  JpegNotJpeg = 20100,          // the header cannot be read
  JpegCorrupt = 20101,          // the compressed data is damaged or cut short
  JpegTooLarge = 20102,         // more pixels than we are willing to hold
  JpegColourSpace = 20103,      // a colour space we cannot carry
  JpegEncodeFailed = 20104,     // the encoder refused
  JpegTranscodeFailed = 20105,  // the lossless path failed
  JpegNoFrame = 20106,          // an empty picture was handed in
  JpegBadDimensions = 20107,    // JPEG cannot hold this size

  // PNG.
  PngNotPng = 20200,          // signature or header unreadable
  PngCorrupt = 20201,         // image data damaged or cut short
  PngTooLarge = 20202,        // more pixels than we are willing to hold
  PngQuantizeFailed = 20203,  // the palette reduction failed
  PngDeflateFailed = 20204,   // the optimiser's deflater failed
  PngNoFrame = 20205,         // an empty picture was handed in
  PngSetupFailed = 20206,     // the decoder could not be set up

  // WebP.
  WebpInvalidData = 20300,
  WebpDecoderFailed = 20301,
  WebpFrameDecodeFailed = 20302,
  WebpTooLarge = 20303,
  WebpBadSettings = 20304,
  WebpPictureFailed = 20305,
  WebpEncodeFailed = 20306,
  WebpAnimEncoderFailed = 20307,
  WebpAnimFrameFailed = 20308,
  WebpAnimAssembleFailed = 20309,
  WebpMuxFailed = 20310,
  WebpEmptyPicture = 20311,

  // GIF.
  GifOpenFailed = 20400,
  GifDecodeFailed = 20401,
  GifNoFrames = 20402,
  GifTooLarge = 20403,
  GifBadDimensions = 20404,
  GifEmptyPicture = 20405,
  GifQuantizeFailed = 20406,

  // TIFF.
  TiffOpenFailed = 20500,
  TiffNoImage = 20501,
  TiffReadFailed = 20502,
  TiffUnsupportedLayout = 20503,
  TiffTooLarge = 20504,
  TiffWriteFailed = 20505,
  TiffUnsupportedCompression = 20506,
  TiffEmptyPicture = 20507,
};

constexpr std::uint32_t code_number(ErrorCode c) { return static_cast<std::uint32_t>(c); }

// The kind of failure a code is, for the code that must tell them apart.
constexpr ErrorKind error_kind(ErrorCode c) {
  switch (c) {
    case ErrorCode::BadJpegQuality:
    case ErrorCode::BadPngQuality:
    case ErrorCode::BadGifQuality:
    case ErrorCode::BadWebpQuality:
    case ErrorCode::BadPngLevel:
    case ErrorCode::SameFormat:
      return ErrorKind::InvalidArgument;
    case ErrorCode::UnknownInput:
    case ErrorCode::NotInMemory:
    case ErrorCode::JpegColourSpace:
    case ErrorCode::TiffUnsupportedLayout:
    case ErrorCode::TiffUnsupportedCompression:
      return ErrorKind::Unsupported;
    case ErrorCode::ReadFailed:
    case ErrorCode::CreateFailed:
    case ErrorCode::WriteFailed:
      return ErrorKind::Io;
    default:
      return ErrorKind::Codec;  // a conversion's or a format's own failure
  }
}

}  // namespace vorlin::imaging
