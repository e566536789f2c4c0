// zentova-cli split with tags of each output's own: numbers and pattern titles, as ffprobe and
// mutagen read them back, the source's other tags kept.
#include <gtest/gtest.h>

#include <fstream>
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

// A chaptered book written by ffmpeg and one written by our chapters command: one output per
// chapter, as long as its chapter to a frame, titled and numbered; scan lists the same parts.
TEST_F(SplitTags, ByChaptersOfFfmpegAndOfOurs) {
  const fs::path talk = Recording("talk.m4a", "The Book");
  const std::vector<std::pair<double, std::string>> chapters{{0, "Opening"}, {3.5, "Zweites Kapitel ✓"}, {7.25, "Last"}};
  const fs::path list = dir_ / "list.txt";
  {
    std::ofstream out(list);
    for (const auto& [start, title] : chapters) out << start << "\t" << start << "\t" << title << "\n";
  }
  const fs::path ours = dir_ / "ours.m4b";
  ASSERT_EQ(Cli({"chapters", "--segments", list.string(), "-o", ours.string(), talk.string()}).exitCode, 0);
  const fs::path byFfmpeg = WithChapters(talk, chapters, 10.0, dir_.path());
  const double length = ProbedDuration(talk);
  const double frame = 1024.0 / 44100;

  for (const fs::path& book : {byFfmpeg, ours}) {
    SCOPED_TRACE(book);
    const fs::path out = dir_ / ("out of " + book.stem().string());
    const auto r = Cli({"split", "--by-chapters", "-o", out.string(), book.string()});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(r.standardError.find("note"), std::string::npos) << r.standardError;
    const auto scan = Cli({"scan", "--by-chapters", "--format", "json", book.string()});
    ASSERT_EQ(scan.exitCode, 0) << scan.standardError;
    const auto listed = nlohmann::json::parse(scan.standardOutput)["files"][0]["segments"];
    ASSERT_EQ(listed.size(), chapters.size());
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      const double end = i + 1 < chapters.size() ? chapters[i + 1].first : length;
      const fs::path part = out / (book.stem().string() + " - 00" + std::to_string(i + 1) + ".m4b");
      EXPECT_NEAR(ProbedDuration(part), end - chapters[i].first, frame) << part;
      ExpectTitleAndTrack(part, chapters[i].second, static_cast<int>(i + 1), 3);
      EXPECT_EQ(ProbedTags(part).value("artist", ""), "Ärtist");
      EXPECT_NEAR(listed[i]["start"].get<double>(), chapters[i].first, 0.001);
      EXPECT_NEAR(listed[i]["duration"].get<double>(), end - chapters[i].first, 0.001);
      EXPECT_EQ(listed[i]["label"], chapters[i].second);
    }
  }
}

// A file without chapters fails alone: the others are cut, and the exit status says so.
TEST_F(SplitTags, AFileWithoutChaptersIsAnError) {
  const fs::path talk = Recording("talk.m4a", "Plain");
  const fs::path book = WithChapters(talk, {{0, "One"}, {5, "Two"}}, 10.0, dir_.path());
  const fs::path out = dir_ / "out";
  const auto r = Cli({"split", "--by-chapters", "-o", out.string(), talk.string(), book.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.standardError.find(talk.string() + ": has no chapters"), std::string::npos) << r.standardError;
  EXPECT_TRUE(fs::exists(out / "talk-chapters - 002.m4b"));
  const auto scan = Cli({"scan", "--by-chapters", talk.string()});
  EXPECT_EQ(scan.exitCode, 1);
  EXPECT_NE(scan.standardError.find("has no chapters"), std::string::npos) << scan.standardError;
}

}  // namespace
}  // namespace zentova::testing
