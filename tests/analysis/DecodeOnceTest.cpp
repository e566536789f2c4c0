// The one decoding pass of a loaded file on real recordings: its silence index answers every
// scan exactly as a scan that decodes the file, and its peak lanes are the serial sampler's,
// wherever the lanes' borders fall.
#include <cmath>
#include <ostream>

#include <gtest/gtest.h>

#include "TestMedia.h"
#include "WaveformReference.h"
#include "analysis/DecodeOnce.h"
#include "analysis/WaveformSampling.h"

namespace zentova {

void PrintTo(const TAudioSegment& s, std::ostream* out) { *out << "{" << s.StartPosition << ", " << s.Duration << "}"; }
bool operator==(const TAudioSegment& a, const TAudioSegment& b) {
  return a.StartPosition == b.StartPosition && a.Duration == b.Duration;
}

namespace {

using testing::MakeRecording;
using testing::RecordingSpec;
using testing::Tone;

// Tones that put the scan's decisions at many levels and lengths: soft and loud tones, pauses
// from 20 ms to 2 s, a tone in one channel only (the others silent), and a tone that runs into
// the end of the file.
RecordingSpec Varied(const std::string& codec, int channels) {
  RecordingSpec spec;
  spec.codec = codec;
  spec.channels = channels;
  spec.duration = 12.0;
  spec.tones = {{0.30, 1.20, 0.5, 440},  {1.22, 1.60, 0.08, 300},  {1.65, 2.00, 0.3, 220},
                {2.10, 2.35, 0.02, 500}, {2.45, 3.00, 0.6, 330},   {3.40, 4.10, 0.12, 1000, channels - 1},
                {4.60, 4.70, 0.9, 200},  {4.75, 6.00, 0.045, 700}, {8.00, 9.50, 0.25, 150},
                {9.55, 9.60, 0.5, 2000}, {10.8, 12.0, 0.35, 260}};
  return spec;
}

struct Recording {
  const char* name;
  const char* codec;
  int channels;
};

const Recording kRecordings[] = {{"aacMono", "aac", 1}, {"aacStereo", "aac", 2}, {"aac6", "aac", 6},
                                 {"alacStereo", "alac", 2}, {"alac6", "alac", 6}};

// Lane borders of the pass (and of the scans it is compared with): none (one lane), and borders
// inside the loud and quiet parts, off any block or step.
const std::vector<std::int64_t> kBorders[] = {{}, {13234, 52921, 100003, 211111, 300000, 417999, 480001}};

const double kThresholds[] = {0.01, 0.05, 0.25, 0.5};
const double kMinSilences[] = {0.01, 0.1, 0.3, 5.0};

class DecodeOnceRecordings : public ::testing::TestWithParam<Recording> {};

TEST_P(DecodeOnceRecordings, IndexScansEqualScansThatDecode) {
  const Recording r = GetParam();
  const auto file = MakeRecording(Varied(r.codec, r.channels));
  TThreadBudget threads(3);
  for (const auto& borders : kBorders) {
    TScanWork work;
    work.threads = &threads;
    work.laneStarts = borders;
    // Indexes for the usual minimum silences and for short ones.
    std::vector<std::shared_ptr<const TSilenceIndex>> indexes;
    for (double shortest : {0.1, 0.01}) {
      TSilenceIndexOptions options;
      options.shortestMinSilence = shortest;
      const TDecodedFile decoded = DecodeFileOnce(file, 0, {}, work, options);
      ASSERT_TRUE(decoded.info.opened);
      ASSERT_TRUE(decoded.index);
      indexes.push_back(decoded.index);
    }
    int decided = 0;
    for (double minSilence : kMinSilences) {
      for (double threshold : kThresholds) {
        const auto expected = ScanAudioForLoudParts(file, minSilence, threshold, 0.1, -0.1, {}, nullptr, work);
        for (const auto& index : indexes) {
          EXPECT_EQ(index->Scan(minSilence, threshold, 0.1, -0.1), expected)
              << borders.size() << " borders, index for " << index->ShortestMinSilence() << " s; " << minSilence
              << " s, " << threshold;
          decided += index->Spans(minSilence, threshold).has_value();
        }
      }
    }
    // The index answers by itself all but the shortest silences of the first one (and maybe a
    // close at a frame loud only in a later channel).
    EXPECT_GE(decided, 2 * static_cast<int>(std::size(kMinSilences) * std::size(kThresholds)) - 8);
  }
}

// The file as the lanes of a pass decode it: each lane by a stream of its own placed at its
// first frame, one after the other.
std::vector<float> DecodeInLanes(const std::filesystem::path& file, std::vector<std::int64_t> borders) {
  const TDecodingStream probe(file);
  borders.insert(borders.begin(), 0);
  borders.push_back(probe.Frames());
  std::vector<float> pcm(static_cast<std::size_t>(probe.Frames() * probe.Channels()));
  for (std::size_t i = 0; i + 1 < borders.size(); ++i) {
    const TDecodingStream lane(file);
    const std::int64_t frameBytes = 4 * lane.Channels();
    EXPECT_TRUE(audio::ChannelSetPosition(lane.Handle(), borders[i] * frameBytes));
    const std::int64_t bytes = (borders[i + 1] - borders[i]) * frameBytes;
    EXPECT_EQ(audio::ChannelGetData(lane.Handle(), pcm.data() + borders[i] * lane.Channels(),
                                    static_cast<std::uint32_t>(bytes)),
              bytes);
  }
  return pcm;
}

// The lanes the pass makes for the display are what one serial sampler makes of the same
// samples, for steps of 1 (every frame), small steps and a step longer than a lane.
TEST_P(DecodeOnceRecordings, PeakLanesEqualTheSerialSampler) {
  const Recording r = GetParam();
  const auto file = MakeRecording(Varied(r.codec, r.channels));
  const TDecodingStream stream(file);
  ASSERT_TRUE(stream.IsOpen());
  TThreadBudget threads(3);
  for (const auto& borders : kBorders) {
    const std::vector<float> pcm = DecodeInLanes(file, borders);
    for (std::uint32_t budget : {12000000u, 250000u, 7777u, 1u}) {
      const std::int64_t step = DecimationStep(stream.Frames(), budget);
      TScanWork work;
      work.threads = &threads;
      work.laneStarts = borders;
      const TDecodedFile decoded = DecodeFileOnce(file, budget, {}, work);
      ASSERT_TRUE(decoded.info.opened);
      EXPECT_EQ(decoded.frames, stream.Frames());
      EXPECT_EQ(decoded.byteLength, stream.Length());
      EXPECT_EQ(decoded.step, step);
      const auto expected = ReferencePeaks(pcm, r.channels, step);
      ASSERT_EQ(decoded.peaks.size(), static_cast<std::size_t>(r.channels));
      for (int c = 0; c < r.channels; ++c)
        EXPECT_EQ(decoded.peaks[c], expected[c]) << "budget " << budget << ", channel " << c << ", "
                                                  << borders.size() << " borders";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Media, DecodeOnceRecordings, ::testing::ValuesIn(kRecordings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeOnce, UnreadableInputGivesNoIndex) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "garbage.m4a", std::vector<std::uint8_t>(5000, 0x5a));
  for (const auto& path : {dir / "missing.m4a", dir / "garbage.m4a", dir.path()}) {
    int calls = 0;
    const TDecodedFile decoded = DecodeFileOnce(path, 250000, [&](int) { ++calls; });
    EXPECT_FALSE(decoded.info.opened) << path;
    EXPECT_FALSE(decoded.info.error.empty()) << path;
    EXPECT_FALSE(decoded.index) << path;
    EXPECT_TRUE(decoded.peaks.empty()) << path;
    EXPECT_EQ(calls, 0) << path;
  }
}

TEST(DecodeOnce, AbortStopsThePassAndLeavesNothing) {
  const auto file = MakeRecording(Varied("aac", 2));
  std::atomic<bool> abort{true};
  TScanWork work;
  work.abort = &abort;
  const TDecodedFile decoded = DecodeFileOnce(file, 250000, {}, work);
  EXPECT_TRUE(decoded.aborted);
  EXPECT_FALSE(decoded.index);
  EXPECT_TRUE(decoded.peaks.empty());
}

}  // namespace
}  // namespace zentova
