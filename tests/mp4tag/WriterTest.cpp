// Saving tags: the moov layout written, the in-place/rewrite choice, chunk offsets that still
// point at the same bytes, decoded audio that does not change, failures that leave the file
// as it was, and tags other programs read back.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "BoxBuilder.h"
#include "MediaCheck.h"
#include "TagCheck.h"
#include "TestMedia.h"
#include "Tools.h"
#include "mp4tag/Fragments.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::mp4tag {
namespace {

using namespace zentova::mp4tag::testing;
using zentova::testing::MakeRecording;
using zentova::testing::ReadFileBytes;
using zentova::testing::RecordingSpec;
using zentova::testing::StandardSpec;
using zentova::testing::TempDir;
using zentova::testing::WriteFileBytes;

// Passed as the memory limit of SaveToFile. Calls that pass 0 are marked as keeping temporary data
// in files, so this nonzero limit is used where the save may keep it in memory.
constexpr std::int64_t kMemoryLimit = 262144000;

// A tag with a bit of everything: texts, a freeform item, numbers, a picture, Xtra entries.
void FillTag(TMP4Tag& tag) {
  // The non-ASCII character in the title checks that UTF-8 text reaches our reader, mutagen and
  // exiftool unchanged.
  tag.SetText("©nam", "Title ✓");
  tag.SetText("©ART", "Artist");
  tag.SetTrack(2, 11);
  tag.SetGenre("Rock");
  tag.SetCommon("MOOD", "com.apple.iTunes", "calm");
  // The picture is added as a raw atom with data type 14 and 300 bytes. ExpectSameAsMutagen
  // compares its type and hex payload with mutagen's cover.
  TMP4AtomData* picture = tag.AddAtom("covr")->AddData();
  picture->DataType = 14;
  picture->Data.Assign(Bytes(300, 0x89));
  // These two Xtra entries are what ExpectSameAsExiftool finds through exiftool's Microsoft tags
  // "Publisher" and "SharedUserRating".
  tag.SetTextXtra("WM/Publisher", "House", false);
  tag.SetIntegerXtra("WM/SharedUserRating", 75);
}

RecordingSpec Spec(const std::string& codec = "aac", bool video = false, std::vector<std::string> args = {}) {
  RecordingSpec spec = StandardSpec(codec, 2, ".m4a");
  spec.duration = 3;
  spec.tones = {{0.5, 2.5}};
  spec.withVideo = video;
  // The old title and comment give the recording an existing tag that the save has to replace.
  spec.metadata = {{"title", "Old title"}, {"comment", "old"}};
  spec.extraArgs = std::move(args);
  return spec;
}

std::int64_t MoovSize(const Bytes& file) {
  TMemoryStream s(file);
  // The result is dereferenced unchecked, so the file must hold a moov box.
  return FindBox(s, 0, s.Size(), "moov", true)->Size;
}

std::int64_t MdatPosition(const Bytes& file) {
  TMemoryStream s(file);
  return MediaDataBoxPosition(s);
}

// The size of the `moov` box the tag gives this file with no padding: N + X.
std::int64_t NewMoovSize(const Bytes& file) {
  // Saves into a memory copy, so the bytes passed in are left as they were.
  TMP4Tag tag;
  FillTag(tag);
  tag.PaddingToWrite = 0;
  TMemoryStream s(file);
  EXPECT_EQ(tag.SaveToStream(s, true, false, {}), mp4rSuccess);
  return MoovSize({s.Bytes().begin(), s.Bytes().end()});
}

// ---- Layouts: in place or rewritten, media intact, tags readable -----------------------------

enum class Room { None, ExactFit, Plus5, Plus9, Plus10, Large };

// One recording layout and the save behaviour it should get. room sets how much space beyond
// NewMoovSize ffmpeg reserves after moov. co64 converts the chunk offset tables, and inPlace is
// the expected choice.
struct LayoutCase {
  const char* name;
  std::string codec;
  bool video;
  bool moovFirst;
  Room room;
  bool co64;
  bool inPlace;  // expected
};

class WriterLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

Bytes MakeTarget(const LayoutCase& c) {
  // Without +faststart ffmpeg puts moov after mdat.
  if (!c.moovFirst) return ReadFileBytes(MakeRecording(Spec(c.codec, c.video)));
  const Bytes fast = ReadFileBytes(MakeRecording(Spec(c.codec, c.video, {"-movflags", "+faststart"})));
  Bytes target = fast;
  if (c.room != Room::None) {
    // ffmpeg reserves the room: moov, a free box, an 8-byte free box; the region is moov_size + 8.
    const std::int64_t nx = NewMoovSize(fast);
    // Spare bytes beyond the new moov: 0, 5, 9, 10 or 5000. The instantiation expects 0, 10 and
    // 5000 to be written in place, and 5 and 9 to force a rewrite.
    const std::int64_t extra = c.room == Room::ExactFit ? 0
                               : c.room == Room::Plus5  ? 5
                               : c.room == Room::Plus9  ? 9
                               : c.room == Room::Plus10 ? 10
                                                        : 5000;
    // Subtracting 8 makes the region exactly nx + extra. With nx = 2000 and extra = 10, -moov_size
    // is 2002 and the region is 2002 + 8 = 2010.
    target = ReadFileBytes(
        MakeRecording(Spec(c.codec, c.video, {"-moov_size", std::to_string(nx + extra - 8)})));
    // The reserved room must lie outside moov; otherwise the case would test a different moov.
    EXPECT_EQ(MoovSize(target), MoovSize(fast));
  }
  return c.co64 ? WithCo64Tables(target) : target;
}

TEST_P(WriterLayoutTest, SavesInPlaceOrRewritesAndKeepsTheMedia) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  // Both copies start identical. ExpectSameMedia then compares the untouched file with the saved
  // one.
  const auto before = dir / "before.m4a";
  const auto after = dir / "after.m4a";
  const Bytes original = MakeTarget(c);
  WriteFileBytes(before, original);
  WriteFileBytes(after, original);

  TMP4Tag tag;
  FillTag(tag);
  ASSERT_EQ(tag.SaveToFile(after, true, kMemoryLimit), mp4rSuccess);
  const Bytes saved = ReadFileBytes(after);
  // In place, the size and the mdat position stay the same. A rewrite with moov first pushes mdat
  // back. With moov last, only the end of the file changes.
  if (c.inPlace) {
    EXPECT_EQ(saved.size(), original.size());
    EXPECT_EQ(MdatPosition(saved), MdatPosition(original));
  } else if (c.moovFirst) {
    EXPECT_GT(MdatPosition(saved), MdatPosition(original));
  } else {
    EXPECT_EQ(MdatPosition(saved), MdatPosition(original));  // moov at the end: nothing moves
  }
  if (c.co64) {
    // A co64 file must keep a co64 table after the save.
    TMemoryStream s(saved);
    EXPECT_TRUE(FindBoxPath(s, {"moov", "trak", "mdia", "minf", "stbl", "co64"}).has_value());
  }
  ExpectSameMedia(before, after);

  // Our reader, mutagen and exiftool read the tag we wrote.
  TMP4Tag back;
  ASSERT_EQ(back.LoadFromFile(after), mp4rSuccess);
  ExpectSameAsMutagen(back, MutagenTags(after));
  ExpectSameAsExiftool(back, ExiftoolJson(after, {"-Microsoft:all"}));
  EXPECT_EQ(back.GetText("©nam"), "Title ✓");
  EXPECT_EQ(back.GetGenre(), "Rock");
  // The value set as WM/Publisher is expected back through GetCommon with an empty mean.
  EXPECT_EQ(back.GetCommon("Publisher", ""), "House");

  // Saving again is in place and changes no byte outside moov.
  ASSERT_EQ(back.SaveToFile(after, true, kMemoryLimit), mp4rSuccess);
  // The first save left padding that fits the same tag, so the second save must not change the
  // file size.
  const Bytes again = ReadFileBytes(after);
  ASSERT_EQ(again.size(), saved.size());
  EXPECT_EQ(MdatPosition(again), MdatPosition(saved));
  // moov is taken from the second save and its bounds are applied to both buffers. That works
  // because the size and the mdat position were just shown to be unchanged.
  TMemoryStream s(again);
  const auto moov = FindBox(s, 0, s.Size(), "moov", true);
  EXPECT_TRUE(std::equal(again.begin(), again.begin() + moov->Position, saved.begin()));
  EXPECT_TRUE(std::equal(again.begin() + moov->End(), again.end(), saved.begin() + moov->End()));
}

// Each case is named after its name field, so failures show the layout.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WriterLayoutTest,
    ::testing::Values(LayoutCase{"MoovLast", "aac", false, false, Room::None, false, false},
                      LayoutCase{"MoovFirstNoRoom", "aac", false, true, Room::None, false, false},
                      LayoutCase{"MoovFirstExactFit", "aac", false, true, Room::ExactFit, false, true},
                      LayoutCase{"MoovFirstRoomPlus5", "aac", false, true, Room::Plus5, false, false},
                      LayoutCase{"MoovFirstRoomPlus9", "aac", false, true, Room::Plus9, false, false},
                      LayoutCase{"MoovFirstRoomPlus10", "alac", false, true, Room::Plus10, false, true},
                      LayoutCase{"MoovFirstLargeRoom", "aac", false, true, Room::Large, false, true},
                      LayoutCase{"Co64Tables", "alac", false, true, Room::None, true, false},
                      LayoutCase{"AudioAndVideoMoovFirst", "aac", true, true, Room::None, false, false},
                      LayoutCase{"AudioAndVideoMoovLast", "aac", true, false, Room::None, false, false},
                      LayoutCase{"AudioAndVideoCo64WithRoom", "aac", true, true, Room::Large, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The layout of the new moov, on hand-made files ------------------------------------------

const Bytes kMdatPayload = [] {
  // Sixty-four distinct bytes: 7 is odd, so i * 7 + 1 differs for every i below 256. An offset
  // that points at the wrong byte changes what BytesAtChunks reads.
  Bytes b(64);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}();

// ftyp, moov (mvhd, a track whose two chunks point into mdat, udta), mdat.
Bytes SmallFile(const Bytes& udtaChildren, bool withUdta = true, bool moovFirst = true) {
  // Builds the moov whose two chunks sit at the start of the mdat payload and 32 bytes into it,
  // given the payload's absolute position.
  auto build = [&](std::uint32_t mdatPayloadAt) {
    const Bytes stco = FullBox("stco", 0, 0, Cat({U32(2), U32(mdatPayloadAt), U32(mdatPayloadAt + 32)}));
    const Bytes trak = Box("trak", {Tkhd(0, 0), Box("mdia", Box("minf", Box("stbl", Cat({Stsd({AudioEntry("mp4a", 2, 16, 44100)}), stco}))))});
    Bytes moovChildren = Cat({Mvhd(1000, 3000), trak});
    if (withUdta) moovChildren = Cat({moovChildren, Box("udta", udtaChildren)});
    return Box("moov", moovChildren);
  };
  const Bytes ftyp = Ftyp();
  if (moovFirst) {
    // The moov size does not depend on the offset values, so a throwaway build(0) measures it. The
    // payload then starts after ftyp, moov and the 8-byte mdat header.
    const std::size_t moovSize = build(0).size();
    return Cat({ftyp, build(static_cast<std::uint32_t>(ftyp.size() + moovSize + 8)), Box("mdat", kMdatPayload)});
  }
  // With moov last, the payload follows ftyp and the mdat header directly.
  return Cat({ftyp, Box("mdat", kMdatPayload), build(static_cast<std::uint32_t>(ftyp.size() + 8))});
}

// Saves into a memory copy and returns its bytes whatever the result. Tests that expect a failure
// can then check that no byte changed.
Bytes Save(TMP4Tag& tag, const Bytes& file, bool keepPadding = true, int expected = mp4rSuccess) {
  TMemoryStream s(file);
  EXPECT_EQ(tag.SaveToStream(s, true, keepPadding, {}), expected);
  return {s.Bytes().begin(), s.Bytes().end()};
}

// A child of moov/udta/meta (a full box: its children follow 4 version and flag bytes).
std::optional<TBoxHeader> MetaChild(TMemoryStream& s, std::string_view type) {
  // Returns nullopt when the file has no moov/udta/meta path.
  const auto meta = FindBoxPath(s, {"moov", "udta", "meta"});
  return meta ? FindBox(s, meta->PayloadPosition() + 4, meta->End(), type) : std::nullopt;
}

std::vector<std::string> ChildTypes(const Bytes& file, std::initializer_list<std::string_view> path) {
  TMemoryStream s(file);
  const auto box = FindBoxPath(s, path);
  std::vector<std::string> types;
  if (!box) return types;
  // Only meta is treated as a full box here; other boxes' children start right at the payload.
  const bool full = box->Is("meta");
  ForEachBox(s, box->PayloadPosition() + (full ? 4 : 0), box->End(), [&](const TBoxHeader& child) {
    types.push_back(AtomNameText(child.Type));
    return true;
  });
  return types;
}

TEST(WriterTest, NoRoomGrowsTheFileByTheNewMoovAndThePadding) {
  const Bytes file = SmallFile(Meta({Hdlr(), Ilst({TextItem("©nam", "old")})}));
  TMP4Tag tag;
  FillTag(tag);
  const Bytes saved = Save(tag, file);
  // Only moov changes, so the file grows by exactly the growth of moov.
  const std::int64_t growth = MoovSize(saved) - MoovSize(file);
  EXPECT_EQ(static_cast<std::int64_t>(saved.size()), static_cast<std::int64_t>(file.size()) + growth);
  EXPECT_EQ(ChildTypes(saved, {"moov", "udta", "meta"}), (std::vector<std::string>{"hdlr", "ilst", "free"}));
  TMemoryStream s(saved);
  // The file had no room, so the save writes the default PaddingToWrite of 4096 as a free box
  // inside meta.
  EXPECT_EQ(MetaChild(s, "free")->Size, 4096);
  // The Xtra entries go into their own box after meta in udta.
  EXPECT_EQ(ChildTypes(saved, {"moov", "udta"}), (std::vector<std::string>{"meta", "Xtra"}));
  // Every chunk offset grew by the same amount and still points at the same bytes.
  EXPECT_EQ(ChunkOffsets(saved)[0][0], ChunkOffsets(file)[0][0] + static_cast<std::uint64_t>(growth));
  // Same bytes at every chunk, so the shifted offsets still point at the same media.
  EXPECT_EQ(BytesAtChunks(saved), BytesAtChunks(file));
  // The second save of the same tag fits the region exactly: in place, padding 4096.
  TMP4Tag back;
  TMemoryStream in(saved);
  ASSERT_EQ(back.LoadFromStream(in, true), mp4rSuccess);
  // Loading and saving the same tag must give back the identical file.
  EXPECT_EQ(Save(back, saved), saved);
}

TEST(WriterTest, AFreeBoxAfterMoovBecomesThePaddingInsideMeta) {
  const Bytes bare = SmallFile({}, false);
  TMP4Tag tag;
  FillTag(tag);
  // nx is the size of the bare file's moov after the save with no padding.
  const std::int64_t nx = MoovSize([&] {
    TMP4Tag t;
    FillTag(t);
    t.PaddingToWrite = 0;
    return Save(t, bare, false);
  }());
  // moov, then a free box leaving 100 bytes more than the new moov needs: in place.
  const std::int64_t freeSize = nx + 100 - MoovSize(bare);
  Bytes file = SmallFile({}, false);
  TMemoryStream probe(file);
  // The free box is inserted at the end of moov.
  const auto moov = FindBox(probe, 0, probe.Size(), "moov");
  // Rebuild with the free box (chunk offsets move by its size).
  Bytes withFree = Cat({Bytes(file.begin(), file.begin() + moov->End()), RawBox(static_cast<std::uint32_t>(freeSize), "free", Zeros(static_cast<std::size_t>(freeSize - 8)))});
  {
    TMemoryStream s(Cat({withFree, Bytes(file.begin() + moov->End(), file.end())}));
    // Inserting the box moved mdat by freeSize, so every stco entry (threshold 0) is moved by the
    // same amount.
    ASSERT_TRUE(ShiftStcoEntries(s, freeSize, 0));
    file = {s.Bytes().begin(), s.Bytes().end()};
  }
  const Bytes saved = Save(tag, file);
  EXPECT_EQ(saved.size(), file.size());
  EXPECT_EQ(MdatPosition(saved), MdatPosition(file));
  EXPECT_EQ(MoovSize(saved), MoovSize(file) + freeSize);  // the free box after moov is gone
  TMemoryStream s(saved);
  // The spare 100 bytes of the region become the free box inside meta.
  EXPECT_EQ(MetaChild(s, "free")->Size, 100);
  EXPECT_EQ(BytesAtChunks(saved), BytesAtChunks(file));
  // Without KeepPadding the same file is rewritten with PaddingToWrite.
  const Bytes rewritten = Save(tag, file, false);
  TMemoryStream r(rewritten);
  EXPECT_EQ(MetaChild(r, "free")->Size, 4096);
  EXPECT_EQ(BytesAtChunks(rewritten), BytesAtChunks(file));
}

TEST(WriterTest, OnlyTheMetadataOfTheOldMoovIsReplaced) {
  // Boxes the writer does not manage, one at each level, must survive the save in place.
  const Bytes keepInMoov = Box("iods", Zeros(8));
  const Bytes keepInUdta = Box("chpl", Zeros(5));
  const Bytes keepInMeta = Box("keys", Zeros(3));
  // The old Xtra box, the free box in udta, and the ilst and free boxes in meta are what the save
  // replaces. The old meta carries version 0 and flags 5.
  Bytes file = SmallFile(Cat({keepInUdta, Box("Xtra", Zeros(0)), Box("free", Zeros(2)),
                              FullBox("meta", 0, 5, Cat({Hdlr(), keepInMeta, Ilst({TextItem("©nam", "old")}), Box("free", Zeros(1))}))}));
  TMP4Tag tag;  // no items, no Xtra entries
  // Version is written as meta's version byte; the check below expects the flags to be written as
  // zero, not carried over.
  tag.Version = 0;
  const Bytes saved = Save(tag, file);
  EXPECT_EQ(ChildTypes(saved, {"moov"}), (std::vector<std::string>{"mvhd", "trak", "udta"}));
  EXPECT_EQ(ChildTypes(saved, {"moov", "udta"}), (std::vector<std::string>{"chpl", "meta"}));  // old Xtra gone
  EXPECT_EQ(ChildTypes(saved, {"moov", "udta", "meta"}), (std::vector<std::string>{"hdlr", "keys", "ilst", "free"}));
  TMemoryStream s(saved);
  // With no items the ilst box is only its 8-byte header.
  EXPECT_EQ(MetaChild(s, "ilst")->Size, 8);
  const auto meta = FindBoxPath(s, {"moov", "udta", "meta"});
  EXPECT_EQ(GetUInt32BE(saved.data() + meta->PayloadPosition()), 0u);  // version 0, flags zero
  EXPECT_EQ(BytesAtChunks(saved), BytesAtChunks(file));
}

TEST(WriterTest, MissingBoxesAreCreated) {
  TMP4Tag tag;
  FillTag(tag);
  // 7 is expected as the first payload byte of the new meta box.
  tag.Version = 7;
  const Bytes saved = Save(tag, SmallFile({}, false));  // no udta
  EXPECT_EQ(ChildTypes(saved, {"moov"}), (std::vector<std::string>{"mvhd", "trak", "udta"}));
  // A new meta gets the handler that readers look for before they read the items.
  EXPECT_EQ(ChildTypes(saved, {"moov", "udta", "meta"}), (std::vector<std::string>{"hdlr", "ilst", "free"}));
  TMemoryStream s(saved);
  // The first payload byte of a full box is its version.
  EXPECT_EQ(saved[FindBoxPath(s, {"moov", "udta", "meta"})->PayloadPosition()], 7);
  TMP4Tag back;
  s.SetPosition(0);
  ASSERT_EQ(back.LoadFromStream(s, true), mp4rSuccess);
  EXPECT_EQ(back.Count(), tag.Count());
  EXPECT_EQ(back.GetTextXtra("WM/Publisher", false), "House");
}

// The handler of a meta box: kept where there is one, made where there is none; QuickTime's plain
// meta box becomes a full box with the same children.
TEST(WriterTest, EveryMetaBoxWrittenHasItsHandler) {
  // A handler whose bytes differ from Hdlr(), so the test can tell a kept handler from a made one.
  const Bytes otherHandler = FullBox("hdlr", 0, 0, Cat({U32(0), Text("mdirxxxx"), Zeros(9)}));
  struct Case {
    const char* name;
    Bytes udtaChildren;
    std::vector<std::string> metaChildren;
    Bytes firstChild;  // the handler written
  };
  // Cases: no meta, a meta without a handler, a meta with its own handler and another child, and a
  // plain meta box without version and flags.
  for (const Case& c : std::vector<Case>{
           {"WithoutMeta", {}, {"hdlr", "ilst", "free"}, Hdlr()},
           {"MetaWithoutHandler", Meta({Ilst({TextItem("©nam", "old")})}), {"hdlr", "ilst", "free"}, Hdlr()},
           {"MetaWithItsOwnHandler", Meta({otherHandler, Box("keys", Zeros(4))}), {"hdlr", "keys", "ilst", "free"}, otherHandler},
           {"PlainMetaBox", Box("meta", {otherHandler, Ilst({TextItem("©nam", "old")})}), {"hdlr", "ilst", "free"}, otherHandler}}) {
    SCOPED_TRACE(c.name);
    TMP4Tag tag;
    FillTag(tag);
    const Bytes saved = Save(tag, SmallFile(c.udtaChildren));
    EXPECT_EQ(ChildTypes(saved, {"moov", "udta", "meta"}), c.metaChildren);
    TMemoryStream s(saved);
    const auto hdlr = MetaChild(s, "hdlr");
    ASSERT_TRUE(hdlr);
    // The whole handler box is compared byte for byte with the one expected.
    EXPECT_EQ(Bytes(saved.begin() + hdlr->Position, saved.begin() + hdlr->End()), c.firstChild);
    EXPECT_EQ(BytesAtChunks(saved), BytesAtChunks(SmallFile(c.udtaChildren)));
  }
}

TEST(WriterTest, MoovAfterMdatIsReplacedAtTheEnd) {
  const Bytes file = SmallFile(Meta({Ilst({TextItem("©nam", "old")})}), true, false);
  TMP4Tag tag;
  FillTag(tag);
  const Bytes saved = Save(tag, file);
  TMemoryStream s(saved);
  const auto moov = FindBox(s, 0, s.Size(), "moov");
  // The new moov ends at the end of the file. No chunk offset changes, because mdat before it does
  // not move.
  EXPECT_EQ(moov->End(), static_cast<std::int64_t>(saved.size()));
  EXPECT_EQ(ChunkOffsets(saved), ChunkOffsets(file));
  // Everything before the old moov is kept byte for byte.
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + moov->Position, saved.begin()));
  // A shorter tag leaves a shorter file.
  TMP4Tag small;
  // An empty tag without KeepPadding gives a smaller moov. The file is cut so that moov still ends
  // at the end.
  const Bytes smaller = Save(small, saved, false);
  EXPECT_LT(smaller.size(), saved.size());
  TMemoryStream t(smaller);
  EXPECT_EQ(FindBox(t, 0, t.Size(), "moov")->End(), static_cast<std::int64_t>(smaller.size()));
}

TEST(WriterTest, StreamsThatAreNotMp4AreLeftAlone) {
  TMP4Tag tag;
  FillTag(tag);
  // This stream starts with mdat and has no ftyp. The save returns mp4rNotMP4 and changes no byte.
  const Bytes notMp4 = Cat({Box("mdat", Zeros(20)), Box("moov", Zeros(8))});
  EXPECT_EQ(Save(tag, notMp4, true, mp4rNotMP4), notMp4);
  // An empty stream gets an 8-byte ftyp box and the new moov.
  const Bytes created = Save(tag, {});
  // The ftyp box made for an empty stream is only its 8-byte header.
  EXPECT_EQ(Bytes(created.begin(), created.begin() + 8), Cat({U32(8), Type("ftyp")}));
  TMemoryStream s(created);
  EXPECT_EQ(FindBox(s, 0, s.Size(), "moov")->End(), static_cast<std::int64_t>(created.size()));
}

// Without a moov the new one goes at the end, where a box walk must find it.
TEST(WriterTest, FilesWhoseEndCannotTakeAMoovAreLeftAlone) {
  TMP4Tag tag;
  FillTag(tag);
  // Two endings a box walk cannot get past: three stray bytes after mdat, and an mdat of size 0
  // that runs to the end of the file. Both throw and leave the stream unchanged.
  for (const Bytes& file : {Cat({Ftyp(), Box("mdat", Zeros(10)), Bytes{1, 2, 3}}),  // stray bytes
                            Cat({Ftyp(), RawBox(0, "mdat", Zeros(10))})}) {         // runs to the end
    TMemoryStream s(file);
    EXPECT_THROW(tag.SaveToStream(s, true, true, {}), TMP4Error);
    EXPECT_EQ(Bytes(s.Bytes().begin(), s.Bytes().end()), file);
  }
  // Fewer than 8 stray bytes after an existing moov are only carried along.
  const Bytes tail = Cat({SmallFile({}), Bytes{9, 9, 9}});
  const Bytes saved = Save(tag, tail);
  EXPECT_EQ(Bytes(saved.end() - 3, saved.end()), (Bytes{9, 9, 9}));
  EXPECT_EQ(BytesAtChunks(saved), BytesAtChunks(tail));
}

TEST(WriterTest, SaveToFileCreatesAMissingFile) {
  TempDir dir;
  TMP4Tag tag;
  FillTag(tag);
  ASSERT_EQ(tag.SaveToFile(dir / "new.m4a", true, kMemoryLimit), mp4rSuccess);
  const Bytes created = ReadFileBytes(dir / "new.m4a");
  EXPECT_EQ(Bytes(created.begin(), created.begin() + 8), Cat({U32(8), Type("ftyp")}));
  TMP4Tag back;
  EXPECT_EQ(back.LoadFromFile(dir / "new.m4a"), mp4rSuccess);
  EXPECT_EQ(back.GetText("©ART"), "Artist");
  // A folder cannot be saved into; nothing is created for a file in a missing folder.
  EXPECT_EQ(tag.SaveToFile(dir.path(), true, kMemoryLimit), mp4rFileError);
  EXPECT_EQ(tag.SaveToFile(dir / "no" / "x.m4a", true, kMemoryLimit), mp4rFileError);
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(WriterTest, TheSizeOfTheItemList) {
  TMP4Tag tag;
  // A tag without items adds nothing.
  EXPECT_EQ(tag.CalculateSize(), 0);
  // 8 bytes of atom header + 16 bytes of data box header + 3 bytes of text = 27.
  tag.SetText("©nam", "abc");  // 27
  tag.SetInteger16("tmpo", 1);  // 8 + 16 + 2
  // Plus the 8-byte ilst header.
  EXPECT_EQ(tag.CalculateSize(), 8 + 27 + 26);
  TMemoryStream s;
  // A size above 32 bits is written as size 1, the type, then the 64-bit size: a 16-byte header.
  // 0xFFFFFFFF still fits in 32 bits and gets the plain 8-byte header.
  WriteBoxHeader(s, "mdat", 0x100000000ull);
  WriteBoxHeader(s, "free", 0xFFFFFFFFull);
  EXPECT_EQ(Bytes(s.Bytes().begin(), s.Bytes().end()),
            Cat({U32(1), Type("mdat"), U64(0x100000000ull), U32(0xFFFFFFFFu), Type("free")}));
}

// ---- Chunk offsets -----------------------------------------------------------------------

// Chunks before the moved bytes keep their offsets; those after them move.
TEST(WriterTest, OnlyChunksAfterTheRegionMove) {
  // ftyp, mdat A, moov (offsets into A and B), mdat B.
  const Bytes ftyp = Ftyp();
  // mdat A lies before moov, so the save must not shift chunk 0, which points at A's payload (ftyp
  // + 8).
  const Bytes a = Box("mdat", Bytes(40, 0xAA));
  auto moovWith = [&](std::uint32_t b) {
    const Bytes stco = FullBox("stco", 0, 0, Cat({U32(2), U32(static_cast<std::uint32_t>(ftyp.size() + 8)), U32(b)}));
    return Box("moov", {Mvhd(1000, 1000), Box("trak", Box("mdia", Box("minf", Box("stbl", stco))))});
  };
  const std::size_t moovSize = moovWith(0).size();
  // Chunk 1 points at B's payload, found after ftyp, A, moov and B's 8-byte header.
  const Bytes file = Cat({ftyp, a, moovWith(static_cast<std::uint32_t>(ftyp.size() + a.size() + moovSize + 8)),
                          Box("mdat", Bytes(40, 0xBB))});
  TMP4Tag tag;
  FillTag(tag);
  const Bytes saved = Save(tag, file);
  const auto before = ChunkOffsets(file), after = ChunkOffsets(saved);
  // Chunk 0 keeps its offset because it lies before moov; chunk 1 moves with B.
  EXPECT_EQ(after[0][0], before[0][0]);
  EXPECT_GT(after[0][1], before[0][1]);
  EXPECT_EQ(BytesAtChunks(saved), BytesAtChunks(file));
}

// ---- Fragmented files --------------------------------------------------------------------

// ftyp, moov (an empty track 1 and mvex), then two fragments of three samples each, every
// sample's 5 bytes distinct, and an mfra box. The track fragment headers carry an absolute base
// (base-data-offset-present) or count from their moof (default-base-is-moof).
Bytes FragmentedFile(bool absoluteBase, std::uint64_t firstBase = 0) {
  // Track 1 with a timescale of 1000 and empty sample tables, so every sample is described by the
  // fragments.
  const Bytes trak = Box("trak", {FullBox("tkhd", 0, 0, Cat({Zeros(8), U32(1), Zeros(68)})),
                                  Box("mdia", {FullBox("mdhd", 0, 0, Cat({Zeros(8), U32(1000), U32(0), Zeros(4)})),
                                               Box("minf", Box("stbl", {Stsd({AudioEntry("mp4a", 2, 16, 44100)}),
                                                                        FullBox("stts", 0, 0, U32(0)), FullBox("stsc", 0, 0, U32(0)),
                                                                        FullBox("stsz", 0, 0, Cat({U32(0), U32(0)})),
                                                                        FullBox("stco", 0, 0, U32(0))}))})});
  // trex for track 1 with sample description 1, a default duration of 10 and a default size of 5,
  // so each trun needs only a count and a data offset.
  const Bytes moov = Box("moov", {Mvhd(1000, 0), trak, Box("mvex", FullBox("trex", 0, 0, Cat({U32(1), U32(1), U32(10), U32(5), U32(0)})))});
  const Bytes head = Cat({Ftyp(), moov});
  Bytes file = head;
  std::vector<std::uint64_t> moofs;
  for (int f = 0; f < 2; ++f) {
    Bytes media;
    // Fifteen bytes, three samples of 5, with values distinct across both fragments.
    for (int i = 0; i < 15; ++i) media.push_back(static_cast<std::uint8_t>(f * 50 + i * 3 + 1));
    // trun: data offset, three samples of the default size and duration.
    auto moofWith = [&](std::uint64_t base, std::int32_t dataOffset) {
      // Flag 0x000001 carries a 64-bit absolute base. Flag 0x020000 counts from the moof and
      // carries only the track ID.
      const Bytes tfhd = absoluteBase ? FullBox("tfhd", 0, 0x000001, Cat({U32(1), U64(base)})) : FullBox("tfhd", 0, 0x020000, U32(1));
      return Box("moof", {FullBox("mfhd", 0, 0, U32(static_cast<std::uint32_t>(f + 1))),
                          Box("traf", {tfhd, FullBox("tfdt", 1, 0, U64(static_cast<std::uint64_t>(f) * 30)),
                                       FullBox("trun", 0, 0x000001, Cat({U32(3), U32(static_cast<std::uint32_t>(dataOffset))}))})});
    };
    const std::uint64_t moofAt = file.size();
    // The moof size does not depend on the values, so it is measured with zeros.
    const std::size_t moofSize = moofWith(0, 0).size();
    // firstBase replaces the first fragment's base, which lets a test push it to the edge of the
    // 64-bit range.
    const std::uint64_t base = f == 0 && firstBase ? firstBase : moofAt;
    // The data offset is the payload position minus the base. For a moof at 500 of size 100, the
    // payload is at 608 and the offset is 108 when the base is the moof.
    file = Cat({file, moofWith(base, static_cast<std::int32_t>(moofAt + moofSize + 8 - (absoluteBase ? base : moofAt))),
                Box("mdat", media)});
    moofs.push_back(moofAt);
  }
  Bytes entries;
  // tfra version 1 entries: a 64-bit time, a 64-bit moof position, then three 1-byte numbers,
  // making 19 bytes each.
  for (std::size_t f = 0; f < moofs.size(); ++f) entries = Cat({entries, U64(f * 30), U64(moofs[f]), Bytes{1, 1, 1}});
  // Track 1, a lengths field of 0 (1-byte traf, trun and sample numbers), then the entry count.
  const Bytes tfra = FullBox("tfra", 1, 0, Cat({U32(1), U32(0), U32(static_cast<std::uint32_t>(moofs.size())), entries}));
  // mfro holds the size of the whole mfra box: its 8-byte header, tfra, and the 16-byte mfro.
  const Bytes mfro = FullBox("mfro", 0, 0, U32(static_cast<std::uint32_t>(8 + tfra.size() + 16)));
  return Cat({file, Box("mfra", {tfra, mfro})});
}

// The bytes of every fragment run, as the fragments locate them.
std::vector<Bytes> RunBytes(const Bytes& file) {
  TMemoryStream s(file);
  const auto moov = FindBox(s, 0, s.Size(), "moov", true);
  const std::vector<TFragmentedTrack> tracks = ReadTrackExtends(s, *moov);
  std::vector<Bytes> runs;
  // Runs are located from trex and the fragments' trun boxes, so the bytes come out where the
  // file's offsets say.
  for (const TTrackRun& run : ReadTrackRuns(s, tracks))
    runs.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(run.DataOffset),
                      file.begin() + static_cast<std::ptrdiff_t>(run.DataOffset + run.DataSize));
  return runs;
}

// The fragment positions of the random access table point at moof boxes.
void ExpectRandomAccessPointsAtFragments(const Bytes& file) {
  TMemoryStream s(file);
  const auto tfra = FindBoxPath(s, {"mfra", "tfra"});
  ASSERT_TRUE(tfra);
  // Past version and flags, track ID and lengths field: 12 bytes in lies the entry count.
  const std::uint32_t count = GetUInt32BE(file.data() + tfra->PayloadPosition() + 12);
  ASSERT_GT(count, 0u);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries start 16 bytes into the payload, 19 bytes each. The moof position follows the 8-byte
    // time.
    const std::uint64_t moof = GetUInt64BE(file.data() + tfra->PayloadPosition() + 16 + i * 19 + 8);
    // The type field sits 4 bytes into a box.
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(moof + 4), file.begin() + static_cast<std::ptrdiff_t>(moof + 8)),
              Type("moof"));
  }
}

TEST(WriterTest, FragmentOffsetsFollowTheMovedFragments) {
  for (bool absolute : {true, false}) {
    SCOPED_TRACE(absolute ? "absolute base" : "base is the moof");
    const Bytes file = FragmentedFile(absolute);
    ASSERT_EQ(RunBytes(file).size(), 2u);
    ExpectRandomAccessPointsAtFragments(file);
    TMP4Tag tag;
    FillTag(tag);
    const Bytes saved = Save(tag, file);
    // moov comes before the fragments, so the file must grow and every fragment moves.
    ASSERT_GT(saved.size(), file.size());
    // The same run bytes after the save show that both the tfhd bases and the trun offsets were
    // adjusted.
    EXPECT_EQ(RunBytes(saved), RunBytes(file));
    ExpectRandomAccessPointsAtFragments(saved);
    TMemoryStream in(saved);
    TMP4Tag back;
    ASSERT_EQ(back.LoadFromStream(in, true), mp4rSuccess);
    EXPECT_TRUE(back.Fragmented());
    EXPECT_DOUBLE_EQ(back.Playtime(), 0.06);  // 2 fragments of 3 samples of 10 ticks at 1000 per second
  }
}

// A fragment whose offset cannot be corrected, or that cannot be read, is refused before
// anything is written.
TEST(WriterTest, FragmentsThatCannotBeCorrectedLeaveTheFileAsItWas) {
  Bytes broken = FragmentedFile(true);
  TMemoryStream probe(broken);
  const auto traf = FindBoxPath(probe, {"moof", "traf"});
  // The traf size is raised by 1000 so that the box runs past the end of its moof.
  PutUInt32BE(broken.data() + traf->Position, static_cast<std::uint32_t>(traf->Size + 1000));  // beyond its moof
  // A first base near the top of the signed 64-bit range cannot take the shift, and the broken
  // traf cannot be read. Both cases must fail with nothing written.
  for (const Bytes& file : {FragmentedFile(true, 0x7FFFFFFFFFFFFFF0ull), broken}) {
    TMP4Tag tag;
    FillTag(tag);
    EXPECT_EQ(Save(tag, file, true, mp4rFragmentsFailed), file);
    TempDir dir;
    WriteFileBytes(dir / "t.mp4", file);
    EXPECT_EQ(tag.SaveToFile(dir / "t.mp4", true, kMemoryLimit), mp4rFragmentsFailed);
    EXPECT_EQ(ReadFileBytes(dir / "t.mp4"), file);
    // Only the file itself remains in the folder, so no temporary was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

struct OverflowCase {
  const char* name;
  Bytes table;
  int result;
};

class OffsetOverflowTest : public ::testing::TestWithParam<OverflowCase> {};

// A table that cannot take the shift: nothing is written and the result says which.
TEST_P(OffsetOverflowTest, LeavesTheFileAsItWas) {
  const OverflowCase& c = GetParam();
  // A single sample table in an otherwise minimal moov, so only that table decides the result.
  const Bytes file = Cat({Ftyp(), Box("moov", {Mvhd(1000, 1000), Box("trak", Box("mdia", Box("minf", Box("stbl", c.table))))}),
                          Box("mdat", Zeros(16))});
  TMP4Tag tag;
  FillTag(tag);
  EXPECT_EQ(Save(tag, file, true, c.result), file);
  TempDir dir;
  WriteFileBytes(dir / "t.m4a", file);
  EXPECT_EQ(tag.SaveToFile(dir / "t.m4a", true, kMemoryLimit), c.result);
  EXPECT_EQ(tag.SaveToFile(dir / "t.m4a", true, 0), c.result);  // temporary data in files
  // The file and the folder are checked after both file-based saves.
  EXPECT_EQ(ReadFileBytes(dir / "t.m4a"), file);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, OffsetOverflowTest,
    ::testing::Values(
        OverflowCase{"StcoPast4GiB", FullBox("stco", 0, 0, Cat({U32(2), U32(1000), U32(0xFFFFFF00u)})), mp4rStcoFailed},
        OverflowCase{"StcoCountBeyondTheBox", FullBox("stco", 0, 0, Cat({U32(3), U32(1000), U32(2000)})), mp4rStcoFailed},
        OverflowCase{"Co64PastTheSignedRange", FullBox("co64", 0, 0, Cat({U32(1), U64(0x7FFFFFFFFFFFFF00ull)})),
                     mp4rCo64Failed}),
    [](const auto& info) { return std::string(info.param.name); });

// stco entries at or above 500 move by +100, so 10 stays while 500 and 900 become 600 and 1000.
// co64 with threshold 0 moves 700 to 650.
TEST(ShiftEntriesTest, ShiftsOnlyWholeTablesAndOnlyEntriesFromTheThreshold) {
  const Bytes stbl = Box("stbl", Cat({FullBox("stco", 0, 0, Cat({U32(3), U32(10), U32(500), U32(900)})),
                                      FullBox("co64", 0, 0, Cat({U32(1), U64(700)}))}));
  const Bytes file = Cat({Ftyp(), Box("moov", Box("trak", Box("mdia", Box("minf", stbl))))});
  TMemoryStream s(file);
  EXPECT_TRUE(ShiftStcoEntries(s, 100, 500));
  EXPECT_TRUE(ShiftCo64Entries(s, -50, 0));
  const Bytes out(s.Bytes().begin(), s.Bytes().end());
  EXPECT_EQ(ChunkOffsets(out)[0], (std::vector<std::uint64_t>{10, 600, 1000}));
  TMemoryStream t(out);
  const auto co64 = FindBoxPath(t, {"moov", "trak", "mdia", "minf", "stbl", "co64"});
  // Skips version and flags and the entry count to reach the first 64-bit entry.
  t.SetPosition(co64->PayloadPosition() + 8);
  EXPECT_EQ(ReadUInt64(t), 650u);
  // Shifting below zero is refused as well.
  t.SetPosition(0);
  // The entry 10 - 20 would go below zero, so the whole table is refused and no entry changes.
  EXPECT_FALSE(ShiftStcoEntries(t, -20, 0));
  EXPECT_EQ(Bytes(t.Bytes().begin(), t.Bytes().end()), out);
}

// ---- Failures leave the stream as it was --------------------------------------------------

// A memory stream whose writes fail once a number of bytes has been written.
class FailingStream final : public TStream {
 public:
  // Counts down the bytes allowed to be written. The first write larger than the budget writes
  // only what is left, then throws.
  FailingStream(Bytes bytes, std::int64_t budget) : inner_(std::move(bytes)), budget_(budget) {}
  std::int64_t Size() override { return inner_.Size(); }
  void SetSize(std::int64_t size) override { inner_.SetSize(size); }
  std::size_t Read(void* b, std::size_t n) override { return inner_.Read(b, n); }
  std::int64_t Seek(std::int64_t o, TSeekOrigin origin) override { return inner_.Seek(o, origin); }
  std::size_t Write(const void* b, std::size_t n) override {
    if (armed_ && static_cast<std::int64_t>(n) > budget_) {
      inner_.Write(b, static_cast<std::size_t>(budget_));  // a part reaches the file
      budget_ = 0;
      // After the first failure every write succeeds, so the save can restore the original bytes.
      armed_ = false;  // the disk has room again for putting things back
      throw TStreamError("No space left on device");
    }
    budget_ -= static_cast<std::int64_t>(n);
    written_ += static_cast<std::int64_t>(n);
    return inner_.Write(b, n);
  }
  Bytes Contents() const { return {inner_.Bytes().begin(), inner_.Bytes().end()}; }
  // Counts only the bytes of writes that completed.
  std::int64_t Written() const { return written_; }

 private:
  TMemoryStream inner_;
  std::int64_t budget_;
  bool armed_ = true;
  std::int64_t written_ = 0;
};

struct FailureCase {
  const char* name;
  // Made when the test runs, so recordings are only produced for the cases that run.
  std::function<Bytes()> file;  // made when the test runs
  bool buffered;
};

class WriteFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailureTest, AFailedWriteAnywherePutsTheOriginalBack) {
  const FailureCase& c = GetParam();
  TMP4Tag tag;
  FillTag(tag);
  const Bytes file = c.file();
  // A budget that never runs out measures how many bytes a successful save writes.
  FailingStream whole(file, INT64_MAX);
  ASSERT_EQ(tag.SaveToStream(whole, c.buffered, true, {}), mp4rSuccess);
  const std::int64_t total = whole.Written();
  ASSERT_GT(total, 0);
  // About 150 failure points spread over the whole save; a total of 30000 gives a step of 200.
  for (std::int64_t budget = 0; budget < total; budget += std::max<std::int64_t>(1, total / 150)) {
    SCOPED_TRACE("failing after " + std::to_string(budget) + " of " + std::to_string(total) + " bytes");
    FailingStream s(file, budget);
    EXPECT_THROW(tag.SaveToStream(s, c.buffered, true, {}), TStreamError);
    // ASSERT stops at the first budget that leaves the stream changed.
    ASSERT_EQ(s.Contents(), file);
  }
}

Bytes RealFile(bool faststart) {
  RecordingSpec spec = Spec("aac");
  spec.duration = 1;
  if (faststart) spec.extraArgs = {"-movflags", "+faststart"};
  return ReadFileBytes(MakeRecording(spec));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WriteFailureTest,
    ::testing::Values(FailureCase{"RewriteMovingTheMedia", [] { return RealFile(true); }, true},
                      FailureCase{"RewriteMovingTheMediaUnbuffered", [] { return RealFile(true); }, false},
                      FailureCase{"MoovAtTheEnd", [] { return RealFile(false); }, true},
                      FailureCase{"InPlace",
                                  [] {
                                    TMP4Tag tag;
                                    FillTag(tag);
                                    return Save(tag, SmallFile({}));  // now with room for the same tag
                                  },
                                  true},
                      FailureCase{"EmptyStream", [] { return Bytes{}; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Temporary files ---------------------------------------------------------------------

TEST(WriterTest, TemporaryFilesAreDeletedAndNeverReplaceOtherFiles) {
  TempDir dir;
  const Bytes original = RealFile(true);
  WriteFileBytes(dir / "a.m4a", original);
  WriteFileBytes(dir / "b.m4a", original);
  // Named like a temporary file of a.m4a but not made by the save; it must survive.
  WriteFileBytes(dir / "a.rest.tmp", Text("somebody's file"));
  TMP4Tag tag;
  FillTag(tag);
  // After the file-based save, FileName holds the target path.
  ASSERT_EQ(tag.SaveToFile(dir / "a.m4a", true, 0), mp4rSuccess);  // temporary data in files
  EXPECT_EQ(tag.FileName, (dir / "a.m4a").string());
  ASSERT_EQ(tag.SaveToFile(dir / "b.m4a", true, kMemoryLimit), mp4rSuccess);  // in memory
  // After the in-memory save, FileName is empty.
  EXPECT_EQ(tag.FileName, "");
  // Both ways of saving must produce identical files.
  EXPECT_EQ(ReadFileBytes(dir / "a.m4a"), ReadFileBytes(dir / "b.m4a"));
  EXPECT_EQ(ReadFileBytes(dir / "a.rest.tmp"), Text("somebody's file"));
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  // No temporary files are left besides the stranger's file.
  EXPECT_EQ(names, (std::set<std::string>{"a.m4a", "b.m4a", "a.rest.tmp"}));
  ExpectSameMedia(dir / "b.m4a", dir / "a.m4a");
}

// ---- Tags carried from files other programs tagged into a fresh file -------------------------

enum class Tagger { Mutagen, AtomicParsley, Exiftool };

class CarryOverTest : public ::testing::TestWithParam<Tagger> {};

TEST_P(CarryOverTest, OtherProgramsReadTheSameTagsFromTheNewFile) {
  TempDir dir;
  const auto source = CopyTo(MakeRecording(Spec("aac")), dir / "source.m4a");
  switch (GetParam()) {
    case Tagger::Mutagen:
      MutagenRun(source, R"(
f['\xa9nam'] = ['Carried ✓']
f['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'calm')]
f['----:com.apple.iTunes:iTunNORM'] = [MP4FreeForm(b'\x00\x01', dataformat=AtomDataType.IMPLICIT)]
f['trkn'] = [(1, 4)]
f['disk'] = [(1, 1)]
f['stik'] = [2]
f['cpil'] = True
f['covr'] = [MP4Cover(b'\xff\xd8\xff\xe0jpeg', imageformat=MP4Cover.FORMAT_JPEG), MP4Cover(b'\x89PNGpng', imageformat=MP4Cover.FORMAT_PNG)]
)");
      break;
    case Tagger::AtomicParsley:
      AtomicParsley(source, {"--title", "AP", "--genre", "Jazz", "--tracknum", "5/9", "--artwork",
                             MakePicture(dir.path(), "png", "green").string()});
      break;
    case Tagger::Exiftool:
      ExiftoolWrite(source, {"-Microsoft:Publisher=Verlag", "-Microsoft:SharedUserRating=80",
                             "-Microsoft:Category=A", "-Microsoft:Category=B", "-Microsoft:EncodedBy=E"});
      break;
  }
  // An ALAC target without metadata, made with +bitexact and +faststart, so only the tags read
  // from the source can reach it.
  RecordingSpec bare = Spec("alac");
  bare.metadata = {};
  bare.extraArgs = {"-map_metadata", "-1", "-fflags", "+bitexact", "-movflags", "+faststart"};
  const auto fresh = MakeRecording(bare);
  const auto target = CopyTo(fresh, dir / "target.m4a");

  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(source), mp4rSuccess);
  ASSERT_EQ(tag.SaveToFile(target, true, kMemoryLimit), mp4rSuccess);
  // Mutagen must read exactly the same tags from both files.
  EXPECT_EQ(MutagenTags(target), MutagenTags(source));
  auto exifSource = ExiftoolJson(source, {"-Microsoft:all"});
  auto exifTarget = ExiftoolJson(target, {"-Microsoft:all"});
  // SourceFile differs because the file names differ, so it is removed before the comparison.
  exifSource.erase("SourceFile");
  exifTarget.erase("SourceFile");
  EXPECT_EQ(exifTarget, exifSource);
  // Writing the tags must leave the target's media as it was in the fresh recording.
  ExpectSameMedia(fresh, target);
}

INSTANTIATE_TEST_SUITE_P(Taggers, CarryOverTest,
                         ::testing::Values(Tagger::Mutagen, Tagger::AtomicParsley, Tagger::Exiftool));

}  // namespace
}  // namespace zentova::mp4tag
