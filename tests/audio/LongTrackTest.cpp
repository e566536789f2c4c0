// Tracks of hundreds of thousands of samples, built from the packets of a short ffmpeg-made
// Apple Lossless recording repeated over and over: our demuxer holds no more memory for
// them than for a track a fortieth as long, reads each table entry about once per pass, and
// finds samples far into the track when seeking (the stream repeats with the packets).
#include <algorithm>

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
using SampleTables = mp4tag::TSampleTables;
using detail::SampleType;
using zentova::testing::MakeRecording;
using zentova::testing::ReadFileBytes;
using zentova::testing::RecordingSpec;
using zentova::testing::TempDir;
using zentova::testing::WriteFileBytes;

// Only packets of exactly this many frames are kept, so every sample of the built track lasts the
// same time.
constexpr std::uint32_t kFrames = 4096;  // per Apple Lossless packet
// Two seconds at this rate is 44100 frames, so at most 10 full packets fit into the short
// recording.
constexpr std::uint32_t kRate = 22050;

struct Source {
  Bytes stsd;                  // the recording's sample description box
  std::vector<Bytes> packets;  // its whole packets
};

// Makes a two-second mono 16-bit ALAC recording with two tones, copies its sample description box
// byte for byte, and collects the packets libavformat reads from it whose duration is exactly
// kFrames; a shorter last packet is dropped so the repeated packets all have one length.
Source ShortRecording() {
  RecordingSpec spec;
  spec.codec = "alac";
  spec.channels = 1;
  spec.sampleRate = kRate;
  spec.duration = 2.0;
  spec.alacSampleFormat = "s16p";
  spec.tones = {{0.0, 0.7, 0.5, 440}, {1.1, 2.0, 0.3, 660}};
  const fs::path file = MakeRecording(spec);
  Source source;
  const Bytes bytes = ReadFileBytes(file);
  const BoxAt stsd = RequireTrackBox(bytes, StblPath("stsd"));
  source.stsd.assign(bytes.begin() + static_cast<std::ptrdiff_t>(stsd.position),
                     bytes.begin() + static_cast<std::ptrdiff_t>(stsd.end()));
  Failure failure;
  auto reader = FfmpegSource::Open(file, failure);
  // Throws rather than asserting, since this function returns a value.
  if (!reader) throw std::runtime_error(failure.text);
  AVPacket* packet = av_packet_alloc();
  while (reader->ReadPacket(*packet)) {
    if (packet->duration == kFrames) source.packets.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return source;
}

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

// Joins the parts end to end, in the order given.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The nine 32-bit fields of the transformation matrix, in the order given, shared by the movie and
// track headers.
Bytes Matrix() {
  Bytes m;
  for (const std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) Append32(m, v);
  return m;
}

// An audio-only file whose track plays the packets one after the other, `samples` times in
// all, with one sample per chunk.
Bytes LongTrack(const Source& source, std::uint32_t samples) {
  // The file-type payload: major brand, minor version 0, then the compatible brands.
  Bytes ftyp;
  AppendText(ftyp, "M4A ");
  Append32(ftyp, 0);
  AppendText(ftyp, "M4A isom");
  Bytes data;
  std::vector<std::uint32_t> offsets;
  // The data begin after the ftyp box (8-byte header plus payload) and the mdat's own 8-byte
  // header, since the final Concat puts mdat directly after ftyp.
  const std::uint32_t dataStart = 8 + static_cast<std::uint32_t>(ftyp.size()) + 8;
  // Each distinct packet is stored once; offsets[k] is its absolute file offset, and many samples
  // of the tables point at the same bytes.
  for (const Bytes& p : source.packets) {
    offsets.push_back(dataStart + static_cast<std::uint32_t>(data.size()));
    data.insert(data.end(), p.begin(), p.end());
  }
  // Kept in 64 bits for the products below: 400000 samples are 1638400000 frames, and times 1000
  // would overflow 32 bits.
  const std::uint64_t frames = std::uint64_t{samples} * kFrames;

  Bytes mvhd;
  // Creation and modification times 0, timescale 1000, then the duration in milliseconds: for
  // 400000 samples 1638400000000 / 22050 = 74303854.
  Append32(mvhd, 0), Append32(mvhd, 0), Append32(mvhd, 1000), Append32(mvhd, static_cast<std::uint32_t>(frames * 1000 / kRate));
  // The rate field, the two volume bytes, then ten reserved zero bytes.
  Append32(mvhd, 0x00010000), mvhd.insert(mvhd.end(), {1, 0}), mvhd.resize(mvhd.size() + 10);
  // After the matrix come 24 bytes of pre-defined zeros and the next track ID, 2, since this movie
  // has one track.
  mvhd = Concat({mvhd, Matrix(), Zeros(24)}), Append32(mvhd, 2);
  Bytes tkhd;
  // Creation and modification times, track ID 1 and a reserved field, then the duration in movie
  // milliseconds, followed by reserved, layer and alternate-group bytes and the volume.
  Append32(tkhd, 0), Append32(tkhd, 0), Append32(tkhd, 1), Append32(tkhd, 0);
  Append32(tkhd, static_cast<std::uint32_t>(frames * 1000 / kRate)), tkhd.resize(tkhd.size() + 8 + 4);
  tkhd.insert(tkhd.end(), {1, 0, 0, 0});
  // The matrix and then eight zero bytes for width and height, since the track has no picture.
  tkhd = Concat({tkhd, Matrix(), Zeros(8)});
  Bytes mdhd;
  // The media timescale is the sample rate and the duration is the frame count, so media time and
  // frame numbers are the same scale.
  Append32(mdhd, 0), Append32(mdhd, 0), Append32(mdhd, kRate), Append32(mdhd, static_cast<std::uint32_t>(frames));
  mdhd.insert(mdhd.end(), {0x55, 0xC4, 0, 0});
  // Pre-defined zeros, the handler type `soun`, 12 reserved bytes, then a null-terminated name.
  Bytes hdlr = Zeros(4);
  AppendText(hdlr, "soun");
  hdlr = Concat({hdlr, Zeros(12)});
  AppendText(hdlr, "SoundHandler");
  hdlr.push_back(0);
  Bytes dref;
  Append32(dref, 1);
  dref = Concat({dref, Box("url ", {0, 0, 0, 1})});

  Bytes stts, stsc, stsz, stco;
  // One time run: all `samples` samples last kFrames each.
  Append32(stts, 1), Append32(stts, samples), Append32(stts, kFrames);
  // One chunk run from chunk 1: one sample per chunk, using sample description 1.
  Append32(stsc, 1), Append32(stsc, 1), Append32(stsc, 1), Append32(stsc, 1);
  // A sample size of 0 means each size is listed; each sample then adds 4 bytes to this table and
  // 4 to the offsets, the 8 bytes per sample counted in the memory test.
  Append32(stsz, 0), Append32(stsz, samples);
  Append32(stco, samples);
  for (std::uint32_t i = 0; i < samples; ++i) {
    // Sample i uses packet i modulo the packet count, so sizes, offsets and the decoded audio
    // repeat with that period.
    const std::size_t k = i % source.packets.size();
    Append32(stsz, static_cast<std::uint32_t>(source.packets[k].size()));
    Append32(stco, offsets[k]);
  }
  const Bytes stbl = Box("stbl", Concat({source.stsd, FullBox("stts", 0, stts), FullBox("stsc", 0, stsc),
                                         FullBox("stsz", 0, stsz), FullBox("stco", 0, stco)}));
  const Bytes minf = Box("minf", Concat({FullBox("smhd", 0, Zeros(4)), Box("dinf", FullBox("dref", 0, dref)), stbl}));
  const Bytes mdia = Box("mdia", Concat({FullBox("mdhd", 0, mdhd), FullBox("hdlr", 0, hdlr), minf}));
  const Bytes trak = Box("trak", Concat({FullBox("tkhd", 0, tkhd), mdia}));
  // The movie box comes after the media data, so the tables are only found after the data have
  // been skipped.
  return Concat({Box("ftyp", ftyp), Box("mdat", data), Box("moov", Concat({FullBox("mvhd", 0, mvhd), trak}))});
}

// Both files are built once for the whole suite, since the long one has 400000 entries in each of
// two tables.
class LongTrackTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kShort = 10000;
  // 400000 × 4096 frames is 1638400000 frames, about 74300 seconds at 22050 Hz; 400000 is 40 times
  // the short track's 10000.
  static constexpr std::uint32_t kLong = 400000;  // about 20 hours at 22.05 kHz

  static void SetUpTestSuite() {
    source_ = std::make_unique<Source>(ShortRecording());
    dir_ = std::make_unique<TempDir>();
    WriteFileBytes(*dir_ / "short.m4a", LongTrack(*source_, kShort));
    WriteFileBytes(*dir_ / "long.m4a", LongTrack(*source_, kLong));
  }
  // The directory goes first, removing the files, then the packets they were built from.
  static void TearDownTestSuite() {
    dir_.reset();
    source_.reset();
  }
  static fs::path File(const char* name) { return *dir_ / name; }

  static inline std::unique_ptr<Source> source_;
  static inline std::unique_ptr<TempDir> dir_;
};

TEST_F(LongTrackTest, MemoryHeldDoesNotGrowWithTheTrack) {
  struct Pass {
    std::size_t bytesHeld = 0;
    std::uint64_t tableReads = 0;
    std::uint64_t packets = 0;
  };
  // Reads every packet with our demuxer alone, keeping the largest bytesHeld seen at any point and
  // the table reads counted at the end; if opening fails the failure is recorded and an empty pass
  // returned.
  const auto demux = [](const fs::path& file) {
    std::string why;
    auto source = Mp4Source::Open(file, why);
    EXPECT_TRUE(source) << why;
    Pass pass;
    if (!source) return pass;
    AVPacket* packet = av_packet_alloc();
    while (source->ReadPacket(*packet)) {
      ++pass.packets;
      pass.bytesHeld = std::max(pass.bytesHeld, source->bytesHeld());
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    pass.tableReads = source->tableReads();
    return pass;
  };
  const Pass small = demux(File("short.m4a"));
  const Pass large = demux(File("long.m4a"));
  EXPECT_EQ(small.packets, kShort);
  EXPECT_EQ(large.packets, kLong);
  EXPECT_GT(small.bytesHeld, 0u);
  // Equal peak memory for 10000 and 400000 samples shows the demuxer keeps a bounded window of the
  // tables rather than the tables themselves.
  EXPECT_EQ(large.bytesHeld, small.bytesHeld);
  // The size and offset tables are read through once when the file is opened (to find where
  // the complete data end) and once while demuxing; the other tables hold one entry each.
  const std::uint64_t tableBytes = std::uint64_t{8} * kLong;
  // The two large tables hold 3200000 bytes for the long track; read twice in windows of
  // kDefaultWindowBytes, plus 16 reads of slack for the one-entry tables and partly filled
  // windows.
  EXPECT_LE(large.tableReads, 2 * tableBytes / SampleTables::kDefaultWindowBytes + 16);
}

TEST_F(LongTrackTest, SeeksFarIntoTheTrackFindTheirSamples) {
  Failure failure;
  // Opened with the default demuxer choice, which must pick ours for this file.
  auto ours = Decoder::Open(File("long.m4a"), SampleType::Float32, failure);
  ASSERT_TRUE(ours) << failure.text;
  EXPECT_STREQ(ours->demuxerName(), "mp4");
  const std::int64_t length = ours->lengthFrames();
  EXPECT_EQ(length, std::int64_t{kLong} * kFrames);
  auto theirs = Decoder::Open(File("long.m4a"), SampleType::Float32, failure, Demuxer::Ffmpeg);
  ASSERT_TRUE(theirs) << failure.text;
  EXPECT_EQ(theirs->lengthFrames(), length);

  // Lossless packets decode on their own, so the stream repeats with the packets.
  const std::int64_t period = static_cast<std::int64_t>(source_->packets.size()) * kFrames;
  // Room for 2000 mono float frames, 8000 bytes each.
  std::vector<std::byte> far(2000 * sizeof(float)), near(far.size()), reference(far.size());
  // Near the end, mid-track, one period before the end, and just past where the short track would
  // end; target % period is the same place in the first repetition, so if the recording gave 10
  // packets the period is 40960 and 40960005 maps to frame 5.
  for (const std::int64_t target : {length - 2000, length / 2 + 12345, length - period - 777, std::int64_t{kShort} * kFrames + 5}) {
    ASSERT_TRUE(ours->Seek(target, failure)) << failure.text;
    ASSERT_EQ(ours->Read(far), 2000);
    ASSERT_TRUE(ours->Seek(target % period, failure)) << failure.text;
    ASSERT_EQ(ours->Read(near), 2000);
    EXPECT_TRUE(far == near) << "at frame " << target;
    ASSERT_TRUE(theirs->Seek(target, failure)) << failure.text;
    ASSERT_EQ(theirs->Read(reference), 2000);
    EXPECT_TRUE(far == reference) << "at frame " << target;
  }
}

}  // namespace
}  // namespace zentova::audio::testing
