#include "lib/imaging/jpeg_scans.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <utility>

namespace vorlin::imaging::jpeg {

namespace {

jpeg_scan_info scan(const std::vector<int>& components, int ss, int se, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = static_cast<int>(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) s.component_index[i] = components[i];
  s.Ss = ss;
  s.Se = se;
  s.Ah = ah;
  s.Al = al;
  return s;
}

// Puts scans into an order every decoder accepts and that draws well while
// loading: the DC first, then the first pass of each band, lowest
// frequencies first, then the refinements from the highest bit down. The
// sort is stable, so scans of one kind keep their order.
void order_scans(ScanScript& script) {
  auto key = [](const jpeg_scan_info& s) {
    if (s.Ah == 0) return std::tuple{s.Ss == 0 ? 0 : 1, s.Ss, 0};
    return std::tuple{2, -s.Ah, s.Ss == 0 ? 0 : 1};
  };
  std::stable_sort(script.begin(), script.end(),
                   [&](const jpeg_scan_info& a, const jpeg_scan_info& b) { return key(a) < key(b); });
}

// Ways to code the DC: which components share a scan. Its bits are sent
// whole: on a split DC the refinement costs a bit a block, about all the
// first pass saves.
using DcWay = std::vector<std::vector<int>>;

std::vector<DcWay> dc_ways(int components) {
  std::vector<DcWay> ways;
  std::vector<int> all;
  for (int c = 0; c < components; ++c) all.push_back(c);
  if (components <= MAX_COMPS_IN_SCAN) ways.push_back({all});
  if (components > 1) {
    DcWay each;
    for (int c = 0; c < components; ++c) each.push_back({c});
    ways.push_back(each);
  }
  if (components == 3) ways.push_back({{0}, {1, 2}});  // luma alone, the colour together
  return ways;
}

// Ways to band one component's AC, each band sent whole. Fewer bands mean
// fewer tables to send, more bands tables that fit their frequencies: two
// or three bands with a cut in the lowest dozen won on photographs. The
// bands of different trials are joined too (see smallest_script), so
// three-band trials also stand for the two-band ways made of their parts.
// Sending the low bits apart is left to the library's own script, which
// is always a trial: once the trellis has made most AC values 0 or 1 the
// refinement passes rarely pay, and a trial of their own never did.
using AcWay = std::vector<std::pair<int, int>>;

const std::vector<AcWay>& ac_ways() {
  static const std::vector<AcWay> ways = {
      {{1, 63}},
      {{1, 2}, {3, 63}},
      {{1, 8}, {9, 63}},
      {{1, 2}, {3, 8}, {9, 63}},
      {{1, 2}, {3, 12}, {13, 63}},
      {{1, 5}, {6, 12}, {13, 63}},
  };
  return ways;
}

// Whether a script sends every bit of every coefficient of every
// component exactly once, in an order a decoder accepts: only such a
// script may stand in for another.
bool complete(const ScanScript& script, int components) {
  std::vector<std::array<int, 64>> sent(components);  // lowest bit sent so far; -1: none
  for (auto& c : sent) c.fill(-1);
  for (const jpeg_scan_info& s : script) {
    if (s.comps_in_scan < 1 || s.comps_in_scan > MAX_COMPS_IN_SCAN || s.Ss < 0 || s.Se > 63 || s.Ss > s.Se) return false;
    if (s.comps_in_scan > 1 && s.Ss != 0) return false;
    for (int i = 0; i < s.comps_in_scan; ++i) {
      const int c = s.component_index[i];
      if (c < 0 || c >= components) return false;
      if (s.Ss > 0 && sent[c][0] < 0) return false;  // the DC comes first
      for (int k = s.Ss; k <= s.Se; ++k) {
        if (s.Ah == 0 ? sent[c][k] != -1 : (sent[c][k] != s.Ah || s.Al != s.Ah - 1)) return false;
        sent[c][k] = s.Al;
      }
    }
  }
  for (const auto& c : sent)
    for (int bit : c)
      if (bit != 0) return false;
  return true;
}

}  // namespace

std::vector<ScanScript> trial_scripts(const ScanScript& fallback, int components) {
  std::vector<ScanScript> trials{fallback};
  const std::vector<DcWay> dc = dc_ways(components);
  const std::vector<AcWay> ac = ac_ways();
  // Every trial codes each component's AC the same way; together the
  // trials hold every way of coding the DC and the AC at least once.
  for (std::size_t t = 0; t < std::max(dc.size(), ac.size()); ++t) {
    ScanScript s;
    for (const auto& group : dc[t % dc.size()]) s.push_back(scan(group, 0, 0, 0, 0));
    for (int c = 0; c < components; ++c)
      for (const auto& [ss, se] : ac[t % ac.size()]) s.push_back(scan({c}, ss, se, 0, 0));
    order_scans(s);
    trials.push_back(std::move(s));
  }
  return trials;
}

std::vector<std::size_t> scan_sizes(std::string_view jpeg) {
  const auto* p = reinterpret_cast<const unsigned char*>(jpeg.data());
  const std::size_t n = jpeg.size();
  std::vector<std::size_t> sizes;
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return {};
  std::size_t at = 2;
  std::size_t segment = 0;  // where the scan being measured began; 0 before the frame header
  for (;;) {
    if (at + 1 >= n || p[at] != 0xFF) return {};
    while (at + 1 < n && p[at + 1] == 0xFF) ++at;  // fill bytes
    if (at + 1 >= n) return {};
    const unsigned char marker = p[at + 1];
    if (marker == 0xD9) return sizes;
    if (at + 3 >= n) return {};
    const std::size_t length = std::size_t(p[at + 2]) << 8 | p[at + 3];
    if (length < 2 || at + 2 + length > n) return {};
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    at += 2 + length;
    if (frame) segment = at;
    if (marker != 0xDA) continue;
    if (segment == 0) return {};
    // Entropy-coded data runs to the next marker that is not a stuffed
    // zero or a restart.
    while (at + 1 < n && !(p[at] == 0xFF && p[at + 1] != 0 && (p[at + 1] < 0xD0 || p[at + 1] > 0xD7))) ++at;
    sizes.push_back(at - segment);
    segment = at;
  }
}

ScanScript smallest_script(const std::vector<ScanScript>& trials, const std::vector<std::vector<std::size_t>>& sizes,
                             int components) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // What each trial spends on the DC and on each component's AC. The DC
  // scans may hold several components, so the DC is taken from one trial
  // whole; each component's AC comes from whichever trial codes it best.
  const std::size_t count = std::min(trials.size(), sizes.size());
  std::vector<std::size_t> dc(count, kNone);
  std::vector<std::vector<std::size_t>> ac(count, std::vector<std::size_t>(components, kNone));
  for (std::size_t t = 0; t < count; ++t) {
    if (sizes[t].size() != trials[t].size() || !complete(trials[t], components)) continue;
    dc[t] = 0;
    std::fill(ac[t].begin(), ac[t].end(), 0);
    for (std::size_t i = 0; i < trials[t].size(); ++i) {
      const jpeg_scan_info& s = trials[t][i];
      if (s.Ss == 0) dc[t] += sizes[t][i];
      else if (s.component_index[0] >= 0 && s.component_index[0] < components) ac[t][s.component_index[0]] += sizes[t][i];
    }
  }
  // Ties go to the earlier trial, so the fallback stays when nothing beats it.
  auto cheapest = [&](auto cost) {
    std::size_t best = kNone;
    for (std::size_t t = 0; t < count; ++t)
      if (cost(t) != kNone && (best == kNone || cost(t) < cost(best))) best = t;
    return best;
  };
  const std::size_t dc_from = cheapest([&](std::size_t t) { return dc[t]; });
  if (dc_from == kNone) return trials.empty() ? ScanScript{} : trials.front();
  ScanScript chosen;
  for (const jpeg_scan_info& s : trials[dc_from])
    if (s.Ss == 0) chosen.push_back(s);
  for (int c = 0; c < components; ++c) {
    const std::size_t from = cheapest([&](std::size_t t) { return ac[t][c]; });
    // Bands sent whole can also be joined across trials: the cheapest run
    // of measured bands from coefficient 1 to 63.
    std::array<std::array<std::size_t, 64>, 64> band;  // [first][last]
    for (auto& row : band) row.fill(kNone);
    for (std::size_t t = 0; t < count; ++t) {
      if (dc[t] == kNone) continue;
      for (std::size_t i = 0; i < trials[t].size(); ++i) {
        const jpeg_scan_info& s = trials[t][i];
        if (s.Ss > 0 && s.Ah == 0 && s.Al == 0 && s.component_index[0] == c)
          band[s.Ss][s.Se] = std::min(band[s.Ss][s.Se], sizes[t][i]);
      }
    }
    std::array<std::size_t, 64> upto;  // cheapest run covering 1..k
    std::array<int, 64> start{};
    upto.fill(kNone);
    upto[0] = 0;
    for (int last = 1; last < 64; ++last)
      for (int first = 1; first <= last; ++first)
        if (upto[first - 1] != kNone && band[first][last] != kNone && upto[first - 1] + band[first][last] < upto[last]) {
          upto[last] = upto[first - 1] + band[first][last];
          start[last] = first;
        }
    if (upto[63] < ac[from][c]) {
      for (int last = 63; last > 0; last = start[last] - 1) chosen.push_back(scan({c}, start[last], last, 0, 0));
      continue;
    }
    for (const jpeg_scan_info& s : trials[from])
      if (s.Ss != 0 && s.component_index[0] == c) chosen.push_back(s);
  }
  order_scans(chosen);
  return chosen;
}

}  // namespace vorlin::imaging::jpeg
