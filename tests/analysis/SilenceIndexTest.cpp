// The silence index on PCM made in memory, against the scan's own state machine fed the same
// frames: wherever the lanes' borders fall, for thresholds at and around the samples' values and
// quiet runs at and around the closing length.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "PcmRuns.h"

#include "analysis/SilenceIndexBuilder.h"

namespace zentova {

// Defined with the detector's tests.
void PrintTo(const TLoudSpan& span, std::ostream* out);

namespace {

constexpr int kRate = 44100;

std::vector<TLoudSpan> DetectorSpans(const std::vector<float>& pcm, int channels, double minSilence, double threshold) {
  LoudPartDetector detector(channels, kRate, minSilence, threshold);
  std::span<const float> all(pcm);
  const auto c = static_cast<std::size_t>(channels);
  if (all.size() >= c) {
    detector.FirstFrame(all.first(c));
    detector.Frames(all.subspan(c));
  }
  detector.Finish();
  return detector.Spans();
}

// The largest magnitude of each chunk of 16 frames, made with the processor's widest vector
// instructions and the portable way, equals a maximum of |x| sample by sample, NaNs counting
// as 0, for samples of every kind (signed zeros, infinities, NaNs, the tiniest).
TEST(SilenceIndexChunks, TheWidestWayEqualsThePlainOne) {
  std::mt19937 random(17);
  const float odd[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::denorm_min(), -1.0f, 1.0f};
  for (std::size_t channels : {1u, 2u, 3u, 6u, 8u}) {
    SCOPED_TRACE(channels);
    const std::size_t chunks = 200;
    std::vector<float> samples(chunks * 16 * channels);
    for (float& v : samples) {
      const auto pick = random() % 40;
      v = pick < std::size(odd) ? odd[pick] : std::ldexp(static_cast<float>(random() % 2000) - 1000.0f, -static_cast<int>(random() % 30));
    }
    // Whole chunks of NaN, of negatives only, of zeros.
    std::fill_n(samples.begin(), 16 * channels, std::numeric_limits<float>::quiet_NaN());
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(16 * channels), 16 * channels, -0.25f);
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(32 * channels), 16 * channels, 0.0f);
    std::vector<std::uint32_t> expected(chunks), plain(chunks), widest(chunks);
    for (std::size_t k = 0; k < chunks; ++k) {
      float best = 0;
      for (std::size_t i = 0; i < 16 * channels; ++i) {
        const float a = std::fabs(samples[k * 16 * channels + i]);
        if (a > best) best = a;
      }
      expected[k] = std::bit_cast<std::uint32_t>(best);
    }
    detail::ChunkMaxima(samples, channels, plain, false);
    detail::ChunkMaxima(samples, channels, widest, true);
    EXPECT_EQ(plain, expected);
    EXPECT_EQ(widest, expected);
  }
}

// The index of `pcm` made in lanes beginning at `borders` (and 0), each fed in reads of up to
// `read` frames.
std::shared_ptr<const TSilenceIndex> MakeIndex(const std::vector<float>& pcm, int channels,
                                               std::vector<std::int64_t> borders, std::size_t read,
                                               double shortestMinSilence = 0.1) {
  const auto c = static_cast<std::size_t>(channels);
  const auto frames = static_cast<std::int64_t>(pcm.size() / c);
  borders.insert(borders.begin(), 0);
  TSilenceIndexOptions options;
  options.shortestMinSilence = shortestMinSilence;
  TSilenceIndexBuilder builder(channels, kRate, frames, borders, options);
  borders.push_back(frames);
  // Later lanes first: the builder must not depend on the order lanes run in.
  for (std::size_t lane = borders.size() - 1; lane-- > 0;)
    for (std::int64_t at = borders[lane]; at < borders[lane + 1]; at += static_cast<std::int64_t>(read)) {
      const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(read), borders[lane + 1] - at);
      builder.Frames(lane, std::span<const float>(pcm).subspan(static_cast<std::size_t>(at) * c,
                                                               static_cast<std::size_t>(n) * c));
    }
  TScanFileInfo info;
  info.opened = true;
  info.channels = channels;
  info.sampleRate = kRate;
  info.length = static_cast<double>(frames) / kRate;
  return builder.Finish("not-a-file.m4a", info);
}


// 0.5 s at 44.1 kHz: a quiet run of 22051 frames is longer, so the frame after it closes.
constexpr double kMinSilence = 0.5;
constexpr std::int64_t kClosing = 22051;

struct EdgeCase {
  const char* name;
  PcmRuns pcm;
  double threshold;
  bool decided;  // whether the index decides by itself
};

std::vector<EdgeCase> EdgeCases() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float atThreshold = 0.25f;
  return {
      {"firstFrameLoudOnlyNegatively", PcmRuns(2).Run(1, {-0.9f, 0.0f}).Quiet(kClosing * 2).Loud(100).Quiet(kClosing * 2),
       0.1, true},
      {"firstFrameLoudPositively", PcmRuns(2).Run(1, {0.0f, 0.9f}).Quiet(kClosing * 2).Loud(100).Quiet(kClosing * 2), 0.1,
       true},
      // The quiet run has just become long enough at a frame loud only in a later channel: it
      // closes the stretch there, and the next one opens at the next loud frame, which only
      // decoding tells.
      {"closeAtTheFirstQuietChannel",
       PcmRuns(2).Quiet(5000).Loud(100).Quiet(kClosing).Run(11, {0.0f, 0.5f}).Quiet(kClosing * 2), 0.1, false},
      // Loud in both channels, the first one less: the threshold decides which way it goes.
      {"firstChannelLessLoudAboveTheThreshold",
       PcmRuns(2).Quiet(5000).Loud(100).Quiet(kClosing).Run(11, {0.3f, 0.5f}).Quiet(kClosing * 2), 0.25, true},
      {"firstChannelLessLoudBelowTheThreshold",
       PcmRuns(2).Quiet(5000).Loud(100).Quiet(kClosing).Run(11, {0.3f, 0.5f}).Quiet(kClosing * 2), 0.4, false},
      // The same frame loud in its first channel goes on with the stretch.
      {"firstChannelLoudAtTheClosingFrame",
       PcmRuns(2).Quiet(5000).Loud(100).Quiet(kClosing).Run(11, {0.5f, 0.0f}).Quiet(kClosing * 2), 0.1, true},
      // A frame before or after the closing one, loud only in a later channel.
      {"laterChannelLoudAFrameEarly",
       PcmRuns(2).Quiet(5000).Loud(100).Quiet(kClosing - 1).Run(11, {0.0f, 0.5f}).Quiet(kClosing * 2), 0.1, true},
      {"laterChannelLoudAFrameLate",
       PcmRuns(2).Quiet(5000).Loud(100).Quiet(kClosing + 1).Run(11, {0.0f, 0.5f}).Quiet(kClosing * 2), 0.1, true},
      {"sampleExactlyAtTheThreshold",
       PcmRuns(1).Quiet(30000).Run(1, {atThreshold}).Quiet(kClosing * 2).Run(1, {-atThreshold}).Quiet(kClosing * 2), 0.25,
       true},
      {"sampleJustBelowTheThreshold",
       PcmRuns(1).Quiet(30000).Run(1, {std::nextafter(atThreshold, 0.0f)}).Quiet(kClosing * 2).Loud(5).Quiet(100), 0.25, true},
      {"silenceOfTheClosingRunLessOne", PcmRuns(1).Loud(3000).Quiet(kClosing - 1).Loud(3000).Quiet(kClosing * 2), 0.1, true},
      {"silenceOfTheClosingRun", PcmRuns(1).Loud(3000).Quiet(kClosing).Loud(3000).Quiet(kClosing * 2), 0.1, true},
      {"silenceOfTheClosingRunAndOne", PcmRuns(1).Loud(3000).Quiet(kClosing + 1).Loud(3000).Quiet(kClosing * 2), 0.1, true},
      {"notANumberIsQuiet", PcmRuns(2).Loud(3000).Run(kClosing + 5, {nan, 0.0f}).Loud(10).Quiet(kClosing * 2), 0.1, true},
      {"infinityIsLoud", PcmRuns(2).Loud(3000).Run(kClosing + 5, {nan, 0.0f}).Run(1, {0.0f, -inf}).Quiet(kClosing * 2), 0.1,
       true},
      {"loudToTheEnd", PcmRuns(6).Quiet(7000).Loud(kClosing * 3), 0.1, true},
      {"quietThroughout", PcmRuns(6).Quiet(kClosing * 3), 0.1, true},
  };
}

class IndexEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(IndexEdgeCases, EqualTheScanWhereverTheLanesBegin) {
  const EdgeCase& c = GetParam();
  const std::vector<float>& pcm = c.pcm.samples();
  const auto expected = DetectorSpans(pcm, c.pcm.channels(), kMinSilence, c.threshold);
  const auto frames = static_cast<std::int64_t>(pcm.size()) / c.pcm.channels();
  for (std::int64_t border : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1024}, std::int64_t{5099},
                              std::int64_t{5100}, frames / 2, frames - 1}) {
    std::vector<std::int64_t> borders;
    if (border > 0) borders.push_back(border);
    const auto index = MakeIndex(pcm, c.pcm.channels(), borders, 4096);
    ASSERT_EQ(index->Frames(), frames);
    const auto spans = index->Spans(kMinSilence, c.threshold);
    EXPECT_EQ(spans.has_value(), c.decided) << "border " << border;
    if (spans) {
      EXPECT_EQ(*spans, expected) << "border " << border;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scan, IndexEdgeCases, ::testing::ValuesIn(EdgeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Random audio of runs whose lengths cluster around the closing lengths asked and around the
// index's blocks, with levels around the thresholds asked; lanes begin anywhere, reads are of
// any length. Where the index decides, it decides as the scan does.
TEST(SilenceIndex, AgreesWithTheScanOnRandomAudio) {
  std::mt19937 random(20260325);
  const double minSilences[] = {0.0929, 0.1, 0.2, 0.5, 1.0};
  const float levels[] = {0.0f, 1e-5f, 0.004f, 0.01f, 0.0999f, 0.1f, 0.2f, 0.5f, 1.0f};
  std::int64_t decided = 0, cases = 0;
  for (int round = 0; round < 60; ++round) {
    const int channels = std::uniform_int_distribution<int>(1, 3)(random);
    std::vector<float> pcm;
    const auto frames = std::uniform_int_distribution<std::int64_t>(1, 250000)(random);
    while (static_cast<std::int64_t>(pcm.size()) < frames * channels) {
      const int kind = std::uniform_int_distribution<int>(0, 5)(random);
      // Short runs, runs of about a block, and runs about as long as the closing lengths.
      const std::int64_t length = kind == 0 ? std::uniform_int_distribution<std::int64_t>(1, 50)(random)
                                  : kind == 1 ? std::uniform_int_distribution<std::int64_t>(900, 5000)(random)
                                              : std::uniform_int_distribution<std::int64_t>(4000, 50000)(random);
      const float level = levels[std::uniform_int_distribution<std::size_t>(0, std::size(levels) - 1)(random)];
      const int only = std::uniform_int_distribution<int>(-2, channels - 1)(random);  // < 0: every channel
      for (std::int64_t f = 0; f < length; ++f)
        for (int c = 0; c < channels; ++c) {
          float v = 0;
          if (only < 0 || only == c) {
            v = kind % 2 ? level * std::uniform_real_distribution<float>(-1, 1)(random) : (f % 3 ? level : -level);
          }
          pcm.push_back(v);
        }
    }
    pcm.resize(static_cast<std::size_t>(frames * channels));
    // Borders anywhere, some a few frames apart (lanes within one block).
    std::vector<std::int64_t> borders;
    for (int b = std::uniform_int_distribution<int>(0, 10)(random); b > 0; --b) {
      const std::int64_t at = std::uniform_int_distribution<std::int64_t>(1, std::max<std::int64_t>(frames - 1, 1))(random);
      borders.push_back(at);
      if (b % 3 == 0) borders.push_back(at + std::uniform_int_distribution<std::int64_t>(1, 300)(random));
    }
    std::sort(borders.begin(), borders.end());
    borders.erase(std::unique(borders.begin(), borders.end()), borders.end());
    std::erase_if(borders, [&](std::int64_t b) { return b >= frames; });
    const std::size_t read = std::uniform_int_distribution<std::size_t>(1, 20000)(random);
    const auto index = MakeIndex(pcm, channels, borders, read);
    for (double minSilence : minSilences)
      for (float level : levels) {
        // At a level the audio holds, and just above it.
        for (double threshold : {static_cast<double>(level), std::nextafter(static_cast<double>(level), 2.0)}) {
          ++cases;
          const auto spans = index->Spans(minSilence, threshold);
          if (!spans) continue;
          ++decided;
          ASSERT_EQ(*spans, DetectorSpans(pcm, channels, minSilence, threshold))
              << "round " << round << ", " << channels << " channels, " << frames << " frames, " << borders.size()
              << " borders, reads of " << read << ", " << minSilence << " s, threshold " << threshold;
        }
      }
  }
  // Most cases are decided by the index (those it leaves are the thresholds below -90 dBFS and
  // the closes at a frame loud only in a later channel).
  EXPECT_GT(decided, cases / 2);
}

// An index made for short silences answers them; the shorter ones it leaves to a scan.
TEST(SilenceIndex, AnswersTheMinimumSilencesItWasMadeFor) {
  const PcmRuns pcm = PcmRuns(2).Loud(3000).Quiet(1000).Loud(3000).Quiet(500).Loud(3000).Quiet(20000);
  for (double shortest : {0.1, 0.02, 0.005}) {
    const auto index = MakeIndex(pcm.samples(), 2, {}, 4096, shortest);
    EXPECT_LE(index->ShortestMinSilence(), shortest + 1e-9) << shortest;
    EXPECT_TRUE(index->Answers(shortest, 0.1)) << shortest;
    EXPECT_FALSE(index->Answers(index->ShortestMinSilence() * 0.9, 0.1)) << shortest;
    EXPECT_FALSE(index->Answers(shortest, 2e-5)) << "below -90 dBFS";
    for (double minSilence : {shortest, 0.021, 0.5})
      if (const auto spans = index->Spans(minSilence, 0.1)) {
        EXPECT_EQ(*spans, DetectorSpans(pcm.samples(), 2, minSilence, 0.1)) << shortest << ", " << minSilence;
      }
  }
}

TEST(SilenceIndex, BlockPeaksAreTheLargestMagnitudes) {
  const PcmRuns pcm = PcmRuns(2).Quiet(1500).Run(1, {0.0f, -0.75f}).Quiet(3000).Run(1, {0.3f, 0.2f}).Quiet(10);
  const auto index = MakeIndex(pcm.samples(), 2, {2000}, 333);
  const std::int64_t block = index->BlockFrames();
  ASSERT_EQ(static_cast<std::int64_t>(index->BlockPeaks().size()), (index->Frames() + block - 1) / block);
  std::vector<float> expected(index->BlockPeaks().size(), 0.0f);
  expected[1500 / block] = 0.75f;
  expected[4501 / block] = 0.3f;
  EXPECT_EQ(std::vector<float>(index->BlockPeaks().begin(), index->BlockPeaks().end()), expected);
  EXPECT_GT(index->MemoryBytes(), expected.size() * sizeof(float));
}

}  // namespace
}  // namespace zentova
