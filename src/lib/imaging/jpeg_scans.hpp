#pragma once
// Progressive scan scripts chosen for size. The same quantised
// coefficients can be split into progressive scans in many ways (DC alone
// or with the colour, the AC coefficients in one band or two, sent whole
// or a bit plane at a time), and the split changes only the file's size,
// never its pixels. Every scan is written with Huffman tables optimised for
// it alone, so a scan's bytes depend on nothing but the scan itself and a
// script's size is the sum of its scans'. A handful of trial scripts that
// between them hold every candidate scan is written, each file is cut at
// its scans, and the smallest script is put together from those sizes.

#include <cstddef>
#include <cstdio>
#include <vector>

// jpeglib.h wants size_t and FILE declared before it.
#include <jpeglib.h>

namespace vorlin::imaging::jpeg {

using ScanScript = std::vector<jpeg_scan_info>;

// The trials for a picture of `components` components: `fallback` (the
// script written when no choice is made) first, then scripts that try
// every candidate way of coding the DC and each component's AC.
std::vector<ScanScript> trial_scripts(const ScanScript& fallback, int components);

// The bytes each scan of a JPEG stream takes, counted as the stream is
// written, so a trial needs no buffer of its own: the scan's own tables
// and header and its entropy-coded data, so that the sizes add up to the
// stream less its frame header and end marker.
class ScanMeter {
 public:
  void feed(const unsigned char* bytes, std::size_t count);
  // In the stream's order; empty unless a whole, well-formed stream came.
  std::vector<std::size_t> sizes() const;

 private:
  enum class State { Start, StartCode, Marker, Code, Length1, Length2, Segment, Entropy, EntropyFF, Done, Bad };
  void on_code(unsigned char code);
  void segment_end();

  State state_ = State::Start;
  std::size_t at_ = 0;          // bytes fed so far
  std::size_t marker_at_ = 0;   // where the marker being read began
  std::size_t scan_start_ = 0;  // where the scan being counted began; 0 before the frame header
  std::size_t left_ = 0;        // bytes of the segment still to come
  unsigned char code_ = 0;      // the segment's marker
  std::vector<std::size_t> sizes_;
};

// The smallest script made of the trials' scans, given the scan sizes of
// each trial (an empty entry for a trial that could not be written): the
// DC as one trial sends it, each component's AC as one trial sends it or
// joined from bands sent whole in any. Only trials that send every bit of
// every coefficient count, so the result does too. The first trial's
// scans when nothing beats them.
ScanScript smallest_script(const std::vector<ScanScript>& trials, const std::vector<std::vector<std::size_t>>& sizes,
                           int components);

}  // namespace vorlin::imaging::jpeg
