#include "lib/imaging/gif_lzw.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace vorlin::imaging::gif {

namespace {

constexpr int kMaxCodes = 4096;  // codes of at most 12 bits

// Codes packed least significant bit first, as GIF reads them.
class BitWriter {
 public:
  // Room up front: pages reserved but never written cost nothing, while
  // growing by copies touches each byte twice or more.
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  void put(int code, int bits) {
    acc_ |= static_cast<std::uint64_t>(code) << used_;
    used_ += bits;
    total_ += static_cast<std::size_t>(bits);
    while (used_ >= 8) {
      bytes_.push_back(static_cast<char>(acc_ & 0xff));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  std::string finish() {
    if (used_ > 0) bytes_.push_back(static_cast<char>(acc_ & 0xff));
    acc_ = 0;
    used_ = 0;
    return std::move(bytes_);
  }
  std::size_t bits() const { return total_; }

 private:
  std::string bytes_;
  std::uint64_t acc_ = 0;
  int used_ = 0;
  std::size_t total_ = 0;
};

// When the code table is cleared. Clearing a full table at once is what
// every encoder can do; a full table that still matches well is often
// worth keeping, and is cleared only once its codes cost `slack` more bits
// per pixel than its best stretch since it filled. A table that stops
// matching before it is full (the picture changed its character) may be
// cleared early, once its codes cost `early` more than its best stretch.
struct ClearPolicy {
  bool at_once = true;
  double slack = 0;
  double early = 0;
};

// Every way of clearing the table is tried, but the ways that have made
// the same choices so far share one encoder: they part only where their
// choices do, the encoder copying itself there for the ones that clear,
// and each copy goes on in a thread of its own. Most of a frame is coded
// once for the ways that never part.
class Encoder;
struct Runs {
  std::mutex lock;
  std::vector<std::thread> threads;
  std::exception_ptr failure;
  struct Result {
    int first_policy;  // the lowest of the ways it stands for
    LzwFrame frame;
  };
  std::vector<Result> results;
  void start(std::unique_ptr<Encoder> e);
};

class Encoder {
 public:
  static constexpr int kMaxPolicies = 4;
  // `colour_ok`: per pixel, whether a colour within its limit may stand
  // in for it (see colour_choices); null when none may.
  Encoder(const LzwPixels& px, int min_code_size, const ClearPolicy* policies, int count, const std::uint8_t* colour_ok)
      : px_(px), mcs_(min_code_size), clear_(1 << min_code_size), colour_ok_(colour_ok), width_(min_code_size + 1) {
    if (px.budget > 0) budget_bits_ = px.budget * 8;
    for (int k = 0; k < count; ++k) ways_[ways_count_++] = Way{policies[k], k};
    slot_.assign(kSlots, kEmpty);
    first_child_.assign(kMaxCodes, -1);
    next_sibling_.assign(kMaxCodes, -1);
    suffix_.assign(kMaxCodes, 0);
  }

  // Codes the frame, handing the copies it makes where its ways part to
  // `runs` (null: it stands for one way and never parts).
  LzwFrame run(Runs* runs) {
    runs_ = runs;
    if (!started_) {
      started_ = true;
      chosen_.assign(px_.count, 0);
      // A code covers a pixel at least and takes at most 12 bits.
      writer_.reserve(px_.count * 3 / 2 + 16);
      reset_table();
      emit(clear_);
      if (px_.count > 0) {
        root_ = pick_root(0, known_);
        restart();
      }
    } else {
      resume();
    }
    if (px_.count > 0) {
      while (true) {
        chosen_[pos_] = static_cast<std::uint8_t>(root_);
        auto [node, end] = walk(root_, pos_ + 1, known_);
        emit(node);
        if (end >= px_.count) break;
        if (writer_.bits() > budget_bits_) return {};  // longer than the caller can use
        pos_ = end;
        root_ = pick_root(pos_, known_);
        after_string(node);
      }
    }
    emit(clear_ + 1);
    LzwFrame out;
    out.min_code_size = mcs_;
    out.chosen = std::move(chosen_);
    std::string data = writer_.finish();
    out.blocks.reserve(data.size() + data.size() / 255 + 3);
    out.blocks.push_back(static_cast<char>(mcs_));
    for (std::size_t i = 0; i < data.size(); i += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - i);
      out.blocks.push_back(static_cast<char>(n));
      out.blocks.append(data, i, n);
    }
    out.blocks.push_back('\0');
    return out;
  }

  int first_policy() const { return ways_[0].index; }

 private:
  // One way of clearing and what it has measured since the table was
  // last cleared or filled: bits per pixel over stretches of pixels,
  // against the best stretch.
  struct Way {
    ClearPolicy policy;
    int index = 0;
    std::size_t stretch_start = 0, stretch_bits = 0;
    double best_rate = std::numeric_limits<double>::max();
  };
  static constexpr std::size_t kStretch = 2048;

  // What a copy does first: the clear that made its ways part from the
  // encoder it was copied from.
  enum class Pending { None, WatchClear, FillClear };

  void restart() {
    for (int k = 0; k < ways_count_; ++k) {
      ways_[k].stretch_start = pos_;
      ways_[k].stretch_bits = writer_.bits();
      ways_[k].best_rate = std::numeric_limits<double>::max();
    }
  }

  void resume() {
    if (pending_ == Pending::WatchClear) {
      emit(clear_);
      reset_table();
      restart();
      known_ = kUnknown;  // measured on the table just cleared
    } else if (pending_ == Pending::FillClear) {
      emit(clear_);
      reset_table();
      restart();
    }
    pending_ = Pending::None;
  }

  // Keeps the ways in `mask` here and hands the others to a copy that
  // first does `then`.
  void part(unsigned mask, Pending then) {
    auto copy = std::make_unique<Encoder>(*this);
    copy->writer_.reserve(px_.count * 3 / 2 + 16);
    copy->keep_ways(~mask);
    copy->pending_ = then;
    keep_ways(mask);
    runs_->start(std::move(copy));
  }

  void keep_ways(unsigned mask) {
    int n = 0;
    for (int k = 0; k < ways_count_; ++k)
      if (mask & (1u << k)) ways_[n++] = ways_[k];
    ways_count_ = n;
  }

  // The choices after each string: whether the table is cleared (each way
  // decides by its own measure), and the new code.
  void after_string(int node) {
    const bool full = avail_ == kMaxCodes;
    unsigned clears = 0;
    for (int k = 0; k < ways_count_; ++k) {
      Way& w = ways_[k];
      const bool watch = full ? !w.policy.at_once : w.policy.early > 0 && avail_ > kMaxCodes / 2;
      if (!watch || pos_ - w.stretch_start < kStretch) continue;
      const double rate = double(writer_.bits() - w.stretch_bits) / double(pos_ - w.stretch_start);
      w.best_rate = std::min(w.best_rate, rate);
      w.stretch_start = pos_;
      w.stretch_bits = writer_.bits();
      if (rate > w.best_rate * (1 + (full ? w.policy.slack : w.policy.early))) clears |= 1u << k;
    }
    const unsigned all = (1u << ways_count_) - 1;
    if (clears != 0 && clears != all) part(all & ~clears, Pending::WatchClear);
    if (clears == all) {
      pending_ = Pending::WatchClear;
      resume();
      return;
    }
    if (full) return;
    // The new code may lie on the match measured from the root.
    known_ = kUnknown;
    add(node, root_);
    if (avail_ != kMaxCodes) return;
    restart();
    unsigned at_once = 0;
    for (int k = 0; k < ways_count_; ++k)
      if (ways_[k].policy.at_once) at_once |= 1u << k;
    if (at_once == 0) return;
    if (const unsigned now = (1u << ways_count_) - 1; at_once != now) {
      part(now & ~at_once, Pending::FillClear);
      return;
    }
    pending_ = Pending::FillClear;
    resume();
  }

  bool colour_ok(std::size_t i) const { return colour_ok_ && colour_ok_[i]; }

  int distance(int index, std::size_t i) const {
    const Rgb& p = px_.palette[index];
    const Rgb& t = px_.target[i];
    const int dr = int(p.r) - t.r, dg = int(p.g) - t.g, db = int(p.b) - t.b;
    return dr * dr + dg * dg + db * db;
  }

  bool acceptable(int index, std::size_t i) const {
    if (index == px_.preferred[i]) return true;
    if (px_.alternative && index == px_.alternative[i]) return true;
    return colour_ok(i) && index != px_.transparent && index < px_.palette_size && distance(index, i) <= px_.limit[i];
  }

  // The code that extends `node` by pixel i, or -1.
  int next_code(int node, std::size_t i) const {
    if (int c = child(node, px_.preferred[i]); c >= 0) return c;
    if (px_.alternative && px_.alternative[i] >= 0) {
      if (int c = child(node, px_.alternative[i]); c >= 0) return c;
    }
    if (!colour_ok(i)) return -1;
    int best = -1, best_d = px_.limit[i] + 1;
    for (int c = first_child_[node]; c >= 0; c = next_sibling_[c]) {
      const int idx = suffix_[c];
      if (idx == px_.transparent || idx >= px_.palette_size) continue;
      const int d = distance(idx, i);
      if (d < best_d) {
        best_d = d;
        best = c;
      }
    }
    return best;
  }

  // Longest greedy match from `root` (already covering the pixel before
  // `from`): the final code and the first pixel it does not cover.
  std::size_t trial(int root, std::size_t from) const {
    int node = root;
    std::size_t i = from;
    while (i < px_.count) {
      const int c = next_code(node, i);
      if (c < 0) break;
      node = c;
      ++i;
    }
    return i;
  }

  // The string coded from `root`, choices recorded. Where the pixel's
  // alternative extends the string too, the branch that reaches further
  // wins, the alternative between equals (inside a string a kept pixel
  // matches best in its own colour; see pick_root for the first pixel).
  // `known` is where the greedy match from `root` ends, when the caller
  // has measured it: a greedy step keeps that end, so only the other
  // branch needs a trial at each choice.
  std::pair<int, std::size_t> walk(int root, std::size_t from, std::size_t known) {
    if (!px_.alternative && !colour_ok_) return walk_exact(root, from);
    int node = root;
    std::size_t i = from;
    while (i < px_.count) {
      int c = next_code(node, i);
      if (c < 0) break;
      if (px_.alternative && px_.alternative[i] >= 0) {
        const int other = child(node, px_.alternative[i]);
        if (other >= 0 && other != c) {
          if (known == kUnknown) known = trial(c, i + 1);
          const std::size_t other_end = trial(other, i + 1);
          if (other_end >= known) {
            c = other;
            known = other_end;
          }
        }
      }
      chosen_[i] = suffix_[c];
      node = c;
      ++i;
    }
    return {node, i};
  }
  static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

  // The walk where every pixel has its one index, most of a still at full
  // quality: the table and the pixels held in locals, since the stores to
  // the choices (bytes) could otherwise alias them and force reloads.
  std::pair<int, std::size_t> walk_exact(int root, std::size_t from) {
    const std::uint8_t* preferred = px_.preferred;
    const std::uint32_t* slots = slot_.data();
    std::uint8_t* chosen = chosen_.data();
    const std::size_t count = px_.count;
    int node = root;
    std::size_t i = from;
    for (; i < count; ++i) {
      const int c = child_in(slots, node, preferred[i]);
      if (c < 0) break;
      chosen[i] = preferred[i];
      node = c;
    }
    return {node, i};
  }

  // The index that starts the string at pixel i: of the pixel's choices
  // (its preferred index, its alternative, below full quality the colour
  // of the pixel before it when close enough), the one matching furthest;
  // between equals, the one continuing the pixel before it, since repeated
  // strings are what the code table learns best.
  int pick_root(std::size_t i, std::size_t& known) {
    known = kUnknown;
    std::array<int, 3> cand{px_.preferred[i], -1, -1};
    int n = 1;
    if (px_.alternative && px_.alternative[i] >= 0 && px_.alternative[i] != cand[0]) cand[n++] = px_.alternative[i];
    const int prev = i > 0 ? chosen_[i - 1] : -1;
    if (colour_ok(i) && prev >= 0 && prev != cand[0] && (n < 2 || prev != cand[1]) && acceptable(prev, i)) {
      cand[n++] = prev;
    }
    if (n == 1) return cand[0];
    int best = cand[0];
    std::size_t best_end = 0;
    for (int k = 0; k < n; ++k) {
      const std::size_t end = trial(cand[k], i + 1);
      if (end > best_end || (end == best_end && cand[k] == prev)) {
        best_end = end;
        best = cand[k];
      }
    }
    known = best_end;
    return best;
  }

  void add(int node, int index) {
    const int code = avail_++;
    const int key = node << 8 | index;
    std::size_t s = slot_of(key);
    while (slot_[s] != kEmpty) s = (s + 1) & (kSlots - 1);
    slot_[s] = static_cast<std::uint32_t>(key) << 12 | static_cast<std::uint32_t>(code);
    suffix_[code] = static_cast<std::uint8_t>(index);
    first_child_[code] = -1;
    next_sibling_[code] = first_child_[node];
    first_child_[node] = static_cast<std::int16_t>(code);
  }

  void reset_table() {
    if (avail_ > clear_ + 2) std::fill(slot_.begin(), slot_.end(), kEmpty);
    for (int c = clear_ + 2; c < avail_; ++c) first_child_[c] = -1;
    for (int c = 0; c < clear_; ++c) first_child_[c] = -1;
    avail_ = clear_ + 2;
    for (int c = 0; c < clear_; ++c) suffix_[c] = static_cast<std::uint8_t>(c);
  }

  // Writes a code at the width the decoder reads it with: the decoder
  // adds a table entry for every code but the first after a clear, one
  // step behind this encoder, and widens its codes once its table holds
  // as many entries as the width can name.
  void emit(int code) {
    writer_.put(code, width_);
    if (code == clear_) {
      width_ = mcs_ + 1;
      decoder_avail_ = clear_ + 2;
      decoder_first_ = true;
      return;
    }
    if (decoder_first_) {
      decoder_first_ = false;
    } else if (decoder_avail_ < kMaxCodes) {
      ++decoder_avail_;
    }
    if (decoder_avail_ >= (1 << width_) && width_ < 12) ++width_;
  }

  const LzwPixels& px_;
  const int mcs_;
  const int clear_;
  std::array<Way, kMaxPolicies> ways_{};
  int ways_count_ = 0;
  Runs* runs_ = nullptr;
  bool started_ = false;
  Pending pending_ = Pending::None;
  std::size_t budget_bits_ = std::numeric_limits<std::size_t>::max();
  std::size_t pos_ = 0;
  std::size_t known_ = kUnknown;
  int root_ = 0;
  // The code extending a code by an index: open addressing on
  // code << 8 | index, twice as many slots as codes, each slot that key
  // and its code in one word (the key's 20 bits above the code's 12), so
  // a probe is one load from a table that stays in the first-level cache.
  // No code extends code 4095, so all bits set marks an empty slot.
  static constexpr std::size_t kSlots = 2 * kMaxCodes;
  static std::size_t slot_of(int key) { return (static_cast<std::uint32_t>(key) * 2654435761u) >> (32 - 13); }
  static int child_in(const std::uint32_t* slots, int node, int index) {
    const int key = node << 8 | index;
    for (std::size_t s = slot_of(key);; s = (s + 1) & (kSlots - 1)) {
      const std::uint32_t v = slots[s];
      if ((v >> 12) == static_cast<std::uint32_t>(key)) return static_cast<int>(v & 0xfff);
      if (v == kEmpty) return -1;
    }
  }
  int child(int node, int index) const { return child_in(slot_.data(), node, index); }
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  std::vector<std::uint32_t> slot_;
  std::vector<std::int16_t> first_child_, next_sibling_;
  std::vector<std::uint8_t> suffix_;
  const std::uint8_t* colour_ok_;
  std::vector<std::uint8_t> chosen_;
  int avail_ = 0;
  int width_ = 0;
  int decoder_avail_ = 0;
  bool decoder_first_ = true;
  BitWriter writer_;
};

void Runs::start(std::unique_ptr<Encoder> e) {
  std::lock_guard<std::mutex> g(lock);
  threads.emplace_back([this, e = std::move(e)]() mutable {
    try {
      LzwFrame f = e->run(this);
      std::lock_guard<std::mutex> done(lock);
      results.push_back({e->first_policy(), std::move(f)});
    } catch (...) {
      std::lock_guard<std::mutex> failed(lock);
      if (!failure) failure = std::current_exception();
    }
  });
}

// Below full quality, whether each pixel may take a colour within its
// limit: a pixel whose only choice is the transparent index stays
// transparent. The same for every way of resetting the table, so worked
// out once for all of them.
std::vector<std::uint8_t> colour_choices(const LzwPixels& px) {
  std::vector<std::uint8_t> out;
  if (!px.target || !px.limit) return out;
  out.resize(px.count);
  for (std::size_t i = 0; i < px.count; ++i) {
    const bool alt = px.alternative && px.alternative[i] >= 0;
    out[i] = alt || px.preferred[i] != px.transparent;
  }
  return out;
}

}  // namespace

int min_code_size_for(int colours) {
  int bits = 2;
  while ((1 << bits) < colours) ++bits;
  return bits;
}

LzwFrame encode_lzw(const LzwPixels& px, int min_code_size) {
  min_code_size = std::clamp(min_code_size, 2, 8);
  // Measured on the bench's pictures: each of these wins on some frames.
  static constexpr std::array<ClearPolicy, 4> kPolicies{ClearPolicy{true, 0, 0}, ClearPolicy{true, 0, 0.4},
                                                        ClearPolicy{false, 0.05, 0}, ClearPolicy{false, 0.2, 0}};
  // Each code covers a pixel at least, so a frame of fewer pixels than
  // half the table never reaches a choice where the policies differ.
  const std::vector<std::uint8_t> colour_ok = colour_choices(px);
  const std::uint8_t* ok = colour_ok.empty() ? nullptr : colour_ok.data();
  if (px.count < kMaxCodes / 2 - (std::size_t{1} << min_code_size) - 2) {
    return Encoder(px, min_code_size, kPolicies.data(), 1, ok).run(nullptr);
  }
  Runs runs;
  // Joins every copy, those started by copies too: a copy starts its own
  // before it ends, so they are listed before it is joined.
  auto join_all = [&runs] {
    for (std::size_t i = 0;; ++i) {
      std::thread t;
      {
        std::lock_guard<std::mutex> g(runs.lock);
        if (i >= runs.threads.size()) break;
        t = std::move(runs.threads[i]);
      }
      t.join();
    }
  };
  Encoder first(px, min_code_size, kPolicies.data(), static_cast<int>(kPolicies.size()), ok);
  LzwFrame mine;
  try {
    mine = first.run(&runs);
  } catch (...) {
    join_all();
    throw;
  }
  join_all();
  if (runs.failure) std::rethrow_exception(runs.failure);
  runs.results.push_back({first.first_policy(), std::move(mine)});
  // The shortest; between equals the way listed first. Ways that gave
  // up have no blocks.
  auto best = std::min_element(runs.results.begin(), runs.results.end(), [](const auto& a, const auto& b) {
    if (a.frame.blocks.empty() != b.frame.blocks.empty()) return b.frame.blocks.empty();
    if (a.frame.blocks.size() != b.frame.blocks.size()) return a.frame.blocks.size() < b.frame.blocks.size();
    return a.first_policy < b.first_policy;
  });
  return std::move(best->frame);
}

}  // namespace vorlin::imaging::gif
