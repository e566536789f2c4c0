// Reading segment lists: what scan writes, what audio editors export, what people type, and a
// clear error naming the line for everything else.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/SegmentListFile.h"

namespace zentova {
namespace {

// The line is the 1-based input line where the entry's text begins. For CSV, that is the row; for
// JSON, the line of the object's opening brace; for a cue sheet, the line of the TRACK command.
struct ExpectedEntry {
  double Start, End;
  std::string Label;
  int Line;
};

// One source of segments: its file name, which is empty when the format names none, and its
// entries in input order.
struct Expected {
  std::string file;
  std::vector<ExpectedEntry> entries;
};

struct ReadCase {
  const char* name;
  std::string text;
  TSegmentListFormat format;
  std::vector<Expected> sources;
};

// Lets gtest print a case by its name instead of dumping its text.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SegmentListRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SegmentListRead, GivesTheSegmentsWithTheirLines) {
  const ReadCase& c = GetParam();
  const TSegmentList list = ParseSegmentList(c.text);
  EXPECT_EQ(list.Format, c.format);
  ASSERT_EQ(list.Sources.size(), c.sources.size());
  for (std::size_t s = 0; s < c.sources.size(); ++s) {
    EXPECT_EQ(list.Sources[s].File, c.sources[s].file);
    const auto& got = list.Sources[s].Entries;
    const auto& want = c.sources[s].entries;
    ASSERT_EQ(got.size(), want.size()) << "source " << s;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i].Start, want[i].Start) << "entry " << i;
      EXPECT_DOUBLE_EQ(got[i].End, want[i].End) << "entry " << i;
      EXPECT_EQ(got[i].Label, want[i].Label) << "entry " << i;
      EXPECT_EQ(got[i].Line, want[i].Line) << "entry " << i;
    }
  }
}

using F = TSegmentListFormat;

INSTANTIATE_TEST_SUITE_P(
    Formats, SegmentListRead,
    ::testing::Values(
        ReadCase{"ScanLabels", "0.900000\t3.000000\t001\n3.900000\t4.500000\t002\n", F::Labels,
                 {{"", {{0.9, 3.0, "001", 1}, {3.9, 4.5, "002", 2}}}}},
        // An audio editor's export: CR LF, a byte-order mark, a frequency line under a label,
        // a point label, a label with blanks and tabs kept, an empty line, no label at all.
        ReadCase{"EditorLabels",
                 "\xEF\xBB\xBF" "1.5\t2.25\tIntro part\r\n\\\t100.0\t4000.0\r\n\r\n3\t3\tpoint\r\n4\t5\r\n6\t7\ta\tb\r\n",
                 F::Labels, {{"", {{1.5, 2.25, "Intro part", 1}, {3, 3, "point", 4}, {4, 5, "", 5}, {6, 7, "a\tb", 6}}}}},
        ReadCase{"ScanCsv",
                 "file,number,start,end,duration\n"
                 "a.m4a,1,0.900000,3.000000,2.100000\n"
                 "\"b, \"\"the\"\" second.m4a\",1,1.000000,2.000000,1.000000\n"
                 "a.m4a,2,3.900000,4.500000,0.600000\n",
                 F::Csv,
                 {{"a.m4a", {{0.9, 3.0, "", 2}, {3.9, 4.5, "", 4}}}, {"b, \"the\" second.m4a", {{1, 2, "", 3}}}}},
        // Columns in another order, a duration instead of an end, a title, a name with a line
        // break (the rows after it keep their line numbers).
        ReadCase{"HandCsv",
                 "Title,Duration,Start,File\n\"two\nlines\",1.5,10,x.m4b\nnext,2,20,x.m4b\n", F::Csv,
                 {{"x.m4b", {{10, 11.5, "two\nlines", 2}, {20, 22, "next", 4}}}}},
        ReadCase{"CsvWithoutHeader", "1,2,first\n3.5,4\n", F::Csv, {{"", {{1, 2, "first", 1}, {3.5, 4, "", 2}}}}},
        ReadCase{"ScanJson",
                 R"({"files":[{"file":"a.m4a","length":10.0,"channels":2,"sample_rate":44100,)"
                 R"("segments":[{"start":0.9,"duration":2.1},{"start":3.9,"duration":0.6}]},)"
                 R"({"file":"bad.m4a","error":"not an MPEG-4 file"}]})",
                 F::Json, {{"a.m4a", {{0.9, 3.0, "", 1}, {3.9, 4.5, "", 1}}}}},
        ReadCase{"PrettyJson",
                 "{\n  \"file\": \"a.m4a\",\n  \"segments\": [\n    {\"start\": 1, \"end\": 2, \"title\": \"One\"},\n"
                 "    {\n      \"start\": 3,\n      \"end\": 4,\n      \"label\": \"Two\"\n    }\n  ]\n}\n",
                 F::Json, {{"a.m4a", {{1, 2, "One", 4}, {3, 4, "Two", 5}}}}},
        ReadCase{"JsonArray", "[{\"start\":0,\"end\":1.25}]", F::Json, {{"", {{0, 1.25, "", 1}}}}},
        // A part runs to the next track's INDEX 00, else its INDEX 01, the last to the end (∞);
        // a second FILE starts anew; other commands and sub-indexes are read past.
        ReadCase{"Cue",
                 "\xEF\xBB\xBFREM GENRE Speech\r\nPERFORMER \"Sheet\"\r\nTITLE \"Das Hörbuch\"\r\n"
                 "FILE \"a b.m4a\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Erstes Kapitel ✓\"\n"
                 "    INDEX 00 00:00:00\n    INDEX 01 00:01:37\n"
                 "  track 02 audio\n    TITLE Zwei\n    INDEX 01 01:02:74\n    INDEX 02 01:03:00\n"
                 "  TRACK 03 AUDIO\n    INDEX 00 02:00:00\n    INDEX 01 02:01:00\n"
                 "FILE \"b.m4a\" MP4\n  TRACK 04 AUDIO\n    FLAGS DCP\n    INDEX 01 00:00:00\n",
                 F::Cue,
                 {{"a b.m4a",
                   {{1 + 37.0 / 75, 62 + 74.0 / 75, "Erstes Kapitel ✓", 5},
                    {62 + 74.0 / 75, 120, "Zwei", 9},
                    {121, std::numeric_limits<double>::infinity(), "", 13}}},
                  {"b.m4a", {{0, std::numeric_limits<double>::infinity(), "", 17}}}}}));

// A line of 0 means the error belongs to no single line, as with input holding only blanks or a
// cue sheet without tracks.
struct ErrorCase {
  const char* name;
  std::string text;
  int line;
  std::string reason;  // a part of the message
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SegmentListErrors : public ::testing::TestWithParam<ErrorCase> {};

// When the case has a line, the message must begin with "line N: "; rfind with position 0 only
// matches at the start, so it tests for a prefix.
TEST_P(SegmentListErrors, NameTheLine) {
  const ErrorCase& c = GetParam();
  try {
    ParseSegmentList(c.text);
    FAIL() << "read without an error";
  } catch (const TSegmentListError& e) {
    EXPECT_EQ(e.Line(), c.line) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    if (c.line > 0) {
      EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SegmentListErrors,
    ::testing::Values(
        ErrorCase{"Empty", " \n\n", 0, "empty"},
        ErrorCase{"CommaDecimal", "1.0\t2.0\ta\n3,5\t4.0\tb\n", 2, "cannot read the start \"3,5\""},
        ErrorCase{"WordForEnd", "1\t2\n\n3\tlater\tb\n", 3, "cannot read the end \"later\""},
        ErrorCase{"NoTab", "1\t2\tx\n3 4 y\n", 2, "separated by tabs"},
        ErrorCase{"Backwards", "1\t2\n5\t4\n", 2, "ends before it starts"},
        ErrorCase{"Negative", "-1\t2\n", 1, "negative"},
        ErrorCase{"NotANumber", "nan\t2\n", 1, "cannot read the start"},
        ErrorCase{"CsvShortRow", "start,end\n1,2\n3\n", 3, "expected 2 fields"},
        ErrorCase{"CsvNoStart", "from,to\n1,2\n", 1, "\"start\""},
        ErrorCase{"CsvOpenQuote", "start,end,label\n1,2,\"open\n3,4,x\n", 2, "not closed"},
        ErrorCase{"JsonSyntax", "{\"segments\":[\n{\"start\":1,\"end\":2},\n{\"start\":3 \"end\":4}\n]}", 3, "not valid JSON"},
        ErrorCase{"JsonMissingStart", "{\"segments\":[\n  {\"start\":1,\"end\":2},\n  {\"end\":4}\n]}", 3, "no \"start\""},
        ErrorCase{"JsonTextTime", "{\"segments\":[{\"start\":1,\n\"end\":\"2\"}]}", 2, "\"end\" is not a number"},
        ErrorCase{"JsonOtherShape", "{\"chapters\":[]}", 1, "expected"},
        ErrorCase{"CueFrames", "FILE \"a.m4a\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:01:75\n", 3, "not below 75"},
        ErrorCase{"CueSeconds", "FILE a.m4a WAVE\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n", 3, "not below 60"},
        ErrorCase{"CueTimeForm", "FILE a.m4a WAVE\nTRACK 01 AUDIO\nINDEX 01 1:30\n", 3, "cannot read the time \"1:30\""},
        ErrorCase{"CueDecimalTime", "FILE a.m4a WAVE\nTRACK 01 AUDIO\nINDEX 01 00:01.5:00\n", 3, "cannot read the time"},
        ErrorCase{"CueTrackBeforeFile", "TITLE x\nTRACK 01 AUDIO\n", 2, "before any FILE"},
        ErrorCase{"CueIndexBeforeTrack", "FILE a.m4a WAVE\nINDEX 01 00:00:00\n", 2, "before any TRACK"},
        ErrorCase{"CueNoIndex01", "FILE a.m4a WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:05:00\n",
                  4, "track 02 has no INDEX 01"},
        ErrorCase{"CueBackwards", "FILE a.m4a WAVE\nTRACK 01 AUDIO\nINDEX 01 00:09:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n",
                  5, "does not start after"},
        ErrorCase{"CuePregapBeforeTrack", "FILE a.m4a WAVE\nTRACK 01 AUDIO\nINDEX 01 00:09:00\nTRACK 02 AUDIO\n"
                  "INDEX 00 00:05:00\nINDEX 01 00:10:00\n", 5, "before the start of the track before it"},
        ErrorCase{"CueDataTrack", "FILE a.bin BINARY\nTRACK 01 MODE1/2352\n", 2, "not AUDIO"},
        ErrorCase{"CueUnknown", "FILE a.m4a WAVE\nTRACK 01 AUDIO\nSTART 00:00:00\n", 3, "not a cue sheet command: \"START\""},
        ErrorCase{"CueOpenQuote", "FILE a.m4a WAVE\nTRACK 01 AUDIO\nTITLE \"open\n", 3, "not closed"},
        ErrorCase{"CueNotUtf8", "FILE a.m4a WAVE\nTRACK 01 AUDIO\nTITLE \"Kapitel \xDC\"\n", 3, "not UTF-8"},
        ErrorCase{"CueNoTracks", "REM nothing\nFILE a.m4a WAVE\n", 0, "holds no tracks"}));

// What WriteCueSheet writes reads back as the same parts, to a frame, each ending where the
// next track's pregap begins; the last of a file runs to its end.
TEST(SegmentListFile, CueSheetsReadBackWhatWasWritten) {
  // The second file's entries continue the track count, so its two entries become tracks 04 and
  // 05. The gap between 4.5 and 6.123 in the first file must survive as the next track's pregap.
  std::vector<TSegmentListSource> sources{
      {"talk \"one\".m4a", 0, {{0.9, 3.0, "Eins ✓", 0, "Sprecher"}, {3.0, 4.5, "", 0, ""}, {6.123, 9.4, "", 0, ""}}},
      {"/b/two.m4a", 0, {{0, 62.5, "", 0, ""}, {4000.01, 4100, "late", 0, ""}}}};
  const std::string sheet = WriteCueSheet(sources);
  // The double quote in the file name comes out as an apostrophe. The first track's pregap sits at
  // the file start, and 0.9 s is 67.5 frames, written rounded as 00:00:68.
  EXPECT_NE(sheet.find("FILE \"talk 'one'.m4a\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Eins ✓\"\n    PERFORMER \"Sprecher\"\n"
                       "    INDEX 00 00:00:00\n    INDEX 01 00:00:68\n"),
            std::string::npos) << sheet;
  // Track 05's pregap begins where the previous entry ended: 62.5 s gives 01:02:38, since 37.5
  // frames round to 38. Its start of 4000.01 s is 66 min 40 s plus 0.75 frames, written as
  // 66:40:01.
  EXPECT_NE(sheet.find("TRACK 05 AUDIO\n    TITLE \"late\"\n    INDEX 00 01:02:38\n    INDEX 01 66:40:01\n"),
            std::string::npos) << sheet;
  const TSegmentList list = ParseSegmentList(sheet);
  EXPECT_EQ(list.Format, TSegmentListFormat::Cue);
  ASSERT_EQ(list.Sources.size(), 2u);
  EXPECT_EQ(list.Sources[0].File, "talk 'one'.m4a");
  for (std::size_t s = 0; s < 2; ++s) {
    const auto& got = list.Sources[s].Entries;
    const auto& want = sources[s].Entries;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Times go through whole 1/75 s frames, so each can be off by half a frame, about 6.7 ms,
      // plus a tiny slack for floating-point error.
      constexpr double kHalfFrame = 0.5 / 75 + 1e-9;
      EXPECT_NEAR(got[i].Start, want[i].Start, kHalfFrame) << s << " " << i;
      // A cue sheet stores no end for a file's last track, so only earlier ends are compared, and
      // the last one reads back as infinity.
      if (i + 1 < want.size()) {
        EXPECT_NEAR(got[i].End, want[i].End, kHalfFrame) << s << " " << i;
      } else {
        EXPECT_EQ(got[i].End, std::numeric_limits<double>::infinity());
      }
      EXPECT_EQ(got[i].Label, want[i].Label);
      EXPECT_EQ(got[i].Performer, want[i].Performer);
    }
  }
}

TEST(SegmentListFile, UnreadableFileIsAnErrorWithoutLine) {
  try {
    ReadSegmentListFile("/nonexistent/list.txt");
    FAIL();
  } catch (const TSegmentListError& e) {
    EXPECT_EQ(e.Line(), 0);
  }
}

// Duration is end minus start: 4 − 1.5 gives 2.5, and a point entry from 6 to 6 keeps a duration
// of 0 rather than being dropped.
TEST(SegmentListFile, ToAudioSegmentsKeepsStartAndLength) {
  const TAudioSegments s = ToAudioSegments({{1.5, 4, "", 1, ""}, {6, 6, "", 2, ""}});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(s[0].StartPosition, 1.5);
  EXPECT_DOUBLE_EQ(s[0].Duration, 2.5);
  EXPECT_DOUBLE_EQ(s[1].Duration, 0);
}

}  // namespace
}  // namespace zentova
