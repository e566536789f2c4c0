// zentova-cli chapters: a chapter at the start of every loud stretch, as ffprobe and mutagen
// read them, with the audio as it was.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "ChapterReaders.h"
#include "TagsCli.h"
#include "TestMedia.h"

namespace zentova::testing {
namespace {
namespace fs = std::filesystem;

class CliChapters : public ::testing::Test {
 protected:
  void SetUp() override {
    talk_ = dir_ / "talk.m4a";
    RecordingSpec spec = StandardSpec("aac", 2, ".m4a");
    // Starts that fall between milliseconds.
    spec.tones = {{1.00037, 3.0}, {4.00051, 4.5}, {6.00013, 9.0}};
    fs::copy_file(MakeRecording(spec), talk_);
  }
  TempDir dir_;
  fs::path talk_;
};

TEST_F(CliChapters, OneChapterAtTheStartOfEveryLoudStretch) {
  const auto scan = Cli({"scan", "--format", "json", talk_.string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.standardError;
  const auto segments = nlohmann::json::parse(scan.standardOutput)["files"][0]["segments"];
  ASSERT_EQ(segments.size(), 3u);

  const fs::path out = dir_ / "chaptered.m4a";
  const auto r = Cli({"chapters", "-o", out.string(), talk_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_NE(r.standardOutput.find("3 chapter(s)"), std::string::npos) << r.standardOutput;
  for (const auto& [reader, seen] : {std::pair{"ffprobe", FfprobeChapters(out)}, std::pair{"mutagen", MutagenChapters(out)}}) {
    SCOPED_TRACE(reader);
    ASSERT_EQ(seen.size(), segments.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // Within one sample; ffprobe's first chapter within one tick of the movie (1 ms).
      const double tolerance = i == 0 && std::string(reader) == "ffprobe" ? 0.0005 + 1.0 / 44100 : 1.0 / 44100;
      EXPECT_NEAR(seen[i].start, segments[i]["start"].get<double>(), tolerance) << i;
      EXPECT_EQ(seen[i].title, "Chapter " + std::to_string(i + 1));
    }
  }
  EXPECT_EQ(DecodeWithFfmpeg(out).samples, DecodeWithFfmpeg(talk_).samples);

  // The chaptered file splits as its source does.
  const fs::path cuts = dir_ / "cuts";
  const auto split = Cli({"split", "-o", cuts.string(), out.string()});
  ASSERT_EQ(split.exitCode, 0) << split.standardError;
  for (int k = 1; k <= 3; ++k) EXPECT_GT(DecodeWithFfmpeg(cuts / ("chaptered - 00" + std::to_string(k) + ".m4a")).frames(), 0);

  // tags lists them too.
  const auto tags = Cli({"tags", "--format", "json", out.string()});
  ASSERT_EQ(tags.exitCode, 0) << tags.standardError;
  const auto listed = nlohmann::json::parse(tags.standardOutput)["files"][0]["chapters"];
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_NEAR(listed[2]["start"].get<double>(), segments[2]["start"].get<double>(), 1.0 / 44100);
}

// The labels of a list become the titles; a chaptered file given chapters again says what it
// replaced.
TEST_F(CliChapters, ListLabelsBecomeTitlesAndOldChaptersAreReplaced) {
  const fs::path list = dir_ / "list.txt";
  std::ofstream(list) << "0.5\t3\tOpening\n6\t9\tThe end part\n";
  const fs::path first = dir_ / "first.m4a";
  ASSERT_EQ(Cli({"chapters", "--segments", list.string(), "-o", first.string(), talk_.string()}).exitCode, 0);
  const auto seen = FfprobeChapters(first);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].title, "Opening");
  EXPECT_EQ(seen[1].title, "The end part");

  const fs::path second = dir_ / "second.m4a";
  const auto r = Cli({"chapters", "--format", "json", "-o", second.string(), first.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_EQ(json["replaced"], 2);
  EXPECT_EQ(json["chapters"].size(), 3u);
  EXPECT_EQ(MutagenChapters(second).size(), 3u);
}

TEST_F(CliChapters, Errors) {
  const fs::path list = dir_ / "bad.txt";
  std::ofstream(list) << "1\t2\ta\n2,5\t3\tb\n";
  const fs::path out = dir_ / "out.m4a";
  auto r = Cli({"chapters", "--segments", list.string(), "-o", out.string(), talk_.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.standardError.find("line 2"), std::string::npos) << r.standardError;
  EXPECT_EQ(Cli({"chapters", talk_.string()}).exitCode, 2);  // no output named
  r = Cli({"chapters", "-o", talk_.string(), talk_.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.standardError.find("nothing written"), std::string::npos) << r.standardError;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace zentova::testing
