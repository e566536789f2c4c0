// Paths reach the cutter as they stand in the argument vector, whatever characters they hold,
// and any output extension works.
#include <gtest/gtest.h>

#include "CutterTestSupport.h"

namespace zentova::cutter::testing {
namespace {

// One parameter of the suite: name becomes the test's suffix, so it keeps to letters and digits,
// while folder and file carry the awkward characters.
struct PathCase {
  const char* name;
  const char* folder;  // made inside the test's folder
  const char* file;
};

// The first entries put characters that a shell, a URL parser or a printf-style formatter treats
// specially into both the folder and the file name; the entries from UpperCaseExtension on keep
// plain names and vary only the output's extension, down to none at all.
const PathCase kPaths[] = {
    {"Blanks", "with  blanks ", " a b .m4a"},
    {"Quotes", "it's \"here\"", "say \"cheese\" 'now'.m4a"},
    {"Hash", "#1", "track #2.m4a"},
    {"Colon", "a:b", "c:d.m4a"},
    {"ProtocolLike", "file:", "http:x.m4a"},
    {"Percent", "100%", "%s%d%n.m4a"},
    {"Dollar", "$HOME", "$(rm -rf x)`y`.m4a"},
    {"ShellCharacters", "a;b&c|d", "<in>*?[x]!.m4a"},
    {"Backslash", "back\\slash", "\\n.m4a"},
    {"NonAscii", "Ünïcødé 日本語", "Сказка ñ 🎧.m4a"},
    {"LineBreak", "two\nlines", "tab\there.m4a"},
    {"UpperCaseExtension", "up", "LOUD.M4A"},
    {"M4bExtension", "book", "chapter.m4b"},
    {"Mp4Extension", "movie", "clip.mp4"},
    {"M4vExtension", "video", "clip.m4v"},
    {"OtherExtension", "other", "cut.segment"},
    {"NoExtension", "none", "cut"},
};

class AwkwardPathTest : public ::testing::TestWithParam<PathCase> {};

// Covers both the reading side (a cut from an awkward source into an awkward output) and the
// writing side (a join whose inputs and output are awkward too).
TEST_P(AwkwardPathTest, CutsFromAndIntoIt) {
  const PathCase& c = GetParam();
  TempDir dir;
  const fs::path folder = dir / c.folder;
  fs::create_directories(folder);
  // The "source " prefix keeps the source and the output in one folder with one extension, so the
  // listing below must find exactly these two files.
  const fs::path source = folder / (std::string("source ") + c.file);
  fs::copy_file(MakeRecording(StandardSpec("alac", 1, ".m4a")), source);
  const fs::path output = folder / c.file;

  // One second of a one-channel ALAC recording, which decodes to 44100 frames.
  const ProcessResult r = RunSplit(source, "1.000:2.000", output);
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  ASSERT_TRUE(fs::exists(output));
  EXPECT_EQ(DecodeWithFfmpeg(output).frames(), 44100);
  // A temporary or side file left beside the output would make this three.
  EXPECT_EQ(FolderListing(folder).size(), 2u) << "only the source and the output";

  const fs::path joined = folder / (std::string("joined ") + c.file);
  // The same file given twice as input, so the join decodes to twice the one-second cut.
  const ProcessResult j = RunCutter({"-cat", output.string(), "-cat", output.string(), joined.string()});
  ASSERT_TRUE(j.succeeded()) << j.standardError;
  EXPECT_EQ(DecodeWithFfmpeg(joined).frames(), 2 * 44100);
}

INSTANTIATE_TEST_SUITE_P(Names, AwkwardPathTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// Relative paths that begin with '-' stand where the form puts them: `-v` as the source, a name
// beginning with '-' after -out.
TEST(AwkwardPath, LeadingDashesInRelativePaths) {
  // env -C runs the cutter inside the folder, so "-v" and "-out.m4a" reach it as bare relative
  // names rather than as paths that start with the folder.
  TempDir dir;
  fs::copy_file(MakeRecording(StandardSpec("alac", 1, ".m4a")), dir / "-v");
  const ProcessResult r = zentova::testing::Run({"env", "-C", dir.path().string(), CutterProgram().string(), "-splitx", "1:2", "-v", "-v",
                               "-out", "-out.m4a"});
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  EXPECT_EQ(DecodeWithFfmpeg(dir / "-out.m4a").frames(), 44100);

  const ProcessResult j =
      zentova::testing::Run({"env", "-C", dir.path().string(), CutterProgram().string(), "-cat", "-out.m4a", "-cat", "-v", "-v", "--x"});
  ASSERT_TRUE(j.succeeded()) << j.standardError;
  // The one-second cut followed by the whole ten-second source, which is 441000 frames.
  EXPECT_EQ(DecodeWithFfmpeg(dir / "--x").frames(), 44100 + 441000);
}

}  // namespace
}  // namespace zentova::cutter::testing
