// Tags written by other programs (ffmpeg, AtomicParsley, mutagen, exiftool) read back the way
// those programs, or ffprobe, say they wrote them; media attributes agree with ffprobe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TagCheck.h"
#include "TestMedia.h"
#include "Tools.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::mp4tag {
namespace {

using namespace zentova::mp4tag::testing;
using zentova::testing::MakeRecording;
using zentova::testing::RecordingSpec;
using zentova::testing::StandardSpec;
using zentova::testing::TempDir;

// Starts from StandardSpec and overrides only the duration and the tone list, so codec, channel
// count and extension pass straight through; the later checks Playtime() > 1.9 and the ffprobe
// duration comparison both rest on this two-second length.
RecordingSpec ShortSpec(const std::string& codec, int channels, const std::string& extension) {
  RecordingSpec spec = StandardSpec(codec, channels, extension);
  spec.duration = 2;
  spec.tones = {{0.5, 1.5}};
  return spec;
}

// The title carries non-ASCII characters so that UTF-8 text is checked on the way back. Track and
// disc use the "n/total" form, so both the number and the total get read back. The tests compare
// against what ffprobe reports, not against these literals.
std::vector<std::pair<std::string, std::string>> FfmpegMetadata() {
  return {{"title", "Title ünïcode ✓"}, {"artist", "Artist"},     {"album", "Album"},
          {"genre", "Spoken Word"},     {"date", "2023"},         {"comment", "Comment"},
          {"composer", "Composer"},     {"album_artist", "Band"}, {"track", "3/12"},
          {"disc", "1/2"}};
}

// ---- ffmpeg-made files: tags and media attributes against ffprobe ----------------------------

struct RecordingCase {
  // Also serves as the gtest parameter name through the lambda in INSTANTIATE_TEST_SUITE_P, so it
  // must stay a valid identifier and unique.
  const char* name;
  std::string codec;
  int channels;
  std::string extension;
  bool video;
  int sampleRate;
  // Left empty for every case except the 96 kHz ALAC one, where it is "s32p".
  std::string alacFormat;
  // When true, "-movflags +faststart" is passed to ffmpeg, and the last position check then
  // expects moov to lie before mdat.
  bool faststart;
};

class FfmpegFileTest : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(FfmpegFileTest, ReadsWhatFfprobeReads) {
  const RecordingCase& c = GetParam();
  RecordingSpec spec = ShortSpec(c.codec, c.channels, c.extension);
  spec.withVideo = c.video;
  spec.sampleRate = c.sampleRate;
  spec.alacSampleFormat = c.alacFormat;
  spec.metadata = FfmpegMetadata();
  if (c.faststart) spec.extraArgs = {"-movflags", "+faststart"};
  const auto file = MakeRecording(spec);
  const auto probe = nlohmann::json::parse(zentova::testing::ProbeJson(file));

  TMP4Tag tag;
  // ASSERT rather than EXPECT, because every later check reads from the loaded tag.
  ASSERT_EQ(tag.LoadFromFile(file), mp4rSuccess);
  const auto& tags = probe["format"]["tags"];
  // "encoder" is not in FfmpegMetadata, yet the loop still expects ffprobe to report it; tags.at
  // throws on any absent key, which fails the case.
  for (const auto& [key, atom] : std::vector<std::pair<std::string, std::string>>{
           {"title", "©nam"}, {"artist", "©ART"}, {"album", "©alb"}, {"genre", "©gen"}, {"date", "©day"},
           {"comment", "©cmt"}, {"composer", "©wrt"}, {"album_artist", "aART"}, {"encoder", "©too"}})
    EXPECT_EQ(tag.GetText(atom), tags.at(key).get<std::string>()) << key;
  // ffprobe gives track and disc as JSON strings, so the two numbers are joined back into
  // "n/total" before comparing, e.g. 3 and 12 give "3/12".
  EXPECT_EQ(std::to_string(tag.GetTrack()) + "/" + std::to_string(tag.GetTotalTracks()), tags["track"]);
  EXPECT_EQ(std::to_string(tag.GetDisc()) + "/" + std::to_string(tag.GetTotalDiscs()), tags["disc"]);

  // Any stream that is not audio is treated as video here; only AAC/ALAC audio and, for
  // AacWithVideo, one video stream are generated.
  for (const auto& stream : probe["streams"]) {
    if (stream["codec_type"] == "audio") {
      EXPECT_EQ(tag.AudioChannelCount(), stream["channels"].get<int>());
      EXPECT_EQ(std::to_string(tag.AudioSampleRate()), stream["sample_rate"].get<std::string>());
      // Only "aac" and "alac" cases are instantiated, so any codec name other than "aac" is
      // expected to read as ALAC.
      EXPECT_EQ(tag.AudioFormat(), stream["codec_name"] == "aac" ? mp4afAAC : mp4afALAC);
      if (c.codec == "alac") {
        // ffprobe reports bits_per_raw_sample as a string, hence the to_string; it is checked only
        // for ALAC.
        EXPECT_EQ(std::to_string(tag.AudioResolution()), stream["bits_per_raw_sample"]);
      }
    } else {
      EXPECT_EQ(tag.VideoWidth(), stream["width"].get<int>());
      EXPECT_EQ(tag.VideoHeight(), stream["height"].get<int>());
    }
  }
  if (!c.video) {
    // Without a video stream the width must come back as zero.
    EXPECT_EQ(tag.VideoWidth(), 0);
  }
  // ffprobe's duration is a decimal string; a 0.05 s tolerance absorbs rounding of the media
  // timescale.
  EXPECT_NEAR(tag.Playtime(), std::stod(probe["format"]["duration"].get<std::string>()), 0.05);
  // The bit rate counts the media data over the play time.
  EXPECT_EQ(tag.BitRate(), static_cast<int>(tag.mdatAtomSize() / tag.Playtime() / 125 + 0.5));
  EXPECT_EQ(tag.FileSize(), static_cast<std::int64_t>(std::filesystem::file_size(file)));
  // Holds both ways: without faststart, ffmpeg leaves moov after mdat.
  EXPECT_EQ(c.faststart, tag.AtommoovPosition() < tag.mdatAtomPosition());

  ExpectSameAsMutagen(tag, MutagenTags(file));
}

// Field order follows RecordingCase: name, codec, channels, extension, video, sampleRate,
// alacFormat, faststart.
INSTANTIATE_TEST_SUITE_P(
    Recordings, FfmpegFileTest,
    ::testing::Values(RecordingCase{"AacStereo", "aac", 2, ".m4a", false, 44100, "", false},
                      RecordingCase{"AacMonoFaststart", "aac", 1, ".m4b", false, 48000, "", true},
                      RecordingCase{"Aac51", "aac", 6, ".mp4", false, 44100, "", false},
                      RecordingCase{"AacWithVideo", "aac", 2, ".m4v", true, 44100, "", true},
                      RecordingCase{"Alac16", "alac", 2, ".m4a", false, 44100, "", false},
                      RecordingCase{"Alac24At96k", "alac", 2, ".m4a", false, 96000, "s32p", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealFileTest, FilesWithAnEmptyItemListOrWithoutUdta) {
  RecordingSpec spec = ShortSpec("aac", 2, ".m4a");
  // "-map_metadata -1" drops the input's metadata and "+bitexact" keeps ffmpeg from stamping its
  // own encoder entry, so the item list ends up empty.
  spec.extraArgs = {"-map_metadata", "-1", "-fflags", "+bitexact"};
  const auto bare = MakeRecording(spec);  // udta/meta with an empty ilst
  TMP4Tag tag;
  // An empty ilst gives mp4rNoItems rather than mp4rSuccess.
  EXPECT_EQ(tag.LoadFromFile(bare), mp4rNoItems);
  EXPECT_GT(tag.AtomilstPosition(), 0);
  // An ilst of 8 bytes is a bare box header, a 4-byte size plus a 4-byte type with no items
  // inside.
  EXPECT_EQ(tag.AtomilstSize(), 8);
  // The ilst position is known, yet the tag does not count as loaded when it holds no items.
  EXPECT_FALSE(tag.Loaded());

  TempDir dir;
  const auto noUdta = CopyTo(bare, dir / "no-udta.m4a");
  // Removes the whole udta box from a copy, so the same file is also tried with no udta at all.
  AtomicParsley(noUdta, {"--manualAtomRemove", "moov.udta"});
  EXPECT_EQ(tag.LoadFromFile(noUdta), mp4rNoItems);
  // No items still leaves the file valid: moov is found and the media attributes below are still
  // read.
  EXPECT_TRUE(tag.Valid());
  EXPECT_EQ(tag.AtomudtaPosition(), 0);
  EXPECT_GT(tag.AtommoovPosition(), 0);
  EXPECT_EQ(tag.AudioSampleRate(), 44100u);
  EXPECT_GT(tag.Playtime(), 1.9);
}

// ---- AtomicParsley ------------------------------------------------------------------------

TEST(RealFileTest, AtomicParsleyItemsAndCoverArt) {
  TempDir dir;
  // Every tool run edits a copy inside the temporary directory, never the recording MakeRecording
  // returned.
  const auto file = CopyTo(MakeRecording(ShortSpec("aac", 2, ".m4a")), dir / "ap.m4a");
  const auto png = MakePicture(dir.path(), "png", "red");
  const auto jpg = MakePicture(dir.path(), "jpg", "blue");
  // Two --artwork arguments should produce a covr atom with two data entries, in the order given.
  AtomicParsley(file, {"--title", "Titel ä", "--artist", "AP Artist", "--genre", "Rock", "--tracknum", "3/12",
                       "--disk", "1/2", "--stik", "TV Show", "--compilation", "true", "--advisory", "explicit",
                       "--bpm", "120", "--artwork", png.string(), "--artwork", jpg.string()});

  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(file), mp4rSuccess);
  EXPECT_EQ(tag.GetText("©nam"), "Titel ä");
  EXPECT_EQ(tag.GetText("©ART"), "AP Artist");
  EXPECT_EQ(tag.GetGenre(), "Rock");
  EXPECT_NE(tag.FindAtom("gnre"), nullptr);  // a standard genre is stored by number
  EXPECT_EQ(tag.GetTrack(), 3);
  EXPECT_EQ(tag.GetTotalTracks(), 12);
  EXPECT_EQ(tag.GetDisc(), 1);
  EXPECT_EQ(tag.GetTotalDiscs(), 2);
  EXPECT_EQ(tag.GetMediaType(), "TV Show");
  EXPECT_TRUE(tag.GetBool("cpil"));
  EXPECT_EQ(tag.GetInteger16("tmpo"), 120);
  // Starts at zero so that the EXPECT_NE below shows GetInteger really wrote a value.
  std::uint64_t rating = 0;
  EXPECT_TRUE(tag.GetInteger("rtng", rating));
  EXPECT_NE(rating, 0u);
  // ASSERT because both data entries of covr are indexed just below.
  ASSERT_EQ(tag.CoverArtCount(), 2);
  TMP4Atom* covr = tag.FindAtom("covr");
  EXPECT_EQ(covr->Datas[0]->DataType, 14u);  // PNG
  EXPECT_EQ(covr->Datas[0]->GetAsBytes(), zentova::testing::ReadFileBytes(png));
  EXPECT_EQ(covr->Datas[1]->DataType, 13u);  // JPEG
  EXPECT_EQ(covr->Datas[1]->GetAsBytes(), zentova::testing::ReadFileBytes(jpg));

  ExpectSameAsMutagen(tag, MutagenTags(file));
}

// ---- mutagen ----------------------------------------------------------------------------

TEST(RealFileTest, MutagenFreeformPairsFlagsAndSeveralPictures) {
  TempDir dir;
  // Mono ALAC, so this file also checks the ALAC format detection at the end.
  const auto file = CopyTo(MakeRecording(ShortSpec("alac", 1, ".m4a")), dir / "mu.m4a");
  MutagenRun(file, R"(
f['\xa9nam'] = ['first value', 'second value']
f['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'calm')]
f['----:com.apple.iTunes:iTunNORM'] = [MP4FreeForm(b'\x00\x01\x02', dataformat=AtomDataType.IMPLICIT)]
f['----:org.example:Two'] = [MP4FreeForm(b'one'), MP4FreeForm(b'two')]
f['trkn'] = [(7, 9)]
f['disk'] = [(2, 3)]
f['stik'] = [1]
f['rtng'] = [4]
f['tmpo'] = [98]
f['cpil'] = True
f['pgap'] = False
f['covr'] = [MP4Cover(b'\xff\xd8\xff\xe0fakejpeg', imageformat=MP4Cover.FORMAT_JPEG),
             MP4Cover(b'\x89PNGfakepng', imageformat=MP4Cover.FORMAT_PNG),
             MP4Cover(b'\x89PNGsecond', imageformat=MP4Cover.FORMAT_PNG)]
)");
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(file), mp4rSuccess);
  const auto mutagen = MutagenTags(file);
  ExpectSameAsMutagen(tag, mutagen);
  EXPECT_EQ(tag.GetCommon("MOOD", "com.apple.iTunes"), "calm");
  // Both title values sit in one ©nam atom, which Count() reports as two.
  EXPECT_EQ(tag.FindAtom("©nam")->Count(), 2u);
  EXPECT_EQ(tag.CoverArtCount(), 3);
  // The stik value 1 written through mutagen reads back as the media type name "Music".
  EXPECT_EQ(tag.GetMediaType(), "Music");
  EXPECT_FALSE(tag.GetBool("pgap"));
  EXPECT_EQ(tag.AudioFormat(), mp4afALAC);
}

// ---- exiftool: Windows Media entries in an Xtra box -----------------------------------------

TEST(RealFileTest, ExiftoolXtraEntries) {
  TempDir dir;
  const auto file = CopyTo(MakeRecording(ShortSpec("aac", 2, ".m4a")), dir / "xtra.m4a");
  ExiftoolWrite(file, {"-Microsoft:Publisher=Verlag Ü", "-Microsoft:SharedUserRating=99",
                       "-Microsoft:EncodedBy=Encoder", "-Microsoft:Category=Talk", "-Microsoft:Category=News",
                       "-Microsoft:Writer=Writer"});
  TMP4Tag tag;
  // ffmpeg's own ilst item is why mp4rSuccess is expected here rather than mp4rNoItems.
  ASSERT_EQ(tag.LoadFromFile(file), mp4rSuccess);  // ffmpeg's own ilst item is there too
  ExpectSameAsExiftool(tag, ExiftoolJson(file, {"-Microsoft:all"}));
  // Written as a Microsoft entry, yet the test expects it to be reachable under the
  // com.apple.iTunes mean.
  EXPECT_EQ(tag.GetCommon("Publisher", "com.apple.iTunes"), "Verlag Ü");
  // The rating written as 99 is expected to read back as "255" under the name RATING with an empty
  // mean.
  EXPECT_EQ(tag.GetCommon("RATING", ""), "255");
  // Two Category entries come back as one value joined with ';'.
  EXPECT_EQ(tag.GetCommon("Category", ""), "Talk;News");
  EXPECT_EQ(tag.GetCommon("WRITTEN_BY", ""), "Writer");
}

}  // namespace
}  // namespace zentova::mp4tag
