// Decoding streams over real recordings made by ffmpeg: length, samples, conversions, seeking
// and block sizes, cross-checked against what the ffmpeg program decodes and against the
// library's own continuous read.
#include <algorithm>
#include <cmath>
#include <random>

#include "AudioTestSupport.h"

namespace zentova::audio::testing {
namespace {

using zentova::testing::DecodeWithFfmpeg;
using zentova::testing::MakeRecording;
using zentova::testing::Pcm;
using zentova::testing::RecordingSpec;
using zentova::testing::StandardSpec;

struct Case {
  const char* name;
  const char* codec;
  int channels;
  const char* extension;
  bool video = false;
  int sampleRate = 44100;
  const char* alacFormat = "";
  bool noiseSubstitution = true;  // AAC only: the encoder may code noise-like bands as noise
  bool fragmented = false;        // movie fragments with a segment index, as streaming sites serve
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

RecordingSpec SpecOf(const Case& c) {
  RecordingSpec spec = StandardSpec(c.codec, c.channels, c.extension);
  spec.withVideo = c.video;
  spec.sampleRate = c.sampleRate;
  spec.alacSampleFormat = c.alacFormat;
  if (std::string(c.codec) == "aac" && !c.noiseSubstitution) spec.extraArgs = {"-aac_pns", "0"};
  if (c.fragmented)
    spec.extraArgs = {"-movflags", "frag_keyframe+empty_moov+default_base_moof+global_sidx", "-frag_duration", "1000000"};
  return spec;
}

// Whether a seek reproduces the continuous decode to the bit. AAC's noise substitution draws
// from a random generator whose state a seek cannot restore.
bool SeeksExactly(const Case& c) { return std::string(c.codec) == "alac" || !c.noiseSubstitution; }

const Case kCases[] = {
    {"aac_mono_m4a", "aac", 1, ".m4a"},
    {"aac_stereo_m4a", "aac", 2, ".m4a"},
    {"aac_6ch_m4b", "aac", 6, ".m4b"},
    {"aac_stereo_mp4_video", "aac", 2, ".mp4", true},
    {"aac_stereo_48k_m4v_video", "aac", 2, ".m4v", true, 48000},
    {"aac_6ch_without_noise_bands_m4a", "aac", 6, ".m4a", false, 44100, "", false},
    {"aac_stereo_fragmented_m4a", "aac", 2, ".m4a", false, 44100, "", true, true},
    // ffmpeg makes 24-bit ALAC from its generated signal unless told otherwise.
    {"alac_mono_m4a", "alac", 1, ".m4a"},
    {"alac_stereo_m4b", "alac", 2, ".m4b"},
    {"alac_6ch_m4a", "alac", 6, ".m4a"},
    {"alac_stereo_mp4_video", "alac", 2, ".mp4", true},
    {"alac_stereo_22k_m4a", "alac", 2, ".m4a", false, 22050},
    {"alac_16bit_stereo_m4a", "alac", 2, ".m4a", false, 44100, "s16p"},
    {"alac_stereo_fragmented_m4a", "alac", 2, ".m4a", false, 44100, "", true, true},
};

class DecodeTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { file_ = MakeRecording(SpecOf(GetParam())); }

  // What a seek must reproduce: the library's own continuous read.
  const std::vector<float>& Continuous() {
    if (continuous_.empty()) {
      StreamHandle stream(file_, kDecodeFloat);
      continuous_ = ReadToEnd(stream);
    }
    return continuous_;
  }

  std::filesystem::path file_;
  std::vector<float> continuous_;
};

TEST_P(DecodeTest, LengthAndSamplesMatchTheFfmpegProgram) {
  const Pcm expected = DecodeWithFfmpeg(file_);
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  ChannelInfo info;
  ASSERT_TRUE(ChannelGetInfo(stream, info));
  EXPECT_EQ(info.channels, expected.channels);
  EXPECT_EQ(info.frequency, expected.sampleRate);
  EXPECT_EQ(info.bitsPerSample, 32);
  EXPECT_EQ(info.codec, GetParam().codec);

  const std::int64_t bytesPerFrame = 4 * info.channels;
  EXPECT_EQ(ChannelGetLength(stream), expected.frames() * bytesPerFrame);
  const std::vector<float> data = ReadToEnd(stream);
  ASSERT_EQ(data.size(), expected.samples.size());
  // The same decoder used the same way: the same samples, lossy or not.
  EXPECT_EQ(MaxDifference(data.data(), expected.samples.data(), data.size()), 0.0f);
  EXPECT_EQ(ChannelGetPosition(stream), ChannelGetLength(stream));
}

TEST_P(DecodeTest, StreamsOfOneFileShareTheirScale) {
  StreamHandle decode(file_, kDecodeFloat);
  StreamHandle playable(file_, kPlayableFloat);
  StreamHandle decode16(file_, kDecode16);
  ASSERT_TRUE(decode.get() && playable.get() && decode16.get()) << ErrorGetText();
  const std::int64_t length = ChannelGetLength(decode);
  EXPECT_EQ(ChannelGetLength(playable), length);
  EXPECT_EQ(ChannelGetLength(decode16) * 2, length);
  for (const std::int64_t bytes : {std::int64_t{0}, length / 3 / 8 * 8, length}) {
    EXPECT_EQ(ChannelBytes2Seconds(playable, bytes), ChannelBytes2Seconds(decode, bytes));
    EXPECT_EQ(ChannelBytes2Seconds(decode16, bytes / 2), ChannelBytes2Seconds(decode, bytes));
  }
  ChannelInfo info16;
  ASSERT_TRUE(ChannelGetInfo(decode16, info16));
  EXPECT_EQ(info16.bitsPerSample, 16);
}

TEST_P(DecodeTest, ByteAndSecondConversionsAreMutualInverses) {
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  ChannelInfo info;
  ASSERT_TRUE(ChannelGetInfo(stream, info));
  const std::int64_t frameBytes = 4 * info.channels;
  const std::int64_t frames = ChannelGetLength(stream) / frameBytes;
  std::mt19937_64 random(7);
  std::vector<std::int64_t> counts = {0, 1, 2, info.frequency - 1, info.frequency, frames - 1, frames,
                                      std::int64_t{3} * 24 * 3600 * info.frequency};
  for (int i = 0; i < 200; ++i) counts.push_back(static_cast<std::int64_t>(random() % (frames + 1)));
  for (const std::int64_t n : counts) {
    const double seconds = ChannelBytes2Seconds(stream, n * frameBytes);
    EXPECT_EQ(seconds, static_cast<double>(n) / info.frequency) << n;
    EXPECT_EQ(ChannelSeconds2Bytes(stream, seconds), n * frameBytes) << n;
  }
  // A time between two frames belongs to the earlier one.
  EXPECT_EQ(ChannelSeconds2Bytes(stream, 10.5 / info.frequency), 10 * frameBytes);
  EXPECT_EQ(ChannelSeconds2Bytes(stream, 10.999 / info.frequency), 10 * frameBytes);
}

TEST_P(DecodeTest, SeekThenReadEqualsTheContinuousRead) {
  const std::vector<float>& all = Continuous();
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const int channels = Channels(stream);
  const std::int64_t frames = static_cast<std::int64_t>(all.size()) / channels;
  std::mt19937_64 random(42);
  // Near the start (inside the decoder's pre-roll), across packet edges, near the end,
  // random places, and backwards as often as forwards.
  std::vector<std::int64_t> targets = {0, 1, 1023, 1024, 1025, 2047, 4095, 4096, 4097, 8191, 12345,
                                       frames / 2, frames - 4096, frames - 1025, frames - 1, frames};
  for (int i = 0; i < 24; ++i) targets.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(frames)));
  // Substituted noise differs, at the level of the noise itself (below -54 dBFS here); a
  // seek that lands a frame off or without pre-roll is off by far more.
  const float tolerance = SeeksExactly(GetParam()) ? 0.0f : 2e-3f;
  for (const std::int64_t target : targets) {
    ASSERT_TRUE(ChannelSetPosition(stream, target * 4 * channels)) << target << ": " << ErrorGetText();
    EXPECT_EQ(ChannelGetPosition(stream), target * 4 * channels);
    const std::vector<float> got = ReadFrames(stream, 3000);
    const std::int64_t expectedFrames = std::min<std::int64_t>(3000, frames - target);
    ASSERT_EQ(static_cast<std::int64_t>(got.size()), expectedFrames * channels) << target;
    EXPECT_LE(MaxDifference(got.data(), all.data() + target * channels, got.size()), tolerance) << "at frame " << target;
    EXPECT_EQ(ChannelGetPosition(stream), (target + expectedFrames) * 4 * channels);
  }
}

TEST_P(DecodeTest, OddBlockSizesDeliverTheSameData) {
  const std::vector<float>& all = Continuous();
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const int channels = Channels(stream);
  const std::uint32_t frameBytes = 4 * channels;
  // Sizes that are not whole frames only ever get whole frames, and nothing beyond them.
  const std::uint32_t sizes[] = {frameBytes, 7, frameBytes * 1023 + 3, frameBytes * 4097, 1, frameBytes * 3 + 1,
                                 409600};
  std::vector<float> got;
  std::vector<std::byte> block(409600 + 64);
  for (size_t i = 0;; ++i) {
    const std::uint32_t size = sizes[i % std::size(sizes)];
    std::fill(block.begin(), block.end(), std::byte{0xA5});
    const std::int64_t n = ChannelGetData(stream, block.data(), size);
    ASSERT_GE(n, 0) << ErrorGetText();
    ASSERT_EQ(n % frameBytes, 0);
    ASSERT_LE(n, size);
    for (size_t b = static_cast<size_t>(n); b < block.size(); ++b) ASSERT_EQ(block[b], std::byte{0xA5}) << "wrote past the data";
    if (n == 0 && size >= frameBytes) break;
    const size_t old = got.size();
    got.resize(old + static_cast<size_t>(n) / 4);
    std::memcpy(got.data() + old, block.data(), static_cast<size_t>(n));
  }
  ASSERT_EQ(got.size(), all.size());
  EXPECT_EQ(MaxDifference(got.data(), all.data(), all.size()), 0.0f);
}

TEST_P(DecodeTest, SixteenBitStreamHoldsTheFloatValuesScaled) {
  const std::vector<float>& all = Continuous();
  StreamHandle stream(file_, kDecode16);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const std::vector<std::int16_t> values = ReadToEnd<std::int16_t>(stream);
  ASSERT_EQ(values.size(), all.size());
  // A 16-bit source comes out unchanged; anything finer within one 16-bit step (the
  // converter rounds floats and truncates wider integers).
  const bool sixteenBitSource = std::string(GetParam().alacFormat) == "s16p";
  size_t wrong = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double scaled = std::clamp(static_cast<double>(all[i]) * 32768.0, -32768.0, 32767.0);
    const double difference = std::abs(values[i] - scaled);
    if (sixteenBitSource ? difference != 0 : difference >= 1.0) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_P(DecodeTest, ActiveUntilTheDataAreExhausted) {
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  EXPECT_EQ(ChannelIsActive(stream), casPlaying);
  const std::int64_t length = ChannelGetLength(stream);
  const std::int64_t frameBytes = 4 * Channels(stream);
  ASSERT_TRUE(ChannelSetPosition(stream, length - frameBytes));
  EXPECT_EQ(ChannelIsActive(stream), casPlaying);
  std::vector<float> block(4096);
  EXPECT_EQ(ChannelGetData(stream, block.data(), 16384), frameBytes);
  EXPECT_EQ(ChannelIsActive(stream), casStopped);
  EXPECT_EQ(ChannelGetData(stream, block.data(), 16384), 0);
  EXPECT_EQ(ChannelIsActive(stream), casStopped);
  // Going back makes the stream active again.
  ASSERT_TRUE(ChannelSetPosition(stream, 0));
  EXPECT_EQ(ChannelIsActive(stream), casPlaying);
  EXPECT_GT(ChannelGetData(stream, block.data(), 16384), 0);
}

INSTANTIATE_TEST_SUITE_P(Recordings, DecodeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentova::audio::testing
