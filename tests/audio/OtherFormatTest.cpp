// Formats other than MPEG-4 carry no exact length in their headers: the library counts their
// frames when it opens them, and must still agree with the ffmpeg program and with itself.
#include <random>

#include "AudioTestSupport.h"

namespace zentova::audio::testing {
namespace {

namespace fs = std::filesystem;
using zentova::testing::DecodeWithFfmpeg;
using zentova::testing::FfmpegPath;
using zentova::testing::Pcm;
using zentova::testing::TempDir;

// Each case names the container by its file extension and the ffmpeg encoder passed to -c:a;
// lossless chooses between an exact match and a 2e-3 tolerance after seeking.
struct Format {
  const char* extension;
  const char* encoder;
  bool lossless;
};

void PrintTo(const Format& f, std::ostream* out) { *out << f.extension; }

class OtherFormatTest : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    file_ = dir_ / (std::string("tone.") + GetParam().extension);
    // Three seconds of 48 kHz stereo: a 440 Hz tone from 0.5 s to 2.5 s, with 660 Hz added from 1
    // s to 2 s, so the file starts and ends in silence.
    const auto r = zentova::testing::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "aevalsrc=exprs='between(t,0.5,2.5)*0.5*sin(2*PI*440*t)|between(t,1,2)*0.4*sin(2*PI*660*t)'"
                        ":s=48000:c=stereo:d=3",
                        "-c:a", GetParam().encoder, FfmpegPath(file_)});
    ASSERT_TRUE(r.succeeded()) << r.standardError;
  }
  TempDir dir_;
  fs::path file_;
};

TEST_P(OtherFormatTest, CountedLengthAndSamplesMatchTheFfmpegProgram) {
  const Pcm expected = DecodeWithFfmpeg(file_);
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  // Lengths are in bytes of stereo float, 2 channels × 4 bytes = 8 per frame; for example, 144000
  // frames would give 1152000 bytes.
  EXPECT_EQ(ChannelGetLength(stream), expected.frames() * 8);
  const std::vector<float> data = ReadToEnd(stream);
  ASSERT_EQ(data.size(), expected.samples.size());
  // Even for the lossy formats, the library's samples must equal the ffmpeg program's exactly.
  EXPECT_EQ(MaxDifference(data.data(), expected.samples.data(), data.size()), 0.0f);
}

TEST_P(OtherFormatTest, SeekThenReadEqualsTheContinuousRead) {
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const std::vector<float> all = ReadToEnd(stream);
  const std::int64_t frames = static_cast<std::int64_t>(all.size()) / 2;
  std::mt19937_64 random(5);
  // Fixed targets cover the first frame, the second frame, frame 4095 and the last frame. The
  // seeded generator makes the twelve random targets the same on every run.
  std::vector<std::int64_t> targets = {0, 1, 4095, frames - 1};
  for (int i = 0; i < 12; ++i) targets.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(frames)));
  for (const std::int64_t target : targets) {
    ASSERT_TRUE(ChannelSetPosition(stream, target * 8)) << ErrorGetText();
    const std::vector<float> got = ReadFrames(stream, 2000);
    // Near the end fewer than 2000 frames remain: target frames - 1 yields 1 frame, that is 2
    // floats.
    ASSERT_EQ(static_cast<std::int64_t>(got.size()), std::min<std::int64_t>(2000, frames - target) * 2);
    // Lossy decoders need not rebuild a place exactly after a seek, so they are allowed up to
    // 2e-3.
    EXPECT_LE(MaxDifference(got.data(), all.data() + target * 2, got.size()), GetParam().lossless ? 0.0f : 2e-3f)
        << "at frame " << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, OtherFormatTest,
                         ::testing::Values(Format{"wav", "pcm_s16le", true}, Format{"flac", "flac", true},
                                           Format{"ogg", "libvorbis", false}, Format{"mp3", "libmp3lame", false}),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.extension); });

}  // namespace
}  // namespace zentova::audio::testing
