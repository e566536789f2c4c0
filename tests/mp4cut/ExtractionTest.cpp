// Cutting one range with the cutter program and carrying the source's tags over.
#include <fstream>
#include <locale>
#include <sstream>

#include <gtest/gtest.h>

#include "MP4CutTestSupport.h"
#include "ScopedEnv.h"
#include "mp4cut/MP4StreamFunctions.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::testing {
namespace {

struct FormatCase {
  double seconds;
  const char* text;
};
class FormatSeconds : public ::testing::TestWithParam<FormatCase> {};

// A locale with a decimal comma installed for the whole process must not change the text.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST_P(FormatSeconds, ThreeDecimalsWithAPoint) {
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  EXPECT_EQ(FormatCutSeconds(GetParam().seconds), GetParam().text);
  std::locale::global(previous);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatSeconds,
                         ::testing::Values(FormatCase{1234.56789, "1234.568"}, FormatCase{12.5, "12.500"},
                                           FormatCase{0.0, "0.000"}, FormatCase{-0.0001, "0.000"},
                                           FormatCase{20.0, "20.000"}, FormatCase{59.99961, "60.000"}));

// The tone pattern of the shared recordings on an Apple Lossless source, whose slices decode
// bit for bit.
class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_ / "the source's name with blanks, 'quotes' & $dollar.m4a";
    MakeTaggedCopy(StandardSpec("alac", 2, ".m4a"), source_);
  }
  TempDir dir_;
  fs::path source_;
};

TEST_F(Extraction, WritesTheRangeAndCarriesEveryTag) {
  const fs::path output = dir_ / "out — 001.m4a";
  TCutReport report;
  ASSERT_TRUE(CutMP4Segment(source_, 0.9, 3.4, 0, output, false, RealCutter(), &report)) << report.cutterError;
  EXPECT_TRUE(report.cutterSucceeded);
  EXPECT_TRUE(report.tagSaved) << report.tagError;
  ExpectExactSlice(source_, 0.9, 3.4, output);

  const auto items = ItemBytes(source_);
  EXPECT_GE(items.size(), 6u);
  EXPECT_EQ(ItemBytes(output), items);
  EXPECT_FALSE(XtraBytes(source_).empty());
  EXPECT_EQ(XtraBytes(output), XtraBytes(source_));
  // The cutter leaves room for the tags: they are written in place.
  ASSERT_EQ(report.commandLines.size(), 1u);
  EXPECT_NE(report.commandLines[0].find("-splitx 0.900:3.400 -v"), std::string::npos) << report.commandLines[0];
}

TEST_F(Extraction, PositionsAreFractionsOfTheReferenceLength) {
  const fs::path output = dir_ / "fraction.m4a";
  TCutReport report;
  // The recording is 10 s long: 25..50 of 100 is 2.5 s .. 5 s.
  ASSERT_TRUE(CutMP4Segment(source_, 25, 50, 100, output, false, RealCutter(), &report)) << report.cutterError;
  EXPECT_DOUBLE_EQ(report.startSeconds, 2.5);
  EXPECT_DOUBLE_EQ(report.endSeconds, 5.0);
  ExpectExactSlice(source_, 2.5, 5.0, output);
}

TEST_F(Extraction, ANegativeEndMeansTheEndOfTheSource) {
  const fs::path output = dir_ / "tail.m4a";
  ASSERT_TRUE(CutMP4Segment(source_, 7.25, -1, 0, output, false, RealCutter()));
  ExpectExactSlice(source_, 7.25, 10.0, output);
}

TEST_F(Extraction, AppendingJoinsTheRangeToTheExistingOutputAndKeepsItsTags) {
  const fs::path output = dir_ / "joined.m4a";
  // Without an output yet, the piece becomes the output and the tags come from the source.
  ASSERT_TRUE(CutMP4Segment(source_, 1.0, 2.0, 0, output, true, RealCutter()));
  EXPECT_FALSE(fs::exists(fs::path(output.string() + ".kwelotmpsplit")));
  ExpectExactSlice(source_, 1.0, 2.0, output);
  EXPECT_EQ(ItemBytes(output), ItemBytes(source_));

  // Give the output a tag of its own; the next append must keep it.
  {
    mp4tag::TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(output), mp4tag::mp4rSuccess);
    tag.SetText("\xA9nam", "Joined");
    ASSERT_EQ(tag.SaveToFile(output, true, 1 << 20), mp4tag::mp4rSuccess);
  }
  const auto outputItems = ItemBytes(output);
  TCutReport report;
  ASSERT_TRUE(CutMP4Segment(source_, 2.0, 3.25, 0, output, true, RealCutter(), &report)) << report.cutterError;
  ASSERT_EQ(report.commandLines.size(), 2u);
  EXPECT_EQ(ItemBytes(output), outputItems);
  for (const char* suffix : {".kwelotmpsplit", ".kwelotmpout"})
    EXPECT_FALSE(fs::exists(fs::path(output.string() + suffix))) << suffix;
  // Consecutive ranges joined: FFmpeg plays them as the source's span without a seam.
  ExpectExactSlice(source_, 1.0, 3.25, output);
}

// A cutter that fails is a failure: no output, no tags saved into a file of its own making,
// and the cutter's reason in the report.
struct FailureCase {
  const char* mode;
  const char* reason;  // part of the reported reason
};
class FailingCutter : public Extraction, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingCutter, LeavesNoOutputAndReportsWhy) {
  ScopedEnv mode("ZENTOVA_FAKE_CUTTER_MODE", GetParam().mode);
  for (bool append : {false, true}) {
    const fs::path output = dir_ / (std::string("failed-") + (append ? "append" : "new") + ".m4a");
    TCutReport report;
    EXPECT_FALSE(CutMP4Segment(source_, 1.0, 2.0, 0, output, append, FakeCutter(), &report));
    EXPECT_FALSE(report.cutterSucceeded);
    EXPECT_FALSE(report.tagSaved);
    EXPECT_NE(report.cutterError.find(GetParam().reason), std::string::npos) << report.cutterError;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(fs::path(output.string() + ".kwelotmpsplit")));
    // Nor what the cutter left unfinished.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      EXPECT_NE(entry.path().filename().string().rfind(".mp4box-", 0), 0u) << entry.path();
  }
}

TEST_P(FailingCutter, AFailedAppendLeavesTheExistingOutputAsItWas) {
  const fs::path output = dir_ / "existing.m4a";
  ASSERT_TRUE(CutMP4Segment(source_, 1.0, 2.0, 0, output, false, RealCutter()));
  const auto before = ReadFileBytes(output);
  ScopedEnv mode("ZENTOVA_FAKE_CUTTER_MODE", GetParam().mode);
  EXPECT_FALSE(CutMP4Segment(source_, 4.0, 4.5, 0, output, true, FakeCutter()));
  EXPECT_EQ(ReadFileBytes(output), before);
  for (const char* suffix : {".kwelotmpsplit", ".kwelotmpout"})
    EXPECT_FALSE(fs::exists(fs::path(output.string() + suffix))) << suffix;
}

INSTANTIATE_TEST_SUITE_P(Modes, FailingCutter,
                         ::testing::Values(FailureCase{"fail", "the source is not what it should be"},
                                           FailureCase{"crash", "signal"},
                                           FailureCase{"nothing", "no output"},
                                           FailureCase{"killed", "signal 9"}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(Extraction, TheRealCuttersReasonReachesTheReport) {
  TCutReport report;
  // A range that starts past the end of the source.
  EXPECT_FALSE(CutMP4Segment(source_, 20, 30, 0, dir_ / "late.m4a", false, RealCutter(), &report));
  EXPECT_FALSE(report.cutterError.empty());
  EXPECT_EQ(report.cutterError.find('\n'), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "late.m4a"));
}

TEST_F(Extraction, MissingCutterAndUndecodableSourceAreRaised) {
  const fs::path missing = dir_ / "no such" / "mp4box";
  try {
    CutMP4Segment(source_, 1, 2, 0, dir_ / "x.m4a", false, missing);
    ADD_FAILURE() << "no error raised";
  } catch (const EMP4CutError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: file not found: " + missing.string());
  }
  const fs::path garbage = dir_ / "garbage.m4a";
  WriteFileBytes(garbage, std::vector<std::uint8_t>(4096, 0x42));
  try {
    CutMP4Segment(garbage, 1, 2, 0, dir_ / "y.m4a", false, RealCutter());
    ADD_FAILURE() << "no error raised";
  } catch (const EMP4CutError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: could not query playtime: " + garbage.string());
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.m4a"));
  EXPECT_FALSE(fs::exists(dir_ / "y.m4a"));
}

}  // namespace
}  // namespace zentova::testing
