// Field accessors: typed access by item type, convenience fields and the freeform fields with
// their Xtra mirror.
#include <gtest/gtest.h>

#include "BoxBuilder.h"
#include "TestMedia.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::mp4tag {
namespace {

using namespace zentova::mp4tag::testing;

// Raw bytes of the first data of the first item of the given type, or empty when there is no such
// item or it holds no data; the tests use it to check the stored layout rather than what a getter
// reads back.
Bytes Payload(TMP4Tag& tag, std::string_view type) {
  TMP4Atom* a = tag.FindAtom(type);
  if (a == nullptr || a->Count() == 0) return {};
  return {a->Datas[0]->Data.Bytes().begin(), a->Datas[0]->Data.Bytes().end()};
}

// The UTF-8 text "©day" and the four-byte name whose first byte is 0xA9 must find the very same
// item.
TEST(AccessorsTest, TextAndBytesFormsNameTheSameItem) {
  TMP4Tag tag;
  tag.SetText("©day", "2024");
  EXPECT_EQ(tag.FindAtom(TAtomName{0xA9, 'd', 'a', 'y'}), tag.FindAtom("©day"));
  EXPECT_EQ(tag.GetText(TAtomName{0xA9, 'd', 'a', 'y'}), "2024");
  EXPECT_TRUE(tag.SetText("©day", ""));  // an empty text deletes the item
  EXPECT_EQ(tag.FindAtom("©day"), nullptr);
  // Clearing an item that is already gone still reports success, while DeleteAtom reports false
  // when it removed nothing.
  EXPECT_TRUE(tag.SetText("©day", ""));
  EXPECT_FALSE(tag.DeleteAtom("©day"));
  EXPECT_FALSE(tag.DeleteAtom(0));
}

TEST(AccessorsTest, TypedSettersReadBackThroughTheirGetters) {
  TMP4Tag tag;
  tag.SetInteger8("rtng", 4);
  tag.SetInteger16("tmpo", 120);
  tag.SetInteger32("cnID", 123456789);
  // The third argument is 0 and the whole value sits in the low part; GetInteger48 fills v with
  // the value as a whole.
  tag.SetInteger48("disk", 0x00010002u, 0);
  tag.SetInteger64("trkn", 0x0000000300090000ull);
  tag.SetBool("cpil", true);
  tag.SetList("©xyz", {"a=1", "b=2"});
  EXPECT_EQ(tag.GetInteger8("rtng"), 4);
  EXPECT_EQ(tag.GetInteger16("tmpo"), 120);
  EXPECT_EQ(tag.GetInteger32("cnID"), 123456789u);
  std::uint32_t low = 0, high = 0;
  std::uint64_t v = 0;
  EXPECT_TRUE(tag.GetInteger48("disk", low, 0, v));
  EXPECT_EQ(v, 0x00010002u);
  EXPECT_TRUE(tag.GetInteger64("trkn", low, high, v));
  EXPECT_EQ(v, 0x0000000300090000ull);
  EXPECT_TRUE(tag.GetBool("cpil"));
  std::vector<std::string> list;
  EXPECT_TRUE(tag.GetList("©xyz", list));
  EXPECT_EQ(list, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(tag.GetInteger("tmpo", v));
  EXPECT_EQ(v, 120u);
  // Missing items give empty values.
  EXPECT_FALSE(tag.GetInteger("none", v));
  // A missing item reads as zero or false and adds no item, so the seven setters above leave
  // exactly seven items.
  EXPECT_EQ(tag.GetInteger32("none"), 0u);
  EXPECT_FALSE(tag.GetBool("none"));
  EXPECT_FALSE(tag.GetList("none", list));
  EXPECT_EQ(tag.Count(), 7);
}

TEST(AccessorsTest, TrackAndDiscHaveTheirOwnLayouts) {
  TMP4Tag tag;
  EXPECT_EQ(tag.GetTrack(), 0);
  ASSERT_TRUE(tag.SetTrack(5, 12));
  // trkn is eight bytes: two zero bytes, the track and the total as 16-bit big-endian numbers,
  // then two zero bytes, all under data type 0; disk is the same without the trailing pair.
  EXPECT_EQ(Payload(tag, "trkn"), (Bytes{0, 0, 0, 5, 0, 12, 0, 0}));
  EXPECT_EQ(tag.FindAtom("trkn")->Datas[0]->DataType, 0u);
  EXPECT_EQ(tag.GetTrack(), 5);
  EXPECT_EQ(tag.GetTotalTracks(), 12);
  ASSERT_TRUE(tag.SetDisc(1, 2));
  EXPECT_EQ(Payload(tag, "disk"), (Bytes{0, 0, 0, 1, 0, 2}));
  EXPECT_EQ(tag.GetDisc(), 1);
  EXPECT_EQ(tag.GetTotalDiscs(), 2);
  // Zero for both numbers removes the item instead of storing zeros, so the tag ends up empty.
  EXPECT_TRUE(tag.SetTrack(0, 0));
  EXPECT_TRUE(tag.SetDisc(0, 0));
  EXPECT_EQ(tag.Count(), 0);
}

TEST(AccessorsTest, GenreUsesTheTableOrFallsBackToText) {
  TMP4Tag tag;
  tag.AddAtom("gnre")->SetAsInteger16(1);
  tag.AddAtom("©gen")->SetAsText("old");
  tag.AddAtom("©gen")->SetAsText("older");
  // SetGenre drops every earlier gnre and ©gen item and keeps one. "rock" matches the table entry
  // "Rock" whatever its case, and is stored as the entry's index plus one: MP4Genres[17] is
  // "Rock", so gnre holds 18.
  ASSERT_TRUE(tag.SetGenre("rock"));
  EXPECT_EQ(tag.Count(), 1);
  EXPECT_EQ(tag.GetInteger16("gnre"), 18);
  EXPECT_EQ(tag.GetGenre(), "Rock");
  // A name outside the table goes to the text item and removes gnre.
  ASSERT_TRUE(tag.SetGenre("Chiptune"));
  EXPECT_EQ(tag.FindAtom("gnre"), nullptr);
  EXPECT_EQ(tag.GetText("©gen"), "Chiptune");
  // A gnre of 0 or past the table falls back to the text.
  for (std::uint16_t bad : {0, 193}) {
    tag.SetInteger16("gnre", bad);
    EXPECT_EQ(tag.GetGenre(), "Chiptune");
  }
  // 192 is the last valid number and reads as MP4Genres[191]; 0 and 193 name no entry, so GetGenre
  // reads the ©gen text instead.
  tag.SetInteger16("gnre", 192);
  EXPECT_EQ(tag.GetGenre(), "Psybient");
  EXPECT_TRUE(tag.SetGenre(""));
  EXPECT_EQ(tag.Count(), 0);
}

// The table has the classic 192 entries in their classic order: compared with mutagen's list,
// which modernised a few spellings ("Alt. Rock" for "AlternRock") but kept the order.
TEST(AccessorsTest, GenreTableMatchesTheCommonList) {
  // Needs python3 at this path with mutagen installed, and prints one genre per line.
  const auto r = zentova::testing::Run(
      {"/usr/bin/python3", "-c", "from mutagen._constants import GENRES\nprint('\\n'.join(GENRES))"});
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  std::vector<std::string> theirs;
  std::string line;
  // print ends the output with a line break, so every name, the last one included, is pushed when
  // its break is reached.
  for (char c : r.standardOutput) {
    if (c == '\n') {
      theirs.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  ASSERT_EQ(theirs.size(), MP4Genres.size());
  int same = 0;
  for (std::size_t i = 0; i < theirs.size(); ++i) same += theirs[i] == MP4Genres[i];
  // Up to twelve entries may be spelled differently; the spot checks below pin the classic
  // spellings that this table keeps.
  EXPECT_GE(same, 180);
  EXPECT_EQ(MP4Genres[17], "Rock");
  EXPECT_EQ(MP4Genres[40], "AlternRock");
  EXPECT_EQ(MP4Genres[85], "Bebob");
  EXPECT_EQ(MP4Genres[144], "Trash Metal");
}

struct MediaTypeCase {
  const char* name;
  std::uint16_t stored;
};

TEST(AccessorsTest, MediaTypesByName) {
  const MediaTypeCase cases[] = {{"Movie", 9},     {"Music", 1},    {"Audiobook", 2}, {"Music Video", 6},
                                 {"TV Show", 10},  {"Booklet", 11}, {"Ringtone", 14}};
  TMP4Tag tag;
  for (const auto& c : cases) {
    ASSERT_TRUE(tag.SetMediaType(c.name));
    EXPECT_EQ(Payload(tag, "stik"), U16(c.stored)) << c.name;
    EXPECT_EQ(tag.GetMediaType(), c.name);
  }
  // Names are matched with their case, so "movie" is refused and the earlier Ringtone stays.
  EXPECT_FALSE(tag.SetMediaType("movie"));
  EXPECT_EQ(tag.GetMediaType(), "Ringtone");
  // A stored 0 reads as Movie, just as 9 does, and 3 has no name, so it reads as empty text.
  tag.SetInteger16("stik", 0);
  EXPECT_EQ(tag.GetMediaType(), "Movie");
  tag.SetInteger16("stik", 3);
  EXPECT_EQ(tag.GetMediaType(), "");
  // Most programs store stik as one byte: it reads as the value it holds.
  tag.SetInteger8("stik", 2);
  EXPECT_EQ(tag.GetMediaType(), "Audiobook");
}

TEST(AccessorsTest, PurchaseCountryByNameOrNumber) {
  TMP4Tag tag;
  EXPECT_EQ(tag.GetPurchaseCountry(), "");
  ASSERT_TRUE(tag.SetPurchaseCountry("Japan"));
  // A known country is stored as its number, and a numeric text is stored as that number and read
  // back as it stands. A name not in the list still creates sfID, but with 0, which reads back as
  // empty.
  EXPECT_EQ(tag.GetInteger32("sfID"), 143462u);
  EXPECT_EQ(tag.GetPurchaseCountry(), "Japan");
  ASSERT_TRUE(tag.SetPurchaseCountry("143999"));
  EXPECT_EQ(tag.GetPurchaseCountry(), "143999");
  ASSERT_TRUE(tag.SetPurchaseCountry("Atlantis"));  // no number: 0
  EXPECT_NE(tag.FindAtom("sfID"), nullptr);
  EXPECT_EQ(tag.GetInteger32("sfID"), 0u);
  EXPECT_EQ(tag.GetPurchaseCountry(), "");
}

TEST(AccessorsTest, SeveralItemsOfOneType) {
  TMP4Tag tag;
  tag.SetMultipleValuesMultipleAtoms("©ART", {"A", "B", "C"});
  std::vector<std::string> list;
  EXPECT_TRUE(tag.GetMultipleValuesMultipleAtoms("©ART", list));
  EXPECT_EQ(list, (std::vector<std::string>{"A", "B", "C"}));
  // The comma form joins every value into one item. Unlike SetText, an empty list leaves one item
  // holding empty text, and DeleteAllAtoms reports false once nothing of that type is left.
  tag.SetMultipleValuesCommaSeparated("©ART", {"A", "B", "C"});
  EXPECT_EQ(tag.Count(), 1);
  EXPECT_EQ(tag.GetText("©ART"), "A, B, C");
  tag.SetMultipleValuesCommaSeparated("©ART", {});
  EXPECT_EQ(tag.Count(), 1);
  EXPECT_EQ(tag.GetText("©ART"), "");
  EXPECT_TRUE(tag.DeleteAllAtoms("©ART"));
  EXPECT_FALSE(tag.DeleteAllAtoms("©ART"));
  EXPECT_FALSE(tag.GetMultipleValuesMultipleAtoms("©ART", list));
}

// ---- Freeform fields and the Xtra mirror -----------------------------------------------------

constexpr const char* kMean = "com.apple.iTunes";

TEST(AccessorsTest, CommonFieldsPreferTheXtraEntryByDefault) {
  TMP4Tag tag;
  tag.AddAtom("----")->SetAsCommonText("Publisher", kMean, "From item");
  // Freeform names match whatever their case. By default the Xtra entry named with the WM/ prefix
  // wins over the freeform item; under mp4epCommonHasPriority the item wins unless it is gone.
  EXPECT_EQ(tag.GetCommon("publisher", kMean), "From item");
  tag.SetTextXtra("WM/Publisher", "From Xtra", false);
  EXPECT_EQ(tag.GetCommon("Publisher", kMean), "From Xtra");
  tag.XtraPriority = mp4epCommonHasPriority;
  EXPECT_EQ(tag.GetCommon("Publisher", kMean), "From item");
  tag.DeleteAtomCommon("----", "Publisher", kMean);
  EXPECT_EQ(tag.GetCommon("Publisher", kMean), "From Xtra");  // empty item: the Xtra entry fills in
  // With mp4eucNone the Xtra entry is never consulted, and a name that has no Xtra counterpart
  // reads as empty in any mode.
  tag.XtraUsageConversion = mp4eucNone;
  EXPECT_EQ(tag.GetCommon("Publisher", kMean), "");
  EXPECT_EQ(tag.GetCommon("NotMirrored", kMean), "");
}

TEST(AccessorsTest, RatingIsScaledBetweenTheTwoRanges) {
  TMP4Tag tag;
  // The Xtra value runs from 0 to 99 and the freeform text from 0 to 255: 99 × 255 / 99 = 255.
  // Going back, the number is taken out of "rating=128" and 128 × 99 / 255 = 12672 / 255 truncates
  // to 49.
  tag.SetIntegerXtra("WM/SharedUserRating", 99);
  EXPECT_EQ(tag.GetCommon("RATING", kMean), "255");
  EXPECT_EQ(tag.GetCommon("SharedUserRating", ""), "255");
  ASSERT_TRUE(tag.SetCommon("RATING", kMean, "rating=128"));
  std::int64_t v = 0;
  EXPECT_TRUE(tag.GetIntegerXtra("WM/SharedUserRating", v));
  EXPECT_EQ(v, 128 * 99 / 255);
  // Not a number: the Xtra entry is left alone (the freeform item still takes the text).
  ASSERT_TRUE(tag.SetCommon("RATING", kMean, "five stars"));
  EXPECT_TRUE(tag.GetIntegerXtra("WM/SharedUserRating", v));
  EXPECT_EQ(v, 128 * 99 / 255);
  EXPECT_EQ(tag.FindAtomCommon("----", "RATING", kMean)->GetAsText(), "five stars");
  // The largest values scale without overflowing.
  tag.SetIntegerXtra("WM/SharedUserRating", INT64_MAX);
  EXPECT_EQ(tag.GetCommon("RATING", kMean), "23757170397959271018");
  ASSERT_TRUE(tag.SetCommon("RATING", kMean, "9223372036854775807"));
  EXPECT_TRUE(tag.GetIntegerXtra("WM/SharedUserRating", v));
  EXPECT_EQ(v, 3580838555484795313);
}

// What one mode is expected to produce after SetCommon on a mirrored field: the freeform item, the
// Xtra entry, or both.
struct MirrorCase {
  TMP4XtraUsageConversion mode;
  bool item;  // SetCommon writes the freeform item
  bool xtra;  // ... and the Xtra entry
};

class MirrorTest : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorTest, SetCommonWritesWhereTheModeSays) {
  const MirrorCase c = GetParam();
  TMP4Tag tag;
  tag.XtraUsageConversion = c.mode;
  ASSERT_TRUE(tag.SetCommon("Category", kMean, "News;Talk"));
  EXPECT_EQ(tag.FindAtomCommon("----", "Category", kMean) != nullptr, c.item);
  EXPECT_EQ(tag.GetTextXtra("WM/Category", true), c.xtra ? "News;Talk" : "");
  if (c.xtra) {
    EXPECT_EQ(tag.FindAtomXtra("WM/Category")->Properties.size(), 2u);
  }
  // Fields without an Xtra entry always go to the freeform item.
  ASSERT_TRUE(tag.SetCommon("iTunSMPB", kMean, "x"));
  EXPECT_NE(tag.FindAtomCommon("----", "iTunSMPB", kMean), nullptr);
  // An empty value deletes both.
  ASSERT_TRUE(tag.SetCommon("Category", kMean, ""));
  EXPECT_EQ(tag.FindAtomCommon("----", "Category", kMean), nullptr);
  EXPECT_EQ(tag.FindAtomXtra("WM/Category"), nullptr);
}

// Only mp4eucWriteJustXtra skips the freeform item, and only the two writing modes and
// WriteJustXtra fill the Xtra entry; mp4eucParse leaves writing exactly as mp4eucNone does.
INSTANTIATE_TEST_SUITE_P(Modes, MirrorTest,
                         ::testing::Values(MirrorCase{mp4eucNone, true, false}, MirrorCase{mp4eucParse, true, false},
                                           MirrorCase{mp4eucWrite, true, true},
                                           MirrorCase{mp4eucParseAndWrite, true, true},
                                           MirrorCase{mp4eucWriteJustXtra, false, true}));

TEST(AccessorsTest, GuidFieldsTakeTheTextFormOfAGuid) {
  TMP4Tag tag;
  ASSERT_TRUE(tag.SetCommon("WMContentID", kMean, "{00112233-4455-6677-8899-AABBCCDDEEFF}"));
  TGUID g;
  EXPECT_TRUE(tag.GetGUIDXtra("WM/WMContentID", g));
  EXPECT_EQ(g.ToString(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(tag.GetCommon("WMContentID", kMean), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  // A text that is no GUID throws TMP4Error instead of returning false.
  EXPECT_THROW(tag.SetCommon("WMContentID", kMean, "not a guid"), TMP4Error);
}

TEST(AccessorsTest, AssignCopiesItemsAndEntriesButNotTheAttributes) {
  TMP4Tag source;
  // The lambda keeps the in-memory file local to the load: ftyp, then a moov holding mvhd, an
  // audio track and user data with one ©nam item.
  ASSERT_EQ([&] {
    TMemoryStream s(Cat({Ftyp(), Box("moov", {Mvhd(1000, 8000), AudioTrak(),
                                               Box("udta", FullBox("meta", 3, 0, Ilst({TextItem("©nam", "T")})))})}));
    return source.LoadFromStream(s, true);
  }(), mp4rSuccess);
  source.SetTextXtra("WM/Mood", "calm", false);
  source.PaddingToWrite = 100;
  TMP4Tag copy;
  ASSERT_TRUE(copy.Assign(&source));
  // Changing the source after Assign leaves the copy alone, so the items are copied rather than
  // shared.
  source.SetText("©nam", "changed");
  EXPECT_EQ(copy.GetText("©nam"), "T");
  EXPECT_EQ(copy.GetTextXtra("WM/Mood", false), "calm");
  // Version, padding and the Valid and Loaded flags carry over, but the play time and moov
  // position read as 0, and every copied item's Parent points at the copy.
  EXPECT_EQ(copy.Version, 3);
  EXPECT_EQ(copy.PaddingToWrite, 100u);
  EXPECT_TRUE(copy.Valid());
  EXPECT_TRUE(copy.Loaded());
  EXPECT_EQ(copy.Playtime(), 0);
  EXPECT_EQ(copy.AtommoovPosition(), 0);
  EXPECT_EQ(copy.Atoms[0]->Parent, &copy);
}

// A program mapping the tag onto another format reads what it knows and then finds the rest.
TEST(AccessorsTest, AlreadyParsedFindsTheItemsNobodyRead) {
  TMP4Tag tag;
  tag.SetText("©nam", "T");
  tag.SetText("©ART", "A");
  tag.SetTrack(1, 2);
  tag.SetTextXtra("WM/Mood", "calm", false);
  tag.SetTextXtra("WM/Writer", "W", false);
  // Clears the flags; each getter below marks the first data or property it reads, so the loops
  // collect exactly the items no getter touched, including the trkn that SetTrack made and
  // GetTrack marked.
  tag.ReSetAlreadyParsedState();
  tag.GetText("©nam");
  tag.GetTrack();
  tag.GetTextXtra("WM/Mood", false);
  std::vector<std::string> unread;
  for (auto& a : tag.Atoms)
    if (!a->Datas[0]->AlreadyParsed) unread.push_back(AtomNameText(a->ID));
  for (auto& x : tag.Xtras)
    if (!x->Properties[0]->AlreadyParsed) unread.push_back(x->Name);
  EXPECT_EQ(unread, (std::vector<std::string>{"©ART", "WM/Writer"}));
}

}  // namespace
}  // namespace zentova::mp4tag
