// The scan's state machine on PCM made in memory, where every sample is known.
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "PcmRuns.h"

#include "analysis/DetectSilence.h"

namespace zentova {

void PrintTo(const TLoudSpan& span, std::ostream* out) { *out << "[" << span.start << ", " << span.end << ")"; }

namespace {

constexpr double kRate = 44100;


// Feeds the PCM as the scan does: one first frame, then blocks of `block` frames.
TAudioSegments Detect(const PcmRuns& pcm, double minSilence = 0.5, double threshold = 0.1, std::size_t block = 102400) {
  LoudPartDetector detector(pcm.channels(), kRate, minSilence, threshold);
  std::span<const float> all(pcm.samples());
  const auto c = static_cast<std::size_t>(pcm.channels());
  detector.FirstFrame(all.first(c));
  for (std::size_t at = c; at < all.size(); at += block * c)
    detector.Frames(all.subspan(at, std::min(block * c, all.size() - at)));
  detector.Finish();
  return detector.TakeSegments();
}

double Frames(std::int64_t n) { return static_cast<double>(n) / kRate; }

TEST(LoudPartDetector, SilenceGivesNothing) {
  EXPECT_TRUE(Detect(PcmRuns(2).Quiet(44100)).empty());
}

TEST(LoudPartDetector, LoudThroughoutIsOneStretchOfTheWholeFile) {
  const auto s = Detect(PcmRuns(2).Loud(44100));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].StartPosition, 0.0);
  EXPECT_EQ(s[0].Duration, Frames(44100));
}

// 0.5 s at 44.1 kHz is 22050 frames: a stretch closes only after a quiet run strictly
// longer than that, and the test is made at the next quiet frame, so the shortest pause
// that splits is 22052 frames ("500 ms plus two frames").
struct PauseCase {
  std::int64_t pauseFrames;
  bool splits;
};
class PauseLength : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseLength, SplitsOnlyAfterTheMinimumSilence) {
  const PauseCase c = GetParam();
  const auto s = Detect(PcmRuns(1).Quiet(1000).Loud(5000).Quiet(c.pauseFrames).Loud(5000).Quiet(30000));
  ASSERT_EQ(s.size(), c.splits ? 2u : 1u) << "pause of " << c.pauseFrames << " frames";
  EXPECT_EQ(s[0].StartPosition, Frames(1000));
  if (c.splits) {
    // The closed stretch covers its loud part and the whole quiet run that closed it.
    EXPECT_EQ(s[0].Duration, Frames(5000 + 22051));
    EXPECT_EQ(s[1].StartPosition, Frames(1000 + 5000 + c.pauseFrames));
  } else {
    EXPECT_EQ(s[0].Duration, Frames(5000 + c.pauseFrames + 5000 + 22051));
  }
}

INSTANTIATE_TEST_SUITE_P(Boundary, PauseLength,
                         ::testing::Values(PauseCase{22049, false}, PauseCase{22050, false}, PauseCase{22051, false},
                                           PauseCase{22052, true}, PauseCase{30000, true}),
                         [](const auto& info) { return "pause" + std::to_string(info.param.pauseFrames); });

// A sample equal to the threshold is loud; one just below it is quiet, in both directions.
// The threshold is a double and samples are floats: 0.1 is no float, 0.1f lies just above it.
struct ThresholdCase {
  double threshold;
  float sample;
  bool loud;
};
class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, EqualIsLoud) {
  const ThresholdCase c = GetParam();
  for (float sign : {1.0f, -1.0f}) {
    const auto s = Detect(PcmRuns(1).Quiet(10).Run(1, {sign * c.sample}).Quiet(100), 0.5, c.threshold);
    EXPECT_EQ(s.size(), c.loud ? 1u : 0u) << c.threshold << " vs " << sign * c.sample;
  }
}

INSTANTIATE_TEST_SUITE_P(Boundary, Threshold,
                         ::testing::Values(ThresholdCase{0.25, 0.25f, true},
                                           ThresholdCase{0.25, std::nextafter(0.25f, 0.0f), false},
                                           ThresholdCase{0.1, 0.1f, true},
                                           ThresholdCase{0.1, std::nextafter(0.1f, 0.0f), false},
                                           ThresholdCase{static_cast<double>(0.1f), 0.1f, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The first frame compares signed values: loud only in the negative direction it opens
// nothing; the next loud frame opens the stretch one frame later.
TEST(LoudPartDetector, FirstFrameComparesSignedValues) {
  auto negative = Detect(PcmRuns(1).Run(1, {-0.9f}).Loud(100).Quiet(44100));
  ASSERT_EQ(negative.size(), 1u);
  EXPECT_EQ(negative[0].StartPosition, Frames(1));

  auto positive = Detect(PcmRuns(1).Run(1, {0.9f}).Loud(100).Quiet(44100));
  ASSERT_EQ(positive.size(), 1u);
  EXPECT_EQ(positive[0].StartPosition, 0.0);
  EXPECT_EQ(positive[0].Duration, Frames(101 + 22051));
}

TEST(LoudPartDetector, OneLoudChannelMakesTheFrameLoud) {
  const auto bothLoud = Detect(PcmRuns(2).Quiet(500).Loud(3000).Quiet(30000).Loud(3000).Quiet(30000));
  const auto leftOnly =
      Detect(PcmRuns(2).Quiet(500).Run(3000, {0.5f, 0.0f}).Quiet(30000).Run(3000, {0.5f, 0.0f}).Quiet(30000));
  const auto rightOnly =
      Detect(PcmRuns(2).Quiet(500).Run(3000, {0.0f, 0.5f}).Quiet(30000).Run(3000, {0.0f, 0.5f}).Quiet(30000));
  ASSERT_EQ(bothLoud.size(), 2u);
  for (const auto* other : {&leftOnly, &rightOnly}) {
    ASSERT_EQ(other->size(), bothLoud.size());
    for (size_t i = 0; i < bothLoud.size(); ++i) {
      EXPECT_EQ((*other)[i].StartPosition, bothLoud[i].StartPosition);
      EXPECT_EQ((*other)[i].Duration, bothLoud[i].Duration);
    }
  }
}

// The close test happens at the first quiet channel: a frame whose left channel is quiet
// closes a stretch that has been quiet long enough even when its right channel is loud;
// the next frame then opens a new one.
TEST(LoudPartDetector, CloseTestComesAtTheFirstQuietChannel) {
  const auto s = Detect(PcmRuns(2).Loud(100).Quiet(22051).Run(1, {0.0f, 0.5f}).Run(10, {0.0f, 0.5f}).Quiet(30000));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Duration, Frames(100 + 22051));
  EXPECT_EQ(s[1].StartPosition, Frames(100 + 22051 + 1));
}

// How the PCM is cut into blocks does not change the result.
TEST(LoudPartDetector, BlockSizeDoesNotMatter) {
  PcmRuns pcm(6);
  pcm.Quiet(777).Loud(1234).Quiet(23000).Run(4000, {0, 0, 0, 0, 0, -0.3f}).Quiet(22052).Loud(5).Quiet(9);
  const auto reference = Detect(pcm);
  ASSERT_EQ(reference.size(), 3u);
  for (std::size_t block : {1u, 7u, 1000u, 22052u}) {
    const auto other = Detect(pcm, 0.5, 0.1, block);
    ASSERT_EQ(other.size(), reference.size()) << block;
    for (size_t i = 0; i < other.size(); ++i) {
      EXPECT_EQ(other[i].StartPosition, reference[i].StartPosition) << block;
      EXPECT_EQ(other[i].Duration, reference[i].Duration) << block;
    }
  }
}

TEST(LoudPartDetector, ZeroMinimumSilenceSplitsAtEveryQuietFrameAfterTheFirst) {
  const auto s = Detect(PcmRuns(1).Loud(10).Quiet(1).Loud(10).Quiet(2).Loud(10).Quiet(5), 0.0);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Duration, Frames(10 + 1 + 10 + 1));
  EXPECT_EQ(s[1].StartPosition, Frames(10 + 1 + 10 + 2));
}

TEST(LoudPartDetector, ThresholdsOutsideTheUsualRange) {
  const PcmRuns pcm = PcmRuns(2).Quiet(100).Loud(100).Quiet(30000);
  const auto zero = Detect(pcm, 0.5, 0.0);  // every sample reaches 0
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].StartPosition, 0.0);
  EXPECT_EQ(zero[0].Duration, Frames(30200));
  EXPECT_TRUE(Detect(pcm, 0.5, 1.5).empty());  // nothing is louder than full scale here
}

// The scan's rules written out channel by channel, as plainly as they are stated, without
// any of the detector's shortcuts.
TAudioSegments LiteralScan(const std::vector<float>& pcm, int c, double rate, double minSilence, double threshold) {
  TAudioSegments result;
  const auto frames = static_cast<std::int64_t>(pcm.size()) / c;
  if (frames == 0) return result;
  auto seconds = [&](std::int64_t n) { return static_cast<double>(n) / rate; };
  bool inSegment = false;
  std::int64_t segmentFrames = 0, quietFrames = 0;
  for (int j = 0; j < c; ++j)
    if (static_cast<double>(pcm[j]) >= threshold) {
      result.push_back({0.0, 0.0});
      inSegment = true;
      segmentFrames = 1;
      break;
    }
  if (!inSegment) quietFrames = 1;
  for (std::int64_t i = 1; i < frames; ++i) {
    for (int j = 0; j < c; ++j) {
      const double v = std::fabs(pcm[static_cast<std::size_t>(i * c + j)]);
      if (v >= threshold) {
        quietFrames = 0;
        if (!inSegment) {
          inSegment = true;
          segmentFrames = 0;
          result.push_back({seconds(i), 0.0});
        }
        ++segmentFrames;
        break;
      }
      if (inSegment) {
        if (seconds(quietFrames) > minSilence) {
          result.back().Duration = seconds(segmentFrames);
          inSegment = false;
          quietFrames = 0;
          break;
        }
        if (j == c - 1) ++segmentFrames;
      }
      if (j == c - 1) ++quietFrames;
    }
  }
  if (inSegment) result.back().Duration = seconds(segmentFrames);
  return result;
}

// Random audio made of runs whose lengths cluster around the closing length, against the
// literal rules.
TEST(LoudPartDetector, AgreesWithTheLiteralRulesOnRandomAudio) {
  std::mt19937 random(20261213);
  for (int round = 0; round < 300; ++round) {
    const int c = std::uniform_int_distribution<int>(1, 6)(random);
    const double rate = 1000;  // short silences in few frames
    const double minSilence = std::uniform_int_distribution<int>(0, 40)(random) / 1000.0;
    const double threshold = std::uniform_real_distribution<double>(0.05, 0.6)(random);
    std::vector<float> pcm;
    const int runs = std::uniform_int_distribution<int>(1, 40)(random);
    for (int r = 0; r < runs; ++r) {
      const int length = std::uniform_int_distribution<int>(1, 90)(random);
      const int kind = std::uniform_int_distribution<int>(0, 3)(random);
      for (int f = 0; f < length; ++f)
        for (int ch = 0; ch < c; ++ch) {
          float v = 0;
          if (kind == 1) v = std::uniform_real_distribution<float>(-1, 1)(random);         // noisy
          if (kind == 2 && ch == c - 1) v = static_cast<float>(threshold);                // last channel only
          if (kind == 3) v = std::uniform_real_distribution<float>(-0.04f, 0.04f)(random);  // near silence
          pcm.push_back(v);
        }
    }
    const auto expected = LiteralScan(pcm, c, rate, minSilence, threshold);
    for (std::size_t block : {1u, 3u, 64u, 100000u}) {
      LoudPartDetector detector(c, rate, minSilence, threshold);
      std::span<const float> all(pcm);
      detector.FirstFrame(all.first(static_cast<std::size_t>(c)));
      for (std::size_t at = static_cast<std::size_t>(c); at < all.size(); at += block * c)
        detector.Frames(all.subspan(at, std::min(block * c, all.size() - at)));
      detector.Finish();
      const auto& found = detector.Segments();
      ASSERT_EQ(found.size(), expected.size()) << "round " << round << " block " << block;
      for (std::size_t k = 0; k < found.size(); ++k) {
        ASSERT_EQ(found[k].StartPosition, expected[k].StartPosition) << "round " << round << " segment " << k;
        ASSERT_EQ(found[k].Duration, expected[k].Duration) << "round " << round << " segment " << k;
      }
    }
  }
}

// Lanes: a scan split at any frames, each lane looked at without knowing what came before,
// joins into what one pass finds. Every border of short random audio is tried, so borders
// fall inside quiet runs and loud runs, on their edges, and exactly where a quiet run has
// become long enough to close a stretch (also when only a later channel is loud there).
std::vector<TLoudSpan> OnePass(const std::vector<float>& pcm, int c, double rate, double minSilence, double threshold) {
  LoudPartDetector detector(c, rate, minSilence, threshold);
  std::span<const float> all(pcm);
  detector.FirstFrame(all.first(static_cast<std::size_t>(c)));
  detector.Frames(all.subspan(static_cast<std::size_t>(c)));
  detector.Finish();
  return detector.Spans();
}

std::vector<TLoudSpan> InLanes(const std::vector<float>& pcm, int c, double rate, double minSilence, double threshold,
                               std::vector<std::int64_t> starts, std::size_t block) {
  const auto frames = static_cast<std::int64_t>(pcm.size()) / c;
  starts.push_back(frames);
  std::vector<LoudPartLane> lanes;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    LoudPartLane& lane = lanes.emplace_back(c, rate, minSilence, threshold, starts[i], starts[i + 1]);
    for (std::int64_t at = starts[i]; at < starts[i + 1]; at += static_cast<std::int64_t>(block))
      lane.Frames(std::span<const float>(pcm).subspan(static_cast<std::size_t>(at * c),
                                                      std::min<std::size_t>(block, static_cast<std::size_t>(starts[i + 1] - at)) * c));
  }
  return JoinLanes(lanes);
}

TEST(LoudPartLanes, JoinedLanesEqualOnePassWhereverTheBordersFall) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 120; ++round) {
    const int c = std::uniform_int_distribution<int>(1, 3)(random);
    const double rate = 1000;
    const double minSilence = std::uniform_int_distribution<int>(0, 20)(random) / 1000.0;
    const double threshold = 0.25;
    std::vector<float> pcm;
    while (pcm.size() < 400u * c) {
      const int length = std::uniform_int_distribution<int>(1, 30)(random);
      const int kind = std::uniform_int_distribution<int>(0, 4)(random);
      for (int f = 0; f < length; ++f)
        for (int ch = 0; ch < c; ++ch) {
          float v = 0;
          if (kind == 1) v = std::uniform_real_distribution<float>(-1, 1)(random);  // noisy
          if (kind == 2 && ch == c - 1) v = -0.5f;                                   // last channel only
          if (kind == 3) v = 0.5f;                                                   // loud throughout
          pcm.push_back(v);
        }
    }
    const auto frames = static_cast<std::int64_t>(pcm.size()) / c;
    const auto expected = OnePass(pcm, c, rate, minSilence, threshold);
    for (std::int64_t border = 1; border < frames; ++border)
      ASSERT_EQ(InLanes(pcm, c, rate, minSilence, threshold, {0, border}, 64), expected)
          << "round " << round << ", lanes from 0 and " << border;
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<std::int64_t> starts{0};
      while (starts.back() < frames - 1) starts.push_back(std::uniform_int_distribution<std::int64_t>(starts.back() + 1, std::min(frames - 1, starts.back() + 40))(random));
      const std::size_t block = std::uniform_int_distribution<std::size_t>(1, 50)(random);
      ASSERT_EQ(InLanes(pcm, c, rate, minSilence, threshold, starts, block), expected)
          << "round " << round << ", " << starts.size() << " lanes, blocks of " << block;
    }
  }
}

// Not-a-number samples are quiet, as the comparisons make them; infinities are loud.
TEST(LoudPartDetector, NotANumberIsQuiet) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(Detect(PcmRuns(2).Quiet(10).Run(200, {nan, 0.0f}).Quiet(10)).empty());
  EXPECT_EQ(Detect(PcmRuns(2).Quiet(10).Run(200, {nan, 0.0f}).Run(1, {-inf, nan}).Quiet(10)).size(), 1u);
}

struct WidenCase {
  const char* name;
  TAudioSegment in;
  double prepend, append, fileLength;
  TAudioSegment out;
};
class Widening : public ::testing::TestWithParam<WidenCase> {};

TEST_P(Widening, MovesAndClips) {
  const WidenCase& c = GetParam();
  TAudioSegments s{c.in};
  WidenAndClipSegments(s, c.prepend, c.append, c.fileLength);
  EXPECT_DOUBLE_EQ(s[0].StartPosition, c.out.StartPosition);
  EXPECT_DOUBLE_EQ(s[0].Duration, c.out.Duration);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Widening,
    ::testing::Values(WidenCase{"defaults", {2.0, 1.0}, 0.1, -0.1, 10, {1.9, 1.0}},
                      // The full prepend length is added also where the start was clipped at 0.
                      WidenCase{"clippedAtZero", {0.05, 1.0}, 0.1, 0, 10, {0.0, 1.1}},
                      WidenCase{"negativeDuration", {2.0, 0.05}, 0, -0.2, 10, {2.0, -0.15}},
                      WidenCase{"endsAtTheFileEnd", {9.5, 1.0}, 0, 0.2, 10, {9.5, 0.5}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentova
