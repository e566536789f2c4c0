// Chapters written into copies of real recordings: ffprobe, mutagen and our reader list them,
// the media and the tags are those of the source, and a second edit replaces the first.
#include <gtest/gtest.h>

#include "ChapterReaders.h"
#include "MediaCheck.h"
#include "TestMedia.h"
#include "Tools.h"
#include "mp4tag/Chapters.h"
#include "mp4tag/MP4Tag.h"

namespace zentova {
namespace {
namespace fs = std::filesystem;
constexpr std::int64_t kCutTagMemoryLimit = 262144000;  // as a cut saves its tags
using testing::SeenChapter;

struct Case {
  const char* name;
  testing::RecordingSpec spec;
  std::vector<TMP4Chapter> chapters;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

testing::RecordingSpec Spec(const std::string& codec, int channels, const std::string& extension, bool faststart,
                            bool video = false) {
  testing::RecordingSpec spec = testing::StandardSpec(codec, channels, extension);
  spec.withVideo = video;
  spec.metadata = {{"title", "Chaptered"}, {"artist", "Zentova"}};
  if (faststart) spec.extraArgs = {"-movflags", "+faststart"};
  return spec;
}

int TrackCount(const fs::path& file) { return static_cast<int>(mp4tag::testing::ChunkOffsets(testing::ReadFileBytes(file)).size()); }

// What a reader lists equals what was written: the same titles, and starts within one sample
// of the audio (the first one, when it is not 0, within one tick of the movie's time scale: an
// empty edit is counted in those).
void ExpectChapters(const std::vector<SeenChapter>& seen, const std::vector<TMP4Chapter>& written, double sampleRate,
                    const char* reader) {
  SCOPED_TRACE(reader);
  ASSERT_EQ(seen.size(), written.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_NEAR(seen[i].start, written[i].Start, i == 0 ? 1.0 / 1000 : 1.0 / sampleRate) << i;
    EXPECT_EQ(seen[i].title, written[i].Title) << i;
  }
}

std::vector<SeenChapter> Seen(const std::vector<TMP4Chapter>& chapters) {
  std::vector<SeenChapter> seen;
  for (const TMP4Chapter& c : chapters) seen.push_back({c.Start, c.Title});
  return seen;
}

class ChaptersWritten : public ::testing::TestWithParam<Case> {};

TEST_P(ChaptersWritten, ReadByEveryReaderWithTheMediaUntouched) {
  const Case& c = GetParam();
  const fs::path source = testing::MakeRecording(c.spec);
  testing::TempDir dir;
  const fs::path out = dir / ("chaptered" + c.spec.extension);
  const TMP4ChapterLists replaced = SaveChaptersAs(source, c.chapters, out);
  EXPECT_TRUE(replaced.Empty());

  const double rate = c.spec.sampleRate;
  ExpectChapters(testing::FfprobeChapters(out), c.chapters, rate, "ffprobe");
  ExpectChapters(testing::MutagenChapters(out), c.chapters, rate, "mutagen");
  mp4tag::TFileStream file(out, mp4tag::TFileMode::fmOpenRead);
  const TMP4ChapterLists ours = ReadChapters(file);
  ExpectChapters(Seen(ours.List), c.chapters, rate, "our chapter list");
  ExpectChapters(Seen(ours.Track), c.chapters, rate, "our chapter track");

  // Every chunk of the source's tracks holds its bytes at its new offset; FFmpeg reads the same
  // packets and decodes the same audio; the tags are the source's.
  const auto before = mp4tag::testing::BytesAtChunks(testing::ReadFileBytes(source));
  auto after = mp4tag::testing::BytesAtChunks(testing::ReadFileBytes(out));
  ASSERT_EQ(after.size(), before.size() + 1);  // and the chapter track
  after.pop_back();
  EXPECT_EQ(after, before);
  EXPECT_EQ(mp4tag::testing::PacketHashes(out), mp4tag::testing::PacketHashes(source));
  EXPECT_EQ(testing::DecodeWithFfmpeg(out).samples, testing::DecodeWithFfmpeg(source).samples);
  EXPECT_EQ(mp4tag::testing::MutagenTags(out), mp4tag::testing::MutagenTags(source));

  // Chapters again, into a copy of the chaptered file: the old ones are replaced (their track
  // too), and said so.
  const std::vector<TMP4Chapter> second{{0, "Whole"}, {c.chapters.back().Start, "Last"}};
  const fs::path again = dir / ("again" + c.spec.extension);
  const TMP4ChapterLists old = SaveChaptersAs(out, second, again);
  ExpectChapters(Seen(old.Chapters()), c.chapters, rate, "replaced");
  ExpectChapters(testing::FfprobeChapters(again), second, rate, "ffprobe, second edit");
  ExpectChapters(testing::MutagenChapters(again), second, rate, "mutagen, second edit");
  EXPECT_EQ(TrackCount(again), TrackCount(out));
  EXPECT_EQ(testing::DecodeWithFfmpeg(again).samples, testing::DecodeWithFfmpeg(source).samples);

  // The room after moov stays: a tag save that follows is in place and keeps the chapters.
  mp4tag::TMP4Tag tag;
  tag.LoadFromFile(source);
  tag.SetText("©nam", "A longer title than the one the file has now");
  ASSERT_EQ(tag.SaveToFile(again, true, kCutTagMemoryLimit), mp4tag::mp4rSuccess);
  EXPECT_TRUE(tag.LastSaveReport().InPlace);
  ExpectChapters(testing::FfprobeChapters(again), second, rate, "ffprobe, after a tag save");
}

const std::vector<TMP4Chapter> kThree{{0.9, "Intro"}, {3.9, "Zweites Kapitel — über"}, {5.9, "Chapter 3"}};

INSTANTIATE_TEST_SUITE_P(
    Recordings, ChaptersWritten,
    ::testing::Values(Case{"AacMoovAtTheEnd", Spec("aac", 2, ".m4a", false), kThree},
                      Case{"AlacMoovFirst", Spec("alac", 1, ".m4b", true), {{0, "From the start"}, {4.25, "Second"}}},
                      Case{"AacWithVideo", Spec("aac", 2, ".mp4", true, true), kThree}));

// A chapter track of more chapters than a fixed limit would let through: all of them read back.
TEST(Chapters, ATrackOfMoreThanAHundredThousandChaptersReadsWhole) {
  testing::TempDir dir;
  const fs::path source = testing::MakeRecording(Spec("aac", 1, ".m4a", true));
  std::vector<TMP4Chapter> many;
  for (int i = 0; i < 100'001; ++i) many.push_back({i * 0.00009, "Chapter " + std::to_string(i + 1)});
  const fs::path out = dir / "many.m4a";
  SaveChaptersAs(source, many, out);
  mp4tag::TFileStream file(out, mp4tag::TFileMode::fmOpenRead);
  const TMP4ChapterLists read = ReadChapters(file);
  EXPECT_EQ(read.List.size(), kMaxListedChapters);
  ExpectChapters(Seen(read.Track), many, 44100, "our chapter track");
}

// A chapter track with compact sample sizes (stz2) and titles in UTF-8 and UTF-16, made by hand.
TEST(Chapters, ATrackWithCompactSizesReads) {
  using namespace mp4tag::testing;
  const Bytes utf16 = {0xFE, 0xFF, 0x00, 'Z', 0x00, 0xFC, 0x00, 'g'};  // "Züg"
  const std::vector<Bytes> samples = {Cat({U16(5), Text("Start")}), Cat({U16(8), utf16}),
                                      Cat({U16(10), Text("Kapitel \xC3\x9C")})};
  const Bytes ftyp = Ftyp();
  Bytes titles;
  for (const Bytes& sample : samples) titles.insert(titles.end(), sample.begin(), sample.end());
  const Bytes mdat = Box("mdat", titles);
  auto tkhd = [](std::uint32_t id) { return FullBox("tkhd", 0, 0, Cat({Zeros(8), U32(id), Zeros(68)})); };
  auto mdhd = [] { return FullBox("mdhd", 0, 0, Cat({Zeros(8), U32(1000), U32(10000), Zeros(4)})); };
  auto hdlr = [](std::string_view type) { return FullBox("hdlr", 0, 0, Cat({U32(0), Text(type), Zeros(12)})); };
  const Bytes sizes = {static_cast<std::uint8_t>(samples[0].size()), static_cast<std::uint8_t>(samples[1].size()),
                       static_cast<std::uint8_t>(samples[2].size())};
  const Bytes stbl = Box("stbl", {FullBox("stts", 0, 0, Cat({U32(2), U32(1), U32(2500), U32(2), U32(3000)})),
                                  FullBox("stsc", 0, 0, Cat({U32(1), U32(1), U32(3), U32(1)})),
                                  FullBox("stz2", 0, 0, Cat({Zeros(3), Bytes{8}, U32(3), sizes})),
                                  FullBox("stco", 0, 0, Cat({U32(1), U32(static_cast<std::uint32_t>(ftyp.size() + 8))}))});
  const Bytes moov = Box("moov", {Mvhd(1000, 10000),
                                  Box("trak", {tkhd(1), Box("tref", Box("chap", U32(2))), Box("mdia", {mdhd(), hdlr("soun")})}),
                                  Box("trak", {tkhd(2), Box("mdia", {mdhd(), hdlr("text"), Box("minf", stbl)})})});
  mp4tag::TMemoryStream file(Cat({ftyp, mdat, moov}));
  const TMP4ChapterLists read = ReadChapters(file);
  EXPECT_TRUE(read.List.empty());
  ExpectChapters(Seen(read.Track), {{0, "Start"}, {2.5, "Z\xC3\xBCg"}, {5.5, "Kapitel \xC3\x9C"}}, 1000, "stz2");
}

TEST(Chapters, RefusalsLeaveNothingBehind) {
  testing::TempDir dir;
  const fs::path source = testing::MakeRecording(Spec("aac", 1, ".m4a", true));
  // The source itself as the output.
  const fs::path copy = dir / "copy.m4a";
  fs::copy_file(source, copy);
  EXPECT_THROW(SaveChaptersAs(copy, kThree, copy), mp4tag::TMP4Error);
  EXPECT_EQ(testing::ReadFileBytes(copy), testing::ReadFileBytes(source));
  // A fragmented file, a chapter after the end, chapters out of order.
  testing::RecordingSpec fragmented = Spec("aac", 1, ".m4a", false);
  fragmented.extraArgs = {"-movflags", "+frag_keyframe+empty_moov"};
  EXPECT_THROW(SaveChaptersAs(testing::MakeRecording(fragmented), kThree, dir / "a.m4a"), mp4tag::TMP4Error);
  EXPECT_THROW(SaveChaptersAs(source, {{1, "a"}, {11, "after the end"}}, dir / "b.m4a"), mp4tag::TMP4Error);
  EXPECT_THROW(SaveChaptersAs(source, {{2, "a"}, {1, "b"}}, dir / "c.m4a"), mp4tag::TMP4Error);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"copy.m4a"});
}

}  // namespace
}  // namespace zentova
