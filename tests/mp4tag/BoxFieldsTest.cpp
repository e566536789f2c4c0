// The field reader, the box writer and the readers of the movie and track headers: what one
// writes the other reads back, every short or unknown box is refused with its name and place,
// and the headers of a real recording read as ffprobe reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "BoxBuilder.h"
#include "TestMedia.h"
#include "mp4tag/BoxFields.h"
#include "mp4tag/MovieHeaders.h"

namespace zentova::mp4tag {
namespace {

using namespace testing;

// The message of the TMP4Error `read` throws, or "" when it throws none.
template <typename Read>
std::string ErrorOf(Read read) {
  try {
    read();
  } catch (const TMP4Error& e) {
    return e.what();
  }
  return "";
}

TEST(FieldReaderTest, ReadsInOrderAndNamesTheBoxAndItsPlaceWhenItEndsEarly) {
  const Bytes payload = Cat({Bytes{1, 0xAA, 0xBB, 0xCC}, U32(7), U64(0x0102030405060708), Text("soun"), U16(9)});
  TFieldReader in(payload, ToAtomName("stts"), 1234);
  EXPECT_EQ(in.U8(), 1);
  EXPECT_EQ(in.U24(), 0xAABBCCu);
  EXPECT_EQ(in.Sized(false), 7u);
  EXPECT_EQ(in.Sized(true), 0x0102030405060708u);
  EXPECT_EQ(in.Type(), ToAtomName("soun"));
  EXPECT_EQ(in.Position(), 20u);
  EXPECT_EQ(in.Remaining(), 2u);
  EXPECT_EQ(ErrorOf([&] { in.U32(); }), "Corrupted MP4 file. Atom name: stts at byte 1234: it ends early");
  EXPECT_EQ(in.U16(), 9);  // a refused read takes nothing
  EXPECT_EQ(ErrorOf([&] { in.U8(); }), "Corrupted MP4 file. Atom name: stts at byte 1234: it ends early");

  // A table count checked against the entries that follow; a place not known is left out.
  const Bytes table = Cat({U32(3), Zeros(8 * 2)});
  TFieldReader counted(table, ToAtomName("\xA9nam"));
  EXPECT_EQ(ErrorOf([&] { counted.TableCount(8); }),
            "Corrupted MP4 file. Atom name: \xC2\xA9nam: its table is longer than the box");
  TFieldReader enough(table, ToAtomName("stsc"));
  EXPECT_EQ(enough.TableCount(4), 3u);
}

TEST(BoxWriterTest, NestedBoxesReadBackThroughTheBoxWalker) {
  TBoxWriter w;
  w.BeginBox("moov");
  w.BeginFullBox("mvhd", 1, 0x000203);
  w.U64(5);
  w.EndBox();
  w.BeginBox("udta");
  w.Header("free", 16);
  w.Zeros(8);
  w.EndBox();
  w.EndBox();
  const Bytes bytes = w.Take();
  EXPECT_EQ(bytes, Box("moov", {FullBox("mvhd", 1, 0x000203, U64(5)), Box("udta", {Box("free", Zeros(8))})}));

  // A header whose size needs 64 bits takes 16 bytes; the walker reads it.
  TBoxWriter large;
  large.Header("mdat", 0x100000010ull);
  EXPECT_EQ(large.Result(), Cat({U32(1), Text("mdat"), U64(0x100000010ull)}));
  TMemoryStream stream(large.Result());
  TAtomName type{};
  std::uint64_t size = 0;
  bool is64 = false;
  ASSERT_TRUE(ReadBoxHeader(stream, type, size, is64, false));
  EXPECT_EQ(type, ToAtomName("mdat"));
  EXPECT_EQ(size, 0x100000010ull);
  EXPECT_TRUE(is64);
}

// mvhd, tkhd and mdhd in both versions, written field by field and read back.
struct HeaderCase {
  const char* name;
  std::uint8_t version;
};

class HeaderBoxTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderBoxTest, ReadsEveryFieldOfBothVersions) {
  const bool wide = GetParam().version == 1;
  const std::uint64_t duration = wide ? 0x123456789ull : 0x12345678ull;
  auto header = [&](std::string_view type, const Bytes& tail) {
    const Bytes times = wide ? Cat({U64(11), U64(22)}) : Cat({U32(11), U32(22)});
    const Bytes words = type == "tkhd" ? Cat({U32(3), U32(4)}) : U32(48000);
    const Bytes bytes = FullBox(type, GetParam().version, 1, Cat({times, words, wide ? U64(duration) : U32(static_cast<std::uint32_t>(duration)), tail}));
    return std::pair{Bytes(bytes.begin() + 8, bytes.end()), TBoxHeader{ToAtomName(type), 500, static_cast<std::int64_t>(bytes.size()), 8, false}};
  };

  const auto [mvhd, mvhdBox] = header("mvhd", Cat({Zeros(76), U32(9)}));
  const TMovieHeaderBox movie = ReadMovieHeaderBox(mvhd, mvhdBox);
  EXPECT_EQ(movie.Version, GetParam().version);
  EXPECT_EQ(movie.Flags, 1u);
  EXPECT_EQ(movie.CreationTime, 11u);
  EXPECT_EQ(movie.ModificationTime, 22u);
  EXPECT_EQ(movie.Timescale, 48000u);
  EXPECT_EQ(movie.Duration, duration);
  EXPECT_EQ(movie.NextTrackId, 9u);
  EXPECT_EQ(GetUInt32BE(mvhd.data() + movie.NextTrackIdOffset), 9u);
  EXPECT_EQ(mvhd.size() - movie.TailOffset, 80u);

  const auto [tkhd, tkhdBox] = header("tkhd", Cat({Zeros(52), U32(640 << 16), U32(480 << 16)}));
  const TTrackHeaderBox track = ReadTrackHeaderBox(tkhd, tkhdBox);
  EXPECT_EQ(track.TrackId, 3u);
  EXPECT_EQ(track.Reserved, 4u);
  EXPECT_EQ(track.Duration, duration);
  EXPECT_EQ(track.Width >> 16, 640u);
  EXPECT_EQ(track.Height >> 16, 480u);
  EXPECT_TRUE(track.Enabled());

  const auto [mdhd, mdhdBox] = header("mdhd", Cat({U16(0x55C4), U16(0)}));
  const TMediaHeaderBox media = ReadMediaHeaderBox(mdhd, mdhdBox);
  EXPECT_EQ(media.Timescale, 48000u);
  EXPECT_EQ(media.Duration, duration);
  EXPECT_EQ(media.Language, 0x55C4);

  // One byte short of its fields, each is refused by name and place.
  for (const auto& [bytes, box] : {std::pair{mvhd, mvhdBox}, std::pair{tkhd, tkhdBox}, std::pair{mdhd, mdhdBox}}) {
    const std::span<const std::uint8_t> cut(bytes.data(), bytes.size() - 1);
    const std::string error = ErrorOf([&] {
      if (box.Is("mvhd")) ReadMovieHeaderBox(cut, box);
      if (box.Is("tkhd")) ReadTrackHeaderBox(cut, box);
      if (box.Is("mdhd")) ReadMediaHeaderBox(cut, box);
    });
    EXPECT_EQ(error, "Corrupted MP4 file. Atom name: " + AtomNameText(box.Type) + " at byte 500: it ends early");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, HeaderBoxTest, ::testing::Values(HeaderCase{"Version0", 0}, HeaderCase{"Version1", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderBoxes, AnUnknownVersionIsRefusedAndAHandlerMayLackItsName) {
  const Bytes mdhd = Cat({Bytes{2, 0, 0, 0}, Zeros(40)});
  EXPECT_EQ(ErrorOf([&] { ReadMediaHeaderBox(mdhd, TBoxHeader{ToAtomName("mdhd"), 64, 52, 8, false}); }),
            "Corrupted MP4 file. Atom name: mdhd at byte 64: version 2 is not known");

  const Bytes named = Cat({U32(0), Text("mhlr"), Text("soun"), Zeros(12), Text("SoundHandler"), Bytes{0, 'x'}});
  const THandlerBox sound = ReadHandlerBox(named, TBoxHeader{ToAtomName("hdlr"), 0, 8 + 42, 8, false});
  EXPECT_EQ(sound.HandlerType, ToAtomName("soun"));
  EXPECT_EQ(sound.Name, "SoundHandler");
  const THandlerBox bare = ReadHandlerBox(Cat({U32(0), U32(0), Text("text")}), TBoxHeader{ToAtomName("hdlr"), 0, 20, 8, false});
  EXPECT_EQ(bare.HandlerType, ToAtomName("text"));
  EXPECT_EQ(bare.Name, "");
}

// The headers of an ffmpeg recording read as ffprobe reads them: the track's ID, its timescale
// (the stream's time base), the handler's name, and the video track's size.
TEST(HeaderBoxes, ARecordingReadsAsFfprobeReadsIt) {
  zentova::testing::RecordingSpec spec = zentova::testing::StandardSpec("aac", 2, ".mp4");
  spec.withVideo = true;
  const auto file = zentova::testing::MakeRecording(spec);
  const auto probe = nlohmann::json::parse(zentova::testing::ProbeJson(file));
  TFileStream stream(file, TFileMode::fmOpenRead);
  const auto moov = FindBoxPath(stream, {"moov"});
  ASSERT_TRUE(moov);
  std::size_t index = 0;
  ForEachBox(stream, moov->PayloadPosition(), moov->End(), [&](const TBoxHeader& trak) {
    if (!trak.Is("trak")) return true;
    const auto& expected = probe.at("streams").at(index++);
    const auto tkhd = FindBox(stream, trak.PayloadPosition(), trak.End(), "tkhd");
    const auto mdia = FindBox(stream, trak.PayloadPosition(), trak.End(), "mdia");
    const auto mdhd = FindBox(stream, mdia->PayloadPosition(), mdia->End(), "mdhd");
    const auto hdlr = FindBox(stream, mdia->PayloadPosition(), mdia->End(), "hdlr");
    const TTrackHeaderBox track = ReadTrackHeaderBox(stream, *tkhd);
    EXPECT_EQ(track.TrackId, std::stoul(expected.at("id").get<std::string>(), nullptr, 16));
    EXPECT_EQ("1/" + std::to_string(ReadMediaHeaderBox(stream, *mdhd).Timescale), expected.at("time_base"));
    EXPECT_EQ(ReadHandlerBox(stream, *hdlr).Name, expected.at("tags").at("handler_name"));
    if (expected.at("codec_type") == "video") {
      EXPECT_EQ(track.Width >> 16, expected.at("width"));
      EXPECT_EQ(track.Height >> 16, expected.at("height"));
    }
    return true;
  });
  EXPECT_EQ(index, probe.at("streams").size());
}

}  // namespace
}  // namespace zentova::mp4tag
