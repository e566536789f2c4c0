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

// The dummy driver takes audio in real time, while the reader decodes half a second ahead
// at once: the position must follow the device, not the reader.
TEST_F(DummyOutputTest, ThePositionFollowsTheDeviceNotTheReader) {
  StreamHandle stream(file_, kPlayableFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(ChannelPlay(stream)) << ErrorGetText();
  for (int poll = 0; poll < 60; ++poll) {
    const std::int64_t position = ChannelGetPosition(stream);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    // At most what real time allows, plus a few device buffers.
    ASSERT_LE(position, SecondsToBytes(stream, elapsed.count() + 0.15)) << "after " << elapsed.count() << " s";
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GT(ChannelGetPosition(stream), 0);
}

TEST_F(DummyOutputTest, ASeekToTheEndWhilePlayingEndsPlayback) {
  StreamHandle stream(file_, kPlayableFloat);
  ASSERT_TRUE(ChannelPlay(stream)) << ErrorGetText();
  ASSERT_TRUE(ChannelSetPosition(stream, ChannelGetLength(stream)));
  ASSERT_TRUE(WaitFor([&] { return ChannelIsActive(stream) == casStopped; }));
  EXPECT_EQ(ChannelGetPosition(stream), ChannelGetLength(stream));
}

// Freeing a stream whose reader is busy (just started, seeking, filling its ring) neither
// hangs nor touches freed memory (the sanitizer builds see to the latter).
TEST_F(DummyOutputTest, FreedRightAfterPlayingOrSeeking) {
  for (int round = 0; round < 12; ++round) {
    StreamHandle stream(file_, kPlayableFloat);
    ASSERT_TRUE(ChannelPlay(stream)) << ErrorGetText();
    if (round % 3 >= 1) {
      ASSERT_TRUE(ChannelSetPosition(stream, SecondsToBytes(stream, 0.5 * round)));
    }
    if (round % 3 == 2) std::this_thread::sleep_for(3ms);
    stream.Release();
    EXPECT_EQ(ChannelIsActive(stream.released()), casStopped);
  }
}

// When the reader cannot go where it is asked (here: a file decoded up to a place, which
// must be opened again to go back, has gone), playback stops at that place rather than
// playing silence for ever.
TEST_F(DummyOutputTest, PlaybackStopsWhenTheReaderCannotSeek) {
  TempDir dir;
  const fs::path wav = dir / "tone.wav";
  const auto made = zentova::testing::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=44100:duration=5", "-ac", "2",
                                           zentova::testing::FfmpegPath(wav)});
  ASSERT_TRUE(made.succeeded()) << made.standardError;
  StreamHandle stream(wav, kPlayableFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  ChannelInfo info;
  ASSERT_TRUE(ChannelGetInfo(stream, info));
  ASSERT_FALSE(info.seeksDirectly);
  ASSERT_TRUE(ChannelPlay(stream)) << ErrorGetText();
  ASSERT_TRUE(WaitFor([&] { return ChannelGetPosition(stream) > 0; }));
  fs::remove(wav);
  const std::int64_t back = 8;  // behind what the reader decoded
  ASSERT_TRUE(ChannelSetPosition(stream, back));
  ASSERT_TRUE(WaitFor([&] { return ChannelIsActive(stream) == casStopped; }));
  EXPECT_EQ(ChannelGetPosition(stream), back);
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
// stream started playing and followed by silence written after it stopped. Where the reader
// thread was behind (a busy machine, a seek), the device got silence in between: the
// stream's frames come in order, with silent frames put between them.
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
  // Follows up to `limit` frames of `expected` through the capture from frame `from` on,
  // passing over silent frames of the capture that do not match (gaps). Returns where the
  // capture stands after each matched frame: ends[k] follows the k-th (ends[0] == from), so
  // ends.size() - 1 frames matched. (Taking a silent expected frame for a gap or the other
  // way round makes no difference: silent frames are all alike.)
  std::vector<size_t> Follow(size_t from, const std::vector<std::uint8_t>& expected, size_t limit = SIZE_MAX) const {
    std::vector<size_t> ends{from};
    const size_t wanted = std::min(limit, expected.size() / frameBytes);
    size_t at = from;
    while (ends.size() - 1 < wanted && at < frames()) {
      if (std::memcmp(&bytes[at * frameBytes], &expected[(ends.size() - 1) * frameBytes], frameBytes) == 0)
        ends.push_back(++at);
      else if (Silent(at))
        ++at;
      else
        break;
    }
    return ends;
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
  const std::vector<std::uint8_t> expected = DecodedFrom(start);
  const auto ends = played.Follow(played.FirstSound(), expected);
  EXPECT_EQ(ends.size() - 1, expected.size() / frameBytes_);
  EXPECT_TRUE(played.SilentFrom(ends.back()));
}

// Paused and resumed a few times: nothing is lost or played twice, and at every pause the
// position is exactly what the device was handed, never what the reader decoded ahead.
TEST_P(DiskOutputTest, PausedAndResumedItHandsOverExactlyItsPosition) {
  StreamHandle stream(file_, flags_);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const std::int64_t start = PlayFrom(stream, 1.2);
  std::int64_t position = start;
  for (int round = 0; round < 3; ++round) {
    const std::int64_t later = position + ChannelSeconds2Bytes(stream, 0.1);
    ASSERT_TRUE(WaitFor([&] { return ChannelGetPosition(stream) > later; }));
    ASSERT_TRUE(ChannelPause(stream));
    position = ChannelGetPosition(stream);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ChannelGetPosition(stream), position);
    if (round < 2) {
      ASSERT_TRUE(ChannelPlay(stream));
    }
  }
  ASSERT_LT(position, ChannelSeconds2Bytes(stream, 3.0)) << "still inside the tone";

  const Capture played = Played(stream);
  const size_t handed = static_cast<size_t>(position - start) / frameBytes_;
  const auto ends = played.Follow(played.FirstSound(), DecodedFrom(start), handed);
  EXPECT_EQ(ends.size() - 1, handed);
  EXPECT_TRUE(played.SilentFrom(ends.back())) << "more was handed over than the position says";
}

// A seek while playing, while paused and then resumed, and while stopped and then played
// (the display's quick play): the capture is the stream from the first place up to some
// frame, then the stream from the second place to its end, and no audio decoded for the
// first place after that frame.
TEST_P(DiskOutputTest, ASeekSplicesTheTwoPlaces) {
  enum class While { Playing, Paused, Stopped };
  for (const While when : {While::Playing, While::Paused, While::Stopped}) {
    SCOPED_TRACE(when == While::Playing ? "while playing" : when == While::Paused ? "while paused" : "while stopped");
    StreamHandle stream(file_, flags_);
    ASSERT_NE(stream.get(), 0u) << ErrorGetText();
    const std::int64_t second = SoundingFrameAfter(stream, 6.5);
    const std::int64_t first = PlayFrom(stream, 1.2);
    ASSERT_TRUE(WaitFor([&] { return ChannelGetPosition(stream) > first + ChannelSeconds2Bytes(stream, 0.2); }));
    std::int64_t held = -1;  // where the first place ends, when it is known
    if (when != While::Playing) {
      ASSERT_TRUE(when == While::Paused ? ChannelPause(stream) : ChannelStop(stream));
      held = ChannelGetPosition(stream);
      std::this_thread::sleep_for(20ms);  // the reader fills the ring for the old place
    }
    ASSERT_TRUE(ChannelSetPosition(stream, second));
    EXPECT_EQ(ChannelGetPosition(stream), second);
    if (when != While::Playing) {
      ASSERT_TRUE(ChannelPlay(stream));
    }
    EXPECT_EQ(ChannelIsActive(stream), casPlaying);
    ASSERT_TRUE(WaitFor([&] { return ChannelIsActive(stream) == casStopped; }));
    EXPECT_EQ(ChannelGetPosition(stream), ChannelGetLength(stream));

    // (A periodic tone may match past the splice by chance, so the splice is the last frame
    // of the first place from which the rest follows the second place.)
    const Capture played = Played(stream);
    const std::vector<std::uint8_t> fromFirst = DecodedFrom(first), fromSecond = DecodedFrom(second);
    const size_t after = fromSecond.size() / frameBytes_;
    const auto ends = played.Follow(played.FirstSound(), fromFirst);
    size_t before = ends.size() - 1;
    auto rest = [&] { return played.Follow(ends[before], fromSecond); };
    while (before > 0 && !(rest().size() - 1 == after && played.SilentFrom(rest().back()))) --before;
    EXPECT_GT(before, 0u) << "the second place does not follow the first";
    EXPECT_LT(before, static_cast<size_t>(second - first) / frameBytes_);
    if (held >= 0) {
      EXPECT_EQ(before, static_cast<size_t>(held - first) / frameBytes_);
    }
    EXPECT_EQ(rest().size() - 1, after);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DiskOutputTest,
                         ::testing::Values(DiskCase{"alac_stereo_float", "alac", 2, true},
                                           DiskCase{"aac_6ch_float", "aac", 6, true},
                                           DiskCase{"aac_mono_16bit", "aac", 1, false}),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentova::audio::testing
