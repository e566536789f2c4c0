// zentova-cli split with tags of each output's own: numbers and pattern titles, as ffprobe and
// mutagen read them back, the source's other tags kept.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "SplitTestSupport.h"
#include "TagsCli.h"
#include "TestMedia.h"

namespace zentova::testing {
namespace {
namespace fs = std::filesystem;

class SplitTags : public ::testing::Test {
 protected:
  fs::path Recording(const std::string& name, const std::string& title) {
    RecordingSpec spec = StandardSpec("aac", 2, ".m4a");
    spec.metadata = {{"title", title}, {"artist", "Ärtist"}};
    const fs::path file = dir_ / name;
    fs::copy_file(MakeRecording(spec), file);
    return file;
  }
  TempDir dir_;
};

// Two files at once: n counts each file's outputs; the title comes from the pattern, the other
// tags from the source.
TEST_F(SplitTags, NumbersAndPatternTitlesPerFile) {
  const fs::path talk = Recording("talk.m4a", "Talk ✓"), other = Recording("other.m4a", "Other");
  const fs::path out = dir_ / "out";
  const auto r = Cli({"split", "-j", "2", "--number-tracks", "--titles", "{title} – {n}/{N} {{x}}", "-o", out.string(),
                      talk.string(), other.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  for (const auto& [stem, title] : {std::pair{"talk", "Talk ✓"}, std::pair{"other", "Other"}})
    for (int n = 1; n <= 3; ++n) {
      const fs::path file = out / (std::string(stem) + " - 00" + std::to_string(n) + ".m4a");
      SCOPED_TRACE(file);
      const std::string expected = std::string(title) + " – " + std::to_string(n) + "/3 {x}";
      ExpectTitleAndTrack(file, expected, n, 3);
      EXPECT_EQ(ProbedTags(file).value("artist", ""), "Ärtist");
    }
}

// Numbers alone keep the source's title; a pattern alone sets no number.
TEST_F(SplitTags, EachChoiceAlone) {
  const fs::path talk = Recording("talk.m4a", "Talk");
  const fs::path numbered = dir_ / "numbered", titled = dir_ / "titled";
  ASSERT_EQ(Cli({"split", "--number-tracks", "-o", numbered.string(), talk.string()}).exitCode, 0);
  ASSERT_EQ(Cli({"split", "--titles", "Part {n}", "-o", titled.string(), talk.string()}).exitCode, 0);
  ExpectTitleAndTrack(numbered / "talk - 002.m4a", "Talk", 2, 3);
  ExpectTitleAndTrack(titled / "talk - 002.m4a", "Part 2", 0, 0);
}

TEST_F(SplitTags, ABadPatternCutsNothing) {
  const fs::path talk = Recording("talk.m4a", "Talk");
  const fs::path out = dir_ / "out";
  const auto r = Cli({"split", "--titles", "{name} {n}", "-o", out.string(), talk.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.standardError.find("unknown placeholder {name}"), std::string::npos) << r.standardError;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace zentova::testing
