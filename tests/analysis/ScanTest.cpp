// The scan on real recordings, cross-checked against FFmpeg's own decode of the same file.
#include <cmath>

#include <gtest/gtest.h>

#include "TestMedia.h"
#include "analysis/DetectSilence.h"

namespace zentova {
namespace {

using testing::DecodeWithFfmpeg;
using testing::MakeRecording;
using testing::StandardSpec;

// The main window's defaults: 500 ms, 10 %, 100 ms before, -100 ms after.
constexpr double kMinSilence = 0.5, kThreshold = 0.1, kPrepend = 0.1, kAppend = -0.1;

TAudioSegments ReferenceScan(const testing::Pcm& pcm) {
  LoudPartDetector detector(pcm.channels, pcm.sampleRate, kMinSilence, kThreshold);
  std::span<const float> all(pcm.samples);
  const auto c = static_cast<std::size_t>(pcm.channels);
  detector.FirstFrame(all.first(c));
  detector.Frames(all.subspan(c));
  detector.Finish();
  TAudioSegments s = detector.TakeSegments();
  WidenAndClipSegments(s, kPrepend, kAppend, static_cast<double>(pcm.frames()) / pcm.sampleRate);
  return s;
}

struct Case {
  const char* codec;
  int channels;
  const char* extension;
  bool video;
};
class ScanRecording : public ::testing::TestWithParam<Case> {};

TEST_P(ScanRecording, FindsTheTonesFfmpegDecodes) {
  const Case c = GetParam();
  auto spec = StandardSpec(c.codec, c.channels, c.extension);
  spec.withVideo = c.video;
  const auto file = MakeRecording(spec);

  std::vector<int> progress;
  const TAudioSegments found =
      ScanAudioForLoudParts(file, kMinSilence, kThreshold, kPrepend, kAppend, [&](int p) { progress.push_back(p); });
  const TAudioSegments expected = ReferenceScan(DecodeWithFfmpeg(file));

  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].StartPosition, expected[i].StartPosition) << "segment " << i;
    EXPECT_EQ(found[i].Duration, expected[i].Duration) << "segment " << i;
  }

  // And against the pattern the recording was made with: each tone starts within a few
  // ms of its nominal start (the sine's first samples are below 10 %), and its stretch
  // runs on for the minimum silence and the append length.
  const auto tones = testing::StandardTones();
  ASSERT_EQ(found.size(), tones.size());
  for (size_t i = 0; i < tones.size(); ++i) {
    EXPECT_NEAR(found[i].StartPosition, tones[i].start - kPrepend, 0.002) << i;
    EXPECT_NEAR(found[i].StartPosition + found[i].Duration, tones[i].end + kMinSilence + kAppend, 0.003) << i;
  }

  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), 0);
  EXPECT_EQ(progress[progress.size() - 2], 100);
  for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
}

INSTANTIATE_TEST_SUITE_P(Media, ScanRecording,
                         ::testing::Values(Case{"aac", 2, ".m4a", false}, Case{"aac", 1, ".m4b", false},
                                           Case{"alac", 2, ".m4a", false}, Case{"alac", 6, ".m4b", false},
                                           Case{"aac", 6, ".mp4", true}),
                         [](const auto& info) {
                           const Case& c = info.param;
                           return std::string(c.codec) + "_" + std::to_string(c.channels) + "ch_" +
                                  (c.extension + 1) + (c.video ? "_video" : "");
                         });

TEST(Scan, ToneRunningToTheEndEndsAtTheFileEnd) {
  testing::RecordingSpec spec = StandardSpec("alac", 2, ".m4a");
  spec.duration = 4.0;
  spec.tones = {{0.0, 4.0, 0.5, 440}};
  const auto file = MakeRecording(spec);
  const auto found = ScanAudioForLoudParts(file, kMinSilence, kThreshold, kPrepend, 0.3);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].StartPosition, 0.0);
  EXPECT_DOUBLE_EQ(found[0].StartPosition + found[0].Duration, 4.0);
}

TEST(Scan, UnreadableInputGivesNothingAndNoProgress) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "garbage.m4a", std::vector<std::uint8_t>(5000, 0x5a));
  testing::WriteFileBytes(dir / "empty.m4a", {});
  for (const auto& path : {dir / "missing.m4a", dir / "garbage.m4a", dir / "empty.m4a", dir.path()}) {
    int calls = 0;
    EXPECT_TRUE(ScanAudioForLoudParts(path, kMinSilence, kThreshold, kPrepend, kAppend, [&](int) { ++calls; }).empty())
        << path;
    EXPECT_EQ(calls, 0) << path;
  }
}

}  // namespace
}  // namespace zentova
