// Box headers, the box walker and the `mdat` locator, on hand-made bytes and on files made by
// FFmpeg, whose own box list (ffprobe -v trace) is the cross-check.
#include <gtest/gtest.h>

#include <regex>

#include "BoxBuilder.h"
#include "TestMedia.h"
#include "mp4tag/Boxes.h"

namespace zentova::mp4tag {
namespace {

using namespace zentova::mp4tag::testing;
using zentova::testing::MakeRecording;
using zentova::testing::StandardSpec;

// Each character's code point is truncated to one byte: © (U+00A9) becomes 0xA9. Short names are
// zero-padded, long ones cut to four bytes, and a byte that is not valid UTF-8 is kept as it is.
// AtomNameText maps the bytes back to UTF-8.
TEST(AtomNameTest, TextBecomesTheLowByteOfEachCharacter) {
  EXPECT_EQ(ToAtomName("©gen"), (TAtomName{0xA9, 'g', 'e', 'n'}));
  EXPECT_EQ(ToAtomName("ab"), (TAtomName{'a', 'b', 0, 0}));
  EXPECT_EQ(ToAtomName("moovxyz"), (TAtomName{'m', 'o', 'o', 'v'}));
  EXPECT_EQ(ToAtomName("\xFF" "abc"), (TAtomName{0xFF, 'a', 'b', 'c'}));  // not UTF-8: the byte itself
  EXPECT_EQ(AtomNameText(ToAtomName("©day")), "©day");
}

// ---- ReadBoxHeaderWithin: one table of headers ---------------------------------------

enum class Outcome { Box, End, Corrupt };
struct HeaderCase {
  const char* name;
  Bytes bytes;
  std::int64_t limit;  // -1: the stream's size
  bool allowSizeZero;
  Outcome outcome;
  // size and headerSize are checked only when the outcome is Box.
  std::int64_t size = 0;
  std::int32_t headerSize = 8;
};

class HeaderWithinTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderWithinTest, ReadsOrRejects) {
  const HeaderCase& c = GetParam();
  // Two leading bytes, so that positions other than 0 are exercised.
  TMemoryStream s(Cat({Bytes{0xEE, 0xEE}, c.bytes}));
  s.SetPosition(2);
  // limit is given relative to the box start, so it is shifted by the two leading bytes; for
  // example, a limit of 10 becomes the absolute position 12.
  const std::int64_t limit = c.limit < 0 ? s.Size() : c.limit + 2;
  TBoxHeader h;
  switch (c.outcome) {
    case Outcome::End:
      EXPECT_FALSE(ReadBoxHeaderWithin(s, limit, h, c.allowSizeZero));
      break;
    case Outcome::Corrupt:
      EXPECT_THROW(ReadBoxHeaderWithin(s, limit, h, c.allowSizeZero), TMP4Error);
      break;
    case Outcome::Box:
      ASSERT_TRUE(ReadBoxHeaderWithin(s, limit, h, c.allowSizeZero));
      EXPECT_EQ(h.Position, 2);
      EXPECT_EQ(h.Size, c.size);
      EXPECT_EQ(h.HeaderSize, c.headerSize);
      // A successful read leaves the stream at the payload start.
      EXPECT_EQ(s.Position(), h.PayloadPosition());
      EXPECT_TRUE(h.Is("abcd"));
      break;
  }
}

// The cases work as follows. A size-zero box gets size limit − position: 20 with the stream's end,
// 10 with limit 10. Size 7 is below the 8-byte header, and a 64-bit size of 15 is below the
// 16-byte header. A stored 17 exceeds the 16 bytes present. A 64-bit header with only four size
// bytes is corrupt, but fewer than 8 bytes in all, or a limit that falls before the header, is a
// plain end.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderWithinTest,
    ::testing::Values(
        HeaderCase{"Plain", Box("abcd", Zeros(8)), -1, false, Outcome::Box, 16, 8},
        HeaderCase{"Large", Box64("abcd", Zeros(8)), -1, false, Outcome::Box, 24, 16},
        HeaderCase{"EmptyPayload", Box("abcd", Bytes{}), -1, false, Outcome::Box, 8, 8},
        HeaderCase{"SizeZeroAllowedRunsToTheLimit", RawBox(0, "abcd", Zeros(12)), -1, true, Outcome::Box, 20, 8},
        HeaderCase{"SizeZeroRunsToTheLimitNotTheStream", RawBox(0, "abcd", Zeros(12)), 10, true, Outcome::Box, 10, 8},
        HeaderCase{"SizeZeroRefused", RawBox(0, "abcd", Zeros(12)), -1, false, Outcome::Corrupt},
        HeaderCase{"SizeBelowHeader", RawBox(7, "abcd", Zeros(12)), -1, false, Outcome::Corrupt},
        HeaderCase{"LargeSizeBelowItsHeader", Cat({U32(1), Type("abcd"), U64(15), Zeros(8)}), -1, false,
                   Outcome::Corrupt},
        HeaderCase{"LargeSizeHuge", Cat({U32(1), Type("abcd"), U64(~0ull), Zeros(8)}), -1, false, Outcome::Corrupt},
        HeaderCase{"BeyondTheStream", RawBox(17, "abcd", Zeros(8)), -1, false, Outcome::Corrupt},
        HeaderCase{"BeyondTheLimit", RawBox(16, "abcd", Zeros(8)), 15, false, Outcome::Corrupt},
        HeaderCase{"LargeHeaderCutShort", Cat({U32(1), Type("abcd"), U32(0)}), -1, false, Outcome::Corrupt},
        HeaderCase{"SevenBytesLeft", Bytes{0, 0, 0, 8, 'a', 'b', 'c'}, -1, false, Outcome::End},
        HeaderCase{"LimitBeforeTheHeader", Box("abcd", Zeros(8)), 4, false, Outcome::End}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- ReadBoxHeader: the form the tag reader uses ------------------------------------------

TEST(ReadBoxHeaderTest, AtTheEndReturnsFalseAndLeavesTheOutputs) {
  // The box is 12 bytes, so position 12 is the end: false, with type, size and is64 untouched.
  TMemoryStream s(Box("free", Zeros(4)));
  s.SetPosition(12);
  TAtomName type = ToAtomName("keep");
  std::uint64_t size = 99;
  bool is64 = true;
  EXPECT_FALSE(ReadBoxHeader(s, type, size, is64, true));
  EXPECT_EQ(type, ToAtomName("keep"));
  EXPECT_EQ(size, 99u);
  EXPECT_TRUE(is64);
}

TEST(ReadBoxHeaderTest, UncheckedHeadersAreReadAsStoredAndZeroFilledAtTheEnd) {
  TAtomName type{};
  std::uint64_t size = 0;
  bool is64 = false;
  TMemoryStream zero(RawBox(0, "mdat", Zeros(4)));
  ASSERT_TRUE(ReadBoxHeader(zero, type, size, is64, false));
  // With checking off, size 0 comes back as stored instead of being resolved to the stream's end.
  EXPECT_EQ(size, 0u);
  TMemoryStream large(Box64("mdat", Zeros(4)));
  ASSERT_TRUE(ReadBoxHeader(large, type, size, is64, false));
  EXPECT_TRUE(is64);
  EXPECT_EQ(size, 20u);
  // The 64-bit form consumes 16 header bytes.
  EXPECT_EQ(large.Position(), 16);
  TMemoryStream cut(Bytes{0, 0, 1, 0, 'm', 'o'});
  // A header cut to six bytes still succeeds: size 00 00 01 00 = 256, and the missing type bytes
  // become zero.
  ASSERT_TRUE(ReadBoxHeader(cut, type, size, is64, false));
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(type, (TAtomName{'m', 'o', 0, 0}));
}

TEST(ReadBoxHeaderTest, CheckedHeadersMustFitTheRestOfTheStream) {
  TAtomName type{};
  std::uint64_t size = 0;
  bool is64 = false;
  TMemoryStream exact(Box("©day", Zeros(4)));
  EXPECT_TRUE(ReadBoxHeader(exact, type, size, is64, true));
  // The stream is 12 bytes, so a stored size of 13 overruns it, 7 is below the header and 0 is
  // refused; each error names the type and byte 0 only.
  for (const Bytes& bad : {RawBox(13, "©day", Zeros(4)), RawBox(7, "©day", Zeros(4)), RawBox(0, "©day", Zeros(4))}) {
    TMemoryStream s(bad);
    try {
      ReadBoxHeader(s, type, size, is64, true);
      ADD_FAILURE() << "no error for size " << GetUInt32BE(bad.data());
    } catch (const TMP4Error& e) {
      EXPECT_STREQ(e.what(), "Corrupted MP4 file. Atom name: ©day at byte 0");
    }
  }
  // A type that cannot be printed shows its bytes, so the message never names an empty box.
  TMemoryStream zeros(Cat({Zeros(8), RawBox(3, "", Zeros(4))}));
  // Starting at byte 8 shows that the error reports the absolute position.
  zeros.SetPosition(8);
  try {
    ReadBoxHeader(zeros, type, size, is64, true);
    ADD_FAILURE() << "no error for a type of zero bytes";
  } catch (const TMP4Error& e) {
    EXPECT_STREQ(e.what(), "Corrupted MP4 file. Atom name: \\x00\\x00\\x00\\x00 at byte 8");
  }
}

// ---- Walking real files --------------------------------------------------------------------

struct TraceBox {
  std::string type;
  std::int64_t payloadPosition;
  std::int64_t size;
};

// The top-level boxes as FFmpeg's own parser reports them.
std::vector<TraceBox> FfprobeTopLevelBoxes(const std::filesystem::path& file) {
  const auto r = zentova::testing::Run({"ffprobe", "-v", "trace", zentova::testing::FfmpegPath(file)});
  std::vector<TraceBox> boxes;
  // Only boxes whose parent is root match; the first number after sz: is taken as the size and the
  // second as the payload position.
  const std::regex line(R"(type:'(....)' parent:'root' sz: (\d+) (\d+) )");
  for (std::sregex_iterator it(r.standardError.begin(), r.standardError.end(), line), end; it != end; ++it)
    boxes.push_back({(*it)[1], std::stoll((*it)[3]), std::stoll((*it)[2])});
  return boxes;
}

class RealFileWalkTest : public ::testing::TestWithParam<std::vector<std::string>> {};

// Two-second recordings, plain and with +faststart, which moves moov ahead of mdat.
TEST_P(RealFileWalkTest, TopLevelBoxesMatchFfprobeAndTheMediaDataIsFound) {
  auto spec = StandardSpec("aac", 2, ".m4a");
  spec.duration = 2;
  spec.extraArgs = GetParam();
  const auto file = MakeRecording(spec);
  const std::vector<TraceBox> expected = FfprobeTopLevelBoxes(file);
  ASSERT_GE(expected.size(), 3u);

  TFileStream s(file, TFileMode::fmOpenRead);
  std::vector<TraceBox> walked;
  ForEachBox(s, 0, s.Size(), [&](const TBoxHeader& box) {
    walked.push_back({AtomNameText(box.Type), box.PayloadPosition(), box.Size});
    return true;
  }, true);
  ASSERT_EQ(walked.size(), expected.size());
  std::int64_t total = 0;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].type, expected[i].type);
    EXPECT_EQ(walked[i].payloadPosition, expected[i].payloadPosition);
    EXPECT_EQ(walked[i].size, expected[i].size);
    total += walked[i].size;
  }
  // The top-level sizes add up to the file size, so the walk leaves no gap and no overlap.
  EXPECT_EQ(total, s.Size());

  // An arbitrary position, so the check below can see that LocateMediaDataBox restores it.
  s.SetPosition(5);
  std::int64_t position = 0, size = 0;
  LocateMediaDataBox(s, position, size);
  EXPECT_EQ(s.Position(), 5);  // restored
  const auto mdat = std::find_if(expected.begin(), expected.end(), [](const TraceBox& b) { return b.type == "mdat"; });
  ASSERT_NE(mdat, expected.end());
  // position is the header start; adding 8 reaches ffprobe's payload position, so this mdat uses a
  // 32-bit header.
  EXPECT_EQ(position + 8, mdat->payloadPosition);
  EXPECT_EQ(size, mdat->size);

  const auto stco = FindBoxPath(s, {"moov", "trak", "mdia", "minf", "stbl", "stco"});
  ASSERT_TRUE(stco.has_value());
  // Skips the four version and flag bytes and the 4-byte entry count to reach the first chunk
  // offset.
  s.SetPosition(stco->PayloadPosition() + 8);
  EXPECT_EQ(ReadUInt32(s), static_cast<std::uint32_t>(mdat->payloadPosition));  // the first chunk opens mdat
}

INSTANTIATE_TEST_SUITE_P(Layouts, RealFileWalkTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-movflags", "+faststart"}));

TEST(LocateMediaDataBoxTest, FindsALastBoxOfSizeZeroAndStopsAtGarbage) {
  const Bytes head = Cat({Ftyp(), Box("moov", Zeros(8))});
  TMemoryStream open(Cat({head, RawBox(0, "mdat", Zeros(100))}));
  std::int64_t position = 0, size = 0;
  LocateMediaDataBox(open, position, size);
  EXPECT_EQ(position, static_cast<std::int64_t>(head.size()));
  // A last box of size zero runs to the end of the stream: 8 header bytes + 100 = 108.
  EXPECT_EQ(size, 108);

  // Each tail breaks the walk before the valid mdat that follows: a size zero that is not last,
  // size 4 below the header, a zero-byte type, and a 64-bit size of 0. MediaDataBoxPosition then
  // reports −1.
  for (const Bytes& tail : {RawBox(0, "free", Zeros(20)), RawBox(4, "free", Zeros(20)), RawBox(9, "", Zeros(20)) /* type of four zero bytes */,
                            Cat({U32(1), Type("free"), U64(0), Zeros(20)})}) {
    TMemoryStream s(Cat({head, tail, Box("mdat", Zeros(4))}));
    EXPECT_EQ(MediaDataBoxPosition(s), -1);
  }
}

}  // namespace
}  // namespace zentova::mp4tag
