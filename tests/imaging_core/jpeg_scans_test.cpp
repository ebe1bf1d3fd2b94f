// The scan meter on hand-made streams: what libjpeg writes today is
// covered through the encoder; these hold the parts of the format it may
// write another day (restart markers, fill bytes) and streams cut short.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/imaging/jpeg_scans.hpp"

namespace {

using vorlin::imaging::jpeg::ScanMeter;

std::string segment(unsigned char code, const std::string& body) {
  const std::size_t n = body.size() + 2;
  return std::string{'\xFF', static_cast<char>(code), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + body;
}

// A progressive stream of two scans; the sizes each scan must count to.
struct Stream {
  std::string bytes;
  std::vector<std::size_t> sizes;
};

Stream two_scans() {
  const std::string head = std::string("\xFF\xD8", 2) + segment(0xE0, "JFIF") + segment(0xC2, std::string(9, '\x01'));
  // First scan: its table, its header, data holding a stuffed 0xFF and a
  // restart marker.
  const std::string scan1 = segment(0xC4, std::string(19, '\x02')) + segment(0xDA, std::string(6, '\x03')) +
                            std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);
  // Second scan: fill bytes before its marker, plain data.
  const std::string scan2 = std::string("\xFF\xFF", 2) + segment(0xDA, std::string(6, '\x04')) + "\x78\x9A";
  return {head + scan1 + scan2 + std::string("\xFF\xD9", 2), {scan1.size(), scan2.size()}};
}

TEST(ScanMeter, CountsEachScanWithItsTablesWhateverPiecesTheStreamComesIn) {
  const Stream s = two_scans();
  for (std::size_t piece : {s.bytes.size(), std::size_t(1), std::size_t(3), std::size_t(7)}) {
    ScanMeter m;
    for (std::size_t at = 0; at < s.bytes.size(); at += piece)
      m.feed(reinterpret_cast<const unsigned char*>(s.bytes.data()) + at, std::min(piece, s.bytes.size() - at));
    EXPECT_EQ(m.sizes(), s.sizes) << "pieces of " << piece;
  }
}

TEST(ScanMeter, AnswersNothingForAStreamCutShortOrNotAJpeg) {
  const Stream s = two_scans();
  const std::string cases[] = {
      s.bytes.substr(0, s.bytes.size() - 2),                        // no end marker
      s.bytes.substr(0, 30),                                        // cut inside the first scan's table
      "GIF89a" + s.bytes,                                           // not a JPEG
      std::string("\xFF\xD8", 2) + segment(0xDA, "") + "\xFF\xD9",  // a scan before any frame
  };
  for (const std::string& bytes : cases) {
    ScanMeter m;
    m.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_TRUE(m.sizes().empty()) << bytes.size();
  }
}

}  // namespace
