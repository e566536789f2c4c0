#include "analysis/PartPlanning.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zentova {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A cut inside a stretch weighs more than any number of over-long parts.
constexpr long long kCutInsideCost = 1 << 20;

struct Part {
  double start = 0, end = 0;         // as written
  double loudStart = 0, loudEnd = 0; // of its first and last stretch
  std::vector<std::string> notes;
  double Length() const { return end - start; }
};

void Absorb(Part& into, Part&& other) {
  into.start = std::min(into.start, other.start);
  into.end = std::max(into.end, other.end);
  into.loudStart = std::min(into.loudStart, other.loudStart);
  into.loudEnd = std::max(into.loudEnd, other.loudEnd);
  for (std::string& note : other.notes)
    if (std::find(into.notes.begin(), into.notes.end(), note) == into.notes.end()) into.notes.push_back(std::move(note));
}

// Joins every part shorter than `least` to the neighbour it is closer to; `tooLong` (when
// above 0) notes a joined part that gets longer than it.
std::vector<Part> JoinShort(std::vector<Part> parts, double least, double tooLong) {
  if (least <= 0 || parts.empty()) return parts;
  std::vector<Part> out;
  std::size_t next = 1;
  Part current = std::move(parts[0]);
  const std::string longer =
      "longer than " + FormatPlanTime(tooLong) + ": joined with a part shorter than " + FormatPlanTime(least);
  auto note = [&](Part& p) {
    if (tooLong > 0 && p.Length() > tooLong && std::find(p.notes.begin(), p.notes.end(), longer) == p.notes.end())
      p.notes.push_back(longer);
  };
  for (;;) {
    while (current.Length() < least && (!out.empty() || next < parts.size())) {
      const double before = out.empty() ? kInfinity : current.start - out.back().end;
      const double after = next < parts.size() ? parts[next].start - current.end : kInfinity;
      if (before <= after) {
        Part previous = std::move(out.back());
        out.pop_back();
        Absorb(previous, std::move(current));
        current = std::move(previous);
      } else {
        Absorb(current, std::move(parts[next++]));
      }
      note(current);
    }
    out.push_back(std::move(current));
    if (next >= parts.size()) break;
    current = std::move(parts[next++]);
  }
  return out;
}

// The least value over a range, with point updates: the plans' costs of the pauses.
class RangeMinimum {
 public:
  explicit RangeMinimum(std::size_t n) : size_(1) {
    while (size_ < std::max<std::size_t>(n, 1)) size_ *= 2;
    tree_.assign(2 * size_, std::numeric_limits<long long>::max());
  }
  void Set(std::size_t i, long long value) {
    i += size_;
    tree_[i] = value;
    for (i /= 2; i >= 1; i /= 2) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
  }
  long long Get(std::size_t i) const { return tree_[i + size_]; }
  // Over [from, to].
  long long Min(std::size_t from, std::size_t to) const {
    long long best = std::numeric_limits<long long>::max();
    for (std::size_t l = from + size_, r = to + size_ + 1; l < r; l /= 2, r /= 2) {
      if (l & 1) best = std::min(best, tree_[l++]);
      if (r & 1) best = std::min(best, tree_[--r]);
    }
    return best;
  }

 private:
  std::size_t size_;
  std::vector<long long> tree_;
};

// Joining parts into the target range.
class TargetPlanner {
 public:
  TargetPlanner(std::vector<Part> parts, const TPartRules& rules, const TLevelTimeline& levels)
      : parts_(std::move(parts)), rules_(rules), levels_(levels), costs_(parts_.empty() ? 0 : parts_.size() - 1) {
    for (const Part& p : parts_) {
      end_ = std::max(end_, p.end);
      endUpTo_.push_back(end_);
    }
    for (std::size_t k = 0; k + 1 < parts_.size(); ++k) {
      const double from = parts_[k].loudEnd, to = parts_[k + 1].loudStart;
      pauseTenths_.push_back(static_cast<long long>(std::floor(std::max(to - from, 0.0) * 10 + 1e-9)));
      pauseLevel_.push_back(LargestPeak(from, to));
    }
  }

  std::vector<Part> Plan() {
    if (parts_.empty()) return {};
    // The cost of the best plan from each pause on, from the last pause back.
    for (std::size_t k = parts_.size() - 1; k-- > 0;) costs_.Set(k, Cost({parts_[k + 1].start, k + 1}));
    std::vector<Part> out;
    State state{parts_.front().start, 0};
    for (;;) {
      Part part;
      part.start = state.start;
      part.loudStart = std::max(state.start, parts_[state.first].loudStart);
      if (end_ - state.start <= rules_.TargetMax) {
        part.end = end_;
        part.loudEnd = parts_.back().loudEnd;
        out.push_back(std::move(part));
        return out;
      }
      const auto [a, b] = Allowed(state);
      if (a <= b) {
        const long long least = costs_.Min(a, b);
        std::size_t best = b + 1;
        for (std::size_t k = a; k <= b; ++k) {
          if (costs_.Get(k) != least) continue;
          if (best > b || pauseTenths_[k] > pauseTenths_[best] ||
              (pauseTenths_[k] == pauseTenths_[best] && pauseLevel_[k] < pauseLevel_[best]))
            best = k;
        }
        part.end = std::max(endUpTo_[best], state.start + rules_.TargetMin);
        part.loudEnd = parts_[best].loudEnd;
        out.push_back(std::move(part));
        state = {parts_[best + 1].start, best + 1};
      } else {
        const auto [at, level] = Quietest(state);
        part.end = at;
        part.loudEnd = at;
        char db[32];
        std::snprintf(db, sizeof db, "%.1f", level > 0 ? 20 * std::log10(level) : -kInfinity);
        part.notes.push_back("cut inside a loud stretch at " + FormatPlanTime(at) + ", its quietest moment (" + db +
                             " dBFS): no pause lets the part end " + FormatPlanTime(rules_.TargetMin) + " to " +
                             FormatPlanTime(rules_.TargetMax) + " after its start");
        out.push_back(std::move(part));
        state = AfterCutAt(state, at);
      }
    }
  }

 private:
  // A part beginning at `start`, inside or before part `first`, whose pauses from `first` on
  // may end it.
  struct State {
    double start;
    std::size_t first;
  };

  // The pauses that let a part from `state` end in range: [a, b], empty when a > b.
  std::pair<std::size_t, std::size_t> Allowed(const State& state) const {
    const std::size_t gaps = parts_.size() - 1;
    const double low = state.start + rules_.TargetMin, high = state.start + rules_.TargetMax;
    // The part may end anywhere from the end of the stretch before pause k to the start of the
    // one after it; both grow with k.
    auto reachesLow = [&](std::size_t k) { return std::max(endUpTo_[k], parts_[k + 1].start) >= low; };
    std::size_t a = state.first, b;
    {
      std::size_t lo = state.first, hi = gaps;
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (reachesLow(mid)) hi = mid;
        else lo = mid + 1;
      }
      a = lo;
    }
    {
      std::size_t lo = a, hi = gaps;  // the first pause whose part would end past high
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (endUpTo_[mid] > high) hi = mid;
        else lo = mid + 1;
      }
      b = lo;
    }
    if (a >= gaps || b == a) return {1, 0};
    return {a, b - 1};
  }

  // The best plan's cost from `state`: cuts inside stretches, then a last part shorter than the
  // least length.
  long long Cost(State state) const {
    long long cuts = 0;
    for (;;) {
      if (end_ - state.start <= rules_.TargetMax) {
        const bool shortLast = rules_.MinLength > 0 && end_ - state.start < rules_.MinLength &&
                               state.start > parts_.front().start;
        return cuts * kCutInsideCost + (shortLast ? 1 : 0);
      }
      const auto [a, b] = Allowed(state);
      if (a <= b) return cuts * kCutInsideCost + costs_.Min(a, b);
      ++cuts;
      state = AfterCutAt(state, Quietest(state).first);
    }
  }

  State AfterCutAt(const State& state, double at) const {
    std::size_t j = state.first;
    while (j + 1 < parts_.size() && endUpTo_[j] <= at) ++j;
    return {at, j};
  }

  // The quietest moment of the range of a part from `state`: the middle of its quietest whole
  // block (the earliest of equals), with that block's peak.
  std::pair<double, float> Quietest(const State& state) const {
    const double low = state.start + rules_.TargetMin, high = state.start + rules_.TargetMax;
    const double rate = levels_.sampleRate;
    const auto frames = static_cast<double>(levels_.blockFrames);
    if (rate > 0 && frames > 0) {
      const auto first = static_cast<std::int64_t>(std::ceil(low * rate / frames));
      const auto last = std::min(static_cast<std::int64_t>(std::floor(high * rate / frames)),
                                 static_cast<std::int64_t>(levels_.blockPeaks.size()));
      std::int64_t best = -1;
      for (std::int64_t j = std::max<std::int64_t>(first, 0); j < last; ++j)
        if (best < 0 || levels_.blockPeaks[static_cast<std::size_t>(j)] < levels_.blockPeaks[static_cast<std::size_t>(best)])
          best = j;
      if (best >= 0) {
        const double at = (static_cast<double>(best) + 0.5) * frames / rate;
        if (at > state.start) return {at, levels_.blockPeaks[static_cast<std::size_t>(best)]};
      }
    }
    // No level known: the middle of the range.
    return {(low + high) / 2 > state.start ? (low + high) / 2 : state.start + rules_.TargetMax, 1.0f};
  }

  // The largest block peak of the whole blocks in [from, to) seconds (of the blocks touching it
  // when none lies wholly inside).
  float LargestPeak(double from, double to) const {
    const double rate = levels_.sampleRate;
    const auto frames = static_cast<double>(levels_.blockFrames);
    if (rate <= 0 || frames <= 0 || levels_.blockPeaks.empty() || to <= from) return 0;
    const auto count = static_cast<std::int64_t>(levels_.blockPeaks.size());
    std::int64_t first = static_cast<std::int64_t>(std::ceil(from * rate / frames));
    std::int64_t last = static_cast<std::int64_t>(std::floor(to * rate / frames));
    if (first >= last) {
      first = static_cast<std::int64_t>(std::floor(from * rate / frames));
      last = static_cast<std::int64_t>(std::ceil(to * rate / frames));
    }
    float peak = 0;
    for (std::int64_t j = std::max<std::int64_t>(first, 0); j < std::min(last, count); ++j)
      peak = std::max(peak, levels_.blockPeaks[static_cast<std::size_t>(j)]);
    return peak;
  }

  std::vector<Part> parts_;
  TPartRules rules_;
  TLevelTimeline levels_;
  double end_ = -kInfinity;
  std::vector<double> endUpTo_;       // the largest end of parts 0 ... k
  std::vector<long long> pauseTenths_;  // pause k (after part k): its length in tenths of a second
  std::vector<float> pauseLevel_;     // and its largest block peak
  RangeMinimum costs_;                // the best plan's cost from the part after pause k
};

}  // namespace

std::string FormatPlanTime(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  const auto ms = static_cast<long long>(std::llround(seconds * 1000));
  const long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
  char text[64];
  if (h > 0) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", h, m, s, f);
  else std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", m, s, f);
  return text;
}

std::vector<TStretch> StretchesFromUnwidened(const TAudioSegments& unwidened, double closingSeconds,
                                             double prependLength, double appendLength, double fileLength) {
  TAudioSegments widened = unwidened;
  WidenAndClipSegments(widened, prependLength, appendLength, fileLength);
  std::vector<TStretch> out;
  for (std::size_t i = 0; i < unwidened.size(); ++i) {
    const TAudioSegment& u = unwidened[i];
    const double end = u.StartPosition + u.Duration;
    // A stretch closed by its quiet run ends that run after its last loud frame; the last one
    // may have run to the end of the file instead.
    double loudEnd = end - closingSeconds;
    if (i + 1 == unwidened.size() && end >= fileLength) loudEnd = std::max(loudEnd, u.StartPosition);
    out.push_back({widened[i], u.StartPosition, std::max(loudEnd, u.StartPosition)});
  }
  return out;
}

TPlannedParts PlanParts(std::span<const TStretch> stretches, const TPartRules& rules, const TLevelTimeline& levels,
                        double fileLength) {
  std::vector<Part> parts;
  for (const TStretch& s : stretches)
    parts.push_back({s.segment.StartPosition, s.segment.StartPosition + s.segment.Duration, s.loudStart, s.loudEnd, {}});
  if (rules.TargetMax > 0) {
    // Parts shorter than the least length would be joined afterwards: plan them no shorter.
    TPartRules target = rules;
    target.TargetMin = std::clamp(std::max(rules.TargetMin, rules.MinLength), 0.0, rules.TargetMax);
    parts = TargetPlanner(std::move(parts), target, levels).Plan();
    parts = JoinShort(std::move(parts), rules.MinLength, rules.TargetMax);
  } else {
    parts = JoinShort(std::move(parts), rules.MinLength, 0);
  }
  if (parts.size() == 1 && rules.MinLength > 0 && parts[0].Length() < rules.MinLength) {
    Part& p = parts[0];
    const double length = std::min(rules.MinLength, std::max(fileLength, p.Length()));
    const double middle = (p.start + p.end) / 2;
    double start = std::max(0.0, middle - length / 2);
    const double end = std::min(std::max(fileLength, p.end), start + length);
    start = std::max(0.0, std::min(start, end - length));
    p.start = std::min(p.start, start);
    p.end = std::max(p.end, end);
  }
  TPlannedParts planned;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    planned.parts.push_back({parts[i].start, parts[i].end - parts[i].start});
    for (std::string& note : parts[i].notes) planned.notes.push_back({i, std::move(note)});
  }
  return planned;
}

}  // namespace zentova

namespace zentova {

std::optional<double> ParsePlanTime(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t colon = text.find(':', at);
    fields.push_back(text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  if (fields.size() > 3) return std::nullopt;
  double seconds = 0;
  const std::string_view last = fields.back();
  const auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), seconds, std::chars_format::fixed);
  if (last.empty() || ec != std::errc() || end != last.data() + last.size() || !std::isfinite(seconds) || seconds < 0 ||
      (fields.size() > 1 && seconds >= 60))
    return std::nullopt;
  double total = seconds, unit = 60;
  for (std::size_t k = fields.size() - 1; k-- > 0; unit *= 60) {
    long long whole = 0;
    const std::string_view f = fields[k];
    const auto [fieldEnd, fieldEc] = std::from_chars(f.data(), f.data() + f.size(), whole);
    if (f.empty() || fieldEc != std::errc() || fieldEnd != f.data() + f.size() || whole < 0 || whole > 10000000 ||
        (k > 0 && whole >= 60))
      return std::nullopt;
    total += static_cast<double>(whole) * unit;
  }
  return total;
}

}  // namespace zentova
