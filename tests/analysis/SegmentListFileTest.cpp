// Reading segment lists: what scan writes, what audio editors export, what people type, and a
// clear error naming the line for everything else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/SegmentListFile.h"

namespace zentova {
namespace {

struct Expected {
  std::string file;
  std::vector<TSegmentListEntry> entries;
};

struct ReadCase {
  const char* name;
  std::string text;
  TSegmentListFormat format;
  std::vector<Expected> sources;
};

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
        ReadCase{"JsonArray", "[{\"start\":0,\"end\":1.25}]", F::Json, {{"", {{0, 1.25, "", 1}}}}}));

struct ErrorCase {
  const char* name;
  std::string text;
  int line;
  std::string reason;  // a part of the message
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SegmentListErrors : public ::testing::TestWithParam<ErrorCase> {};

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
        ErrorCase{"JsonOtherShape", "{\"chapters\":[]}", 1, "expected"}));

TEST(SegmentListFile, UnreadableFileIsAnErrorWithoutLine) {
  try {
    ReadSegmentListFile("/nonexistent/list.txt");
    FAIL();
  } catch (const TSegmentListError& e) {
    EXPECT_EQ(e.Line(), 0);
  }
}

TEST(SegmentListFile, ToAudioSegmentsKeepsStartAndLength) {
  const TAudioSegments s = ToAudioSegments({{1.5, 4, "", 1}, {6, 6, "", 2}});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(s[0].StartPosition, 1.5);
  EXPECT_DOUBLE_EQ(s[0].Duration, 2.5);
  EXPECT_DOUBLE_EQ(s[1].Duration, 0);
}

}  // namespace
}  // namespace zentova
