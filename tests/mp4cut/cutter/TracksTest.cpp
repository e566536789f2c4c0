// Tracks other than the audio: video is cut from the sync sample at or before the start and
// presents exactly the source's frames of the range; chapter titles are cut by time.
#include <gtest/gtest.h>

#include "CutterTestSupport.h"

namespace zentova::cutter::testing {
namespace {

struct VideoCase {
  const char* name;
  const char* codec;
  std::vector<std::string> extraArgs;
};

class VideoTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoTest, PresentsTheSourceFramesOfTheRange) {
  RecordingSpec spec = StandardSpec(GetParam().codec, 2, ".mp4");
  spec.withVideo = true;
  spec.extraArgs = GetParam().extraArgs;
  const fs::path source = MakeRecording(spec);
  const std::vector<VideoFrame> sourceFrames = DecodeVideoFrames(source);
  ASSERT_EQ(sourceFrames.size(), 100u);
  TempDir dir;
  const struct {
    const char* text;
    double start, end;
  } ranges[] = {{"2.000:5.000", 2.0, 5.0}, {"2.05:5.0", 2.05, 5.0}, {"0:10", 0, 10}, {"7.3:12", 7.3, 10},
                // With B-frames, the frames at 1.0 and 1.1 s are decoded after the sync sample shown
                // at 1.2 s and refer to the group of pictures before it.
                {"1.000:4.200", 1.0, 4.2}};
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.text);
    const fs::path output = dir / "out.mp4";
    const ProcessResult r = RunSplit(source, range.text, output);
    ASSERT_TRUE(r.succeeded()) << r.standardError;

    // FFmpeg shows the frames that begin inside the range (a frame begun before the start is
    // presented by the edit list, but FFmpeg drops frames before an edit's start).
    std::vector<std::string> expected;
    for (const VideoFrame& f : sourceFrames)
      if (f.time >= range.start - 1e-6 && f.time < range.end - 1e-6) expected.push_back(f.md5);
    std::vector<std::string> presented;
    for (const VideoFrame& f : DecodeVideoFrames(output)) presented.push_back(f.md5);
    EXPECT_EQ(presented, expected);

    // Decoding starts at a sync sample.
    auto boxes = ReadBoxTree(output);
    for (Box* trak : FindTop(boxes, "moov")->FindAll("trak"))
      if (Box* stss = trak->Find("mdia/minf/stbl/stss")) {
        EXPECT_EQ(U32At(stss->data, 8), 1u) << "the first sample is not a sync sample";
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, VideoTest,
                         ::testing::Values(VideoCase{"IntraAndPredicted", "aac", {}},
                                           VideoCase{"WithBidirectionalFrames", "alac", {"-bf", "2"}}),
                         [](const ::testing::TestParamInfo<VideoCase>& info) { return info.param.name; });

// The chapter list in the user data: start times in units of 100 ns and titles.
std::vector<std::pair<double, std::string>> ChapterList(const fs::path& file) {
  auto boxes = ReadBoxTree(file);
  Box* chpl = FindTop(boxes, "moov")->Find("udta/chpl");
  if (!chpl) return {};
  const auto& d = chpl->data;
  std::size_t pos = d.at(0) == 1 ? 8 : 4;
  const unsigned count = d.at(pos++);
  std::vector<std::pair<double, std::string>> out;
  for (unsigned i = 0; i < count; ++i) {
    const double start = static_cast<double>(U64At(d, pos)) / 1e7;
    const unsigned length = d.at(pos + 8);
    out.emplace_back(start, std::string(d.begin() + static_cast<std::ptrdiff_t>(pos + 9),
                                        d.begin() + static_cast<std::ptrdiff_t>(pos + 9 + length)));
    pos += 9 + length;
  }
  return out;
}

TEST(Chapters, AreCutByTime) {
  TempDir dir;
  const fs::path source = WithChapters(MakeRecording(StandardSpec("aac", 2, ".m4a")),
                                       {{0.0, "One"}, {3.5, "Two"}, {7.0, "Three"}}, 10.0, dir.path());
  ASSERT_EQ(ChapterList(source).size(), 3u) << "ffmpeg wrote no chapter list";
  const struct {
    const char* range;
    std::vector<ProbedChapter> chapters;
  } cases[] = {
      {"2.000:8.000", {{0, 1.5, "One"}, {1.5, 5.0, "Two"}, {5.0, 6.0, "Three"}}},
      {"4.000:6.000", {{0, 2.0, "Two"}}},
      {"3.500:12.000", {{0, 3.5, "Two"}, {3.5, 6.5, "Three"}}},
      {"0.250:7.000", {{0, 3.25, "One"}, {3.25, 6.75, "Two"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const fs::path output = dir / "out.m4b";
    const ProcessResult r = RunSplit(source, c.range, output);
    ASSERT_TRUE(r.succeeded()) << r.standardError;
    const auto probed = ProbeChapters(output);
    ASSERT_EQ(probed.size(), c.chapters.size());
    std::vector<std::pair<double, std::string>> listed;
    for (std::size_t i = 0; i < probed.size(); ++i) {
      EXPECT_NEAR(probed[i].start, c.chapters[i].start, 1e-3);
      EXPECT_NEAR(probed[i].end, c.chapters[i].end, 1e-3);
      EXPECT_EQ(probed[i].title, c.chapters[i].title);
      listed.emplace_back(c.chapters[i].start, c.chapters[i].title);
    }
    // The chapter list in the user data tells the same.
    EXPECT_EQ(ChapterList(output), listed);
  }
}

}  // namespace
}  // namespace zentova::cutter::testing
