// Loading tags from hand-made files: the walk, the result codes, the media attributes, and
// hostile or truncated input.
#include <gtest/gtest.h>

#include "BoxBuilder.h"
#include "TestMedia.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::mp4tag {
namespace {

using namespace zentova::mp4tag::testing;

// Runs the loader over the bytes in a memory stream; buffered picks the read path so tests can
// check both give the same result.
int Load(TMP4Tag& tag, const Bytes& file, bool buffered = true) {
  TMemoryStream s(file);
  return tag.LoadFromStream(s, buffered);
}

// A minimal file: ftyp, moov, then an mdat of mdatPayload zero bytes after its 8-byte header;
// 999992 gives the 1,000,000-byte mdat the attribute tests expect.
Bytes File(const Bytes& moov, std::size_t mdatPayload = 64) { return Cat({Ftyp(), moov, Box("mdat", Zeros(mdatPayload))}); }

// Mvhd(1000, 8000) is a time scale of 1000 and a duration of 8000, which the attribute tests read
// as 8 seconds; udta holds the given children.
Bytes Movie(const Bytes& udtaChildren) {
  return Box("moov", {Mvhd(1000, 8000), AudioTrak(), Box("udta", udtaChildren)});
}

const Bytes kTwoItems = Ilst({TextItem("©nam", "Title"), TextItem("©ART", "Artist")});

// ---- The walk and its result codes ---------------------------------------------------------

TEST(ReaderTest, AFileThatDoesNotStartWithFtypLoadsNothing) {
  TMP4Tag tag;
  // Items under moov count for nothing when the file does not begin with ftyp; an empty input
  // gives the same code.
  EXPECT_EQ(Load(tag, Cat({Box("mdat", Zeros(8)), Movie(Meta({Hdlr(), kTwoItems}))})), mp4rNotMP4);
  EXPECT_FALSE(tag.Valid());
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_EQ(Load(tag, Bytes{}), mp4rNotMP4);
}

TEST(ReaderTest, ReadsItemsPositionsAndMetaHeader) {
  TMP4Tag tag;
  // Version 2 and the flag bytes 01 02 03, so the byte order of the loaded flags shows.
  const Bytes meta = FullBox("meta", 2, 0x010203, Cat({Hdlr(), kTwoItems}));
  const Bytes file = File(Movie(meta));
  ASSERT_EQ(Load(tag, file), mp4rSuccess);
  EXPECT_TRUE(tag.Valid());
  EXPECT_TRUE(tag.Loaded());
  EXPECT_EQ(tag.FileSize(), static_cast<std::int64_t>(file.size()));
  ASSERT_EQ(tag.Count(), 2);
  EXPECT_EQ(tag.GetText("©nam"), "Title");
  EXPECT_EQ(tag.Atoms[1]->GetAsText(), "Artist");
  EXPECT_EQ(tag.Version, 2);
  EXPECT_EQ(tag.Flags, 0x030201u);  // the first flag byte in the lowest bits
  // Every recorded box position holds that box's header.
  for (const auto& [position, size, type] : std::vector<std::tuple<std::int64_t, std::int64_t, const char*>>{
           {tag.AtommoovPosition(), tag.AtommoovSize(), "moov"},
           {tag.AtomudtaPosition(), tag.AtomudtaSize(), "udta"},
           {tag.AtommetaPosition(), tag.AtommetaSize(), "meta"},
           {tag.AtomilstPosition(), tag.AtomilstSize(), "ilst"},
           {tag.mdatAtomPosition(), tag.mdatAtomSize(), "mdat"}}) {
    // ftyp comes first, so each box has a position above 0; the size field there must equal the
    // recorded size and the four bytes after it the type.
    ASSERT_GT(position, 0) << type;
    EXPECT_EQ(GetUInt32BE(file.data() + position), static_cast<std::uint32_t>(size)) << type;
    EXPECT_EQ(Bytes(file.begin() + position + 4, file.begin() + position + 8), Type(type));
  }
}

// One file layout with its expected result code, item count and number of Xtra boxes.
struct LayoutCase {
  const char* name;
  Bytes file;
  int result;
  int items;
  std::size_t xtras;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, LoadsWhatTheLayoutHolds) {
  const LayoutCase& c = GetParam();
  for (bool buffered : {true, false}) {
    TMP4Tag tag;
    EXPECT_EQ(Load(tag, c.file, buffered), c.result) << "buffered " << buffered;
    EXPECT_EQ(tag.Count(), c.items);
    EXPECT_EQ(tag.Xtras.size(), c.xtras);
    // Valid holds even for the corrupted and itemless layouts, since each begins with ftyp; Loaded
    // follows whether any item was read.
    EXPECT_TRUE(tag.Valid());
    EXPECT_EQ(tag.Loaded(), c.items > 0);
  }
}

const Bytes kXtra = Box("Xtra", Cat({U32(26), U32(4), Text("WM/A"), U32(1), U32(10), U16(19), Bytes{1, 0, 0, 0}}));

// A missing moov, udta, meta or ilst gives mp4rNoItems. A damaged box header gives mp4rCorrupted
// and keeps only the items read before it: a trak of size 0 ahead of udta leaves 0 items, an Xtra
// reaching past the file after meta leaves 2. A top-level box of size 0 is read as running to the
// end of the file, so that layout succeeds.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(
        LayoutCase{"NoMoov", Cat({Ftyp(), Box("mdat", Zeros(8))}), mp4rNoItems, 0, 0},
        LayoutCase{"NoUdta", File(Box("moov", {Mvhd(1000, 8000), AudioTrak()})), mp4rNoItems, 0, 0},
        LayoutCase{"NoMeta", File(Movie(Box("free", Zeros(4)))), mp4rNoItems, 0, 0},
        LayoutCase{"EmptyIlst", File(Movie(Meta({Hdlr(), Ilst({})}))), mp4rNoItems, 0, 0},
        LayoutCase{"MetaWithoutIlstThenXtra", File(Movie(Cat({Meta({Hdlr()}), kXtra}))), mp4rNoItems, 0, 1},
        LayoutCase{"XtraBeforeMeta", File(Movie(Cat({kXtra, Meta({Hdlr(), kTwoItems})}))), mp4rSuccess, 2, 1},
        LayoutCase{"XtraAfterMeta", File(Movie(Cat({Meta({Hdlr(), kTwoItems, Box("free", Zeros(9))}), kXtra}))),
                   mp4rSuccess, 2, 1},
        LayoutCase{"MoovAfterMdat", Cat({Ftyp(), Box("mdat", Zeros(100)), Movie(Meta({kTwoItems}))}), mp4rSuccess, 2,
                   0},
        LayoutCase{"LargeSizes",
                   Cat({Ftyp(), Box64("moov", Cat({Mvhd(1000, 8000), Box64("udta", Meta({kTwoItems}))})),
                        Box64("mdat", Zeros(16))}),
                   mp4rSuccess, 2, 0},
        LayoutCase{"LastBoxRunsToTheEnd", Cat({Ftyp(), Movie(Meta({kTwoItems})), RawBox(0, "mdat", Zeros(50))}),
                   mp4rSuccess, 2, 0},
        // Damaged boxes: what was read before stays.
        LayoutCase{"ChildOfSizeZero", File(Box("moov", {RawBox(0, "trak", Zeros(8)), Box("udta", Meta({kTwoItems}))})),
                   mp4rCorrupted, 0, 0},
        LayoutCase{"ChildOfSizeSeven", File(Movie(Cat({RawBox(7, "free", Zeros(8)), Meta({kTwoItems})}))), mp4rCorrupted,
                   0, 0},
        LayoutCase{"ChildBeyondTheFileAfterTheItems",
                   File(Movie(Cat({Meta({kTwoItems}), RawBox(5000, "Xtra", Zeros(8))})), 8), mp4rCorrupted, 2, 0},
        // Damaged items: skipped, and the items after them read while they can be found.
        LayoutCase{"ItemOfSizeZero",
                   File(Movie(Meta({Box("ilst", Cat({TextItem("©nam", "Title"), RawBox(0, "©ART", Zeros(24))}))}))),
                   mp4rItemsSkipped, 1, 0},
        LayoutCase{"ItemClaimsMoreThanTheFile",
                   File(Movie(Meta({Box("ilst", RawBox(5000, "©nam", DataBox(1, Text("x"))))}))), mp4rItemsSkipped, 0,
                   0},
        // QuickTime's form of `meta`: a plain box, its handler first.
        LayoutCase{"MetaWithoutVersionAndFlags", File(Movie(Box("meta", {Hdlr(), kTwoItems}))), mp4rSuccess, 2, 0},
        LayoutCase{"TopLevelBoxOfSizeSeven", Cat({Ftyp(), RawBox(7, "free", Zeros(4)), Movie(Meta({kTwoItems}))}),
                   mp4rCorrupted, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderTest, XtraIsSkippedWhenNotWanted) {
  TMP4Tag tag;
  // With ParseXtra off, the Xtra box ahead of meta is stepped over and the items after it still
  // load.
  tag.ParseXtra = false;
  EXPECT_EQ(Load(tag, File(Movie(Cat({kXtra, Meta({Hdlr(), kTwoItems})})))), mp4rSuccess);
  EXPECT_EQ(tag.Count(), 2);
  EXPECT_TRUE(tag.Xtras.empty());
}

struct DamagedItemCase {
  const char* name;
  Bytes item;
  const char* reason;  // a part of what the load says of it
};

class DamagedItemTest : public ::testing::TestWithParam<DamagedItemCase> {};

// A damaged item is skipped and named; the items before and after it are read.
TEST_P(DamagedItemTest, IsSkippedAndTheOthersRead) {
  const DamagedItemCase& c = GetParam();
  // The damaged item sits between two good ones, so both neighbours show that reading resumed
  // after it.
  const Bytes ilst = Box("ilst", Cat({TextItem("©nam", "T"), c.item, TextItem("©ART", "A")}));
  // Neither mdat nor mvhd here: the items load without them.
  const Bytes file = Cat({Ftyp(), Box("moov", Box("udta", Meta({Hdlr(), ilst})))});
  for (bool buffered : {true, false}) {
    TMP4Tag tag;
    EXPECT_EQ(Load(tag, file, buffered), mp4rItemsSkipped);
    ASSERT_EQ(tag.Count(), 2);
    EXPECT_EQ(tag.GetText("©nam"), "T");
    EXPECT_EQ(tag.GetText("©ART"), "A");
    ASSERT_EQ(tag.SkippedItems().size(), 1u);
    const TMP4SkippedItem& skipped = tag.SkippedItems()[0];
    TAtomName id{};
    // The expected ID is the damaged item's type, bytes 4 to 7 of its header.
    std::copy_n(c.item.begin() + 4, 4, id.begin());
    EXPECT_EQ(skipped.ID, id);
    // Position must point at the damaged item's own size field within the file.
    EXPECT_EQ(GetUInt32BE(file.data() + skipped.Position), GetUInt32BE(c.item.data()));
    EXPECT_NE(skipped.Reason.find(c.reason), std::string::npos) << skipped.Reason;
  }
}

// Each reason names what made the item unreadable: a data box of size 0, a data box shorter than
// its header, a child reaching past the item's end, or 3 bytes left at the end, too few for a box
// header.
INSTANTIATE_TEST_SUITE_P(
    Items, DamagedItemTest,
    ::testing::Values(
        DamagedItemCase{"DataOfSizeZero", Box("gnre", RawBox(0, "data", Cat({U32(0), U32(0), U16(8)}))),
                        "data box has a size of 0"},
        DamagedItemCase{"DataShorterThanItsHeader", Box("©alb", RawBox(12, "data", Cat({U32(1), U32(0), Text("x")}))),
                        "data box has a size of 12"},
        DamagedItemCase{"ChildClaimsMoreThanTheItem", Box("©alb", Cat({DataBox(1, Text("Album")), RawBox(99, "zzzz", Zeros(4))})),
                        "zzzz box claims 99 bytes"},
        DamagedItemCase{"StrayBytesAtTheItemsEnd", Box("©alb", Cat({DataBox(1, Text("Album")), Zeros(3)})),
                        "3 stray bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderTest, FreeformItemsKeepMeanAndNameWithTheirLeadingBytes) {
  TMP4Tag tag;
  ASSERT_EQ(Load(tag, File(Movie(Meta({Ilst({FreeformItem("com.apple.iTunes", "MOOD", "calm")})})))), mp4rSuccess);
  // The lookup succeeds with "mood" and "COM.APPLE.ITUNES" although the file stores "MOOD" and
  // "com.apple.iTunes", so matching ignores case.
  TMP4Atom* a = tag.FindAtomCommon("----", "mood", "COM.APPLE.ITUNES");
  ASSERT_NE(a, nullptr);
  // mean and name keep their 4 leading zero bytes in Data.
  EXPECT_EQ(Bytes(a->mean.Data.Bytes().begin(), a->mean.Data.Bytes().end()), Cat({U32(0), Text("com.apple.iTunes")}));
  EXPECT_EQ(Bytes(a->name.Data.Bytes().begin(), a->name.Data.Bytes().end()), Cat({U32(0), Text("MOOD")}));
  EXPECT_EQ(a->GetAsText(), "calm");
}

// Some writers store freeform names in Latin-1: they read as such, not as empty texts.
TEST(ReaderTest, FreeformNamesThatAreNotUtf8ReadAsLatin1) {
  // The name ends with the single byte 0xE9, which is not valid UTF-8 on its own; read as Latin-1
  // it becomes é.
  const Bytes item = Box("----", {MeanBox("com.apple.iTunes"), Box("name", Cat({U32(0), Text("Caf"), Bytes{0xE9}})),
                                  DataBox(1, Text("ruhig"))});
  TMP4Tag tag;
  ASSERT_EQ(Load(tag, File(Movie(Meta({Ilst({item})})))), mp4rSuccess);
  EXPECT_EQ(tag.Atoms[0]->name.GetAsText(), "Café");
  // The value is then found by the UTF-8 form of that name.
  EXPECT_EQ(tag.GetCommon("Café", "com.apple.iTunes"), "ruhig");
}

TEST(ReaderTest, CoverPayloadsAreSkippedWhenNotWantedButTheirEntriesStay) {
  // Two cover entries with data types 13 and 14, the second with a reserved value of 7.
  const Bytes covr = Box("covr", {DataBox(13, Bytes(300, 0xD8)), DataBox(14, Bytes(200, 0x89), 7)});
  for (bool parse : {true, false}) {
    TMP4Tag tag;
    tag.ParseCoverArts = parse;
    ASSERT_EQ(Load(tag, File(Movie(Meta({Ilst({covr, TextItem("©nam", "after")})})))), mp4rSuccess);
    EXPECT_EQ(tag.CoverArtCount(), 2);
    TMP4Atom* a = tag.FindAtom("covr");
    EXPECT_EQ(a->Datas[0]->DataType, 13u);
    EXPECT_EQ(a->Datas[1]->DataType, 14u);
    EXPECT_EQ(a->Datas[1]->Reserved, 7u);
    // Without ParseCoverArts the entries, their types and the reserved value stay but the payloads
    // are empty; the text item after covr still reads, so skipping lands on the next item.
    EXPECT_EQ(a->Datas[0]->Data.Size(), parse ? 300 : 0);
    EXPECT_EQ(tag.GetText("©nam"), "after");
  }
}

TEST(ReaderTest, ChildrenOfItemsOtherThanMeanNameAndDataAreDropped) {
  const Bytes item = Box("©cmt", {Box("xxxx", Zeros(5)), DataBox(1, Text("kept"))});
  TMP4Tag tag;
  ASSERT_EQ(Load(tag, File(Movie(Meta({Ilst({item})})))), mp4rSuccess);
  EXPECT_EQ(tag.Atoms[0]->Count(), 1u);
  // The xxxx child takes 13 bytes (8 of header, 5 of payload); dropping it makes the recomputed
  // size exactly that much smaller than the item.
  EXPECT_EQ(tag.Atoms[0]->CalculateAtomSize(), item.size() - 13);
}

// ---- Media attributes --------------------------------------------------------------------

struct AttributeCase {
  // A moov's children and the track attributes the loader must derive from them.
  const char* name;
  Bytes moovChildren;
  double playtime;
  std::uint16_t channels;
  std::int32_t resolution;
  std::uint32_t sampleRate;
  TMP4AudioFormat format;
  std::int32_t width, height;
};

class AttributeTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeTest, ReadsTheTrackAttributes) {
  const AttributeCase& c = GetParam();
  TMP4Tag tag;
  // No udta, so no items and mp4rNoItems, with the attributes still read.
  ASSERT_EQ(Load(tag, File(Box("moov", c.moovChildren), 999992)), mp4rNoItems);
  EXPECT_DOUBLE_EQ(tag.Playtime(), c.playtime);
  EXPECT_EQ(tag.AudioChannelCount(), c.channels);
  EXPECT_EQ(tag.AudioResolution(), c.resolution);
  EXPECT_EQ(tag.AudioSampleRate(), c.sampleRate);
  EXPECT_EQ(tag.AudioFormat(), c.format);
  EXPECT_EQ(tag.VideoWidth(), c.width);
  EXPECT_EQ(tag.VideoHeight(), c.height);
  EXPECT_EQ(tag.mdatAtomSize(), 1000000);
  // An mdat of 1,000,000 bytes over 8 seconds is 1000 kbit/s.
  EXPECT_EQ(tag.BitRate(), c.playtime == 8 ? 1000 : tag.BitRate());
  // Clear resets the derived values: bit rate and play time go back to 0.
  tag.Clear();
  EXPECT_EQ(tag.BitRate(), 0);
  EXPECT_EQ(tag.Playtime(), 0);
}

// The decoder configuration outranks the sample entry: 2 channels in the entry but 6 in esds read
// as 6, and an unreadable esds falls back to the entry's 2. An stsd of two entries, or a broken
// tkhd, leaves the audio attributes unknown while play time still comes from mvhd; a time scale of
// 0 gives a play time of 0. Ac3's 384000 units at 48000 per second are 8 seconds.
INSTANTIATE_TEST_SUITE_P(
    Tracks, AttributeTest,
    ::testing::Values(
        AttributeCase{"Aac", Cat({Mvhd(1000, 8000), AudioTrak("mp4a", 2, 16, 44100)}), 8, 2, 16, 44100, mp4afAAC, 0, 0},
        AttributeCase{"Aac96k", Cat({Mvhd(1000, 8000), AudioTrak("mp4a", 6, 16, 96000)}), 8, 6, 16, 96000, mp4afAAC, 0,
                      0},
        AttributeCase{"Alac", Cat({Mvhd(600, 4800, true), AudioTrak("alac", 1, 24, 192000)}), 8, 1, 24, 192000,
                      mp4afALAC, 0, 0},
        AttributeCase{"AacChannelsFromTheDecoderConfiguration",
                      Cat({Mvhd(1000, 8000), Trak(Tkhd(0, 0), Stsd({AudioEntry("mp4a", 2, 16, 44100, Esds(6))}))}), 8, 6,
                      16, 44100, mp4afAAC, 0, 0},
        AttributeCase{"AacWithAnUnreadableDecoderConfiguration",
                      Cat({Mvhd(1000, 8000), Trak(Tkhd(0, 0), Stsd({AudioEntry("mp4a", 2, 16, 44100, FullBox("esds", 0, 0, Bytes{3}))}))}),
                      8, 2, 16, 44100, mp4afAAC, 0, 0},
        AttributeCase{"Ac3", Cat({Mvhd(48000, 48000 * 8), AudioTrak("ac-3", 6, 16, 48000)}), 8, 6, 16, 48000, mpfafAC3,
                      0, 0},
        AttributeCase{"VideoAndAudio",
                      Cat({Mvhd(1000, 8000), Trak(Tkhd(160, 120), Stsd({Box("mp4v", Zeros(70))})), AudioTrak()}), 8, 2,
                      16, 44100, mp4afAAC, 160, 120},
        AttributeCase{"TwoSampleEntriesAreNotRead",
                      Cat({Mvhd(1000, 8000),
                           Trak(Tkhd(0, 0), Stsd({AudioEntry("mp4a", 2, 16, 44100), AudioEntry("mp4a", 2, 16, 48000)}))}),
                      8, 0, 0, 0, mp4afUnknown, 0, 0},
        AttributeCase{"ZeroTimeScale", Cat({Mvhd(0, 8000), AudioTrak()}), 0, 2, 16, 44100, mp4afAAC, 0, 0},
        AttributeCase{"BrokenTrack", Cat({Mvhd(1000, 8000), Box("trak", RawBox(3, "tkhd", Zeros(8)))}), 8, 0, 0, 0,
                      mp4afUnknown, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Truncation anywhere -------------------------------------------------------------------

// A file cut short at any byte loads without harm: the items it reads are the first items of
// the whole file, unchanged.
TEST(ReaderTest, ATruncatedFileKeepsAPrefixOfTheItems) {
  // Five items of different kinds, text, freeform, two covers, a binary trkn and another text, so
  // the cuts fall inside each form.
  const Bytes ilst = Ilst({TextItem("©nam", "Title"), FreeformItem("com.apple.iTunes", "MOOD", "calm"),
                           Box("covr", {DataBox(13, Bytes(40, 0xD8)), DataBox(14, Bytes(30, 0x89))}),
                           Box("trkn", DataBox(0, Bytes{0, 0, 0, 3, 0, 9, 0, 0})), TextItem("©ART", "Artist")});
  // kXtra ahead of meta makes cuts also fall inside a box the loader steps over.
  const Bytes file = Cat({Ftyp(), Movie(Cat({kXtra, Meta({Hdlr(), ilst})}))});
  TMP4Tag whole;
  ASSERT_EQ(Load(whole, file), mp4rSuccess);
  ASSERT_EQ(whole.Count(), 5);
  // Writing an item back out compares it whole, children and payload included.
  auto serialised = [](TMP4Atom& a) {
    TMemoryStream s;
    a.Write(s);
    return Bytes(s.Bytes().begin(), s.Bytes().end());
  };
  // Every prefix from 0 bytes up to one short of the whole file.
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    for (bool buffered : {true, false}) {
      TMP4Tag tag;
      const int r = Load(tag, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), buffered);
      // Any of these result codes is accepted; what matters is that no cut crashes or yields
      // complete items that differ from the whole file's.
      ASSERT_TRUE(r == mp4rSuccess || r == mp4rNoItems || r == mp4rItemsSkipped || r == mp4rCorrupted || r == mp4rNotMP4)
          << r;
      ASSERT_LE(tag.Count(), whole.Count());
      // Every item but the last one read is complete.
      for (int i = 0; i + 1 < tag.Count(); ++i)
        ASSERT_EQ(serialised(*tag.Atoms[static_cast<std::size_t>(i)]), serialised(*whole.Atoms[static_cast<std::size_t>(i)]));
    }
  }
}

TEST(ReaderTest, LoadFromFileReportsAFileThatCannotBeOpened) {
  zentova::testing::TempDir dir;
  TMP4Tag tag;
  // An unopenable path gives mp4rFileError and leaves FileName set to that path.
  EXPECT_EQ(tag.LoadFromFile(dir / "missing.m4a"), mp4rFileError);
  EXPECT_EQ(tag.FileName, (dir / "missing.m4a").string());
  zentova::testing::WriteFileBytes(dir / "tagged.m4a", File(Movie(Meta({kTwoItems}))));
  EXPECT_EQ(tag.LoadFromFile(dir / "tagged.m4a"), mp4rSuccess);
  EXPECT_EQ(tag.FileName, "");  // the stream load empties it
  EXPECT_EQ(tag.Count(), 2);
}

}  // namespace
}  // namespace zentova::mp4tag
