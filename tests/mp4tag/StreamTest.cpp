// The stream contract, run on every implementation that owns its bytes (file and memory).
#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "TestMedia.h"
#include "mp4tag/Stream.h"

namespace zentova::mp4tag {
namespace {

using zentova::testing::ReadFileBytes;
using zentova::testing::TempDir;

// Returns n bytes counting up from first and wrapping past 255, so each byte's value tells where
// it sat: Iota(4, 1) is {1, 2, 3, 4}.
std::vector<std::uint8_t> Iota(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Makes a fresh stream holding `initial` and reports its bytes at the end.
class StreamMaker {
 public:
  virtual ~StreamMaker() = default;
  virtual TStream& Make(const std::vector<std::uint8_t>& initial) = 0;
  virtual std::vector<std::uint8_t> Contents() = 0;
};

// Keeps the stream it made, so the TStream& returned by Make stays valid until the next Make.
// Contents copies the stream's bytes as they are at that moment.
class MemoryMaker : public StreamMaker {
 public:
  TStream& Make(const std::vector<std::uint8_t>& initial) override {
    stream_ = std::make_unique<TMemoryStream>(initial);
    return *stream_;
  }
  std::vector<std::uint8_t> Contents() override { return {stream_->Bytes().begin(), stream_->Bytes().end()}; }

 private:
  std::unique_ptr<TMemoryStream> stream_;
};

// Writes the initial bytes to s.bin in its own temporary folder and opens that file for reading
// and writing. Contents destroys the stream before reading the file back, so the reference Make
// returned must not be used after Contents.
class FileMaker : public StreamMaker {
 public:
  TStream& Make(const std::vector<std::uint8_t>& initial) override {
    zentova::testing::WriteFileBytes(dir_ / "s.bin", initial);
    stream_ = std::make_unique<TFileStream>(dir_ / "s.bin", TFileMode::fmOpenReadWrite);
    return *stream_;
  }
  std::vector<std::uint8_t> Contents() override {
    // The TFileStream is closed before the file is read, which leaves the reference from Make
    // dangling.
    stream_.reset();
    return ReadFileBytes(dir_ / "s.bin");
  }

 private:
  TempDir dir_;
  std::unique_ptr<TFileStream> stream_;
};

// Each typed test runs once per type in Makers, and each run gets a new fixture and so a fresh
// maker.
template <typename Maker>
class StreamContractTest : public ::testing::Test {
 protected:
  Maker maker;
};
using Makers = ::testing::Types<MemoryMaker, FileMaker>;
TYPED_TEST_SUITE(StreamContractTest, Makers);

// Ten bytes 0..9: reading 4 gives 0..3, so buf[3] is 3. Asking for 8 more gets only the 6 that are
// left (4..9), so buf[5] is 9. A third Read returns 0 at the end. Read reports short counts, but
// ReadBuffer throws when fewer bytes remain than asked: from position 8 only 2 of the 4 are there.
TYPED_TEST(StreamContractTest, ReadsShortOnlyAtTheEnd) {
  TStream& s = this->maker.Make(Iota(10));
  std::uint8_t buf[8] = {};
  EXPECT_EQ(s.Read(buf, 4), 4u);
  EXPECT_EQ(buf[3], 3);
  EXPECT_EQ(s.Read(buf, 8), 6u);
  EXPECT_EQ(buf[5], 9);
  EXPECT_EQ(s.Read(buf, 8), 0u);
  EXPECT_EQ(s.Position(), 10);
  s.SetPosition(8);
  EXPECT_THROW(s.ReadBuffer(buf, 4), TStreamError);
}

// Seek returns the new position. On 10 bytes: 3 from the start, then 3 + 2 = 5, then 10 - 1 = 9,
// then 10 + 5 = 15.
TYPED_TEST(StreamContractTest, SeeksFromEveryOriginAndRejectsNegativeTargets) {
  TStream& s = this->maker.Make(Iota(10));
  EXPECT_EQ(s.Seek(3, TSeekOrigin::soBeginning), 3);
  EXPECT_EQ(s.Seek(2, TSeekOrigin::soCurrent), 5);
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 9);
  EXPECT_EQ(s.Seek(5, TSeekOrigin::soEnd), 15);  // beyond the end is allowed here
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), TStreamError);
}

// The stream holds 1..4 (size 4). A write at position 6 fills positions 4 and 5 with zeros and
// ends at size 8.
TYPED_TEST(StreamContractTest, WritingBeyondTheEndLeavesAZeroGap) {
  TStream& s = this->maker.Make(Iota(4, 1));
  s.SetPosition(6);
  const std::uint8_t tail[2] = {0xAA, 0xBB};
  s.WriteBuffer(tail, 2);
  EXPECT_EQ(s.Size(), 8);
  EXPECT_EQ(this->maker.Contents(), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0xAA, 0xBB}));
}

// Shrinking from 10 to 5 pulls position 8 back to the new end, 5. Growing to 7 then appends zeros
// after 0..4.
TYPED_TEST(StreamContractTest, ShrinkingMovesAPositionBeyondTheNewEndBack) {
  TStream& s = this->maker.Make(Iota(10));
  s.SetPosition(8);
  s.SetSize(5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(2);
  s.SetSize(7);  // growing keeps the position and reads zeros
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(this->maker.Contents(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 0, 0}));
}

TYPED_TEST(StreamContractTest, CopyFromCopiesAcrossBlocksAndFailsOnAShortSource) {
  // Two whole blocks plus 17 bytes make the copy cross block boundaries and end with a partial
  // block.
  const std::size_t n = TStream::kCopyBlockSize * 2 + 17;
  std::vector<std::uint8_t> source(n);
  // Neighbouring bytes differ, so a block copied to the wrong offset shows up in the contents.
  for (std::size_t i = 0; i < n; ++i) source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  TMemoryStream from(source);
  TStream& s = this->maker.Make({9, 9});
  s.SetPosition(2);
  s.CopyFrom(from, static_cast<std::int64_t>(n));
  // The source is rewound and asked for one byte more than it holds, so CopyFrom must throw. The
  // destination's position is already 2 + n, so only bytes past the first copy may change.
  from.SetPosition(0);
  EXPECT_THROW(s.CopyFrom(from, static_cast<std::int64_t>(n) + 1), TStreamError);
  std::vector<std::uint8_t> expected{9, 9};
  expected.insert(expected.end(), source.begin(), source.end());
  std::vector<std::uint8_t> got = this->maker.Contents();
  // Everything past the expected length is cut off before the comparison.
  got.resize(expected.size());  // the failed copy wrote whole blocks past the first copy
  EXPECT_EQ(got, expected);
}

// Both a missing path and a folder path must throw when opened for reading.
TEST(FileStreamTest, OpeningAMissingFileOrAFolderThrows) {
  TempDir dir;
  EXPECT_THROW(TFileStream(dir / "missing.m4a", TFileMode::fmOpenRead), TStreamError);
  EXPECT_THROW(TFileStream(dir.path(), TFileMode::fmOpenRead), TStreamError);
}

// fmCreate empties the 100-byte file. The inner scope closes that stream before the file is
// reopened read-only.
TEST(FileStreamTest, CreateEmptiesAnExistingFileAndReadOnlyRefusesWrites) {
  TempDir dir;
  zentova::testing::WriteFileBytes(dir / "a.bin", Iota(100));
  {
    TFileStream s(dir / "a.bin", TFileMode::fmCreate);
    EXPECT_EQ(s.Size(), 0);
  }
  TFileStream ro(dir / "a.bin", TFileMode::fmOpenRead);
  const std::uint8_t b = 1;
  EXPECT_THROW(ro.WriteBuffer(&b, 1), TStreamError);
}

// Assign starts at position 0. TakeBytes hands over all 5 bytes even though the position is 3, and
// leaves an empty stream at position 0.
TEST(MemoryStreamTest, AssignAndTakeBytesRestartAtPositionZero) {
  TMemoryStream s;
  s.Assign(Iota(5));
  EXPECT_EQ(s.Position(), 0);
  s.SetPosition(3);
  EXPECT_EQ(s.TakeBytes(), Iota(5));
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

}  // namespace
}  // namespace zentova::mp4tag
