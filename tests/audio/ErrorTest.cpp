// Files that cannot be opened, and calls the library refuses: each fails with its own code
// and a readable reason, and leaves nothing behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "AudioTestSupport.h"

namespace zentova::audio::testing {
namespace {

namespace fs = std::filesystem;
using zentova::testing::MakeRecording;
using zentova::testing::ReadFileBytes;
using zentova::testing::Run;
using zentova::testing::StandardSpec;
using zentova::testing::TempDir;
using zentova::testing::WriteFileBytes;

// Keeps the first `fraction` of the source's bytes, rounded down by the cast (0.5 of a 10001-byte
// file leaves 5000), writes them to `target` and returns that path so a maker lambda can return it
// directly.
fs::path Truncated(const fs::path& source, const fs::path& target, double fraction) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(source);
  bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
  WriteFileBytes(target, bytes);
  return target;
}

// A way to put one kind of bad input at a path inside a fresh temporary directory, with the error
// code every stream creation on that path must leave behind.
struct BadInput {
  const char* name;
  std::function<fs::path(const TempDir&)> make;
  ErrorCode expected;
};

// The expected codes split three ways: aeFileOpen when nothing at the path can be opened as a
// file, aeFormat when bytes are there but are no readable recording, and aeNoAudio when the
// container opens but holds no audio track.
const BadInput kBadInputs[] = {
    {"missing_file", [](const TempDir& dir) { return dir / "missing.m4a"; }, aeFileOpen},
    {"folder",
     [](const TempDir& dir) {
       // A directory with a recording's name exists but is no file, so it must fail as an open
       // error, not a format error.
       fs::create_directory(dir / "folder.m4a");
       return dir / "folder.m4a";
     },
     aeFileOpen},
    {"empty_file",
     [](const TempDir& dir) {
       // Zero bytes still open as a file, so the failure has to come from the format check.
       WriteFileBytes(dir / "empty.m4a", {});
       return dir / "empty.m4a";
     },
     aeFormat},
    {"random_bytes",
     [](const TempDir& dir) {
       // A fixed xorshift sequence, so every run writes the same 64 KiB; each byte is the low 8
       // bits of the state after one step.
       std::vector<std::uint8_t> bytes(65536);
       std::uint32_t x = 2463534242u;
       for (auto& b : bytes) {
         x ^= x << 13, x ^= x >> 17, x ^= x << 5;
         b = static_cast<std::uint8_t>(x);
       }
       WriteFileBytes(dir / "noise.m4a", bytes);
       return dir / "noise.m4a";
     },
     aeFormat},
    {"text_file",
     [](const TempDir& dir) {
       const std::string text = "This is a shopping list, not a recording.\nMilk\nBread\n";
       WriteFileBytes(dir / "list.m4a", {text.begin(), text.end()});
       return dir / "list.m4a";
     },
     aeFormat},
    {"video_without_audio",
     [](const TempDir& dir) {
       const fs::path file = dir / "video.mp4";
       // A one-second 64x48 test-pattern video at 5 frames per second with no audio input: a valid
       // container without an audio track. EXPECT rather than ASSERT, since ASSERT cannot be used
       // in a function that returns a path.
       const auto r = Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:d=1",
                           "-c:v", "mpeg4", zentova::testing::FfmpegPath(file)});
       EXPECT_TRUE(r.succeeded()) << r.standardError;
       return file;
     },
     aeNoAudio},
    {"cut_short_with_index_at_the_end",
     // ffmpeg writes the packet table after the data: half the file has none.
     [](const TempDir& dir) {
       return Truncated(MakeRecording(StandardSpec("aac", 2, ".m4a")), dir / "half.m4a", 0.5);
     },
     aeFormat},
};

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Every kind of bad input is tried with all three stream flags; each attempt must return handle 0,
// leave the expected code, and name the file in its text. The code is read right after each call,
// before the next call can overwrite it.
TEST_P(BadInputTest, FailsWithItsReason) {
  TempDir dir;
  const fs::path file = GetParam().make(dir);
  for (const std::uint32_t flags : {kDecodeFloat, kPlayableFloat, kDecode16}) {
    EXPECT_EQ(StreamCreateFile(file, flags), 0u);
    EXPECT_EQ(ErrorGetCode(), GetParam().expected) << ErrorGetText();
    EXPECT_NE(ErrorGetText().find(file.string()), std::string::npos) << ErrorGetText();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(BadInput, UnreadableFileFailsAsUnreadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const fs::path file = dir / "locked.m4a";
  fs::copy_file(MakeRecording(StandardSpec("alac", 1, ".m4a")), file);
  ::chmod(file.c_str(), 0);
  EXPECT_EQ(StreamCreateFile(file, kDecodeFloat), 0u);
  EXPECT_EQ(ErrorGetCode(), aeFileOpen) << ErrorGetText();
}

TEST(BadInput, PathsWithColonsAndSpacesAreFiles) {
  TempDir dir;
  const fs::path file = dir / "part 1: intro, take 2.m4a";
  fs::copy_file(MakeRecording(StandardSpec("alac", 1, ".m4a")), file);
  StreamHandle stream(file, kDecodeFloat);
  EXPECT_NE(stream.get(), 0u) << ErrorGetText();
}

class CallErrorTest : public ::testing::Test {
 protected:
  // Each test constructs its own fixture, so this recording is asked for once per test.
  fs::path file_ = MakeRecording(StandardSpec("alac", 2, ".m4a"));
};

TEST_F(CallErrorTest, UnknownAndFreedHandlesAreRejected) {
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  // After Release the handle is freed but its value stays available through released(), so a freed
  // handle can be passed below.
  stream.Release();
  // Zero, a freed handle and an all-ones handle must each be refused by every call, each in its
  // own way: -1 for byte counts and positions, a negative number of seconds, casStopped for
  // activity, false for the rest.
  for (const HSTREAM handle : {HSTREAM{0}, stream.released(), HSTREAM{0xFFFFFFFF}}) {
    ChannelInfo info;
    float buffer[16];
    EXPECT_FALSE(ChannelGetInfo(handle, info));
    EXPECT_EQ(ErrorGetCode(), aeHandle);
    EXPECT_EQ(ChannelGetLength(handle), -1);
    EXPECT_LT(ChannelBytes2Seconds(handle, 8), 0);
    EXPECT_EQ(ChannelSeconds2Bytes(handle, 1.0), -1);
    EXPECT_EQ(ChannelGetData(handle, buffer, sizeof buffer), -1);
    EXPECT_EQ(ChannelIsActive(handle), casStopped);
    EXPECT_EQ(ChannelGetPosition(handle), -1);
    EXPECT_FALSE(ChannelSetPosition(handle, 0));
    EXPECT_FALSE(ChannelPlay(handle));
    EXPECT_FALSE(ChannelPause(handle));
    EXPECT_FALSE(ChannelStop(handle));
    EXPECT_FALSE(StreamFree(handle));
    EXPECT_EQ(ErrorGetCode(), aeHandle);
  }
  // A new stream never gets the freed handle back.
  StreamHandle next(file_, kDecodeFloat);
  EXPECT_NE(next.get(), stream.released());
}

// Stereo floats are 8 bytes a frame, so 800 is frame 100; it is set first so that a refused call
// can be seen leaving it unchanged.
TEST_F(CallErrorTest, PositionsOutsideTheStreamAreRefusedAndChangeNothing) {
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  const std::int64_t length = ChannelGetLength(stream);
  ASSERT_TRUE(ChannelSetPosition(stream, 800));
  for (const std::int64_t bytes : {std::int64_t{-8}, length + 8, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_FALSE(ChannelSetPosition(stream, bytes)) << bytes;
    EXPECT_EQ(ErrorGetCode(), aeIllegalParam);
    EXPECT_EQ(ChannelGetPosition(stream), 800);
  }
  // Inside a frame means that frame.
  EXPECT_TRUE(ChannelSetPosition(stream, 805));
  // 805 lies inside frame 100 (bytes 800 to 807), so the position rounds down to 800.
  EXPECT_EQ(ChannelGetPosition(stream), 800);
  // The length itself is a valid position, just past the last frame, and leaves nothing to play.
  EXPECT_TRUE(ChannelSetPosition(stream, length));
  EXPECT_EQ(ChannelIsActive(stream), casStopped);
}

TEST_F(CallErrorTest, ConversionsRefuseWhatIsNoTime) {
  StreamHandle stream(file_, kDecodeFloat);
  ASSERT_NE(stream.get(), 0u) << ErrorGetText();
  EXPECT_LT(ChannelBytes2Seconds(stream, -8), 0);
  EXPECT_EQ(ErrorGetCode(), aeIllegalParam);
  for (const double seconds : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_EQ(ChannelSeconds2Bytes(stream, seconds), -1) << seconds;
    EXPECT_EQ(ErrorGetCode(), aeIllegalParam);
  }
  // One second of the stereo recording at 44100 Hz is 44100 frames of 8 bytes, 352800 bytes; aeOk
  // afterwards shows a successful call clears the error left by the failed calls before it.
  EXPECT_EQ(ChannelSeconds2Bytes(stream, 1.0), 44100 * 8);
  EXPECT_EQ(ErrorGetCode(), aeOk);
}

// Only streams opened for decoding hand out data; a null buffer is refused too, and position 0
// afterwards shows the refused call consumed nothing.
TEST_F(CallErrorTest, DataComeOnlyFromDecodingStreams) {
  StreamHandle playable(file_, kPlayableFloat);
  ASSERT_NE(playable.get(), 0u) << ErrorGetText();
  float buffer[64];
  EXPECT_EQ(ChannelGetData(playable, buffer, sizeof buffer), -1);
  EXPECT_EQ(ErrorGetCode(), aeIllegalParam);
  StreamHandle decode(file_, kDecodeFloat);
  EXPECT_EQ(ChannelGetData(decode, nullptr, 64), -1);
  EXPECT_EQ(ErrorGetCode(), aeIllegalParam);
  EXPECT_EQ(ChannelGetPosition(decode), 0);
}

// The failure on this thread must not be seen by a new thread, which starts at aeOk, and the new
// thread's successful stream creation must not clear this thread's aeFileOpen.
TEST_F(CallErrorTest, ErrorsBelongToTheThreadThatMadeThem) {
  EXPECT_EQ(StreamCreateFile("/no/such/file.m4a", kDecodeFloat), 0u);
  ASSERT_EQ(ErrorGetCode(), aeFileOpen);
  int otherCode = -1;
  std::thread([&] {
    otherCode = ErrorGetCode();
    StreamHandle stream(file_, kDecodeFloat);
  }).join();
  EXPECT_EQ(otherCode, aeOk);
  EXPECT_EQ(ErrorGetCode(), aeFileOpen);
}

}  // namespace
}  // namespace zentova::audio::testing
