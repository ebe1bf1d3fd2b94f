/*
 * Tries each row's sniffer in table order and answers the first format that matches, else Unknown.
 */
#include "lib/imaging/detect.hpp"

#include "lib/imaging/formats.hpp"

namespace vorlin::imaging {

OutputImageFormat detect_format(std::string_view b) {
  for (const ImageFormatInfo& row : image_formats())
    if (row.sniff(b)) return row.format;
  return OutputImageFormat::Unknown;
}

}  // namespace vorlin::imaging
