// Our MPEG-4 demuxer against libavformat's, on ffmpeg-made recordings and on edits of them
// (other edit lists, iTunSMPB items, co64 and stz2 tables, a file cut short): both hand the
// decoder the same packets, and the decoder delivers the same stream from either, bit for
// bit, seeks included. What our demuxer declines is decoded by libavformat, as before.
#include <algorithm>
#include <functional>
#include <random>

#include "AudioTestSupport.h"
#include "Mp4TestFiles.h"
#include "audio/Decoder.h"
#include "audio/FfmpegSource.h"
#include "audio/Mp4Source.h"

namespace zentova::audio::testing {
namespace {

namespace fs = std::filesystem;
using detail::Decoder;
using detail::Demuxer;
using detail::Failure;
using detail::FfmpegSource;
using detail::Mp4Source;
using detail::PacketSource;
using detail::SampleType;
using zentova::testing::MakeRecording;
using zentova::testing::ReadFileBytes;
using zentova::testing::RecordingSpec;
using zentova::testing::Run;
using zentova::testing::StandardSpec;
using zentova::testing::TempDir;
using zentova::testing::WriteFileBytes;

using Edit = std::function<void(Bytes&)>;

// A recording to make, an optional edit of its bytes and an optional iTunSMPB value; both demuxers
// must read the result the same way.
struct Variant {
  std::string name;
  RecordingSpec spec;
  Edit edit;              // none: the recording as ffmpeg made it
  std::string itunSmpb;   // an iTunSMPB item added with mutagen after the edit
};

void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

// The standard recording spec with the video and sample-rate choices applied.
RecordingSpec Spec(const std::string& codec, int channels, const std::string& extension, bool video = false,
                   int sampleRate = 44100) {
  RecordingSpec spec = StandardSpec(codec, channels, extension);
  spec.withVideo = video;
  spec.sampleRate = sampleRate;
  return spec;
}

// Replaces the spec's extra ffmpeg arguments rather than adding to them.
RecordingSpec WithArgs(RecordingSpec spec, std::vector<std::string> args) {
  spec.extraArgs = std::move(args);
  return spec;
}

// The first 60 % of the media data, with the movie box in front.
void CutShort(Bytes& b) {
  const std::string mdat = "mdat";
  const auto it = std::search(b.begin(), b.end(), mdat.begin(), mdat.end());
  const auto dataStart = static_cast<std::size_t>(it - b.begin());
  b.resize(dataStart + (b.size() - dataStart) * 6 / 10);
}

// iTunes writes this for AAC: 2112 samples of encoder delay.
const char* const kSmpb = " 00000000 00000840 000001C0 000000000006B280";

// Files both demuxers must agree on: plain recordings, ones without an edit list, with an iTunSMPB
// item, with changed edits, with 64-bit chunk offsets and compact sizes, and cut short.
std::vector<Variant> Agreeing() {
  const RecordingSpec aac = Spec("aac", 2, ".m4a");
  const RecordingSpec alac = Spec("alac", 2, ".m4b");
  const RecordingSpec aacNoEdit = WithArgs(aac, {"-use_editlist", "0"});
  return {
      {"aac_stereo_m4a", aac, {}, {}},
      {"aac_mono_m4a", Spec("aac", 1, ".m4a"), {}, {}},
      {"aac_6ch_m4b", Spec("aac", 6, ".m4b"), {}, {}},
      {"aac_stereo_mp4_video", Spec("aac", 2, ".mp4", true), {}, {}},
      {"aac_stereo_48k_m4v_video", Spec("aac", 2, ".m4v", true, 48000), {}, {}},
      {"alac_stereo_m4b", alac, {}, {}},
      {"alac_mono_m4a", Spec("alac", 1, ".m4a"), {}, {}},
      {"alac_6ch_m4a", Spec("alac", 6, ".m4a"), {}, {}},
      {"alac_stereo_mp4_video", Spec("alac", 2, ".mp4", true), {}, {}},
      {"alac_stereo_22k_m4a", Spec("alac", 2, ".m4a", false, 22050), {}, {}},
      {"aac_without_edit_list", aacNoEdit, {}, {}},
      {"alac_without_edit_list", WithArgs(alac, {"-use_editlist", "0"}), {}, {}},
      {"aac_itunsmpb_without_edit_list", aacNoEdit, {}, kSmpb},
      {"aac_itunsmpb_after_the_edit_list", aac, {}, kSmpb},
      {"aac_edit_inside_a_packet", aac, [](Bytes& b) { SetEdit(b, 1500, 9000); }, {}},
      {"aac_edit_after_a_second_ending_early", aac, [](Bytes& b) { SetEdit(b, 70000, 5000); }, {}},
      {"alac_edit_after_a_second_ending_early", alac, [](Bytes& b) { SetEdit(b, 70000, 5000); }, {}},
      {"aac_video_edit_after_a_second", Spec("aac", 2, ".mp4", true), [](Bytes& b) { SetEdit(b, 50000, 8000); }, {}},
      {"aac_wide_offsets_compact_sizes", aac, [](Bytes& b) { WidenChunkOffsets(b), CompactSampleSizes(b); }, {}},
      {"alac_wide_offsets_compact_sizes", alac, [](Bytes& b) { WidenChunkOffsets(b), CompactSampleSizes(b); }, {}},
      {"aac_cut_short", WithArgs(aac, {"-movflags", "+faststart"}), CutShort, {}},
      {"alac_cut_short", WithArgs(alac, {"-movflags", "+faststart"}), CutShort, {}},
  };
}

// The recording, edited and tagged as the variant says, in `dir`.
fs::path MakeVariant(const Variant& v, const TempDir& dir) {
  // An unedited, untagged variant is the recording itself, so the returned path may lie outside
  // `dir`.
  const fs::path original = MakeRecording(v.spec);
  if (!v.edit && v.itunSmpb.empty()) return original;
  const fs::path file = dir / ("variant" + v.spec.extension);
  Bytes bytes = ReadFileBytes(original);
  // The edit is applied before tagging, so the item is written into the edited file.
  if (v.edit) v.edit(bytes);
  WriteFileBytes(file, bytes);
  if (!v.itunSmpb.empty()) {
    // The path and value go in as arguments, so neither needs quoting inside the script; the item
    // is stored as a freeform iTunSMPB atom.
    const auto r = Run({"/usr/bin/python3", "-c",
                        "import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
                        "f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(sys.argv[2].encode())]\nf.save()\n",
                        file.string(), v.itunSmpb});
    // Throws rather than asserting, since this function returns a path.
    if (!r.succeeded()) throw std::runtime_error("mutagen failed: " + r.standardError);
  }
  return file;
}

// Owns one packet for its scope; av_packet_free also releases any data still referenced.
struct PacketPtr {
  AVPacket* p = av_packet_alloc();
  ~PacketPtr() { av_packet_free(&p); }
};

// The skip-samples side data compared by at most its first 10 bytes; an empty string when the
// packet has none.
std::string SkipSamples(const AVPacket& packet) {
  std::size_t size = 0;
  const std::uint8_t* side = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  return side ? std::string(reinterpret_cast<const char*>(side), std::min<std::size_t>(size, 10)) : std::string();
}

// Reads up to `limit` packets from both sources and expects them to be the same; returns how
// many there were. Ours ends where the complete data end, while libavformat also hands over
// what is left of a packet cut off by the end of the file.
std::int64_t ExpectSamePackets(PacketSource& theirs, PacketSource& ours, std::int64_t limit, const std::string& where) {
  PacketPtr a, b;
  std::int64_t n = 0;
  for (; n < limit; ++n) {
    // Both sources are read on every turn, even after one has ended, so they advance in step.
    const bool gotA = theirs.ReadPacket(*a.p);
    const bool gotB = ours.ReadPacket(*b.p);
    // Ours ending while libavformat still hands over a packet at or past our complete-data end is
    // the cut-off tail and stops the loop without a failure; any other ending by one source alone
    // fails.
    if (gotA && !gotB && ours.completeDataEnd() && a.p->pts >= *ours.completeDataEnd()) break;
    EXPECT_EQ(gotA, gotB) << where << ": packet " << n;
    if (!gotA || !gotB) break;
    const AVPacket& x = *a.p;
    const AVPacket& y = *b.p;
    // Compared: size, payload bytes, pts, dts, duration, file position, the key and discard flags
    // and the skip side data; other flags are ignored.
    const bool same = x.size == y.size && std::memcmp(x.data, y.data, static_cast<std::size_t>(x.size)) == 0 &&
                      x.pts == y.pts && x.dts == y.dts && x.duration == y.duration && x.pos == y.pos &&
                      (x.flags & (AV_PKT_FLAG_KEY | AV_PKT_FLAG_DISCARD)) == (y.flags & (AV_PKT_FLAG_KEY | AV_PKT_FLAG_DISCARD)) &&
                      SkipSamples(x) == SkipSamples(y);
    EXPECT_TRUE(same) << where << ": packet " << n << " differs: size " << x.size << "/" << y.size << ", pts " << x.pts
                      << "/" << y.pts << ", duration " << x.duration << "/" << y.duration << ", flags " << x.flags << "/"
                      << y.flags << ", skip " << SkipSamples(x).size() << "/" << SkipSamples(y).size();
    av_packet_unref(a.p);
    av_packet_unref(b.p);
    // Packets are released before the next read; after the first difference the loop stops, since
    // every later packet would differ as well.
    if (!same) break;
  }
  // The count excludes the cut-off tail, so it can be compared with packetCount.
  return n;
}

class AgreementTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { file_ = MakeVariant(GetParam(), dir_); }
  TempDir dir_;
  fs::path file_;
};

// Parameters first: codec, extradata bytes, rate, channels, time base and first timestamp must
// match before any packet is read.
TEST_P(AgreementTest, SamePacketsTimingAndParametersAsLibavformat) {
  Failure failure;
  auto theirs = FfmpegSource::Open(file_, failure);
  ASSERT_TRUE(theirs) << failure.text;
  std::string why;
  auto ours = Mp4Source::Open(file_, why);
  ASSERT_TRUE(ours) << why;

  const AVCodecParameters& x = theirs->parameters();
  const AVCodecParameters& y = ours->parameters();
  EXPECT_EQ(x.codec_id, y.codec_id);
  ASSERT_EQ(x.extradata_size, y.extradata_size);
  EXPECT_EQ(std::memcmp(x.extradata, y.extradata, static_cast<std::size_t>(x.extradata_size)), 0);
  EXPECT_EQ(x.sample_rate, y.sample_rate);
  EXPECT_EQ(x.ch_layout.nb_channels, y.ch_layout.nb_channels);
  EXPECT_EQ(av_cmp_q(theirs->timeBase(), ours->timeBase()), 0);
  EXPECT_EQ(theirs->firstTimestamp(), ours->firstTimestamp());

  // No limit: the whole file, then the timing values that libavformat only knows after reading.
  const std::int64_t packets = ExpectSamePackets(*theirs, *ours, INT64_MAX, "continuous");
  // packetCount bounds the packets handed over; a cut-short file hands over fewer.
  EXPECT_LE(static_cast<std::uint64_t>(packets), ours->packetCount());
  EXPECT_GT(packets, 0);
  // libavformat learns some of these from the first packet.
  EXPECT_EQ(theirs->startTime(), ours->startTime());
  EXPECT_EQ(theirs->duration(), ours->duration());
  EXPECT_EQ(theirs->completeDataEnd(), ours->completeDataEnd());

  // Seeks land on the same packet and hand the decoder the same skip.
  const std::int64_t duration = ours->duration();
  // The first timestamp, the start, packet edges, a third in, the last tick, then six random times
  // from a fixed seed, so runs repeat.
  std::vector<std::int64_t> targets = {*ours->firstTimestamp(), 0, 1, 1023, 1024, 5000, duration / 3, duration - 1};
  std::mt19937_64 random(11);
  for (int i = 0; i < 6; ++i) targets.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(duration)));
  for (const std::int64_t t : targets) {
    // Both sources must succeed or fail alike on each seek, then hand over the same next five
    // packets.
    ASSERT_EQ(theirs->Seek(t), ours->Seek(t)) << t;
    ExpectSamePackets(*theirs, *ours, 5, "after seeking to " + std::to_string(t));
  }
}

// Decoder level: with the automatic choice every agreeing file must go through our demuxer, and
// the stream must equal the libavformat one bit for bit.
TEST_P(AgreementTest, SameDecodedStreamAsThroughLibavformat) {
  Failure failure;
  auto theirs = Decoder::Open(file_, SampleType::Float32, failure, Demuxer::Ffmpeg);
  ASSERT_TRUE(theirs) << failure.text;
  auto ours = Decoder::Open(file_, SampleType::Float32, failure, Demuxer::Automatic);
  ASSERT_TRUE(ours) << failure.text;
  EXPECT_STREQ(ours->demuxerName(), "mp4");
  ASSERT_EQ(ours->sampleRate(), theirs->sampleRate());
  ASSERT_EQ(ours->channels(), theirs->channels());
  ASSERT_EQ(ours->lengthFrames(), theirs->lengthFrames());

  const auto frameBytes = static_cast<std::size_t>(ours->bytesPerFrame());
  // Reads the whole stream in one call, which must deliver exactly lengthFrames frames.
  const auto readAll = [&](Decoder& d) {
    std::vector<std::byte> all(static_cast<std::size_t>(d.lengthFrames()) * frameBytes);
    EXPECT_EQ(d.Read(all), d.lengthFrames());
    return all;
  };
  const std::vector<std::byte> expected = readAll(*theirs);
  EXPECT_TRUE(readAll(*ours) == expected) << "the continuous reads differ";

  // Both decode the same packets after a seek: exact even where AAC substitutes noise.
  const std::int64_t frames = ours->lengthFrames();
  std::mt19937_64 random(5);
  std::vector<std::int64_t> targets = {0, 1, 4095, 4097, frames / 2, frames - 1};
  for (int i = 0; i < 10; ++i) targets.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(frames)));
  // Up to 3000 frames after each seek; only the n frames libavformat delivered are compared, and
  // ours must deliver the same number.
  std::vector<std::byte> a(3000 * frameBytes), b(3000 * frameBytes);
  for (const std::int64_t target : targets) {
    ASSERT_TRUE(theirs->Seek(target, failure)) << failure.text;
    ASSERT_TRUE(ours->Seek(target, failure)) << failure.text;
    const std::int64_t n = theirs->Read(a);
    ASSERT_EQ(ours->Read(b), n) << target;
    EXPECT_EQ(std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n) * frameBytes), 0) << "after seeking to " << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, AgreementTest, ::testing::ValuesIn(Agreeing()),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });

// ---- Files our demuxer leaves to libavformat --------------------------------------------

struct Declined {
  std::string name;
  RecordingSpec spec;
  Edit edit;
  std::string reason;  // part of the reason given
};

void PrintTo(const Declined& d, std::ostream* out) { *out << d.name; }

// An elst version 0 with one entry per pair: segment duration, media time and the rate field. A
// media time of -1 becomes 0xFFFFFFFF through the cast, an empty edit.
Bytes Edits(std::initializer_list<std::pair<std::uint32_t, std::int32_t>> entries) {
  Bytes payload;
  Append32(payload, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [duration, mediaTime] : entries) {
    Append32(payload, duration);
    Append32(payload, static_cast<std::uint32_t>(mediaTime));
    Append32(payload, 0x00010000);
  }
  return FullBox("elst", 0, payload);
}

// Files our demuxer refuses, each with part of the reason it must give: fragmented movies, more
// than one edit, an empty edit, a sync sample table.
std::vector<Declined> DeclinedFiles() {
  const RecordingSpec aac = Spec("aac", 2, ".m4a");
  const std::vector<std::string> fragments = {"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration",
                                              "1000000"};
  return {
      {"aac_fragmented", WithArgs(aac, fragments), {}, "fragmented"},
      {"alac_fragmented", WithArgs(Spec("alac", 2, ".m4a"), fragments), {}, "fragmented"},
      {"two_edits", aac,
       [](Bytes& b) { ReplaceBox(b, RequireTrackBox(b, {"edts", "elst"}), Edits({{4000, 1024}, {5000, 200000}})); },
       "edits"},
      {"an_empty_edit_first", aac,
       [](Bytes& b) { ReplaceBox(b, RequireTrackBox(b, {"edts", "elst"}), Edits({{500, -1}})); }, "empty edit"},
      {"a_sync_sample_table", aac,
       [](Bytes& b) {
         // A one-entry stss table naming sample 1, placed in front of stco by replacing stco with
         // both boxes.
         Bytes stss;
         Append32(stss, 1);
         Append32(stss, 1);
         const BoxAt stco = RequireTrackBox(b, StblPath("stco"));
         Bytes both = FullBox("stss", 0, stss);
         both.insert(both.end(), b.begin() + static_cast<std::ptrdiff_t>(stco.position),
                     b.begin() + static_cast<std::ptrdiff_t>(stco.end()));
         ReplaceBox(b, stco, both);
       },
       "stss"},
  };
}

class DeclinedTest : public ::testing::TestWithParam<Declined> {};

// Ours must refuse the file with the given reason, forcing our demuxer must fail with aeFormat,
// and the automatic choice must match libavformat alone: the same length, or a failure with the
// same code.
TEST_P(DeclinedTest, LibavformatDecodesIt) {
  TempDir dir;
  fs::path file = MakeRecording(GetParam().spec);
  if (GetParam().edit) {
    Bytes bytes = ReadFileBytes(file);
    GetParam().edit(bytes);
    file = dir / "declined.m4a";
    WriteFileBytes(file, bytes);
  }
  std::string why;
  EXPECT_FALSE(Mp4Source::Open(file, why));
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;

  Failure failure;
  auto ours = Decoder::Open(file, SampleType::Float32, failure, Demuxer::Mp4);
  EXPECT_FALSE(ours);
  EXPECT_EQ(failure.code, aeFormat);
  // Decoded as libavformat alone decodes it (or fails as it does).
  Failure theirFailure;
  auto automatic = Decoder::Open(file, SampleType::Float32, failure);
  auto theirs = Decoder::Open(file, SampleType::Float32, theirFailure, Demuxer::Ffmpeg);
  ASSERT_EQ(!automatic, !theirs) << failure.text << " / " << theirFailure.text;
  if (!theirs) {
    EXPECT_EQ(failure.code, theirFailure.code);
    return;
  }
  EXPECT_STREQ(automatic->demuxerName(), "ffmpeg");
  EXPECT_EQ(automatic->lengthFrames(), theirs->lengthFrames());
}

INSTANTIATE_TEST_SUITE_P(Files, DeclinedTest, ::testing::ValuesIn(DeclinedFiles()),
                         [](const ::testing::TestParamInfo<Declined>& info) { return info.param.name; });

// ---- Damaged tables ------------------------------------------------------------------------

struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  bool declined;  // or read, with the same result as libavformat's
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

// Writes one 32-bit field of a sample-table box at `offset` bytes into its payload, counting from
// the version and flags.
void SetTableField(Bytes& b, const std::string& table, std::size_t offset, std::uint32_t value) {
  Put32(b, RequireTrackBox(b, StblPath(table)).payload() + offset, value);
}

// Payload offsets used: stsz 8 is the sample count and 12 + 4i sample i's size; stco 4 the entry
// count and 8 the first offset; stts 4 the run count, 8 the first run's sample count, 12 its
// duration; stsc 8 the first chunk, 12 samples per chunk; stsd 4 the description count; mdhd 12
// the timescale and 16 the duration.
const Damage kDamages[] = {
    {"sizes_beyond_their_box", [](Bytes& b) { SetTableField(b, "stsz", 8, 0x10000000); }, true},
    {"no_samples", [](Bytes& b) { SetTableField(b, "stsz", 8, 0); }, true},
    {"chunks_beyond_their_box", [](Bytes& b) { SetTableField(b, "stco", 4, 0x10000000); }, true},
    {"time_runs_beyond_their_box", [](Bytes& b) { SetTableField(b, "stts", 4, 0x10000000); }, true},
    {"a_zero_duration", [](Bytes& b) { SetTableField(b, "stts", 12, 0); }, true},
    {"a_huge_run_of_samples", [](Bytes& b) { SetTableField(b, "stts", 8, 0xFFFFFFF0); }, true},
    {"chunk_runs_not_from_the_first_chunk", [](Bytes& b) { SetTableField(b, "stsc", 8, 2); }, true},
    {"samples_placed_twice", [](Bytes& b) { SetTableField(b, "stsc", 12, 2 * Get32(b, RequireTrackBox(b, StblPath("stsc")).payload() + 12)); }, true},
    {"a_sample_too_large", [](Bytes& b) { SetTableField(b, "stsz", 12 + 4 * 10, 0x7FFFFFFF); }, true},
    {"a_sample_past_the_end_of_the_file", [](Bytes& b) { SetTableField(b, "stsz", 12 + 4 * 300, 0x01000000); }, false},
    {"a_sample_of_a_gigabyte", [](Bytes& b) { SetTableField(b, "stsz", 12 + 4 * 300, 0x3FFFFFFF); }, true},
    {"a_chunk_past_the_end_of_the_file", [](Bytes& b) { SetTableField(b, "stco", 8, 0xFFFFFF00); }, false},
    {"an_edit_beyond_the_media", [](Bytes& b) { SetEdit(b, 0x7FFFFFF0, 1000); }, true},
    {"an_endless_edit", [](Bytes& b) { SetEdit(b, 1024, 0xFFFFFFFF); }, false},
    {"no_media_timescale", [](Bytes& b) { Put32(b, RequireTrackBox(b, {"mdia", "mdhd"}).payload() + 12, 0); }, true},
    {"no_media_duration", [](Bytes& b) { Put32(b, RequireTrackBox(b, {"mdia", "mdhd"}).payload() + 16, 0); }, false},
    {"two_sample_descriptions", [](Bytes& b) { SetTableField(b, "stsd", 4, 2); }, true},
    {"an_mp3_object_type",
     [](Bytes& b) {
       // Looks for the decoder configuration descriptor inside the sample description's payload
       // only.
       const BoxAt stsd = RequireTrackBox(b, StblPath("stsd"));
       // The decoder configuration descriptor (tag 4, its length in four bytes) in the esds.
       const Bytes tag = {0x04, 0x80, 0x80, 0x80};
       const auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(stsd.payload()),
                                   b.begin() + static_cast<std::ptrdiff_t>(stsd.end()), tag.begin(), tag.end());
       // Five bytes on from the tag (one tag byte, four length bytes) is the object type, set to
       // the value the case name gives.
       b.at(static_cast<std::size_t>(it - b.begin()) + 5) = 0x6B;
     },
     true},
};

class DamagedTableTest : public ::testing::TestWithParam<Damage> {};

// Each damage must be declined or read as its flag says; if read, no more packets than packetCount
// may come. Either way the decoder must fail as it does through libavformat, with the same code,
// or deliver the same length and bytes.
TEST_P(DamagedTableTest, DeclinedOrReadAsLibavformatReadsIt) {
  TempDir dir;
  Bytes bytes = ReadFileBytes(MakeRecording(Spec("aac", 2, ".m4a")));
  GetParam().apply(bytes);
  const fs::path file = dir / "damaged.m4a";
  WriteFileBytes(file, bytes);

  std::string why;
  auto source = Mp4Source::Open(file, why);
  EXPECT_EQ(!source, GetParam().declined) << why;
  if (source) {
    PacketPtr packet;
    std::uint64_t packets = 0;
    while (source->ReadPacket(*packet.p)) ++packets, av_packet_unref(packet.p);
    EXPECT_LE(packets, source->packetCount());
  }

  // Whichever demuxer reads it, the decoder delivers what it does through libavformat.
  Failure theirFailure, ourFailure;
  auto theirs = Decoder::Open(file, SampleType::Float32, theirFailure, Demuxer::Ffmpeg);
  auto ours = Decoder::Open(file, SampleType::Float32, ourFailure, Demuxer::Automatic);
  ASSERT_EQ(!theirs, !ours) << theirFailure.text << " / " << ourFailure.text;
  if (!theirs) {
    EXPECT_EQ(theirFailure.code, ourFailure.code);
    return;
  }
  ASSERT_EQ(ours->lengthFrames(), theirs->lengthFrames());
  // The whole stream in frames times bytes per frame, read in one call by each decoder.
  std::vector<std::byte> a(static_cast<std::size_t>(theirs->lengthFrames() * theirs->bytesPerFrame()));
  std::vector<std::byte> b(a.size());
  EXPECT_EQ(theirs->Read(a), theirs->lengthFrames());
  EXPECT_EQ(ours->Read(b), ours->lengthFrames());
  EXPECT_TRUE(a == b);
}

INSTANTIATE_TEST_SUITE_P(Tables, DamagedTableTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentova::audio::testing
