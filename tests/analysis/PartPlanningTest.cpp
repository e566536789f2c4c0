// Parts of a least length and of a target length, on stretches made in memory: against a brute
// force over every way of cutting small inputs, and the cases where no pause will do.
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "analysis/PartPlanning.h"

namespace zentova {
namespace {

constexpr int kRate = 1000;  // a frame per millisecond, blocks of 10 ms
constexpr std::int64_t kBlock = 10;

// Stretches given as loud spans in seconds; widened by `prepend` and `append`.
struct Layout {
  std::vector<std::pair<double, double>> loud;
  double prepend = 0, append = 0;
  double length = 0;
  std::vector<TStretch> Stretches() const {
    std::vector<TStretch> out;
    for (const auto& [a, b] : loud) {
      const double start = std::max(0.0, a - prepend);
      const double end = std::min(length, b + append);
      out.push_back({{start, end - start}, a, b});
    }
    return out;
  }
  // Block peaks: 0.5 in the loud spans, `quiet` elsewhere, with `dips` (time, level) inside.
  std::vector<float> Peaks(float quiet = 0.001f, std::vector<std::pair<double, float>> dips = {}) const {
    std::vector<float> peaks(static_cast<std::size_t>(std::ceil(length * kRate / kBlock)), quiet);
    for (const auto& [a, b] : loud)
      for (auto j = static_cast<std::size_t>(a * kRate / kBlock); j < peaks.size() && j * kBlock < b * kRate; ++j)
        peaks[j] = 0.5f;
    for (const auto& [at, level] : dips) peaks[static_cast<std::size_t>(at * kRate / kBlock)] = level;
    return peaks;
  }
};

TLevelTimeline Timeline(const std::vector<float>& peaks) { return {peaks, kBlock, kRate}; }

double End(const TAudioSegment& s) { return s.StartPosition + s.Duration; }

// Talk: stretches of 2 to 9 s with pauses of 0.5 to 3 s, from a seed.
Layout Talk(unsigned seed, int count) {
  std::mt19937 random(seed);
  Layout l;
  double t = 1;
  for (int i = 0; i < count; ++i) {
    const double loud = 2 + (random() % 70) / 10.0;
    l.loud.push_back({t, t + loud});
    t += loud + 0.5 + (random() % 26) / 10.0;
  }
  l.length = t;
  return l;
}

// A brute force over the ways of cutting at pauses, for small inputs. A part from `start` may
// end at the pause after stretch k when the pause (from the end of stretch k to the start of
// stretch k + 1) reaches into [start + min, start + max]; it then ends at the later of the
// stretch's end and start + min, and the next part begins at stretch k + 1.
struct Choice {
  std::size_t next;  // the next part's first stretch
  double end;        // where this part ends
};

struct BruteForce {
  const std::vector<TStretch>& s;
  double min, max;
  std::vector<std::optional<bool>> memo = std::vector<std::optional<bool>>(s.size());

  std::vector<Choice> Choices(double start, std::size_t first) const {
    std::vector<Choice> out;
    for (std::size_t k = first; k + 1 < s.size(); ++k) {
      const double low = End(s[k].segment);
      const double high = std::max(low, s[k + 1].segment.StartPosition);
      if (low > start + max) break;
      if (high >= start + min) out.push_back({k + 1, std::max(low, start + min)});
    }
    return out;
  }
  // Whether the stretches from `first` on can be cut into parts in range at pauses alone.
  bool Completes(std::size_t first) {
    if (memo[first]) return *memo[first];
    const double start = s[first].segment.StartPosition;
    bool ok = End(s.back().segment) - start <= max;
    for (const Choice& c : Choices(start, first))
      if (!ok && Completes(c.next)) ok = true;
    memo[first] = ok;
    return ok;
  }
  double Tenths(std::size_t next) const { return std::floor((s[next].loudStart - s[next - 1].loudEnd) * 10 + 1e-9); }
};

TEST(TargetLength, PartsInRangeCutAtTheLongestPauseThatKeepsTheRestInRange) {
  int planned = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Layout l = Talk(seed, 12);
    l.prepend = 0.1;
    l.append = 0.2;
    const std::vector<TStretch> stretches = l.Stretches();
    const std::vector<float> peaks = l.Peaks();
    for (const auto& [min, max] : {std::pair{10.0, 20.0}, {15.0, 18.0}, {8.0, 9.0}, {30.0, 60.0}}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << min << " to " << max << " s");
      BruteForce brute{stretches, min, max};
      if (!brute.Completes(0)) continue;
      ++planned;
      const TPlannedParts plan = PlanParts(stretches, {0, min, max}, Timeline(peaks), l.length);
      EXPECT_TRUE(plan.notes.empty());
      std::size_t first = 0;
      for (std::size_t p = 0; p < plan.parts.size(); ++p) {
        const TAudioSegment& part = plan.parts[p];
        ASSERT_LT(first, stretches.size());
        EXPECT_DOUBLE_EQ(part.StartPosition, stretches[first].segment.StartPosition);
        EXPECT_LE(part.Duration, max + 1e-9);
        if (p + 1 == plan.parts.size()) {
          EXPECT_DOUBLE_EQ(End(part), End(stretches.back().segment));
          first = stretches.size();
          break;
        }
        EXPECT_GE(part.Duration, min - 1e-9);  // the end was min after the start
        // The cut is one of the choices at a pause, and no longer pause (in tenths of a second)
        // would have ended the part in range and let the rest be cut at pauses too.
        const std::vector<Choice> choices = brute.Choices(part.StartPosition, first);
        const auto taken = std::find_if(choices.begin(), choices.end(), [&](const Choice& c) {
          return std::abs(c.end - End(part)) < 1e-9 && stretches[c.next].segment.StartPosition == plan.parts[p + 1].StartPosition;
        });
        ASSERT_NE(taken, choices.end()) << "part " << p + 1 << " does not end at a pause";
        for (const Choice& c : choices) {
          if (!brute.Completes(c.next)) continue;
          EXPECT_LE(brute.Tenths(c.next), brute.Tenths(taken->next))
              << "part " << p + 1 << " could end before stretch " << c.next;
        }
        first = taken->next;
      }
      EXPECT_EQ(first, stretches.size());
    }
  }
  EXPECT_GT(planned, 60);
}

TEST(TargetLength, AmongEquallyLongPausesTheQuietestOne) {
  // Three pauses of 2 s, each allowing a part in range; the middle one has the quietest noise.
  Layout l;
  l.loud = {{0, 9}, {11, 12}, {14, 15}, {17, 18}, {20, 29}};
  l.length = 29;
  const std::vector<float> peaks = l.Peaks(0.01f);
  std::vector<float> quieter = peaks;
  for (std::size_t j = 1500; j < 1700; ++j) quieter[j] = 0.001f;  // the pause 15 ... 17 s
  const TPlannedParts plan = PlanParts(l.Stretches(), {0, 10, 16}, Timeline(quieter), l.length);
  ASSERT_EQ(plan.parts.size(), 2u);
  EXPECT_DOUBLE_EQ(End(plan.parts[0]), 15);
  EXPECT_DOUBLE_EQ(plan.parts[1].StartPosition, 17);
  // Equal levels: the earliest.
  const TPlannedParts equal = PlanParts(l.Stretches(), {0, 10, 16}, Timeline(peaks), l.length);
  EXPECT_DOUBLE_EQ(End(equal.parts[0]), 12);
}

TEST(TargetLength, NoPauseInRangeCutsAtTheQuietestMomentWithANote) {
  // One long stretch from 1 to 100 s; two dips in the range of the first part (31 ... 41 s), the
  // deeper at 37.5 s, and a deeper one out of it.
  Layout l;
  l.loud = {{1, 100}};
  l.length = 101;
  const std::vector<float> peaks = l.Peaks(0.001f, {{33.2, 0.05f}, {37.5, 0.02f}, {55.0, 0.001f}});
  const TPlannedParts plan = PlanParts(l.Stretches(), {0, 30, 40}, Timeline(peaks), l.length);
  ASSERT_GE(plan.parts.size(), 3u);
  EXPECT_NEAR(End(plan.parts[0]), 37.505, 1e-9);  // the middle of the dip's block
  EXPECT_DOUBLE_EQ(plan.parts[1].StartPosition, End(plan.parts[0]));
  for (const TAudioSegment& p : plan.parts) EXPECT_LE(p.Duration, 40 + 1e-9);
  ASSERT_FALSE(plan.notes.empty());
  EXPECT_EQ(plan.notes[0].part, 0u);
  EXPECT_NE(plan.notes[0].text.find("0:37.505"), std::string::npos) << plan.notes[0].text;
  EXPECT_NE(plan.notes[0].text.find("-34.0 dBFS"), std::string::npos) << plan.notes[0].text;
  // Every part that ends inside the stretch has its note, and only those.
  std::size_t inside = 0;
  for (std::size_t p = 0; p + 1 < plan.parts.size(); ++p) inside += End(plan.parts[p]) < 100;
  EXPECT_EQ(plan.notes.size(), inside);
}

TEST(TargetLength, APauseInRangeIsTakenOverAQuieterMomentInsideAStretch) {
  // The range of the first part (20 ... 30 s) holds a short pause at 24 s and a deep dip in a
  // stretch at 27 s: the pause wins. The rest (24.6 ... 60 s) holds no pause: cut inside.
  Layout l;
  l.loud = {{0, 24}, {24.6, 60}};
  l.length = 60;
  const TPlannedParts plan =
      PlanParts(l.Stretches(), {0, 20, 30}, Timeline(l.Peaks(0.001f, {{27, 0.0f}})), l.length);
  ASSERT_EQ(plan.parts.size(), 3u);
  EXPECT_DOUBLE_EQ(End(plan.parts[0]), 24);
  EXPECT_TRUE(plan.notes.size() == 1 && plan.notes[0].part == 1);
  // A pause that reaches into the range may end the part.
  Layout reaching;
  reaching.loud = {{0, 18}, {25, 50}};
  reaching.length = 50;
  const TPlannedParts ends = PlanParts(reaching.Stretches(), {0, 20, 30}, Timeline(reaching.Peaks()), 50);
  ASSERT_EQ(ends.parts.size(), 2u);
  EXPECT_DOUBLE_EQ(End(ends.parts[0]), 20);  // into the pause, up to the least length
  EXPECT_DOUBLE_EQ(ends.parts[1].StartPosition, 25);
  EXPECT_TRUE(ends.notes.empty());
}

TEST(TargetLength, ShortFilesAndTheLastPart) {
  Layout shortFile;
  shortFile.loud = {{0.5, 3}, {4, 6}, {7.5, 9}};
  shortFile.length = 10;
  const TPlannedParts one = PlanParts(shortFile.Stretches(), {0, 60, 120}, Timeline(shortFile.Peaks()), 10);
  ASSERT_EQ(one.parts.size(), 1u);
  EXPECT_DOUBLE_EQ(one.parts[0].StartPosition, 0.5);
  EXPECT_DOUBLE_EQ(End(one.parts[0]), 9);

  // 10 s parts; the last one is shorter.
  Layout l;
  l.loud = {{0, 9.5}, {10, 19.5}, {20, 22}};
  l.length = 22;
  const TPlannedParts plan = PlanParts(l.Stretches(), {0, 9, 10}, Timeline(l.Peaks()), 22);
  ASSERT_EQ(plan.parts.size(), 3u);
  EXPECT_DOUBLE_EQ(plan.parts[2].Duration, 2);
  // With a least length of 5 s, the short last part joins the one before, which then says it
  // is longer than asked.
  const TPlannedParts joined = PlanParts(l.Stretches(), {5, 9, 10}, Timeline(l.Peaks()), 22);
  ASSERT_EQ(joined.parts.size(), 2u);
  EXPECT_DOUBLE_EQ(End(joined.parts[1]), 22);
  ASSERT_EQ(joined.notes.size(), 1u);
  EXPECT_EQ(joined.notes[0].part, 1u);
  EXPECT_NE(joined.notes[0].text.find("longer than 0:10.000"), std::string::npos) << joined.notes[0].text;
}

TEST(TargetLength, AvoidsALastPartShorterThanTheLeastLengthWhereItCan) {
  // Cutting at the longest pause (after 19 s) leaves 2 s at the end; cutting at 15 s leaves
  // parts of 15 and 6 s, both at least the least length of 5 s.
  Layout l;
  l.loud = {{0, 15}, {15.5, 19}, {21, 21.5}};
  l.length = 21.5;
  const TPlannedParts plan = PlanParts(l.Stretches(), {5, 10, 20}, Timeline(l.Peaks()), l.length);
  ASSERT_EQ(plan.parts.size(), 2u);
  EXPECT_DOUBLE_EQ(End(plan.parts[0]), 15);
  EXPECT_TRUE(plan.notes.empty());
}

struct MinLengthCase {
  const char* name;
  std::vector<std::pair<double, double>> loud;
  double least;
  std::vector<std::pair<double, double>> parts;
};

TEST(MinLength, ShortStretchesJoinTheNearerNeighbour) {
  const MinLengthCase cases[] = {
      {"nearerBefore", {{0, 5}, {5.5, 5.7}, {8, 12}}, 1, {{0, 5.7}, {8, 12}}},
      {"nearerAfter", {{0, 5}, {7, 7.2}, {7.5, 12}}, 1, {{0, 5}, {7, 12}}},
      {"tieGoesBefore", {{0, 5}, {6, 6.25}, {7.25, 12}}, 1, {{0, 6.25}, {7.25, 12}}},
      {"firstJoinsTheNext", {{0, 0.3}, {2, 6}, {9, 12}}, 1, {{0, 6}, {9, 12}}},
      {"lastJoinsThePrevious", {{0, 5}, {9, 12}, {13, 13.4}}, 1, {{0, 5}, {9, 13.4}}},
      {"crumbsJoinEachOther", {{0, 5}, {9, 9.3}, {9.5, 9.8}, {10, 10.2}, {15, 20}}, 1, {{0, 5}, {9, 10.2}, {15, 20}}},
      {"allLongEnough", {{0, 5}, {9, 12}}, 3, {{0, 5}, {9, 12}}},
      {"off", {{0, 0.1}, {9, 9.1}}, 0, {{0, 0.1}, {9, 9.1}}},
  };
  for (const MinLengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    l.loud = c.loud;
    l.length = 20;
    const std::vector<std::pair<double, double>>& least = c.parts;
    const TPlannedParts plan = PlanParts(l.Stretches(), {c.least, 0, 0}, {}, l.length);
    ASSERT_EQ(plan.parts.size(), least.size());
    for (std::size_t i = 0; i < least.size(); ++i) {
      EXPECT_DOUBLE_EQ(plan.parts[i].StartPosition, least[i].first) << i;
      EXPECT_DOUBLE_EQ(End(plan.parts[i]), least[i].second) << i;
    }
    for (const TAudioSegment& p : plan.parts) EXPECT_GE(p.Duration, std::min(c.least, l.length) - 1e-9);
  }
}

TEST(MinLength, ALoneShortStretchGrowsIntoTheQuietAroundIt) {
  Layout l;
  l.loud = {{5, 5.4}};
  l.length = 20;
  const TPlannedParts plan = PlanParts(l.Stretches(), {3, 0, 0}, {}, l.length);
  ASSERT_EQ(plan.parts.size(), 1u);
  EXPECT_NEAR(plan.parts[0].Duration, 3, 1e-9);
  EXPECT_LE(plan.parts[0].StartPosition, 5);
  EXPECT_GE(End(plan.parts[0]), 5.4);
  // A file shorter than the least length: the whole file.
  l.length = 2;
  l.loud = {{0.2, 0.4}};
  const TPlannedParts whole = PlanParts(l.Stretches(), {3, 0, 0}, {}, l.length);
  ASSERT_EQ(whole.parts.size(), 1u);
  EXPECT_DOUBLE_EQ(whole.parts[0].StartPosition, 0);
  EXPECT_DOUBLE_EQ(End(whole.parts[0]), 2);
}

TEST(Stretches, UnwidenedScansGiveTheLoudFramesAndTheScansWidening) {
  // A stretch of 1 ... 2 s closed after a 0.5 s quiet run, and one open at the end of the file.
  const TAudioSegments unwidened{{1.0, 1.5}, {4.0, 1.0}};
  const std::vector<TStretch> s = StretchesFromUnwidened(unwidened, 0.5, 0.1, -0.1, 5.0);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(s[0].loudStart, 1.0);
  EXPECT_DOUBLE_EQ(s[0].loudEnd, 2.0);
  EXPECT_DOUBLE_EQ(s[0].segment.StartPosition, 0.9);
  EXPECT_DOUBLE_EQ(End(s[0].segment), 2.4);
  EXPECT_DOUBLE_EQ(s[1].loudEnd, 4.5);
  EXPECT_DOUBLE_EQ(End(s[1].segment), 4.9);
}

TEST(PlanTimes, LengthsAsPeopleTypeThem) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"90", 90},       {"90.5", 90.5},   {"1:30", 90},     {"0:05.25", 5.25}, {"1:02:03", 3723},
      {"20:00", 1200},  {"", {}},         {"1:75", {}},     {"1:60:00", {}},   {"-5", {}},
      {"1::2", {}},     {"a", {}},        {"1:2:3:4", {}},  {":30", {}},       {"1e3", {}}};
  for (const auto& [text, seconds] : cases) EXPECT_EQ(ParsePlanTime(text), seconds) << text;
  for (double s : {0.0, 59.999, 61.5, 3723.45}) EXPECT_NEAR(*ParsePlanTime(FormatPlanTime(s)), s, 1e-9) << s;
}

}  // namespace
}  // namespace zentova
