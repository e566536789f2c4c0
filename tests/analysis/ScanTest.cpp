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

// Runs the detector straight on PCM that FFmpeg decoded, as the yardstick the file scan must match
// exactly. The calls come in a fixed order: FirstFrame, Frames, Finish, then TakeSegments. The
// segments are then widened and clipped to the decoded length, which is frames over sample rate;
// for example, 441000 frames at 44100 Hz clip at 10 s.
TAudioSegments ReferenceScan(const testing::Pcm& pcm) {
  LoudPartDetector detector(pcm.channels, pcm.sampleRate, kMinSilence, kThreshold);
  std::span<const float> all(pcm.samples);
  const auto c = static_cast<std::size_t>(pcm.channels);
  // first(c) is one frame, with one sample per channel, so the decode must hold at least one
  // frame; the rest of the interleaved samples go through Frames in one span.
  detector.FirstFrame(all.first(c));
  detector.Frames(all.subspan(c));
  detector.Finish();
  TAudioSegments s = detector.TakeSegments();
  WidenAndClipSegments(s, kPrepend, kAppend, static_cast<double>(pcm.frames()) / pcm.sampleRate);
  return s;
}

// One kind of recording: a codec name, a channel count, a file extension with its dot, and whether
// a video track comes before the audio.
struct Case {
  const char* codec;
  int channels;
  const char* extension;
  bool video;
};
class ScanRecording : public ::testing::TestWithParam<Case> {};

// Scans a made recording through the file path while collecting progress reports. It then checks
// the result three ways: against the reference scan of FFmpeg's decode, against the tone pattern
// the recording was made from, and for the shape of the progress reports.
TEST_P(ScanRecording, FindsTheTonesFfmpegDecodes) {
  const Case c = GetParam();
  auto spec = StandardSpec(c.codec, c.channels, c.extension);
  spec.withVideo = c.video;
  const auto file = MakeRecording(spec);

  std::vector<int> progress;
  const TAudioSegments found =
      ScanAudioForLoudParts(file, kMinSilence, kThreshold, kPrepend, kAppend, [&](int p) { progress.push_back(p); });
  const TAudioSegments expected = ReferenceScan(DecodeWithFfmpeg(file));

  // Positions are compared with EXPECT_EQ, not within a tolerance, so the file scan and the
  // reference must reach bit-identical doubles.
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
    // With a 0.1 s prepend, a tone that nominally starts at t must give a segment starting at t −
    // 0.1, within 2 ms.
    EXPECT_NEAR(found[i].StartPosition, tones[i].start - kPrepend, 0.002) << i;
    // The end is the tone end plus 0.5 s of minimum silence plus the −0.1 s append, so a tone
    // ending at 3.0 s gives a segment ending near 3.4 s.
    EXPECT_NEAR(found[i].StartPosition + found[i].Duration, tones[i].end + kMinSilence + kAppend, 0.003) << i;
  }

  // The last report must be 0 and the one before it 100. The loop compares each earlier neighbour
  // pair up to that 100, so the final drop to 0 is exempt from the non-decreasing check.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), 0);
  EXPECT_EQ(progress[progress.size() - 2], 100);
  for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
}

// Every kind of test recording: both codecs, 1, 2 and 6 channels, a video track before the audio.
const auto kRecordings = ::testing::Values(Case{"aac", 2, ".m4a", false}, Case{"aac", 1, ".m4b", false},
                                           Case{"alac", 2, ".m4a", false}, Case{"alac", 6, ".m4b", false},
                                           Case{"aac", 6, ".mp4", true});

// For example, {"alac", 6, ".m4b", false} gives "alac_6ch_m4b". The + 1 skips the extension's dot,
// because gtest accepts only letters, digits and underscores in parameter names.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::string(c.codec) + "_" + std::to_string(c.channels) + "ch_" + (c.extension + 1) + (c.video ? "_video" : "");
}

INSTANTIATE_TEST_SUITE_P(Media, ScanRecording, kRecordings, CaseName);

// Lanes on real recordings: decoded by streams of their own that start inside the file,
// they find exactly what one pass finds, wherever their borders fall. The borders come from
// the stretches one pass finds (without widening, so that they are exact frames).
struct Borders {
  const char* name;
  // Maps the exact stretches, as (start, end) frame pairs, and the file's total frame count to the
  // frames where lanes should start.
  std::vector<std::int64_t> (*at)(const std::vector<std::pair<std::int64_t, std::int64_t>>& stretches, std::int64_t frames);
};

// Makes one border per stretch, in stretch order, by applying pick to that stretch's start and end
// frames.
std::vector<std::int64_t> Each(const std::vector<std::pair<std::int64_t, std::int64_t>>& stretches,
                               std::int64_t (*pick)(std::int64_t start, std::int64_t end)) {
  std::vector<std::int64_t> at;
  for (const auto& [start, end] : stretches) at.push_back(pick(start, end));
  return at;
}

// Each set puts lane borders at a fixed offset from every stretch start or end, so that borders
// land just before, on, and just after each state change of the scan. The last set ignores the
// stretches and spaces borders evenly instead.
const Borders kBorders[] = {
    {"onStarts", [](const auto& s, std::int64_t) { return Each(s, [](auto a, auto) { return a; }); }},
    {"beforeStarts", [](const auto& s, std::int64_t) { return Each(s, [](auto a, auto) { return a - 1; }); }},
    {"afterStarts", [](const auto& s, std::int64_t) { return Each(s, [](auto a, auto) { return a + 1; }); }},
    {"insideLoud", [](const auto& s, std::int64_t) { return Each(s, [](auto a, auto) { return a + 4410; }); }},
    // Where the closing quiet run begins, where it has become long enough, and the frame after.
    {"quietRunStarts", [](const auto& s, std::int64_t) { return Each(s, [](auto, auto b) { return b - 22051; }); }},
    {"onEnds", [](const auto& s, std::int64_t) { return Each(s, [](auto, auto b) { return b; }); }},
    {"beforeEnds", [](const auto& s, std::int64_t) { return Each(s, [](auto, auto b) { return b - 1; }); }},
    {"afterEnds", [](const auto& s, std::int64_t) { return Each(s, [](auto, auto b) { return b + 1; }); }},
    {"insideSilences", [](const auto& s, std::int64_t) { return Each(s, [](auto, auto b) { return b + 2000; }); }},
    {"everyThirdOfASecond",
     [](const auto&, std::int64_t frames) {
       std::vector<std::int64_t> at;
       // Multiples of 14700 that lie strictly below the frame count; a file shorter than that gets
       // no borders from this set.
       for (std::int64_t f = 14700; f < frames; f += 14700) at.push_back(f);
       return at;
     }},
};

class LanesOnRecordings : public ::testing::TestWithParam<Case> {};

// Runs the same file once without lanes and then once per border set with lanes. Every lane run
// must give exactly the segments and the progress shape of the single pass.
TEST_P(LanesOnRecordings, FindWhatOnePassFinds) {
  const Case c = GetParam();
  auto spec = StandardSpec(c.codec, c.channels, c.extension);
  spec.withVideo = c.video;
  const auto file = MakeRecording(spec);

  TScanFileInfo info;
  // Prepend and append are 0 here, so each segment covers exactly the detected stretch. The info
  // filled in gives the length and sample rate needed to turn seconds back into frames.
  const TAudioSegments raw = ScanAudioForLoudParts(file, kMinSilence, kThreshold, 0, 0, {}, &info);
  ASSERT_EQ(raw.size(), 3u);
  // Rounds the length to whole frames; for example, 10.0 s at 44100 Hz gives 441000.
  const auto frames = static_cast<std::int64_t>(std::llround(info.length * info.sampleRate));
  std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
  for (const TAudioSegment& s : raw)
    stretches.emplace_back(std::llround(s.StartPosition * info.sampleRate),
                           std::llround((s.StartPosition + s.Duration) * info.sampleRate));
  // The widened single-pass result that every lane run is held to.
  const TAudioSegments onePass = ScanAudioForLoudParts(file, kMinSilence, kThreshold, kPrepend, kAppend);

  // One budget of 3 is shared by all the border sets below, through a pointer placed in each work
  // description.
  TThreadBudget threads(3);
  for (const Borders& borders : kBorders) {
    TScanWork work;
    work.threads = &threads;
    work.laneStarts = borders.at(stretches, frames);
    std::vector<int> progress;
    const TAudioSegments inLanes = ScanAudioForLoudParts(file, kMinSilence, kThreshold, kPrepend, kAppend,
                                                         [&](int p) { progress.push_back(p); }, nullptr, work);
    ASSERT_EQ(inLanes.size(), onePass.size()) << borders.name;
    for (size_t i = 0; i < inLanes.size(); ++i) {
      EXPECT_EQ(inLanes[i].StartPosition, onePass[i].StartPosition) << borders.name << " segment " << i;
      EXPECT_EQ(inLanes[i].Duration, onePass[i].Duration) << borders.name << " segment " << i;
    }
    ASSERT_GE(progress.size(), 2u) << borders.name;
    EXPECT_EQ(progress.back(), 0);
    EXPECT_EQ(progress[progress.size() - 2], 100) << borders.name;
    for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]) << borders.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Media, LanesOnRecordings, kRecordings, CaseName);

// A tone that fills the whole 4 s file: the 0.1 s prepend and the 0.3 s append would reach outside
// the file, so the segment must be clipped to exactly 0 and 4.0 s.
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

// Four inputs the scan cannot read: a missing path, 5000 bytes of filler, an empty file and a
// directory. Each must give an empty result and never call the progress callback.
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
