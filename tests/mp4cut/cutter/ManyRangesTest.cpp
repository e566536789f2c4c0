// Many ranges of one source cut in one run (-splits): every output is byte for byte the one a
// run of its own (-splitx) writes, a range that fails fails alone and leaves nothing behind, and
// every output path stands where the form puts it, whatever it holds.
#include <gtest/gtest.h>

#include "CutterTestSupport.h"

namespace zentova::cutter::testing {
namespace {

struct ManySource {
  const char* name;
  const char* codec;
  std::vector<std::string> ffmpegArgs;  // fragmented sources
};

const ManySource kSources[] = {
    {"aac", "aac", {}},
    {"alac", "alac", {}},
    {"aac_fragmented", "aac", {"-movflags", "+empty_moov+default_base_moof", "-frag_duration", "500000"}},
};

// Ranges as the batch writes them, and a few it does not: the whole source, past the end,
// shorter than a frame, overlapping and repeated.
const char* const kRangeTexts[] = {"0.000:1.020", "1.500:2.500", "2.0005:6.4",  "4.123:4.2",
                                   "8.700:12.000", "0.000:10.000", "1.500:2.500", "6.000:10.000"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
    lines.push_back(text.substr(begin, end - begin));
  return lines;
}

class ManyRangesTest : public ::testing::TestWithParam<ManySource> {};

TEST_P(ManyRangesTest, EveryOutputIsTheOneARunOfItsOwnWrites) {
  RecordingSpec spec = StandardSpec(GetParam().codec, 2, ".m4a");
  spec.extraArgs = GetParam().ffmpegArgs;
  const fs::path source = MakeRecording(spec);
  TempDir dir;
  std::vector<std::string> many = {"-splits", source.string()};
  std::vector<std::string> expectedLines;
  for (std::size_t i = 0; i < std::size(kRangeTexts); ++i) {
    many.push_back(kRangeTexts[i]);
    many.push_back((dir / ("many" + std::to_string(i) + ".m4a")).string());
    expectedLines.push_back(std::to_string(i + 1) + " ok");
  }
  const ProcessResult r = RunCutter(many);
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  EXPECT_EQ(Lines(r.standardOutput), expectedLines);
  for (std::size_t i = 0; i < std::size(kRangeTexts); ++i) {
    SCOPED_TRACE(kRangeTexts[i]);
    const fs::path one = dir / ("one" + std::to_string(i) + ".m4a");
    const ProcessResult single = RunSplit(source, kRangeTexts[i], one);
    ASSERT_TRUE(single.succeeded()) << single.standardError;
    EXPECT_EQ(ReadFileBytes(many[3 + 2 * i]), ReadFileBytes(one));
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ManyRangesTest, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<ManySource>& info) { return info.param.name; });

// Each range that cannot be written gets the reason a run of its own prints; the others are
// written; nothing else appears in the folder.
TEST(ManyRanges, ABadRangeFailsAloneAndLeavesNothing) {
  const fs::path source = MakeRecording(StandardSpec("aac", 1, ".m4a"));
  TempDir dir;
  const fs::path copy = dir / "source.m4a";
  fs::copy_file(source, copy);
  struct Case {
    std::string range;
    fs::path output;
    bool written;
  };
  const std::vector<Case> cases = {
      {"1:2", dir / "a.m4a", true},
      {"20:30", dir / "past the end.m4a", false},
      {"3:2", dir / "backwards.m4a", false},
      {"1,5:2", dir / "comma.m4a", false},
      {"1:2", copy, false},
      {"1:2", dir / "missing folder" / "x.m4a", false},
      {"1:2", "", false},
      {"5:6", dir / "b.m4a", true},
  };
  std::vector<std::string> many = {"-splits", copy.string()};
  for (const Case& c : cases) {
    many.push_back(c.range);
    many.push_back(c.output.string());
  }
  const ProcessResult r = RunCutter(many);
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> lines = Lines(r.standardOutput);
  ASSERT_EQ(lines.size(), cases.size()) << r.standardOutput;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.range + " " + c.output.string());
    const std::string number = std::to_string(i + 1);
    if (c.written) {
      EXPECT_EQ(lines[i], number + " ok");
      continue;
    }
    // The reason is the line the one-range form prints on standard error.
    const ProcessResult alone = RunCutter({"-splitx", c.range, copy.string(), "-out", c.output.string()});
    EXPECT_NE(alone.exitCode, 0);
    EXPECT_EQ(lines[i] + "\n", number + " failed " + alone.standardError);
  }
  EXPECT_EQ(FolderListing(dir.path()), (std::vector<std::string>{"a.m4a", "b.m4a", "source.m4a"}));
  EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(source));
}

// Relative output names that hold line breaks and blanks or look like options, given in the
// folder they go to.
TEST(ManyRanges, OutputNamesStandWhereTheFormPutsThem) {
  TempDir dir;
  fs::copy_file(MakeRecording(StandardSpec("alac", 1, ".m4a")), dir / "-splits");
  const std::vector<std::string> names = {"-v", "two\nlines.m4a", " blank .m4a", "--version", "1:2", "-splitx"};
  std::vector<std::string> argv = {"env", "-C", dir.path().string(), CutterProgram().string(), "-splits", "-splits"};
  for (const std::string& name : names) {
    argv.push_back("1:2");
    argv.push_back(name);
  }
  const ProcessResult r = zentova::testing::Run(argv);
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  for (const std::string& name : names) EXPECT_EQ(DecodeWithFfmpeg(dir / name).frames(), 44100) << name;
  EXPECT_EQ(FolderListing(dir.path()).size(), names.size() + 1);
}

}  // namespace
}  // namespace zentova::cutter::testing
