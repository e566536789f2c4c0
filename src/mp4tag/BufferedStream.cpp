/*
 * Keeps a 1024-byte window of the wrapped stream in one of two modes, reading or writing.
 * EnterReading and EnterWriting switch between the modes and realign the wrapped stream to the
 * logical position. Reads refill the window when it runs out, and writes fill it and hand it on
 * through FlushBuffer. Seek moves only FBufPos when the target lies in the window.
 */
#include "mp4tag/BufferedStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace zentova::mp4tag {

// Invariants: the logical position is FStreamPos + FBufPos; the buffer mirrors the wrapped
// stream's bytes from FStreamPos to FStreamPos + FBufSize; while reading, the wrapped stream
// stands at FStreamPos + FBufSize, while writing at FStreamPos.

TBufferedStream::TBufferedStream(TStream& Stream) : FStream(&Stream) {
  FStreamPos = Stream.Position();
  FStreamSize = Stream.Size();
}

TBufferedStream::~TBufferedStream() {
  try {
    Flush();
  } catch (const std::exception& error) {
    // A destructor cannot throw; callers that care flush first and see the error themselves.
    std::fprintf(stderr, "mp4tag: writes pending at close were lost: %s\n", error.what());
  }
}

void TBufferedStream::FlushBuffer() {
  // The buffer is emptied before the write, so if WriteBuffer throws, FStreamPos is not advanced
  // and a later flush does not repeat those bytes.
  const std::int32_t count = FBufSize;
  FBufPos = 0;
  FBufSize = 0;
  FStream->WriteBuffer(FBuf.data(), static_cast<std::size_t>(count));
  FStreamPos += count;
}

void TBufferedStream::Flush() {
  // Taken before FlushBuffer, which advances FStreamPos by FBufSize. With FStreamPos 100, FBufSize
  // 40 and FBufPos 10, the flush leaves the wrapped stream at 140 and the seek below returns it to
  // 110.
  const std::int64_t logical = FStreamPos + FBufPos;
  if (FWriting && FBufSize > 0) FlushBuffer();
  FBufPos = 0;
  FBufSize = 0;
  if (FStream->Position() != logical) FStream->Seek(logical, TSeekOrigin::soBeginning);
  FStreamPos = logical;
}

void TBufferedStream::EnterReading() {
  const std::int64_t logical = FStreamPos + FBufPos;
  if (FBufSize > 0) FlushBuffer();
  FWriting = false;
  FStreamPos = logical;
  FStream->Seek(FStreamPos, TSeekOrigin::soBeginning);
  FBufPos = 0;
  FBufSize = 0;
}

void TBufferedStream::EnterWriting() {
  // While reading, the wrapped stream stands FBufSize bytes ahead, so it is sought back to the
  // logical position before any byte is written.
  FStreamPos += FBufPos;
  FStream->Seek(FStreamPos, TSeekOrigin::soBeginning);
  FBufPos = 0;
  FBufSize = 0;  // bytes read ahead are dropped
  FWriting = true;
}

std::size_t TBufferedStream::Read(void* Buffer, std::size_t Count) {
  if (FWriting) EnterReading();
  auto* out = static_cast<std::uint8_t*>(Buffer);
  if (Count > static_cast<std::size_t>(kBufferSize)) {
    // The wrapped stream has read ahead, so it is moved back to the logical position first; taking
    // its position after the read also covers a short read.
    FStream->Seek(FStreamPos + FBufPos, TSeekOrigin::soBeginning);
    FBufPos = 0;
    FBufSize = 0;
    const std::size_t n = FStream->Read(out, Count);
    FStreamPos = FStream->Position();
    return n;
  }
  std::size_t done = 0;
  while (done < Count) {
    // All buffered bytes are used and the wrapped stream stands right after them; a refill of 0
    // bytes ends the loop with a short count.
    if (FBufPos == FBufSize) {
      FStreamPos += FBufSize;
      FBufPos = 0;
      FBufSize = 0;
      FBufSize = static_cast<std::int32_t>(FStream->Read(FBuf.data(), FBuf.size()));
      if (FBufSize == 0) break;
    }
    const auto piece = std::min<std::size_t>(Count - done, static_cast<std::size_t>(FBufSize - FBufPos));
    std::memcpy(out + done, FBuf.data() + FBufPos, piece);
    FBufPos += static_cast<std::int32_t>(piece);
    done += piece;
  }
  return done;
}

std::size_t TBufferedStream::Write(const void* Buffer, std::size_t Count) {
  const auto* in = static_cast<const std::uint8_t*>(Buffer);
  if (Count > static_cast<std::size_t>(kBufferSize)) {
    // The logical position is taken before the flush: a flush writes the whole buffer, which
    // may reach past the position when the caller stepped back inside it.
    const std::int64_t logical = FStreamPos + FBufPos;
    if (FWriting && FBufSize > 0) FlushBuffer();
    FWriting = false;
    FBufPos = 0;
    FBufSize = 0;
    FStream->Seek(logical, TSeekOrigin::soBeginning);
    const std::size_t n = FStream->Write(in, Count);
    FStreamPos = FStream->Position();
    FStreamSize = FStream->Size();
    return n;
  }
  if (!FWriting) EnterWriting();
  std::size_t done = 0;
  while (done < Count) {
    // Each pass fills at most what is left of the buffer: with FBufPos 1000, a write of 100 bytes
    // copies 24, flushes, then puts 76 at the buffer's start.
    const auto piece = std::min<std::size_t>(Count - done, static_cast<std::size_t>(kBufferSize - FBufPos));
    std::memcpy(FBuf.data() + FBufPos, in + done, piece);
    FBufPos += static_cast<std::int32_t>(piece);
    done += piece;
    if (FBufPos > FBufSize) FBufSize = FBufPos;
    if (FStreamPos + FBufSize > FStreamSize) FStreamSize = FStreamPos + FBufSize;
    if (FBufPos == kBufferSize) FlushBuffer();
  }
  return Count;
}

std::int64_t TBufferedStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  std::int64_t base = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = FStreamPos + FBufPos; break;
    case TSeekOrigin::soEnd: base = FStreamSize; break;
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, Offset, &target)) target = Offset < 0 ? 0 : FStreamSize;
  target = std::clamp<std::int64_t>(target, 0, FStreamSize);
  // A target inside the buffered bytes, or at their end, only moves FBufPos, in either mode, and
  // needs no I/O.
  if (target >= FStreamPos && target <= FStreamPos + FBufSize) {
    FBufPos = static_cast<std::int32_t>(target - FStreamPos);
    return target;
  }
  if (FWriting && FBufSize > 0) FlushBuffer();
  FStream->Seek(target, TSeekOrigin::soBeginning);
  FStreamPos = target;
  FBufPos = 0;
  FBufSize = 0;
  return target;
}

void TBufferedStream::SetSize(std::int64_t NewSize) {
  if (NewSize == FStreamSize) return;
  if (FWriting && FBufSize > 0) FlushBuffer();
  FBufPos = 0;
  FBufSize = 0;
  FStream->SetSize(NewSize);
  // After a size change the position is NewSize, wherever it stood before.
  FStream->Seek(NewSize, TSeekOrigin::soBeginning);
  FStreamPos = NewSize;
  FStreamSize = NewSize;
}

}  // namespace zentova::mp4tag
