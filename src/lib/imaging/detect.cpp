#include "lib/imaging/detect.hpp"

namespace vorlin::imaging {

namespace {
bool starts_with(std::string_view b, std::string_view sig) { return b.substr(0, sig.size()) == sig; }
}  // namespace

OutputImageFormat detect_format(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts_with(b, "\xFF\xD8\xFF"sv)) return OutputImageFormat::Jpeg;
  if (starts_with(b, "\x89PNG\r\n\x1A\n"sv)) return OutputImageFormat::Png;
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return OutputImageFormat::Gif;
  if (b.size() >= 12 && starts_with(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return OutputImageFormat::WebP;
  // Classic and big TIFF, either byte order.
  if (starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv) || starts_with(b, "II+\0"sv) ||
      starts_with(b, "MM\0+"sv))
    return OutputImageFormat::Tiff;
  return OutputImageFormat::Unknown;
}

}  // namespace vorlin::imaging
