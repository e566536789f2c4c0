// What an output holds besides its samples: the source's boxes carried over, exact durations,
// the layout the tag writer relies on, 64-bit offsets, and unusual source layouts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CutterTestSupport.h"
#include "mp4cut/cutter/MovieWriter.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::cutter::testing {
namespace {

// Duration (and timescale) fields of mvhd, tkhd and mdhd, read the way their versions say.
struct HeaderTimes {
  std::uint32_t timescale = 0;  // mvhd, mdhd
  std::uint64_t duration = 0;
};
HeaderTimes ReadHeaderTimes(const Box& box) {
  const bool wide = box.data.at(0) == 1;
  const std::size_t times = wide ? 20 : 12;  // after version, flags and both times
  HeaderTimes t;
  if (box.type == "tkhd") {
    t.duration = wide ? U64At(box.data, times + 8) : U32At(box.data, times + 8);  // after track ID and a reserved word
  } else {
    t.timescale = U32At(box.data, times);
    t.duration = wide ? U64At(box.data, times + 4) : U32At(box.data, times + 4);
  }
  return t;
}

std::int64_t EditListLength(const Box& elst) {
  const bool wide = elst.data.at(0) == 1;
  std::int64_t sum = 0;
  for (std::uint32_t i = 0, n = U32At(elst.data, 4); i < n; ++i)
    sum += wide ? static_cast<std::int64_t>(U64At(elst.data, 8 + 20 * i)) : U32At(elst.data, 8 + 12 * i);
  return sum;
}

std::int64_t SampleTimeSum(const Box& stts) {
  std::int64_t sum = 0;
  for (std::uint32_t i = 0, n = U32At(stts.data, 4); i < n; ++i)
    sum += std::int64_t{U32At(stts.data, 8 + 8 * i)} * U32At(stts.data, 12 + 8 * i);
  return sum;
}

nlohmann::json FormatTags(const fs::path& file) {
  const auto info = nlohmann::json::parse(ProbeJson(file));
  return info["format"].value("tags", nlohmann::json::object());
}

struct LayoutCase {
  const char* name;
  const char* codec;
  const char* extension;
  bool video;
  std::vector<std::string> extraArgs;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, KeepsTheSourceBoxesAndLaysOutForTheTagWriter) {
  const LayoutCase& c = GetParam();
  RecordingSpec spec = StandardSpec(c.codec, 2, c.extension);
  spec.withVideo = c.video;
  spec.extraArgs = c.extraArgs;
  spec.metadata = {{"title", "Ünïcødé title"}, {"artist", "Someone"}, {"album", "An album"}, {"comment", "a\nb"}};
  TempDir dir;
  const fs::path source = dir / (std::string("source") + c.extension);
  const fs::path plain = MakeRecording(spec);
  if (ReadBoxTree(plain).back().type == "moov")
    AddXtraBox(plain, source);
  else
    fs::copy_file(plain, source);
  const fs::path output = dir / (std::string("out") + c.extension);
  const ProcessResult r = RunSplit(source, "1.500:7.250", output);
  ASSERT_TRUE(r.succeeded()) << r.standardError;

  // ftyp as it was; moov first, then a free box of a few KiB, then the media.
  std::vector<std::string> types;
  for (const TopLevelBox& b : TopLevelBoxes(output)) types.push_back(b.type);
  ASSERT_EQ(types, (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
  EXPECT_GE(TopLevelBoxes(output)[2].size, 2048u);
  auto in = ReadBoxTree(source);
  auto out = ReadBoxTree(output);
  EXPECT_EQ(FindTop(out, "ftyp")->Bytes(), FindTop(in, "ftyp")->Bytes());
  Box& inMoov = *FindTop(in, "moov");
  Box& outMoov = *FindTop(out, "moov");

  // The user data (tags, Xtra) byte for byte, and each track's sample descriptions.
  ASSERT_NE(inMoov.Find("udta"), nullptr);
  EXPECT_EQ(outMoov.Find("udta")->Bytes(), inMoov.Find("udta")->Bytes());
  if (inMoov.Find("udta/Xtra")) {
    EXPECT_EQ(outMoov.Find("udta/Xtra")->Bytes(), MakeXtraBox().Bytes());
  }
  EXPECT_EQ(FormatTags(output), FormatTags(source));
  const auto inTracks = inMoov.FindAll("trak");
  const auto outTracks = outMoov.FindAll("trak");
  ASSERT_EQ(outTracks.size(), inTracks.size());
  for (std::size_t t = 0; t < inTracks.size(); ++t)
    EXPECT_EQ(outTracks[t]->Find("mdia/minf/stbl/stsd")->Bytes(), inTracks[t]->Find("mdia/minf/stbl/stsd")->Bytes());

  // Exact durations: the movie is the range in audio samples; every track's edit list adds up to
  // its tkhd duration and no track outlasts the movie; mdhd is the sum of the sample durations.
  const HeaderTimes movie = ReadHeaderTimes(*outMoov.Find("mvhd"));
  EXPECT_EQ(movie.timescale, 44100u);
  EXPECT_EQ(movie.duration, static_cast<std::uint64_t>(FrameAt(7.25, 44100) - FrameAt(1.5, 44100)));
  for (Box* trak : outTracks) {
    const HeaderTimes track = ReadHeaderTimes(*trak->Find("tkhd"));
    EXPECT_EQ(static_cast<std::int64_t>(track.duration), EditListLength(*trak->Find("edts/elst")));
    EXPECT_LE(track.duration, movie.duration);
    EXPECT_EQ(static_cast<std::int64_t>(ReadHeaderTimes(*trak->Find("mdia/mdhd")).duration),
              SampleTimeSum(*trak->Find("mdia/minf/stbl/stts")));
    if (trak->Find("mdia/minf/smhd")) {
      EXPECT_EQ(track.duration, movie.duration);
    }
    // 32-bit chunk offsets while they fit.
    EXPECT_NE(trak->Find("mdia/minf/stbl/stco"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LayoutTest,
    ::testing::Values(LayoutCase{"AacM4a", "aac", ".m4a", false, {}},
                      LayoutCase{"AlacWithVideo", "alac", ".mp4", true, {}},
                      LayoutCase{"AacMovieFirst", "aac", ".m4b", false, {"-movflags", "+faststart"}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// A source whose media lies beyond 4 GiB (64-bit mdat header, co64 offsets) cuts like any other.
TEST(LargeOffsets, SourceWithMediaBeyond4GiB) {
  TempDir dir;
  const fs::path plain = MakeRecording(StandardSpec("alac", 2, ".m4a"));
  const fs::path source = dir / "large.m4a";
  RelocateBeyond4GiB(plain, source);
  ASSERT_GT(fs::file_size(source), std::uintmax_t{1} << 32);
  const fs::path output = dir / "out.m4a";
  const ProcessResult r = RunSplit(source, "2.5:6.5", output);
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  const Pcm whole = DecodeWithFfmpeg(plain);
  ExpectSlice(whole, FrameAt(2.5, 44100), FrameAt(6.5, 44100), DecodeWithFfmpeg(output), true);
  EXPECT_LT(fs::file_size(output), std::uintmax_t{10} << 20) << "only the range's bytes are copied";
}

// Offsets too large for 32 bits are written as co64; players read them as well.
TEST(LargeOffsets, OutputWith64BitChunkOffsets) {
  TempDir dir;
  const fs::path source = MakeRecording(StandardSpec("aac", 2, ".mp4"));
  const SourceMovie movie = ReadMovie(source);
  const OutputMovie plan = PlanCut(movie, 1'250'000'000, 8'000'000'000);
  const fs::path output = dir / "out.mp4";
  WriteOptions options;
  options.largest32BitOffset = 0;
  WriteMovie(plan, std::span(&movie, 1), output, options);
  auto boxes = ReadBoxTree(output);
  for (Box* trak : FindTop(boxes, "moov")->FindAll("trak")) {
    EXPECT_EQ(trak->Find("mdia/minf/stbl/stco"), nullptr);
    EXPECT_NE(trak->Find("mdia/minf/stbl/co64"), nullptr);
  }
  const Pcm whole = DecodeWithFfmpeg(source);
  ExpectSlice(whole, FrameAt(1.25, 44100), FrameAt(8.0, 44100), DecodeWithFfmpeg(output), false);
}

double StartTime(const fs::path& file) {
  const auto info = nlohmann::json::parse(ProbeJson(file));
  return std::stod(info["streams"][0]["start_time"].get<std::string>());
}

// A source whose audio begins 0.5 s into the movie (an empty edit first) keeps that delay where
// the range covers it.
TEST(EditLists, SourceWithADelayedStart) {
  RecordingSpec spec = StandardSpec("alac", 2, ".m4a");
  spec.extraArgs = {"-output_ts_offset", "0.5"};
  const fs::path source = MakeRecording(spec);
  ASSERT_NEAR(StartTime(source), 0.5, 1e-6);
  const Pcm whole = DecodeWithFfmpeg(source);  // from the first sample presented
  TempDir dir;
  const fs::path output = dir / "out.m4a";

  ASSERT_TRUE(RunSplit(source, "1.000:2.000", output).succeeded());
  EXPECT_NEAR(StartTime(output), 0.0, 1e-6);
  ExpectSlice(whole, FrameAt(0.5, 44100), FrameAt(1.5, 44100), DecodeWithFfmpeg(output), true);

  ASSERT_TRUE(RunSplit(source, "0.200:2.000", output).succeeded());
  EXPECT_NEAR(StartTime(output), 0.3, 1e-6);
  // FFmpeg does not end a track that begins with an empty edit at its edit list's end, so only
  // the presented part is compared.
  Pcm presented = DecodeWithFfmpeg(output);
  ASSERT_GE(presented.frames(), FrameAt(1.5, 44100));
  presented.samples.resize(static_cast<std::size_t>(FrameAt(1.5, 44100) * presented.channels));
  ExpectSlice(whole, 0, FrameAt(1.5, 44100), presented, true);
}

struct TableCase {
  const char* name;
  const char* codec;
  TableVariant variant;
};

class SampleTableVariantTest : public ::testing::TestWithParam<TableCase> {};

// The same samples described by other kinds of tables cut the same: the output decodes to the
// source's slice.
TEST_P(SampleTableVariantTest, CutsLikeTheUsualTables) {
  const TableCase& c = GetParam();
  const fs::path plain = MakeRecording(StandardSpec(c.codec, 2, ".m4a"));
  TempDir dir;
  const fs::path source = dir / "variant.m4a";
  RewriteSampleTables(plain, source, c.variant);
  const Pcm whole = DecodeWithFfmpeg(plain);
  ASSERT_EQ(DecodeWithFfmpeg(source).samples, whole.samples) << "the rewritten source does not decode the same";
  for (const char* range : {"1.5:2.5", "0:10", "2.0005:6.4", "6.1:9.97"}) {
    SCOPED_TRACE(range);
    const std::string text = range;
    const double start = std::stod(text.substr(0, text.find(':')));
    const double end = std::stod(text.substr(text.find(':') + 1));
    const fs::path output = dir / "out.m4a";
    const ProcessResult r = RunSplit(source, range, output);
    ASSERT_TRUE(r.succeeded()) << r.standardError;
    ExpectSlice(whole, FrameAt(start, 44100), FrameAt(end, 44100), DecodeWithFfmpeg(output), c.codec == std::string("alac"));
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, SampleTableVariantTest,
                         ::testing::Values(TableCase{"CompactSizes", "aac", {true, false, false}},
                                           TableCase{"ManyChunks", "alac", {false, true, false}},
                                           TableCase{"ManyChunksAacWithWideOffsets", "aac", {false, true, true}},
                                           TableCase{"AllAtOnce", "alac", {true, true, true}}),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// What the extraction does after each cut: the source's tag saved into the output with
// KeepPadding. The free box after moov gives it room, so the save happens in place: the media
// does not move, the file keeps its size, and the output still decodes to the source's slice.
TEST(TagWriter, SavesTheSourceTagInPlace) {
  TempDir dir;
  RecordingSpec spec = StandardSpec("aac", 2, ".m4a");
  spec.metadata = {{"title", "Kapitel eins"}, {"artist", "Ünïcødé"}, {"genre", "Speech"}, {"track", "3/12"}};
  const fs::path source = dir / "source.m4a";
  AddXtraBox(MakeRecording(spec), source);
  const fs::path output = dir / "out.m4a";
  ASSERT_TRUE(RunSplit(source, "2.500:8.250", output).succeeded());
  const auto before = TopLevelBoxes(output);

  mp4tag::TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(source), mp4tag::mp4rSuccess);
  ASSERT_FALSE(tag.Xtras.empty());
  ASSERT_EQ(tag.SaveToFile(output, true, 262144000), mp4tag::mp4rSuccess);

  const auto after = TopLevelBoxes(output);
  ASSERT_EQ(after.size(), 3u) << "moov and the free box after it are one region now";
  EXPECT_EQ(after.back().type, "mdat");
  EXPECT_EQ(after.back().offset, before.back().offset) << "the media moved";
  EXPECT_EQ(fs::file_size(output), before.back().offset + before.back().size);
  EXPECT_EQ(FormatTags(output), FormatTags(source));
  ExpectSlice(DecodeWithFfmpeg(source), FrameAt(2.5, 44100), FrameAt(8.25, 44100), DecodeWithFfmpeg(output), false);
}

}  // namespace
}  // namespace zentova::cutter::testing
