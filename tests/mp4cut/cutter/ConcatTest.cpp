// -cat writes its inputs one after the other: joining consecutive cuts gives back the source's
// span, and cutting a joined file again gives the source's slice.
#include <gtest/gtest.h>

#include "CutterTestSupport.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::cutter::testing {
namespace {

struct JoinCase {
  const char* codec;
  int channels;
  const char* extension;
  bool video;
};

class ConcatTest : public ::testing::TestWithParam<JoinCase> {
 protected:
  fs::path Source() const {
    RecordingSpec spec = StandardSpec(GetParam().codec, GetParam().channels, GetParam().extension);
    spec.withVideo = GetParam().video;
    return MakeRecording(spec);
  }
  bool Exact() const { return std::string(GetParam().codec) == "alac"; }
  fs::path Cut(const fs::path& source, const std::string& range, const std::string& name) {
    const fs::path out = dir_ / (name + GetParam().extension);
    const ProcessResult r = RunSplit(source, range, out);
    EXPECT_TRUE(r.succeeded()) << r.standardError;
    return out;
  }
  fs::path Join(const std::vector<fs::path>& inputs, const std::string& name) {
    std::vector<std::string> args;
    for (const fs::path& in : inputs) args.insert(args.end(), {"-cat", in.string()});
    const fs::path out = dir_ / (name + GetParam().extension);
    args.push_back(out.string());
    const ProcessResult r = RunCutter(args);
    EXPECT_TRUE(r.succeeded()) << r.standardError;
    return out;
  }
  TempDir dir_;
};

// Played by FFmpeg, a join of consecutive cuts is the source's span without a seam. (FFmpeg plays
// the first part's last packet to its end and drops the second part's packets that begin before
// its edit, which for consecutive cuts comes to the same samples; the edit list itself is checked
// sample by sample by the next test, through cuts that present one part each.)
TEST_P(ConcatTest, JoiningConsecutiveCutsGivesTheSourceSpan) {
  const fs::path source = Source();
  const Pcm whole = DecodeWithFfmpeg(source);
  // A boundary anywhere, and one on an AAC frame and an ALAC packet of the source's media.
  for (const std::string middle : {"4.2", "4.179591837"}) {
    SCOPED_TRACE(middle);
    const fs::path a = Cut(source, "1.000:" + middle, "a");
    const fs::path b = Cut(source, middle + ":7.500", "b");
    ExpectSlice(whole, FrameAt(1.0, 44100), FrameAt(7.5, 44100), DecodeWithFfmpeg(Join({a, b}, "ab")), Exact());
  }
  const fs::path parts[] = {Cut(source, "0:2.5", "p0"), Cut(source, "2.5:6.0005", "p1"), Cut(source, "6.0005:10", "p2")};
  ExpectSlice(whole, 0, whole.frames(), DecodeWithFfmpeg(Join({parts[0], parts[1], parts[2]}, "all")), Exact());
}

TEST_P(ConcatTest, CuttingAJoinedFileGivesTheSourceSlice) {
  const fs::path source = Source();
  const Pcm whole = DecodeWithFfmpeg(source);
  const fs::path joined = Join({Cut(source, "1.000:4.2", "a"), Cut(source, "4.2:9.000", "b")}, "ab");
  // Ranges of the joined file: inside its first part, inside its second, and across the join.
  // (The first two are one edit each, which FFmpeg presents exactly.)
  const struct {
    const char* range;
    double from, to;  // in the source
  } ranges[] = {{"0.5:2.5", 1.5, 3.5}, {"3.7:7.5", 4.7, 8.5}, {"2.0:4.5", 3.0, 5.5}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.range);
    ExpectSlice(whole, FrameAt(r.from, 44100), FrameAt(r.to, 44100), DecodeWithFfmpeg(Cut(joined, r.range, "again")),
                Exact());
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, ConcatTest,
                         ::testing::Values(JoinCase{"aac", 2, ".m4a", false}, JoinCase{"alac", 6, ".m4b", false},
                                           JoinCase{"aac", 1, ".mp4", true}),
                         [](const ::testing::TestParamInfo<JoinCase>& info) {
                           return std::string(info.param.codec) + "_" + std::to_string(info.param.channels) + "ch" +
                                  (info.param.video ? "_video" : "");
                         });

// The tags of a join are the first input's; joining files with chapter lists strings them
// together.
TEST(Concat, KeepsTheFirstInputsTagsAndJoinsChapters) {
  TempDir dir;
  RecordingSpec spec = StandardSpec("aac", 2, ".m4a");
  spec.metadata = {{"title", "First"}};
  const fs::path source = WithChapters(MakeRecording(spec), {{0.0, "One"}, {5.0, "Two"}}, 10.0, dir.path());
  const fs::path a = dir / "a.m4b";
  const fs::path b = dir / "b.m4b";
  ASSERT_TRUE(RunSplit(source, "4:6", a).succeeded());
  ASSERT_TRUE(RunSplit(source, "6:9", b).succeeded());
  const fs::path joined = dir / "ab.m4b";
  const ProcessResult r = RunCutter({"-cat", a.string(), "-cat", b.string(), joined.string()});
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  const auto chapters = ProbeChapters(joined);
  ASSERT_EQ(chapters.size(), 3u);
  const std::vector<std::pair<double, std::string>> expected = {{0, "One"}, {1, "Two"}, {2, "Two"}};
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    EXPECT_NEAR(chapters[i].start, expected[i].first, 1e-3);
    EXPECT_EQ(chapters[i].title, expected[i].second);
  }
  EXPECT_NEAR(chapters.back().end, 5.0, 1e-3);
  EXPECT_NE(ProbeJson(joined).find("\"title\": \"First\""), std::string::npos);
}

fs::path CutOf(const fs::path& file, const std::string& range, const TempDir& dir) {
  const fs::path out = dir / "check.m4a";
  const ProcessResult r = RunSplit(file, range, out);
  EXPECT_TRUE(r.succeeded()) << r.standardError;
  return out;
}

// Appending a range to an existing output the way the extraction does it: the new range is cut
// beside the output, joined after it into a third file that replaces it, and the tag of the
// existing output is saved into the result.
TEST(Concat, AppendingToAnOutputThatCarriesItsTag) {
  TempDir dir;
  RecordingSpec spec = StandardSpec("alac", 2, ".m4a");
  spec.metadata = {{"title", "Appended"}};
  const fs::path source = MakeRecording(spec);
  const fs::path output = dir / "talk - 001.m4a";
  const fs::path piece = dir / "talk - 001.m4a.kwelotmpsplit";
  const fs::path joined = dir / "talk - 001.m4a.kwelotmpout";
  auto saveTag = [&](const fs::path& from) {
    mp4tag::TMP4Tag tag;
    tag.LoadFromFile(from);
    ASSERT_EQ(tag.SaveToFile(output, true, 262144000), mp4tag::mp4rSuccess);
  };

  ASSERT_TRUE(RunSplit(source, "1.000:3.000", output).succeeded());
  saveTag(source);
  ASSERT_TRUE(RunSplit(source, "6.000:8.500", piece).succeeded());
  const ProcessResult r = RunCutter({"-cat", output.string(), "-cat", piece.string(), joined.string()});
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  fs::remove(piece);
  fs::rename(joined, output);
  saveTag(output);

  EXPECT_EQ(FolderListing(dir.path()), std::vector<std::string>{"talk - 001.m4a"});
  // The result presents [1, 3) and then [6, 8.5) of the source through two edits. FFmpeg does not
  // trim audio at the end of an edit that is followed by another one, so each part is checked
  // through a cut of its own (one edit each).
  const Pcm whole = DecodeWithFfmpeg(source);
  ExpectSlice(whole, FrameAt(1.0, 44100), FrameAt(3.0, 44100), DecodeWithFfmpeg(CutOf(output, "0:2", dir)), true);
  ExpectSlice(whole, FrameAt(6.0, 44100), FrameAt(8.5, 44100), DecodeWithFfmpeg(CutOf(output, "2:4.5", dir)), true);
  EXPECT_EQ(DecodeWithFfmpeg(output).frames(), FrameAt(4.5, 44100));
  EXPECT_NE(ProbeJson(output).find("\"title\": \"Appended\""), std::string::npos);
}

}  // namespace
}  // namespace zentova::cutter::testing
