// zentova-cli split --segments: scan, edit the list, cut what was decided.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "SplitTestSupport.h"
#include "TagsCli.h"
#include "TestMedia.h"

namespace zentova::testing {
namespace {
namespace fs = std::filesystem;

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<fs::path> Outputs(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

class SplitSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    talk_ = dir_ / "talk.m4a";
    fs::copy_file(MakeRecording(StandardSpec("aac", 2, ".m4a")), talk_);
  }
  // scan --format FORMAT of the talk, as a list file.
  fs::path ScanList(const std::string& format, const std::string& name) {
    const auto r = Cli({"scan", "--format", format, talk_.string()});
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    const fs::path list = dir_ / name;
    WriteText(list, r.standardOutput);
    return list;
  }
  TempDir dir_;
  fs::path talk_;
};

// Every format scan writes, read back by split, gives the very outputs of a plain split; a
// list that names its files needs no FILE argument.
TEST_F(SplitSegments, ScanListsCutWhatAPlainSplitCuts) {
  const fs::path plain = dir_ / "plain";
  const auto r = Cli({"split", "-o", plain.string(), talk_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const std::vector<fs::path> expected = Outputs(plain);
  ASSERT_EQ(expected.size(), 3u);

  struct Case {
    std::string format, name;
    bool giveFile;
  };
  for (const Case& c : {Case{"labels", "list.txt", true}, Case{"csv", "list.csv", true}, Case{"json", "list.json", false},
                        Case{"csv", "named.csv", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path list = ScanList(c.format, c.name);
    const fs::path out = dir_ / ("from " + c.name);
    std::vector<std::string> args{"split", "--segments", list.string(), "-o", out.string()};
    if (c.giveFile) args.push_back(talk_.string());
    const auto cut = Cli(args);
    ASSERT_EQ(cut.exitCode, 0) << cut.standardError;
    const std::vector<fs::path> got = Outputs(out);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].filename(), expected[i].filename());
      EXPECT_EQ(ReadFileBytes(got[i]), ReadFileBytes(expected[i])) << got[i];
    }
  }
}

// A hand-edited list: one line dropped gives one output fewer, with the remaining ranges; the
// labels of the list do not change the names.
TEST_F(SplitSegments, ADroppedLineIsOneOutputFewer) {
  std::vector<std::string> lines = Lines(Cli({"scan", "--format", "labels", talk_.string()}).standardOutput);
  ASSERT_EQ(lines.size(), 3u);
  lines.erase(lines.begin() + 1);
  const fs::path list = dir_ / "edited.txt";
  WriteText(list, lines[0] + "\n" + lines[1] + "\n");
  const fs::path out = dir_ / "out";
  const auto r = Cli({"split", "--format", "json", "--segments", list.string(), "-o", out.string(), talk_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_EQ(Outputs(out).size(), 2u);
  const auto json = nlohmann::json::parse(r.standardOutput);
  // The second output is the third stretch.
  EXPECT_NEAR(json["files"][0]["outputs"][1]["start"].get<double>(), std::stod(lines[1].substr(0, lines[1].find('\t'))),
              1e-6);
}

// A line that cannot be read, or a segment the file does not have: an error naming the line,
// exit 2 and nothing cut.
TEST_F(SplitSegments, ABadLineIsNamedAndNothingIsCut) {
  struct Case {
    std::string text, expected;
  };
  for (const Case& c : {Case{"0.9\t3.0\t001\n3,9\t4.5\t002\n", "line 2: cannot read the start \"3,9\""},
                        Case{"0.9\t3.0\t001\n\n12.0\t13.0\tafter the end\n", "line 3: the segment starts at 12 s"},
                        Case{"start,end\n1,2\n4,4\n", "line 3: the segment has no length"}}) {
    SCOPED_TRACE(c.text);
    const fs::path list = dir_ / "bad.txt";
    WriteText(list, c.text);
    const fs::path out = dir_ / "out";
    const auto r = Cli({"split", "--segments", list.string(), "-o", out.string(), talk_.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.standardError.find(list.string() + ": " + c.expected), std::string::npos) << r.standardError;
    EXPECT_FALSE(fs::exists(out));
  }
}

// scan --format cue, then split by the sheet: the ranges of a plain split to a frame of 1/75 s,
// but for the last, which a cue sheet can only end at the end of the file.
TEST_F(SplitSegments, ACueSheetRoundTrip) {
  auto planned = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"split", "--dry-run", "--format", "json", "-o", (dir_ / "plan").string()});
    const auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    return nlohmann::json::parse(r.standardOutput)["files"][0]["outputs"];
  };
  const auto plain = planned({talk_.string()});
  const fs::path sheet = ScanList("cue", "talk.cue");
  const auto cued = planned({"--segments", sheet.string()});
  ASSERT_EQ(plain.size(), 3u);
  ASSERT_EQ(cued.size(), plain.size());
  const double length = ProbedDuration(talk_);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cued[i]["path"], plain[i]["path"]);
    const double start = plain[i]["start"].get<double>();
    EXPECT_NEAR(cued[i]["start"].get<double>(), start, 1.0 / 75);
    const double end = i + 1 < plain.size() ? start + plain[i]["duration"].get<double>() : length;
    EXPECT_NEAR(cued[i]["start"].get<double>() + cued[i]["duration"].get<double>(), end, 1.0 / 75);
  }
}

// A cue sheet's titles and performers, in any script, go into the tags when numbers are asked
// for; a bad line names its number and nothing is cut.
TEST_F(SplitSegments, CueTitlesAndBadLines) {
  const fs::path sheet = dir_ / "book.cue";
  WriteText(sheet, "PERFORMER \"Sprecherin Ö\"\nFILE \"talk.m4a\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Erstes Kapitel ✓\"\n"
                   "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"第二章\"\n    PERFORMER \"Другой\"\n"
                   "    INDEX 00 00:04:00\n    INDEX 01 00:05:37\n");
  const fs::path out = dir_ / "out";
  const auto r = Cli({"split", "--number-tracks", "--segments", sheet.string(), "-o", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  ExpectTitleAndTrack(out / "talk - 001.m4a", "Erstes Kapitel ✓", 1, 2);
  ExpectTitleAndTrack(out / "talk - 002.m4a", "第二章", 2, 2);
  EXPECT_EQ(ProbedTags(out / "talk - 001.m4a").value("artist", ""), "Sprecherin Ö");
  EXPECT_EQ(ProbedTags(out / "talk - 002.m4a").value("artist", ""), "Другой");
  EXPECT_NEAR(ProbedDuration(out / "talk - 001.m4a"), 4.0, 1024.0 / 44100);

  WriteText(sheet, "FILE \"talk.m4a\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:05:75\n");
  const fs::path none = dir_ / "none";
  const auto bad = Cli({"split", "--segments", sheet.string(), "-o", none.string()});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.standardError.find(sheet.string() + ": line 5: the frames of \"00:05:75\" are not below 75"),
            std::string::npos) << bad.standardError;
  EXPECT_FALSE(fs::exists(none));
}

TEST_F(SplitSegments, ListAndFilesMustAgree) {
  const fs::path labels = ScanList("labels", "list.txt");
  const fs::path other = dir_ / "other.m4a";
  fs::copy_file(talk_, other);
  // A label track holds one file's segments.
  auto r = Cli({"split", "--segments", labels.string(), "-o", (dir_ / "o").string(), talk_.string(), other.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.standardError.find("names no file"), std::string::npos) << r.standardError;
  r = Cli({"split", "--segments", labels.string(), "-o", (dir_ / "o").string()});
  EXPECT_EQ(r.exitCode, 2);
  // A list of talk.m4a has nothing for other.m4a.
  const fs::path json = ScanList("json", "list.json");
  r = Cli({"split", "--segments", json.string(), "-o", (dir_ / "o").string(), other.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.standardError.find("names no segments for " + other.string()), std::string::npos) << r.standardError;
  EXPECT_FALSE(fs::exists(dir_ / "o"));
}

}  // namespace
}  // namespace zentova::testing
