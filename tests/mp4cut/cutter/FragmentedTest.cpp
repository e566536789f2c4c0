// Fragmented sources (an empty moov box, then moof and mdat pairs, as ffmpeg writes them for
// streaming) are cut into ordinary files (moov, free, mdat) that decode to the source's slice;
// and a cutter ended by a signal leaves no temporary file behind, or, killed outright, one its
// caller can find by name.
#include <gtest/gtest.h>

#include <regex>

#include "CutterTestSupport.h"
#include "ScopedEnv.h"

namespace zentova::cutter::testing {
namespace {

struct FragmentedCase {
  const char* name;
  const char* codec;
  bool video;
  std::vector<std::string> args;  // ffmpeg's output options
};

const FragmentedCase kFragmented[] = {
    // Audio alone: ffmpeg writes one fragment with an absolute base offset.
    {"aac_one_fragment", "aac", false, {"-movflags", "+frag_keyframe+empty_moov"}},
    // Half-second fragments whose data offsets count from their moof.
    {"aac_many_fragments", "aac", false, {"-movflags", "+empty_moov+default_base_moof", "-frag_duration", "500000"}},
    {"alac_many_fragments", "alac", false, {"-movflags", "+empty_moov", "-frag_duration", "700000"}},
    {"aac_with_video", "aac", true, {"-movflags", "+frag_keyframe+empty_moov"}},
};

class FragmentedTest : public ::testing::TestWithParam<FragmentedCase> {};

TEST_P(FragmentedTest, CutsIntoOrdinaryFilesThatDecodeToTheSlice) {
  const FragmentedCase& c = GetParam();
  RecordingSpec spec = StandardSpec(c.codec, 2, c.video ? ".mp4" : ".m4a");
  spec.withVideo = c.video;
  spec.extraArgs = c.args;
  const fs::path source = MakeRecording(spec);
  bool fragments = false;
  for (const TopLevelBox& b : TopLevelBoxes(source)) fragments = fragments || b.type == "moof";
  ASSERT_TRUE(fragments);
  const Pcm whole = DecodeWithFfmpeg(source);
  const bool lossless = std::string(c.codec) == "alac";
  TempDir dir;
  // The last range reaches past the end: the cut ends with the source, which for AAC is a little
  // longer than the 10 s asked of ffmpeg (its fragmented files have no edit list to hide the
  // encoder's priming).
  for (const auto& [range, start, end] : {std::tuple{"1.500:2.500", 1.5, 2.5}, std::tuple{"0.01:9.99", 0.01, 9.99},
                                          std::tuple{"6.2345:12", 6.2345, 12.0}}) {
    SCOPED_TRACE(range);
    const fs::path output = dir / (std::string("cut") + (c.video ? ".mp4" : ".m4a"));
    const ProcessResult r = RunSplit(source, range, output);
    ASSERT_TRUE(r.succeeded()) << r.standardError;
    const std::int64_t first = FrameAt(start, whole.sampleRate);
    const std::int64_t last = std::min(FrameAt(end, whole.sampleRate), whole.frames());
    ExpectSlice(whole, first, last, DecodeWithFfmpeg(output), lossless);
    std::vector<std::string> types;
    for (const TopLevelBox& b : TopLevelBoxes(output)) types.push_back(b.type);
    EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
    auto boxes = ReadBoxTree(output);
    EXPECT_EQ(FindTop(boxes, "moov")->Find("mvex"), nullptr) << "the output still says it is fragmented";
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, FragmentedTest, ::testing::ValuesIn(kFragmented),
                         [](const auto& info) { return std::string(info.param.name); });

// A fragmented source whose media begin later than its timeline, as a stream joined late
// carries it: every fragment's base decode time is moved on by one second. Times of a range
// count on that timeline: a range within the media cuts what the same range one second earlier
// cuts from the unmoved source; a range that begins before the media holds the media from their
// first sample, and plays for as long as the range asks.
void MoveFragmentsLater(const fs::path& source, const fs::path& target, std::uint64_t ticks) {
  std::vector<Box> boxes = ReadBoxTree(source);
  int moved = 0;
  for (Box& top : boxes) {
    if (top.type != "moof") continue;
    for (Box* tfdt : top.FindAll("traf/tfdt")) {
      std::vector<std::uint8_t>& d = tfdt->data;
      const bool wide = d.at(0) == 1;
      std::uint64_t time = (wide ? U64At(d, 4) : U32At(d, 4)) + ticks;
      for (std::size_t i = 0, n = wide ? 8 : 4; i < n; ++i, time >>= 8) d.at(4 + n - 1 - i) = static_cast<std::uint8_t>(time);
      ++moved;
    }
  }
  if (moved < 2) throw std::runtime_error("expected several fragments with a base decode time");
  WriteBoxTree(target, boxes);
}

TEST(FragmentedLateStart, RangesCountOnTheSourcesTimeline) {
  RecordingSpec spec = StandardSpec("alac", 2, ".m4a");
  spec.extraArgs = {"-movflags", "+empty_moov", "-frag_duration", "700000"};
  const fs::path early = MakeRecording(spec);
  const Pcm whole = DecodeWithFfmpeg(early);
  TempDir dir;
  const fs::path late = dir / "late.m4a";
  MoveFragmentsLater(early, late, static_cast<std::uint64_t>(whole.sampleRate));  // ALAC counts time in samples
  ASSERT_EQ(DecodeWithFfmpeg(late).samples, whole.samples);

  struct Case {
    const char* range;
    double first, last;  // the slice of the unmoved source, in seconds
    double plays;        // the output's duration
  };
  for (const Case& c : {Case{"2.500:3.500", 1.5, 2.5, 1.0}, Case{"0.5:2", 0.0, 1.0, 1.5}, Case{"0:1.25", 0.0, 0.25, 1.25}}) {
    SCOPED_TRACE(c.range);
    const fs::path output = dir / "cut.m4a";
    const ProcessResult r = RunSplit(late, c.range, output);
    ASSERT_TRUE(r.succeeded()) << r.standardError;
    Pcm out = DecodeWithFfmpeg(output);
    const std::int64_t first = FrameAt(c.first, whole.sampleRate), last = FrameAt(c.last, whole.sampleRate);
    // After a leading empty edit ffmpeg decodes the last packet whole (4096 frames of ALAC).
    if (out.frames() > last - first && out.frames() < last - first + 4096)
      out.samples.resize(static_cast<std::size_t>((last - first) * out.channels));
    // Bit for bit (ALAC); a slice of the media's first frames cannot be checked for alignment by
    // comparing it one frame earlier.
    ASSERT_EQ(out.frames(), last - first);
    EXPECT_EQ(Compare(whole, first, out).max, 0.0);
    EXPECT_NEAR(ProbeDurations(output).format, c.plays, 0.002);
  }
  // A range wholly before the media holds no sample: refused, and no file is left.
  const ProcessResult before = RunSplit(late, "0.1:0.9", dir / "none.m4a");
  EXPECT_FALSE(before.succeeded());
  EXPECT_FALSE(fs::exists(dir / "none.m4a"));
}

// ---- Signals -------------------------------------------------------------------------------

// The cutter is sent a signal as it is about to rename its finished temporary file to the
// output: the tracer delivers it at that very call.
ProcessResult SplitReceiving(const std::string& signal, const fs::path& output) {
  const std::string calls = "rename,renameat,renameat2";
  return Run({"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e", "inject=" + calls + ":error=EINTR:signal=" + signal,
              CutterProgram().string(), "-splitx", "0:9", MakeRecording(StandardSpec("alac", 2, ".m4a")).string(), "-out",
              output.string()});
}

TEST(CutterSignals, ACatchableSignalLeavesNoTemporaryFile) {
  if (!zentova::testing::Run({"strace", "-qq", "-o", "/dev/null", "true"}).succeeded()) GTEST_SKIP() << "strace cannot trace here";
  const ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0");  // the leak checker cannot run under a tracer
  for (const auto& [name, number] : {std::pair{"TERM", SIGTERM}, std::pair{"INT", SIGINT}, std::pair{"HUP", SIGHUP},
                                     std::pair{"XFSZ", SIGXFSZ}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const ProcessResult r = SplitReceiving(name, dir / "out.m4a");
    EXPECT_EQ(r.signal, number) << r.exitCode << " " << r.standardError;
    EXPECT_EQ(FolderListing(dir.path()), std::vector<std::string>{});
  }
}

TEST(CutterSignals, AKilledCutterLeavesItsTemporaryFileUnderItsProcessId) {
  if (!zentova::testing::Run({"strace", "-qq", "-o", "/dev/null", "true"}).succeeded()) GTEST_SKIP() << "strace cannot trace here";
  const ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0");
  TempDir dir;
  const ProcessResult r = SplitReceiving("KILL", dir / "out.m4a");
  EXPECT_EQ(r.signal, SIGKILL);
  const auto names = FolderListing(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\.mp4box-[0-9]+-[A-Za-z0-9]{6})"))) << names[0];
  // The next cut into that folder removes it: its process no longer runs.
  ASSERT_TRUE(RunSplit(MakeRecording(StandardSpec("alac", 2, ".m4a")), "0:1", dir / "next.m4a").succeeded());
  EXPECT_EQ(FolderListing(dir.path()), std::vector<std::string>{"next.m4a"});
}

}  // namespace
}  // namespace zentova::cutter::testing
