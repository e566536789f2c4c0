// Xtra entries: the box they are written as, reading it back, typed values, and hostile boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "BoxBuilder.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::mp4tag {
namespace {

using namespace zentova::mp4tag::testing;

// Returns the whole Xtra box, header included, or an empty Bytes when CreateXtraAtomStream reports
// that there was nothing valid to write.
Bytes XtraBytes(TMP4Tag& tag) {
  TMemoryStream s;
  if (!tag.CreateXtraAtomStream(s)) return {};
  return {s.Bytes().begin(), s.Bytes().end()};
}

// Loads an Xtra box (header included) into a fresh tag.
void LoadXtraBox(TMP4Tag& tag, const Bytes& box) {
  TMemoryStream s(box);
  // Skips the 8-byte header (size and type) so that LoadXtra sees only the payload, whose length
  // is the box size less those 8 bytes.
  s.SetPosition(8);
  tag.LoadXtra(s, box.size() - 8);
}

// Sets the process's time zone for one test (POSIX TZ rules need no zone database).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Remembers any earlier TZ so the destructor can put it back. If there was none, the
    // destructor removes TZ instead.
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Calls tzset after restoring TZ so that later tests convert times with the original zone again.
  ~ScopedTimeZone() {
    if (hadOld_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

TEST(XtraTest, ATextEntryIsWrittenWithATerminator) {
  TMP4Tag tag;
  TMP4Xtra* x = tag.AddXtra("WM/Publisher");
  x->AddProperty()->SetAsText("abc");
  // Entry size 38 = 4 size + 4 name length + 12 name + 4 value count + 14 value block. The value
  // block is 4 size + 2 type (8, text) + 8 data. The data is "abc" in UTF-16LE (6 bytes) plus a
  // two-byte zero.
  const Bytes entry = Cat({U32(38), U32(12), Text("WM/Publisher"), U32(1), U32(14), U16(8),
                           Bytes{0x61, 0, 0x62, 0, 0x63, 0, 0, 0}});
  EXPECT_EQ(XtraBytes(tag), Cat({U32(8 + 38), Type("Xtra"), entry}));

  // A value that already ends with a zero character gets no second one.
  x->Properties[0]->Data.Assign(Bytes{0x61, 0, 0x62, 0, 0x63, 0, 0, 0});
  EXPECT_EQ(XtraBytes(tag), Cat({U32(8 + 38), Type("Xtra"), entry}));
}

// With no entries at all, XtraBytes yields an empty result.
TEST(XtraTest, OnlyValidValuesAreWrittenAndNoBoxWithoutAny) {
  TMP4Tag tag;
  EXPECT_EQ(XtraBytes(tag), Bytes{});
  TMP4Xtra* typeless = tag.AddXtra("WM/A");
  typeless->AddProperty()->Data.Assign(Bytes{1, 2});
  tag.AddXtra("WM/B")->AddProperty()->SetAsText("");
  tag.AddXtra("WM/C");
  // Three things are invalid here: a value with no type, an empty text value, and an entry with no
  // values. With only these, the call returns false and leaves the stream empty.
  TMemoryStream s;
  EXPECT_FALSE(tag.CreateXtraAtomStream(s));
  EXPECT_EQ(s.Size(), 0);

  typeless->AddProperty()->SetAsInteger(7);  // one valid value among an invalid one
  // The box is 8 header + 30 entry. The value count is 1 even though WM/A holds two properties,
  // because the typeless one is dropped. The integer 7 is written as type 19 with 8 little-endian
  // bytes.
  const Bytes box = XtraBytes(tag);
  EXPECT_EQ(box, Cat({U32(8 + 12 + 4 + 14), Type("Xtra"), U32(30), U32(4), Text("WM/A"), U32(1), U32(14), U16(19),
                      Bytes{7, 0, 0, 0, 0, 0, 0, 0}}));
}

TEST(XtraTest, EntriesSurviveAWriteReadRoundTrip) {
  TMP4Tag tag;
  // Passing true splits on ';', so "Talk;;Radio ü" becomes three properties, the middle one empty.
  tag.SetTextXtra("WM/Category", "Talk;;Radio ü", true);
  tag.SetIntegerXtra("WM/SharedUserRating", 75);
  const TGUID guid = TGUID::FromString("{0123abcd-4567-89ef-0011-223344556677}");
  tag.SetGUIDXtra("WM/WMContentID", guid);
  // An unknown type (99) is kept as raw bytes, and its text form reports only the byte count.
  tag.AddXtra("WM/Opaque")->AddProperty()->PropType = 99;
  tag.Xtras.back()->Properties[0]->Data.Assign(Bytes{9, 8, 7});

  TMP4Tag back;
  LoadXtraBox(back, XtraBytes(tag));
  ASSERT_EQ(back.Xtras.size(), 4u);
  // The empty piece is an empty value, which is not written.
  EXPECT_EQ(tag.FindAtomXtra("WM/Category")->Properties.size(), 3u);
  // Lookup by name ignores case, and the joined reading puts ';' between the values that were read
  // back.
  EXPECT_EQ(back.GetTextXtra("wm/category", true), "Talk;Radio ü");
  std::int64_t rating = 0;
  EXPECT_TRUE(back.GetIntegerXtra("WM/SharedUserRating", rating));
  EXPECT_EQ(rating, 75);
  TGUID g;
  EXPECT_TRUE(back.GetGUIDXtra("WM/WMContentID", g));
  EXPECT_EQ(g, guid);
  // GUID text comes back upper-case and in braces, whatever case it was given in.
  EXPECT_EQ(back.GetTextXtra("WM/WMContentID", false), "{0123ABCD-4567-89EF-0011-223344556677}");
  EXPECT_EQ(back.GetTextXtra("WM/Opaque", false), "3 bytes");
  // Text values gained their terminator; written again, the box is the same.
  EXPECT_EQ(XtraBytes(back), XtraBytes(tag));
}

TEST(XtraTest, TextAccessorsSplitJoinAndDelete) {
  TMP4Tag tag;
  EXPECT_FALSE(tag.SetTextXtra("", "x", false));
  EXPECT_FALSE(tag.SetTextXtra("WM/Mood", "", false));  // nothing to delete
  EXPECT_TRUE(tag.SetTextXtra("WM/Mood", "a;b", true));
  EXPECT_EQ(tag.GetTextXtra("WM/Mood", true), "a;b");
  // With two values stored, the unjoined reading gives an empty string.
  EXPECT_EQ(tag.GetTextXtra("WM/Mood", false), "");
  // Passing false stores "a;b" as one value. It goes in the existing entry, found without regard
  // to case, so no second entry is made.
  EXPECT_TRUE(tag.SetTextXtra("wm/mood", "a;b", false));  // the same entry, one value
  EXPECT_EQ(tag.Xtras.size(), 1u);
  EXPECT_EQ(tag.GetTextXtra("WM/Mood", false), "a;b");
  // The flag selects matching that ignores case. The stored name keeps the case it was created
  // with, "WM/Mood".
  EXPECT_EQ(tag.XtraCount("WM/Mood", true), 1u);
  EXPECT_EQ(tag.XtraCount("wm/mood", false), 0u);  // counting is exact
  // An empty value deletes the entry, and the name is again matched without regard to case.
  EXPECT_TRUE(tag.SetTextXtra("WM/MOOD", "", false));
  EXPECT_TRUE(tag.Xtras.empty());
}

TEST(XtraTest, IntegerValuesHaveOneOfFourWidths) {
  TMP4XtraProperty p(nullptr);
  p.PropType = kXtraTypeInteger;
  std::int64_t v = 0;
  // Integers are little-endian in 1, 2, 4 or 8 bytes. The 4-byte case {1,0,0,0x80} reads as
  // 0x80000001 and is positive, so it is not sign-extended.
  for (const auto& [bytes, expected] : std::vector<std::pair<Bytes, std::int64_t>>{
           {{5}, 5}, {{1, 2}, 0x201}, {{1, 0, 0, 0x80}, 0x80000001ll}, {{1, 0, 0, 0, 0, 0, 0, 0}, 1}}) {
    p.Data.Assign(bytes);
    EXPECT_TRUE(p.GetAsInteger(v));
    EXPECT_EQ(v, expected);
    EXPECT_EQ(p.GetAsText(), std::to_string(expected));
  }
  // Three bytes is not an accepted width, so both the integer and the text readings fail.
  p.Data.Assign(Bytes{1, 2, 3});
  EXPECT_FALSE(p.GetAsInteger(v));
  EXPECT_EQ(p.GetAsText(), "");
}

TEST(XtraTest, FileTimesAreShownInLocalTime) {
  // The POSIX rule "JST-9" means UTC+9 with no summer time.
  ScopedTimeZone tokyo("JST-9");
  TMP4XtraProperty p(nullptr);
  p.PropType = kXtraTypeFileTime;
  p.Data.Assign(Bytes(8, 0));
  // A zero FILETIME is 1601-01-01 00:00 UTC, which shows as 09:00 in this zone.
  EXPECT_EQ(p.GetAsText(), "1601-01-01 09:00:00");

  // 2020-07-01 12:00:00.250 UTC
  const std::uint64_t ft = (1593604800ull + 11644473600ull) * 10000000ull + 2500000ull;
  Bytes le(8);
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(ft >> (8 * i));
  p.Data.Assign(le);
  TDateTime t;
  ASSERT_TRUE(p.GetAsDateTime(t));
  // 12:00 UTC plus 9 hours gives 21:00 local.
  EXPECT_EQ(FormatDateTime(t), "2020-07-01 21:00:00");
  // The quarter second survives the conversion, showing as 250 in the last three digits of the
  // clock count.
  EXPECT_EQ(t.time_since_epoch().count() % 1000, 250);
  // Written back from local time, the same instant.
  TMP4XtraProperty q(nullptr);
  q.SetAsDateTime(t);
  EXPECT_EQ(q.PropType, kXtraTypeFileTime);
  EXPECT_EQ(Bytes(q.Data.Bytes().begin(), q.Data.Bytes().end()), le);
}

TEST(XtraTest, LocalTimeUsesTheOffsetInForceAtThatMoment) {
  // This zone is UTC+1, and UTC+2 from the last Sunday of March to 03:00 on the last Sunday of
  // October. TDateTime holds local wall-clock time counted as if from the epoch.
  ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const auto& [wall, utc] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1593604800 + 7200, 1593604800},     // 2020-07-01 14:00 summer time = 12:00 UTC
           {1577880000 + 3600, 1577880000}}) {  // 2020-01-01 13:00 winter time = 12:00 UTC
    const TDateTime local{std::chrono::seconds(wall)};
    EXPECT_EQ(LocalToFileTime(local), static_cast<std::uint64_t>(utc + 11644473600ll) * 10000000ull);
    TDateTime back;
    ASSERT_TRUE(FileTimeToLocal(LocalToFileTime(local), back));
    EXPECT_EQ(back, local);
  }
}

TEST(XtraTest, DateAccessorsDeleteOnTheZeroTime) {
  TMP4Tag tag;
  const TDateTime when{std::chrono::seconds(1700000000)};
  // The lookup below uses a different case on purpose, showing that file-time names match without
  // regard to case.
  EXPECT_TRUE(tag.SetFileTimeXtra("WM/EncodingTime", when));
  TDateTime back;
  EXPECT_TRUE(tag.GetFileTimeXtra("wm/encodingtime", back));
  EXPECT_EQ(back, when);
  // The zero TDateTime deletes the entry, so the read that follows fails.
  EXPECT_TRUE(tag.SetFileTimeXtra("WM/EncodingTime", TDateTime{}));
  EXPECT_FALSE(tag.GetFileTimeXtra("WM/EncodingTime", back));
}

TEST(GUIDTest, TextAndWindowsByteLayout) {
  const TGUID g = TGUID::FromString("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(g.ToString(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  const auto b = g.ToBytes();
  // The first three groups are stored little-endian, while the last eight bytes keep their text
  // order.
  EXPECT_EQ(Bytes(b.begin(), b.end()),
            (Bytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(TGUID::FromBytes(b), g);
  // Each string is rejected: empty, no braces, a non-hex 'G', a trailing character, and a hyphen
  // one digit early.
  for (const char* bad : {"", "00112233-4455-6677-8899-AABBCCDDEEFF", "{00112233-4455-6677-8899-AABBCCDDEEFG}",
                          "{00112233-4455-6677-8899-AABBCCDDEEFF}x", "{0011223-34455-6677-8899-AABBCCDDEEFF}"})
    EXPECT_THROW(TGUID::FromString(bad), TMP4Error) << bad;
  TMP4Tag tag;
  TGUID none;
  // A failed lookup leaves the output GUID at its default value.
  EXPECT_FALSE(tag.GetGUIDXtra("WM/None", none));
  EXPECT_EQ(none, TGUID{});
}

// ---- Hostile boxes ---------------------------------------------------------------------

struct HostileXtra {
  const char* name;
  Bytes payload;          // the box's payload (after "Xtra")
  // The count includes the valid WM/A entry that precedes the payload.
  std::size_t entries;    // entries kept before the fault
};

class HostileXtraTest : public ::testing::TestWithParam<HostileXtra> {};

TEST_P(HostileXtraTest, RaisesAndKeepsWhatCameBefore) {
  const HostileXtra& c = GetParam();
  // Entry size 26 = 4 + 4 + 4 name + 4 count + 10. The value block is 4 size + 2 type (19) + a
  // 4-byte integer 1.
  const Bytes good = Cat({U32(26), U32(4), Text("WM/A"), U32(1), U32(10), U16(19), Bytes{1, 0, 0, 0}});
  TMP4Tag tag;
  // The box size covers both the good entry and the hostile payload, so only the payload's inner
  // sizes are wrong.
  const Bytes box = Cat({U32(static_cast<std::uint32_t>(8 + good.size() + c.payload.size())), Type("Xtra"), good,
                         c.payload});
  EXPECT_THROW(LoadXtraBox(tag, box), TMP4Error);
  EXPECT_EQ(tag.Xtras.size(), c.entries);
  // The entry read before the fault keeps its value.
  EXPECT_EQ(tag.GetTextXtra("WM/A", false), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, HostileXtraTest,
    ::testing::Values(
        HostileXtra{"ValueSizeBelowSix", Cat({U32(20), U32(4), Text("WM/B"), U32(1), U32(5), U16(8)}), 2},
        HostileXtra{"ValueBeyondTheBox", Cat({U32(20), U32(4), Text("WM/B"), U32(1), U32(600), U16(8), Zeros(4)}), 2},
        HostileXtra{"NameBeyondTheBox", Cat({U32(20), U32(0xFFFFFFF0u), Text("WM/B")}), 1},
        HostileXtra{"BillionsOfValues", Cat({U32(20), U32(4), Text("WM/B"), U32(4000000000u), U32(6), U16(8)}), 2},
        HostileXtra{"EntryHeaderCutShort", Bytes{0, 0, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentova::mp4tag
