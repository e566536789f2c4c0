// Files cut short or damaged: the library decodes what they hold, keeps its timeline exact
// (a stream delivers exactly the frames of its length) and never crashes or hangs.
#include <algorithm>
#include <random>

#include "AudioTestSupport.h"

namespace zentova::audio::testing {
namespace {

namespace fs = std::filesystem;
using zentova::testing::DecodeWithFfmpeg;
using zentova::testing::MakeRecording;
using zentova::testing::Pcm;
using zentova::testing::ReadFileBytes;
using zentova::testing::RecordingSpec;
using zentova::testing::TempDir;
using zentova::testing::WriteFileBytes;

// A tone from start to end, so that silence put in for missing data shows. The packet table
// comes first, as in files prepared for streaming, so a cut-short file still has one.
RecordingSpec ToneSpec(const std::string& codec) {
  RecordingSpec spec;
  spec.codec = codec;
  spec.channels = 2;
  spec.duration = 6.0;
  spec.tones = {{0.0, 6.0, 0.5, 440}};
  if (codec == "alac") spec.alacSampleFormat = "s16p";
  spec.extraArgs = {"-movflags", "+faststart"};
  return spec;
}

// Exact for a lossless codec; AAC's substituted noise depends on what was decoded before.
float Tolerance(const std::string& codec) { return codec == "alac" ? 0.0f : 2e-3f; }

size_t MediaDataStart(const std::vector<std::uint8_t>& bytes) {
  const std::string tag = "mdat";
  const auto it = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
  return it == bytes.end() ? 0 : static_cast<size_t>(it - bytes.begin()) + tag.size();
}

class DamagedFileTest : public ::testing::TestWithParam<std::string> {
 protected:
  const std::string codec_ = GetParam();
  const fs::path original_ = MakeRecording(ToneSpec(codec_));
  TempDir dir_;
};

TEST_P(DamagedFileTest, CutShortFileDeliversWhatItHolds) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(original_);
  const size_t dataStart = MediaDataStart(bytes);
  ASSERT_GT(dataStart, 0u);
  bytes.resize(dataStart + (bytes.size() - dataStart) * 6 / 10);
  const fs::path file = dir_ / "cut.m4a";
  WriteFileBytes(file, bytes);

  StreamHandle full(original_, kDecodeFloat);
  StreamHandle cut(file, kDecodeFloat);
  ASSERT_NE(cut.get(), 0u) << ErrorGetText();
  const std::int64_t length = ChannelGetLength(cut);
  EXPECT_GT(length, ChannelGetLength(full) / 2);
  EXPECT_LT(length, ChannelGetLength(full));

  // Every frame of the length is the original's: none is made up, and the stream ends
  // where the last whole packet ends.
  const std::vector<float> expected = ReadToEnd(full);
  const std::vector<float> got = ReadToEnd(cut);
  ASSERT_EQ(static_cast<std::int64_t>(got.size() * sizeof(float)), length);
  EXPECT_EQ(MaxDifference(got.data(), expected.data(), got.size()), 0.0f);
  EXPECT_EQ(ChannelIsActive(cut), casStopped);

  // The ffmpeg program decodes the same, give or take the packet that was cut in two.
  const Pcm ffmpeg = DecodeWithFfmpeg(file);
  const std::int64_t frames = length / 8;
  EXPECT_LE(frames, ffmpeg.frames());
  EXPECT_LE(ffmpeg.frames() - frames, 4096);
}

TEST_P(DamagedFileTest, DamagedPacketsKeepTheTimeline) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(original_);
  const size_t dataStart = MediaDataStart(bytes);
  ASSERT_GT(dataStart, 0u);
  // A run of garbage in the middle of the audio data.
  const size_t middle = dataStart + (bytes.size() - dataStart) / 2;
  std::mt19937 random(3);
  for (size_t i = middle; i < middle + 3000; ++i) bytes[i] = static_cast<std::uint8_t>(random());
  const fs::path file = dir_ / "damaged.m4a";
  WriteFileBytes(file, bytes);

  StreamHandle full(original_, kDecodeFloat);
  StreamHandle damaged(file, kDecodeFloat);
  ASSERT_NE(damaged.get(), 0u) << ErrorGetText();
  ASSERT_EQ(ChannelGetLength(damaged), ChannelGetLength(full));
  const std::vector<float> expected = ReadToEnd(full);
  const std::vector<float> got = ReadToEnd(damaged);
  ASSERT_EQ(got.size(), expected.size());
  // Before and well after the damage the audio is the original's, at the same times.
  const size_t second = 44100 * 2;
  EXPECT_LE(MaxDifference(got.data(), expected.data(), second), Tolerance(codec_));
  EXPECT_LE(MaxDifference(got.data() + got.size() - second, expected.data() + got.size() - second, second),
            Tolerance(codec_));
  const std::int64_t late = ChannelGetLength(damaged) - 8 * 44100;
  ASSERT_TRUE(ChannelSetPosition(damaged, late));
  const std::vector<float> afterSeek = ReadFrames(damaged, 4410);
  ASSERT_EQ(afterSeek.size(), 4410u * 2);
  EXPECT_LE(MaxDifference(afterSeek.data(), expected.data() + late / 4, afterSeek.size()), Tolerance(codec_));
}

// Bytes changed at random places, in the packet table as well as in the audio data: a file
// either fails to open with a reason, or delivers exactly its length and seeks within it.
TEST_P(DamagedFileTest, RandomDamageNeverCrashesOrHangs) {
  const std::vector<std::uint8_t> pristine = ReadFileBytes(original_);
  const size_t dataStart = MediaDataStart(pristine);
  StreamHandle full(original_, kDecodeFloat);
  const std::int64_t fullLength = ChannelGetLength(full);
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::uint8_t> bytes = pristine;
    std::mt19937 random(seed);
    for (int i = 0; i < 8; ++i) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
    for (int i = 0; i < 4; ++i) bytes[random() % dataStart] = static_cast<std::uint8_t>(random());
    const fs::path file = dir_ / ("damaged-" + std::to_string(seed) + ".m4a");
    WriteFileBytes(file, bytes);

    StreamHandle stream(file, kDecodeFloat);
    if (!stream.get()) {
      EXPECT_NE(ErrorGetCode(), aeOk);
      EXPECT_FALSE(ErrorGetText().empty());
      continue;
    }
    const std::int64_t length = ChannelGetLength(stream);
    ASSERT_GE(length, 0);
    ASSERT_LE(length, 64 * fullLength) << "the damage stretched the stream";
    std::vector<float> block(102400);
    std::int64_t total = 0;
    for (std::int64_t n; (n = ChannelGetData(stream, block.data(), 409600)) > 0;) total += n;
    EXPECT_EQ(total, length);
    for (const std::int64_t position : {length / 2 / 8 * 8, std::int64_t{0}, length}) {
      ASSERT_TRUE(ChannelSetPosition(stream, position)) << ErrorGetText();
      const std::int64_t n = ChannelGetData(stream, block.data(), 409600);
      EXPECT_EQ(n, std::min<std::int64_t>(409600, length - position));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, DamagedFileTest, ::testing::Values("aac", "alac"));

}  // namespace
}  // namespace zentova::audio::testing
