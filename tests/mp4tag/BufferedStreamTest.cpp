// TBufferedStream: the cases that show its buffer logic, and a long random run compared step
// by step with the same operations on an unbuffered stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

#include "mp4tag/BufferedStream.h"

namespace zentova::mp4tag {
namespace {

// Checks that a TBufferedStream over a TMemoryStream shows every read, write, seek and size change
// at once in its own Position and Size, while the wrapped stream gets pending writes only on Flush
// or when the wrapper is destroyed; that is why several tests end the wrapper in an inner scope
// before inspecting inner. Iota puts i mod 256 in byte i, so a read from the wrong offset shows,
// and Bytes copies a memory stream's contents. A seeded random run compares each step with an
// unbuffered reference, and RefusingStream shows a write failure surfacing from Flush.
std::vector<std::uint8_t> Iota(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{0});
  return v;
}

std::vector<std::uint8_t> Bytes(const TMemoryStream& s) { return {s.Bytes().begin(), s.Bytes().end()}; }

TEST(BufferedStreamTest, ReadStepBackAndOverwriteReplacesTheBytesInPlace) {
  TMemoryStream inner(Iota(100));
  {
    TBufferedStream s(inner);
    std::uint8_t four[4];
    s.ReadBuffer(four, 4);
    // Steps back over the 4 bytes just read, so the patch replaces bytes 0..3; the next read
    // starts at 4, where the write left the position, and sees 4, 5, 6, 7.
    s.Seek(-4, TSeekOrigin::soCurrent);
    const std::uint8_t patch[4] = {0xF0, 0xF1, 0xF2, 0xF3};
    s.WriteBuffer(patch, 4);
    s.ReadBuffer(four, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(four, four + 4), (std::vector<std::uint8_t>{4, 5, 6, 7}));
  }
  std::vector<std::uint8_t> expected = Iota(100);
  std::copy_n(std::begin({0xF0, 0xF1, 0xF2, 0xF3}), 4, expected.begin());
  EXPECT_EQ(Bytes(inner), expected);
}

TEST(BufferedStreamTest, CannotBePositionedBeyondItsEnds) {
  TMemoryStream inner(Iota(100));
  TBufferedStream s(inner);
  // Seeks are clamped to [0, Size]: 500 from the start lands on 100, 500 back from there on 0, and
  // INT64_MAX past the end on 100 rather than on an overflowed value.
  EXPECT_EQ(s.Seek(500, TSeekOrigin::soBeginning), 100);
  EXPECT_EQ(s.Seek(-500, TSeekOrigin::soCurrent), 0);
  EXPECT_EQ(s.Seek(INT64_MAX, TSeekOrigin::soEnd), 100);
}

TEST(BufferedStreamTest, ReportsTheGrownSizeBeforeAnythingIsFlushed) {
  TMemoryStream inner(Iota(100));
  {
    TBufferedStream s(inner);
    s.Seek(0, TSeekOrigin::soEnd);
    const std::vector<std::uint8_t> ten(10, 0xEE);
    s.WriteBuffer(ten);
    EXPECT_EQ(s.Size(), 110);
    EXPECT_EQ(inner.Size(), 100);  // still pending
  }
  EXPECT_EQ(inner.Size(), 110);  // destroying flushed the pending bytes
}

TEST(BufferedStreamTest, ALargeReadAfterASmallOneContinuesAtTheLogicalPosition) {
  TMemoryStream inner(Iota(3000));
  TBufferedStream s(inner);
  std::vector<std::uint8_t> head(4), big(2000);
  s.ReadBuffer(head);
  // The 2000-byte read must continue at logical offset 4, whatever state the small read left the
  // buffer in: it equals bytes 4..2003 of Iota and ends at position 4 + 2000.
  s.ReadBuffer(big);
  const std::vector<std::uint8_t> all = Iota(3000);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), all.begin() + 4));
  EXPECT_EQ(s.Position(), 2004);
}

TEST(BufferedStreamTest, ALargeWriteAfterSteppingBackInsideTheBufferLandsAtThePosition) {
  TMemoryStream inner(std::vector<std::uint8_t>(4000, 0));
  {
    TBufferedStream s(inner);
    const std::vector<std::uint8_t> eight(8, 0x11);
    s.WriteBuffer(eight);
    // Back to 4, inside the 8 pending bytes: the large write covers bytes 4..2003, so 0..3 stay
    // 0x11, byte 2004 keeps its original 0, and the position is 4 + 2000.
    s.Seek(-4, TSeekOrigin::soCurrent);
    const std::vector<std::uint8_t> big(2000, 0x22);
    s.WriteBuffer(big);
    EXPECT_EQ(s.Position(), 2004);
  }
  const std::vector<std::uint8_t> out = Bytes(inner);
  EXPECT_EQ(out[3], 0x11);
  EXPECT_EQ(out[4], 0x22);
  EXPECT_EQ(out[2003], 0x22);
  EXPECT_EQ(out[2004], 0x00);
}

TEST(BufferedStreamTest, SetSizeToTheSameSizeDoesNothingOtherwiseMovesToTheNewEnd) {
  TMemoryStream inner(Iota(100));
  TBufferedStream s(inner);
  s.SetPosition(10);
  // Setting the same size is a no-op and the position stays at 10; a different size, shorter or
  // longer, moves the position to the new end and reaches the wrapped stream without a flush.
  s.SetSize(100);
  EXPECT_EQ(s.Position(), 10);
  s.SetSize(50);
  EXPECT_EQ(s.Position(), 50);
  EXPECT_EQ(inner.Size(), 50);
  s.SetSize(60);
  EXPECT_EQ(s.Position(), 60);
  EXPECT_EQ(s.Size(), 60);
}

TEST(BufferedStreamTest, FlushLeavesTheWrappedStreamAtTheLogicalPosition) {
  TMemoryStream inner(Iota(100));
  TBufferedStream s(inner);
  const std::vector<std::uint8_t> two{0xAA, 0xBB};
  s.SetPosition(10);
  s.WriteBuffer(two);
  // Bytes 10 and 11 are written, then the position steps back to 11; after Flush the wrapped
  // stream must sit at 11 as well, not at 12 where the written run ended.
  s.Seek(-1, TSeekOrigin::soCurrent);
  s.Flush();
  EXPECT_EQ(inner.Position(), 11);
  EXPECT_EQ(Bytes(inner)[11], 0xBB);
}

// Random reads, writes, seeks and size changes of every length around the buffer size give
// the same results, positions, sizes and final bytes as on an unbuffered memory stream.
TEST(BufferedStreamTest, BehavesLikeTheStreamItWrapsUnderRandomOperations) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::vector<std::uint8_t> initial = Iota(static_cast<std::size_t>(pick(0, 5000)));
    TMemoryStream reference(initial);
    TMemoryStream inner(initial);
    auto buffered = std::make_unique<TBufferedStream>(inner);
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      const int op = pick(0, 9);
      // One count in four is 1000 to 3000 bytes and the rest 0 to 40, so empty, small and large
      // transfers all occur.
      const int count = pick(0, 3) == 0 ? pick(1000, 3000) : pick(0, 40);
      if (op <= 3) {
        std::vector<std::uint8_t> a(static_cast<std::size_t>(count)), b(a.size());
        ASSERT_EQ(buffered->Read(a.data(), a.size()), reference.Read(b.data(), b.size()));
        ASSERT_EQ(a, b);
      } else if (op <= 6) {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(count));
        for (auto& byte : data) byte = static_cast<std::uint8_t>(pick(0, 255));
        ASSERT_EQ(buffered->Write(data.data(), data.size()), reference.Write(data.data(), data.size()));
      } else if (op <= 8) {
        // Targets from -100 to Size + 100 are clamped into [0, Size], so seeks beyond either end
        // land exactly on that end.
        const std::int64_t target = std::clamp<std::int64_t>(pick(-100, static_cast<int>(reference.Size()) + 100),
                                                             0, reference.Size());
        ASSERT_EQ(buffered->Seek(target, TSeekOrigin::soBeginning), reference.Seek(target, TSeekOrigin::soBeginning));
      } else {
        const std::int64_t size = pick(0, static_cast<int>(reference.Size()) + 50);
        buffered->SetSize(size);
        // The reference is changed, and its position moved to the new end, only when the size
        // differs, which is what the buffered SetSize does.
        if (size != reference.Size()) {
          reference.SetSize(size);
          reference.SetPosition(size);
        }
      }
      ASSERT_EQ(buffered->Position(), reference.Position());
      ASSERT_EQ(buffered->Size(), reference.Size());
    }
    // Destroying the wrapper flushes its pending bytes into inner before the final comparison.
    buffered.reset();
    ASSERT_EQ(Bytes(inner), Bytes(reference)) << "seed " << seed;
  }
}

// A wrapped stream that refuses writes: the failure reaches the caller of the flush.
class RefusingStream final : public TStream {
 public:
  std::int64_t Size() override { return 0; }
  void SetSize(std::int64_t) override {}
  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void*, std::size_t) override { throw TStreamError("disk full"); }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin) override { return Offset; }
};

TEST(BufferedStreamTest, AFailedFlushReachesTheCaller) {
  RefusingStream inner;
  TBufferedStream s(inner);
  const std::uint8_t b = 7;
  EXPECT_EQ(s.Write(&b, 1), 1u);  // only buffered so far
  EXPECT_THROW(s.Flush(), TStreamError);
}

}  // namespace
}  // namespace zentova::mp4tag
