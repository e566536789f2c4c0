// The cutter run as its callers run it: every range of every kind of recording decodes to
// exactly the source's decoded slice, consecutive ranges tile, and ffprobe sees the range's
// length.
#include <gtest/gtest.h>

#include "CutterTestSupport.h"

namespace zentova::cutter::testing {
namespace {

struct SourceCase {
  const char* codec;
  int channels;
  const char* extension;
  bool video;
  const char* alacFormat = "";
};

std::string CaseName(const ::testing::TestParamInfo<SourceCase>& info) {
  const SourceCase& c = info.param;
  return std::string(c.codec) + c.alacFormat + "_" + std::to_string(c.channels) + "ch_" + (c.extension + 1) +
         (c.video ? "_video" : "");
}

fs::path Recording(const SourceCase& c) {
  RecordingSpec spec = StandardSpec(c.codec, c.channels, c.extension);
  spec.withVideo = c.video;
  spec.alacSampleFormat = c.alacFormat;
  return MakeRecording(spec);
}

bool Lossless(const SourceCase& c) { return std::string(c.codec) == "alac"; }

// START:END texts as a caller writes them, and the seconds they stand for. Each range holds part
// of a tone, so that a misaligned output cannot match by accident.
struct Range {
  const char* text;
  double start;
  double end;
};
const Range kRanges[] = {
    {"1.500:2.500", 1.5, 2.5},      // inside a tone
    {"0.000:10.000", 0.0, 10.0},    // the whole source
    {"2.0005:6.4", 2.0005, 6.4},    // across silence, odd sample positions
    {"4.123:4.2", 4.123, 4.2},      // shorter than one AAC frame pair
    {"8.700:12.000", 8.7, 10.0},    // past the end: clipped
    {"6.000:10.000", 6.0, 10.0},    // to the end exactly
    {"0.01:1.02", 0.01, 1.02},      // near the start: the pre-roll reaches the first frame
};

class SplitTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SplitTest, OutputDecodesToTheSourceSlice) {
  const SourceCase c = GetParam();
  const fs::path source = Recording(c);
  const auto sourceBytes = ReadFileBytes(source);
  const Pcm whole = DecodeWithFfmpeg(source);
  TempDir dir;
  for (const Range& range : kRanges) {
    SCOPED_TRACE(range.text);
    const fs::path output = dir / (std::string("cut") + c.extension);
    const ProcessResult r = RunSplit(source, range.text, output);
    ASSERT_TRUE(r.succeeded()) << r.standardError;
    const std::int64_t first = FrameAt(range.start, whole.sampleRate);
    const std::int64_t last = std::min(FrameAt(range.end, whole.sampleRate), whole.frames());
    ExpectSlice(whole, first, last, DecodeWithFfmpeg(output), Lossless(c));

    const ProbedDurations probed = ProbeDurations(output);
    const double seconds = static_cast<double>(last - first) / whole.sampleRate;
    EXPECT_NEAR(probed.audio, seconds, 2e-6);
    EXPECT_NEAR(probed.format, seconds, 1.0 / whole.sampleRate);
  }
  EXPECT_EQ(ReadFileBytes(source), sourceBytes) << "the source was changed";
}

TEST_P(SplitTest, ConsecutiveRangesTile) {
  const SourceCase c = GetParam();
  const fs::path source = Recording(c);
  const Pcm whole = DecodeWithFfmpeg(source);
  // Odd sample positions. (FFmpeg cannot present a piece that ends inside the packet where its
  // skipped start ends, so no piece is that short.)
  const std::vector<std::string> bounds = {"0.5", "1.2345", "2.0001", "3.7", "6.25", "8.0005", "9.8", "10.000"};
  TempDir dir;
  Pcm joined;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    SCOPED_TRACE(bounds[i] + ":" + bounds[i + 1]);
    const fs::path piece = dir / ("piece" + std::to_string(i) + c.extension);
    const ProcessResult r = RunSplit(source, bounds[i] + ":" + bounds[i + 1], piece);
    ASSERT_TRUE(r.succeeded()) << r.standardError;
    const Pcm part = DecodeWithFfmpeg(piece);
    EXPECT_EQ(part.frames(), FrameAt(std::stod(bounds[i + 1]), whole.sampleRate) - FrameAt(std::stod(bounds[i]), whole.sampleRate));
    joined.channels = part.channels;
    joined.sampleRate = part.sampleRate;
    joined.samples.insert(joined.samples.end(), part.samples.begin(), part.samples.end());
  }
  ExpectSlice(whole, FrameAt(0.5, whole.sampleRate), whole.frames(), joined, Lossless(c));
}

INSTANTIATE_TEST_SUITE_P(Recordings, SplitTest,
                         ::testing::Values(SourceCase{"aac", 1, ".m4a", false}, SourceCase{"aac", 2, ".m4b", false},
                                           SourceCase{"aac", 6, ".m4a", false}, SourceCase{"aac", 2, ".mp4", true},
                                           SourceCase{"alac", 1, ".m4a", false}, SourceCase{"alac", 2, ".m4b", false},
                                           SourceCase{"alac", 6, ".m4a", false}, SourceCase{"alac", 2, ".mp4", true},
                                           SourceCase{"alac", 2, ".m4a", false, "s32p"}),
                         CaseName);

}  // namespace
}  // namespace zentova::cutter::testing
