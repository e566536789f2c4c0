// Playback through SDL's real audio path: the "dummy" driver consumes audio in real time,
// the "disk" driver writes what the device was handed to a file, which is compared with the
// decoded stream.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include "AudioTestSupport.h"

namespace zentova::audio::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zentova::testing::MakeRecording;
using zentova::testing::ReadFileBytes;
using zentova::testing::RecordingSpec;
using zentova::testing::StandardSpec;
using zentova::testing::TempDir;

// Polls until `done` holds; false after a generous deadline (the machine may be busy).
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::int64_t SecondsToBytes(HSTREAM stream, double seconds) { return ChannelSeconds2Bytes(stream, seconds); }

class DummyOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(Init()) << ErrorGetText();
  }
  void TearDown() override { Free(); }

  fs::path file_ = MakeRecording(StandardSpec("alac", 2, ".m4a"));
};

TEST_F(DummyOutputTest, PlayPauseResumeStop) {
  StreamHandle stream(file_, kPlayableFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  EXPECT_EQ(ChannelIsActive(stream), casStopped);
  EXPECT_FALSE(ChannelPause(stream));
  EXPECT_EQ(ErrorGetCode(), aeNotPlaying);

  ASSERT_TRUE(ChannelPlay(stream)) << ErrorGetText();
  EXPECT_EQ(ChannelIsActive(stream), casPlaying);
  ASSERT_TRUE(WaitFor([&] { return ChannelGetPosition(stream) > 0; }));

  // Paused, the position stands still; a second pause is refused.
  ASSERT_TRUE(ChannelPause(stream));
  EXPECT_EQ(ChannelIsActive(stream), casPaused);
  const std::int64_t paused = ChannelGetPosition(stream);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(ChannelGetPosition(stream), paused);
  EXPECT_FALSE(ChannelPause(stream));
  EXPECT_EQ(ErrorGetCode(), aeNotPlaying);

  // Resumed, it goes on from there.
  ASSERT_TRUE(ChannelPlay(stream));
  EXPECT_EQ(ChannelIsActive(stream), casPlaying);
  EXPECT_GE(ChannelGetPosition(stream), paused);
  ASSERT_TRUE(WaitFor([&] { return ChannelGetPosition(stream) > paused; }));

  // Stopped, it stays where it was, and plays on from there.
  ASSERT_TRUE(ChannelSetPosition(stream, SecondsToBytes(stream, 5.0)));
  ASSERT_TRUE(ChannelStop(stream));
  EXPECT_EQ(ChannelIsActive(stream), casStopped);
  const std::int64_t stopped = ChannelGetPosition(stream);
  EXPECT_GE(stopped, SecondsToBytes(stream, 5.0));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(ChannelGetPosition(stream), stopped);
  ASSERT_TRUE(ChannelPlay(stream));
  EXPECT_GE(ChannelGetPosition(stream), stopped);
  ASSERT_TRUE(ChannelStop(stream));

  // Stop and back to the start, as the stop button does: play starts at the beginning.
  ASSERT_TRUE(ChannelSetPosition(stream, 0));
  EXPECT_EQ(ChannelGetPosition(stream), 0);
  ASSERT_TRUE(ChannelPlay(stream));
  EXPECT_LT(ChannelGetPosition(stream), stopped);

  // Restart goes back to the start even while playing.
  ASSERT_TRUE(ChannelSetPosition(stream, SecondsToBytes(stream, 6.0)));
  ASSERT_TRUE(ChannelPlay(stream, true));
  EXPECT_LT(ChannelGetPosition(stream), SecondsToBytes(stream, 6.0));
}

TEST_F(DummyOutputTest, PlaysToTheEndThenStopsAndStartsOverWhenPlayedAgain) {
  RecordingSpec spec = StandardSpec("aac", 1, ".m4a");
  spec.duration = 1.5;  // long enough to be still playing right after it starts over
  StreamHandle stream(MakeRecording(spec), kPlayableFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  ASSERT_TRUE(ChannelPlay(stream)) << ErrorGetText();
  ASSERT_TRUE(WaitFor([&] { return ChannelIsActive(stream) == casStopped; }));
  EXPECT_EQ(ChannelGetPosition(stream), ChannelGetLength(stream));
  ASSERT_TRUE(ChannelPlay(stream));
  EXPECT_EQ(ChannelIsActive(stream), casPlaying);
  EXPECT_LT(ChannelGetPosition(stream), ChannelGetLength(stream));
}

TEST_F(DummyOutputTest, SettingThePositionWhilePlayingGoesOnFromThere) {
  StreamHandle stream(file_, kPlayableFloat);
  ASSERT_TRUE(ChannelPlay(stream)) << ErrorGetText();
  ASSERT_TRUE(WaitFor([&] { return ChannelGetPosition(stream) > 0; }));
  const std::int64_t target = SecondsToBytes(stream, 8.0);
  ASSERT_TRUE(ChannelSetPosition(stream, target));
  EXPECT_GE(ChannelGetPosition(stream), target);
  EXPECT_EQ(ChannelIsActive(stream), casPlaying);
  ASSERT_TRUE(WaitFor([&] { return ChannelGetPosition(stream) > target; }));
  // A paused stream moved elsewhere stays paused there.
  ASSERT_TRUE(ChannelPause(stream));
  ASSERT_TRUE(ChannelSetPosition(stream, SecondsToBytes(stream, 2.0)));
  EXPECT_EQ(ChannelIsActive(stream), casPaused);
  EXPECT_EQ(ChannelGetPosition(stream), SecondsToBytes(stream, 2.0));
}

TEST_F(DummyOutputTest, DecodingStreamsCannotBePlayed) {
  StreamHandle stream(file_, kDecodeFloat);
  EXPECT_FALSE(ChannelPlay(stream));
  EXPECT_EQ(ErrorGetCode(), aeNotPlayable);
  EXPECT_FALSE(ChannelPause(stream));
  EXPECT_EQ(ErrorGetCode(), aeNotPlayable);
  EXPECT_FALSE(ChannelStop(stream));
  EXPECT_EQ(ErrorGetCode(), aeNotPlayable);
}

TEST_F(DummyOutputTest, InitTwiceIsHarmless) {
  EXPECT_TRUE(Init());
  StreamHandle stream(file_, kPlayableFloat);
  EXPECT_TRUE(ChannelPlay(stream)) << ErrorGetText();
}

// A render thread polls position and state while the user-interface thread plays, pauses,
// seeks and finally frees the stream.
TEST_F(DummyOutputTest, PositionAndStateMayBeAskedFromASecondThread) {
  StreamHandle stream(file_, kPlayableFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const HSTREAM handle = stream.get();
  const std::int64_t length = ChannelGetLength(stream);
  std::atomic<bool> done{false};
  std::atomic<long> polls{0}, bad{0};
  std::thread poller([&] {
    while (!done) {
      const std::int64_t position = ChannelGetPosition(handle);
      const int state = ChannelIsActive(handle);
      const bool freed = position == -1 && ErrorGetCode() == aeHandle;
      if (!freed && (position < 0 || position > length || position % 8 != 0)) ++bad;
      if (state != casStopped && state != casPlaying && state != casPaused) ++bad;
      ++polls;
    }
  });
  std::mt19937_64 random(11);
  auto somewhere = [&] { return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(length / 8)) * 8; };
  for (int round = 0; round < 30; ++round) {
    EXPECT_TRUE(ChannelPlay(stream)) << ErrorGetText();
    std::this_thread::sleep_for(3ms);
    EXPECT_TRUE(ChannelSetPosition(stream, somewhere()));
    std::this_thread::sleep_for(3ms);
    EXPECT_TRUE(ChannelPause(stream) || ChannelIsActive(stream) == casStopped);
    EXPECT_TRUE(ChannelSetPosition(stream, somewhere()));
    EXPECT_TRUE(ChannelPlay(stream, round % 5 == 0));
    std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(ChannelStop(stream));
  }
  EXPECT_TRUE(ChannelPlay(stream));
  stream.Release();  // freed while playing and being polled
  std::this_thread::sleep_for(20ms);
  done = true;
  poller.join();
  EXPECT_GT(polls.load(), 0);
  EXPECT_EQ(bad.load(), 0);
}

TEST(NoOutputTest, WithoutInitStreamsOpenAndPlayFailsCleanly) {
  const fs::path file = MakeRecording(StandardSpec("alac", 2, ".m4a"));
  StreamHandle playable(file, kPlayableFloat);
  ASSERT_NE(playable.get(), 0u) << ErrorGetText();
  EXPECT_FALSE(ChannelPlay(playable));
  EXPECT_EQ(ErrorGetCode(), aeInit);
  EXPECT_EQ(ChannelIsActive(playable), casStopped);
  EXPECT_TRUE(ChannelSetPosition(playable, 800));
  EXPECT_EQ(ChannelGetPosition(playable), 800);
}

TEST(NoOutputTest, InitFailsWithoutAnOutputDeviceAndDecodingGoesOn) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_FALSE(Init());
  EXPECT_EQ(ErrorGetCode(), aeDevice);
  EXPECT_FALSE(ErrorGetText().empty());
  const fs::path file = MakeRecording(StandardSpec("alac", 2, ".m4a"));
  StreamHandle playable(file, kPlayableFloat);
  StreamHandle decode(file, kDecodeFloat);
  ASSERT_TRUE(playable.get() && decode.get()) << ErrorGetText();
  EXPECT_FALSE(ChannelPlay(playable));
  EXPECT_EQ(ErrorGetCode(), aeInit);
  EXPECT_EQ(ReadToEnd(decode).size() * sizeof(float), static_cast<size_t>(ChannelGetLength(decode)));
  Free();
}

// What the "disk" driver wrote: the device's frames, led by silence written before the
// stream started playing and followed by silence written after it stopped.
struct Capture {
  std::vector<std::uint8_t> bytes;
  size_t frameBytes = 0;
  size_t frames() const { return bytes.size() / frameBytes; }
  bool Silent(size_t frame) const {
    for (size_t b = 0; b < frameBytes; ++b)
      if (bytes[frame * frameBytes + b]) return false;
    return true;
  }
  size_t FirstSound() const {
    size_t frame = 0;
    while (frame < frames() && Silent(frame)) ++frame;
    return frame;
  }
  // How many frames from `from` on (up to `limit`) equal `expected` from `expectedFrom` on.
  size_t Matching(size_t from, const std::vector<std::uint8_t>& expected, size_t expectedFrom,
                  size_t limit = SIZE_MAX) const {
    size_t n = 0;
    while (n < limit && from + n < frames() && expectedFrom + n < expected.size() / frameBytes &&
           std::memcmp(&bytes[(from + n) * frameBytes], &expected[(expectedFrom + n) * frameBytes], frameBytes) == 0)
      ++n;
    return n;
  }
  bool SilentFrom(size_t from) const {
    for (size_t f = from; f < frames(); ++f)
      if (!Silent(f)) return false;
    return true;
  }
};

struct DiskCase {
  const char* name;
  const char* codec;
  int channels;
  bool floatSamples;
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.name; }

class DiskOutputTest : public ::testing::TestWithParam<DiskCase> {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", (dir_ / "played.raw").c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "2", 1);  // ms per device buffer: faster than real time
    ASSERT_TRUE(Init()) << ErrorGetText();
    RecordingSpec spec = StandardSpec(GetParam().codec, GetParam().channels, ".m4a");
    // Without noise substitution (whose random state no seek restores) every decode of a
    // place is the same to the bit, whatever was decoded before.
    if (spec.codec == "aac") spec.extraArgs = {"-aac_pns", "0"};
    file_ = MakeRecording(spec);
    flags_ = GetParam().floatSamples ? kPlayableFloat : sfPrescan;
    frameBytes_ = static_cast<size_t>(GetParam().channels * (GetParam().floatSamples ? 4 : 2));
    decoded_ = DecodedFrom(0);
  }

  // What a decoding stream of the same kind delivers from `position` to the end.
  std::vector<std::uint8_t> DecodedFrom(std::int64_t position) {
    StreamHandle decode(file_, flags_ | sfDecode);
    EXPECT_TRUE(decode.get() && ChannelSetPosition(decode, position)) << ErrorGetText();
    return ReadToEnd<std::uint8_t>(decode);
  }
  void TearDown() override { Free(); }

  // The capture, read once the stream is freed (which closes the device and its file).
  Capture Played(StreamHandle& stream) {
    stream.Release();
    return Capture{ReadFileBytes(dir_ / "played.raw"), frameBytes_};
  }
  // Starts `stream` at the first sounding frame from `seconds` on; returns that position.
  std::int64_t PlayFrom(HSTREAM stream, double seconds) {
    const std::int64_t start = SoundingFrameAfter(stream, seconds);
    EXPECT_TRUE(ChannelSetPosition(stream, start)) << ErrorGetText();
    EXPECT_TRUE(ChannelPlay(stream)) << ErrorGetText();
    return start;
  }
  // The first frame at or after `seconds` that is not silent, in bytes.
  std::int64_t SoundingFrameAfter(HSTREAM stream, double seconds) {
    const Capture all{decoded_, frameBytes_};
    auto frame = static_cast<size_t>(ChannelSeconds2Bytes(stream, seconds)) / frameBytes_;
    while (all.Silent(frame)) ++frame;
    return static_cast<std::int64_t>(frame * frameBytes_);
  }

  TempDir dir_;
  fs::path file_;
  std::uint32_t flags_ = 0;
  size_t frameBytes_ = 0;
  std::vector<std::uint8_t> decoded_;
};

TEST_P(DiskOutputTest, WhatIsPlayedIsTheDecodedStreamFromThePosition) {
  StreamHandle stream(file_, flags_);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const std::int64_t start = PlayFrom(stream, 1.5);
  ASSERT_TRUE(WaitFor([&] { return ChannelIsActive(stream) == casStopped; }));
  EXPECT_EQ(ChannelGetPosition(stream), ChannelGetLength(stream));

  const Capture played = Played(stream);
  const size_t lead = played.FirstSound();
  const std::vector<std::uint8_t> expected = DecodedFrom(start);
  const size_t frames = expected.size() / frameBytes_;
  EXPECT_EQ(played.Matching(lead, expected, 0), frames);
  EXPECT_TRUE(played.SilentFrom(lead + frames));
}

TEST_P(DiskOutputTest, APausedStreamHasHandedOverExactlyItsPosition) {
  StreamHandle stream(file_, flags_);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const std::int64_t start = PlayFrom(stream, 1.2);
  const std::int64_t later = start + ChannelSeconds2Bytes(stream, 0.5);
  ASSERT_TRUE(WaitFor([&] { return ChannelGetPosition(stream) > later; }));
  ASSERT_TRUE(ChannelPause(stream));
  const std::int64_t position = ChannelGetPosition(stream);
  ASSERT_LT(position, ChannelSeconds2Bytes(stream, 3.0)) << "still inside the tone";

  const Capture played = Played(stream);
  const size_t lead = played.FirstSound();
  const size_t handed = static_cast<size_t>(position - start) / frameBytes_;
  EXPECT_EQ(played.Matching(lead, DecodedFrom(start), 0, handed), handed);
  EXPECT_TRUE(played.SilentFrom(lead + handed)) << "more was handed over than the position says";
}

TEST_P(DiskOutputTest, SeekingWhilePlayingSplicesTheTwoPlaces) {
  StreamHandle stream(file_, flags_);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const std::int64_t second = SoundingFrameAfter(stream, 6.5);
  const std::int64_t first = PlayFrom(stream, 1.2);
  ASSERT_TRUE(WaitFor([&] { return ChannelGetPosition(stream) > first + ChannelSeconds2Bytes(stream, 0.2); }));
  ASSERT_TRUE(ChannelSetPosition(stream, second));
  ASSERT_TRUE(WaitFor([&] { return ChannelIsActive(stream) == casStopped; }));

  // The capture is the stream from the first place up to some frame, then the stream from
  // the second place to its end. (A periodic tone may match past the splice by chance, so
  // the splice is the last frame from which the rest matches the second place.)
  const Capture played = Played(stream);
  const size_t lead = played.FirstSound();
  const std::vector<std::uint8_t> fromFirst = DecodedFrom(first), fromSecond = DecodedFrom(second);
  const size_t after = fromSecond.size() / frameBytes_;
  size_t before = played.Matching(lead, fromFirst, 0);
  while (before > 0 && played.Matching(lead + before, fromSecond, 0) != after) --before;
  EXPECT_GT(before, 0u) << "the second place does not follow the first";
  EXPECT_LT(before, static_cast<size_t>(second - first) / frameBytes_);
  EXPECT_TRUE(played.SilentFrom(lead + before + after));
}

INSTANTIATE_TEST_SUITE_P(Streams, DiskOutputTest,
                         ::testing::Values(DiskCase{"alac_stereo_float", "alac", 2, true},
                                           DiskCase{"aac_6ch_float", "aac", 6, true},
                                           DiskCase{"aac_mono_16bit", "aac", 1, false}),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentova::audio::testing
