// The recordings every suite relies on hold what their description says.
#include <cmath>

#include <gtest/gtest.h>

#include "TestMedia.h"

namespace zentova::testing {
namespace {

// One recording to check: codec, channel count, container extension, and whether a video track
// comes first.
struct Case {
  const char* codec;
  int channels;
  const char* extension;
  bool video;
};

class RecordingTest : public ::testing::TestWithParam<Case> {};

TEST_P(RecordingTest, HasTheTonePatternItDescribes) {
  const Case c = GetParam();
  RecordingSpec spec = StandardSpec(c.codec, c.channels, c.extension);
  spec.withVideo = c.video;
  const Pcm pcm = DecodeWithFfmpeg(MakeRecording(spec));
  ASSERT_EQ(pcm.channels, c.channels);
  ASSERT_EQ(pcm.sampleRate, 44100);
  // 10 s at 44100 Hz is 441000 frames, which shows the decode was clamped to the stream's
  // duration.
  EXPECT_EQ(pcm.frames(), 441000);
  // The highest absolute sample over every channel in frames [from*44100, to*44100).
  auto peak = [&](double from, double to) {
    float p = 0;
    for (auto f = static_cast<std::int64_t>(from * 44100); f < static_cast<std::int64_t>(to * 44100); ++f)
      for (int ch = 0; ch < pcm.channels; ++ch) p = std::max(p, std::fabs(pcm.samples[f * pcm.channels + ch]));
    return p;
  };
  // Each window stays 0.1 s inside the tone edges. Silence must stay under 0.01, and tones of
  // amplitude 0.5 must pass 0.4.
  EXPECT_LT(peak(0.1, 0.9), 0.01);
  EXPECT_GT(peak(1.1, 2.9), 0.4);
  EXPECT_LT(peak(3.1, 3.9), 0.01);
  EXPECT_GT(peak(6.1, 8.9), 0.4);
}

INSTANTIATE_TEST_SUITE_P(Media, RecordingTest,
                         ::testing::Values(Case{"aac", 1, ".m4a", false}, Case{"aac", 2, ".m4b", false},
                                           Case{"alac", 6, ".m4a", false}, Case{"alac", 2, ".mp4", true},
                                           Case{"aac", 2, ".mp4", true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           const Case& c = info.param;
                           // Skips the extension's leading '.' so the name stays valid, for
                           // example aac_2ch_m4b_video.
                           return std::string(c.codec) + "_" + std::to_string(c.channels) + "ch_" + (c.extension + 1) +
                                  (c.video ? "_video" : "");
                         });

// Two calls with the same spec must hit the same cached path rather than make a second file.
TEST(RecordingCache, SameSpecGivesTheSameFile) {
  const auto a = MakeRecording(StandardSpec("alac", 1, ".m4a"));
  const auto b = MakeRecording(StandardSpec("alac", 1, ".m4a"));
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace zentova::testing
