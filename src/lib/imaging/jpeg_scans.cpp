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
    if (s.comps_in_scan < 1 || s.comps_in_scan > MAX_COMPS_IN_SCAN || s.Ss < 0 || s.Se > 63 || s.Ss > s.Se)
      return false;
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
  const std::vector<AcWay>& ac = ac_ways();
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

void ScanMeter::feed(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, ++at_) {
    const unsigned char b = bytes[i];
    switch (state_) {
      case State::Start:
        state_ = b == 0xFF ? State::StartCode : State::Bad;
        break;
      case State::StartCode:
        state_ = b == 0xD8 ? State::Marker : State::Bad;
        break;
      case State::Marker:
        marker_at_ = at_;
        state_ = b == 0xFF ? State::Code : State::Bad;
        break;
      case State::Code:
        if (b != 0xFF) on_code(b);  // 0xFF: a fill byte before the code
        break;
      case State::Length1:
        left_ = std::size_t(b) << 8;
        state_ = State::Length2;
        break;
      case State::Length2:
        left_ |= b;
        if (left_ < 2) {
          state_ = State::Bad;
          break;
        }
        left_ -= 2;
        state_ = State::Segment;
        if (left_ == 0) segment_end();
        break;
      case State::Segment:
        if (--left_ == 0) segment_end();
        break;
      case State::Entropy:
        if (b == 0xFF) {
          marker_at_ = at_;
          state_ = State::EntropyFF;
        }
        break;
      case State::EntropyFF:
        // A stuffed zero or a restart belongs to the data; anything else
        // ends the scan and is the next marker's code.
        if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
          state_ = State::Entropy;
        } else if (b != 0xFF) {
          sizes_.push_back(marker_at_ - scan_start_);
          scan_start_ = marker_at_;
          on_code(b);
        }
        break;
      case State::Done:
      case State::Bad:
        return;
    }
  }
}

void ScanMeter::on_code(unsigned char code) {
  if (code == 0xD9) {
    state_ = State::Done;
  } else if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
    state_ = State::Marker;  // stands alone, no length
  } else {
    code_ = code;
    state_ = State::Length1;
  }
}

void ScanMeter::segment_end() {
  const bool frame = code_ >= 0xC0 && code_ <= 0xCF && code_ != 0xC4 && code_ != 0xC8 && code_ != 0xCC;
  if (frame) scan_start_ = at_ + 1;
  if (code_ == 0xDA) {
    state_ = scan_start_ == 0 ? State::Bad : State::Entropy;
    return;
  }
  state_ = State::Marker;
}

std::vector<std::size_t> ScanMeter::sizes() const {
  return state_ == State::Done ? sizes_ : std::vector<std::size_t>{};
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
      if (s.Ss == 0)
        dc[t] += sizes[t][i];
      else if (s.component_index[0] >= 0 && s.component_index[0] < components)
        ac[t][s.component_index[0]] += sizes[t][i];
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
        if (upto[first - 1] != kNone && band[first][last] != kNone &&
            upto[first - 1] + band[first][last] < upto[last]) {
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
