// Playing times as the list shows them, the "Last.list" file, the drop extension check.
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "app/TextFormats.h"

namespace zentova::app {
namespace {

struct TimeCase {
  std::int64_t ms;
  const char* text;
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.ms << " ms"; }

class FormatMillisecondsTest : public ::testing::TestWithParam<TimeCase> {};

// Comparing through toStdString lets gtest print both sides as plain text when a case fails.
TEST_P(FormatMillisecondsTest, Formats) { EXPECT_EQ(FormatMilliseconds(GetParam().ms).toStdString(), GetParam().text); }

// Hundredths are truncated rather than rounded, so 3723456 ms (1 h 2 min 3.456 s) shows .45. Hours
// are not capped at two digits. One past the 32-bit error value formats normally: 4294967296 ms is
// 1193 h with 167296 ms left over, which is 02:47.29.
INSTANTIATE_TEST_SUITE_P(
    Times, FormatMillisecondsTest,
    ::testing::Values(TimeCase{3723456, "01:02:03.45"}, TimeCase{59996, "00:00:59.99"},  // hundredths truncated
                      TimeCase{3600000, "01:00:00.00"}, TimeCase{360000000, "100:00:00.00"},
                      TimeCase{0, "00:00:00.00"}, TimeCase{7, "00:00:00.00"}, TimeCase{45, "00:00:00.04"},
                      TimeCase{999, "00:00:00.99"}, TimeCase{65250, "00:01:05.25"},
                      TimeCase{4294967295LL, "00:00:00.00"},  // the 32-bit error value
                      TimeCase{4294967296LL, "1193:02:47.29"}));

TEST(FormatMillisecondsTest, FieldsAddUpToTheValue) {
  // Cross-check: reading the text back gives the value truncated to hundredths.
  for (std::int64_t ms : {1LL, 61001LL, 3599999LL, 86399990LL, 123456789LL}) {
    // Splitting on both ':' and '.' yields hours, minutes, seconds and hundredths, in that order.
    const QStringList parts = FormatMilliseconds(ms).split(QRegularExpression(QStringLiteral("[:.]")));
    ASSERT_EQ(parts.size(), 4);
    // The four fields are rebuilt into milliseconds. For example, 61001 shows as 00:01:01.00,
    // reads back as 61000, and so equals 61001 / 10 * 10.
    const std::int64_t back = ((parts[0].toLongLong() * 60 + parts[1].toLongLong()) * 60 + parts[2].toLongLong()) * 1000 +
                              parts[3].toLongLong() * 10;
    EXPECT_EQ(back, ms / 10 * 10) << ms;
  }
}

// 0.0625 and 0.1875 are exact in binary, so these products are true ties at .5, and they go to the
// even neighbour: 62 and 188.
TEST(SecondsToMillisecondsTest, RoundsToNearestTiesToEven) {
  EXPECT_EQ(SecondsToMilliseconds(59.996), 59996);
  EXPECT_EQ(SecondsToMilliseconds(0.0625), 62);   // 62.5 -> 62
  EXPECT_EQ(SecondsToMilliseconds(0.1875), 188);  // 187.5 -> 188
  EXPECT_EQ(SecondsToMilliseconds(0.0004), 0);
  EXPECT_EQ(SecondsToMilliseconds(360000.0), 360000000);
}

struct SummaryCase {
  std::size_t count;
  double loud, file;
  const char* text;
};
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.count << " segments, " << c.loud << " of " << c.file << " s"; }

class SegmentSummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SegmentSummaryTest, CountLoudTimeAndShare) {
  EXPECT_EQ(SegmentSummaryText(GetParam().count, GetParam().loud, GetParam().file).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Summaries, SegmentSummaryTest,
    ::testing::Values(SummaryCase{71, 2032.9, 2117.0, "71 segments, 0:33:52 loud (96 % of the file)"},
                      SummaryCase{1, 59.999, 60.0, "1 segment, 0:00:59 loud (100 % of the file)"},  // seconds cut down
                      SummaryCase{0, 0.0, 3600.0, "0 segments, 0:00:00 loud (0 % of the file)"},
                      SummaryCase{2, 36005.0, 72000.0, "2 segments, 10:00:05 loud (50 % of the file)"},
                      SummaryCase{3, 1.0, 0.0, "3 segments, 0:00:01 loud (0 % of the file)"},    // no length known
                      SummaryCase{1, -2.0, 10.0, "1 segment, 0:00:00 loud (0 % of the file)"}));  // an end dragged before its start

TEST(FileListCodecTest, WritesUtf16WithBomAndCrLfAfterEveryLine) {
  const QByteArray bytes = EncodeFileList({QStringLiteral("/a"), QStringLiteral("/ä")});
  // The 18 bytes are the FF FE little-endian mark, then each UTF-16 unit low byte first ('ä' as E4
  // 00), with CR LF after each of the two lines.
  const QByteArray expected("\xFF\xFE/\0a\0\r\0\n\0/\0\xE4\0\r\0\n\0", 18);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(EncodeFileList({}), QByteArray("\xFF\xFE", 2));  // an empty list: the mark alone
}

TEST(FileListCodecTest, NonAsciiPathsSurviveTheRoundTrip) {
  const QStringList paths = {QStringLiteral("/home/u/Hörbuch – Teil 1.m4b"),
                             QString::fromUtf8("/srv/音楽/トラック.m4a"),
                             QString::fromUtf8("/tmp/emoji 🎧 talk.mp4"),  // a surrogate pair
                             QStringLiteral("/tmp/plain.m4a"), QStringLiteral("/tmp/plain.m4a")};
  // The round trip keeps order and keeps the duplicated last path, so decoding neither sorts nor
  // removes repeats.
  EXPECT_EQ(DecodeFileList(EncodeFileList(paths)), paths);
  EXPECT_TRUE(DecodeFileList(EncodeFileList({})).isEmpty());
}

TEST(FileListCodecTest, ReadsByTheByteOrderMarkAndAnyLineEnd) {
  const QStringList expected = {QStringLiteral("/a/ü.m4a"), QStringLiteral("/b.m4a"), QStringLiteral("/c.m4a")};
  const QString text = QStringLiteral("/a/ü.m4a\r/b.m4a\n/c.m4a\r\n");
  // The FE FF mark selects big-endian. The loop writes each UTF-16 unit high byte first, and every
  // character here fits one unit.
  QByteArray utf16be("\xFE\xFF", 2);
  for (QChar c : text) {
    utf16be.append(static_cast<char>(c.unicode() >> 8));
    utf16be.append(static_cast<char>(c.unicode() & 0xFF));
  }
  EXPECT_EQ(DecodeFileList(utf16be), expected);
  // The EF BB BF mark selects UTF-8. The same three lines, ended by CR, LF and CR LF, must decode
  // identically under every encoding.
  EXPECT_EQ(DecodeFileList(QByteArray("\xEF\xBB\xBF") + text.toUtf8()), expected);
  EXPECT_EQ(DecodeFileList(text.toLocal8Bit()), expected);  // no mark: the locale's encoding
  // The last line needs no line end; blank lines carry no path.
  EXPECT_EQ(DecodeFileList(QByteArray("/x.m4a\n\n\r\n/y.m4a")),
            (QStringList{QStringLiteral("/x.m4a"), QStringLiteral("/y.m4a")}));
}

TEST(DropExtensionTest, AcceptsTheFourExtensionsInAnyCase) {
  // Only the last extension counts, compared without case. 'x.y.mp4' passes, while a bare 'mp4'
  // name, a dot inside a folder name, a '.bak' after '.mp4', and an empty path are all rejected.
  for (const char* path : {"/m/song.MP4", "/m/a.m4a", "/m/b.M4b", "/m/c.m4V", "/m/x.y.mp4"})
    EXPECT_TRUE(IsAcceptedDropExtension(QString::fromUtf8(path))) << path;
  for (const char* path : {"/m/notes.txt", "/m/a.alac", "/m/mp4", "/m.mp4/file", "/m/a.mp4.bak", ""})
    EXPECT_FALSE(IsAcceptedDropExtension(QString::fromUtf8(path))) << path;
}

}  // namespace
}  // namespace zentova::app
