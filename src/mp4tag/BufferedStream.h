#pragma once
// TBufferedStream: a stream over another stream that turns small reads and writes into
// 1024-byte transfers. The box reader and writer read and write MP4 files in many small
// pieces (box headers, single integers, chunk-offset entries read, stepped back over and
// rewritten); through this class they cost one transfer per 1024 bytes.
//
// It does not own the stream it wraps. Pending writes reach the wrapped stream when the
// buffer fills, on a seek outside the buffer, on SetSize, on a read, on a large write, on
// Flush and on destruction. A caller that wants to use the wrapped stream directly must flush
// (or destroy) the buffered stream first.
//
// This stream cannot be positioned beyond its end: seeks are clamped to 0 ... Size().
// Transfers above 1024 bytes bypass the buffer.

#include <array>
#include <cstdint>

#include "mp4tag/Stream.h"

namespace zentova::mp4tag {

class TBufferedStream final : public TStream {
 public:
  static constexpr std::int32_t kBufferSize = 1024;

  // Starts at the wrapped stream's position, with its size, an empty buffer, reading.
  explicit TBufferedStream(TStream& Stream);
  // Flushes pending writes; an error then is only written to standard error (call Flush first to see it).
  ~TBufferedStream() override;

  std::int64_t Size() override { return FStreamSize; }
  void SetSize(std::int64_t NewSize) override;
  std::size_t Read(void* Buffer, std::size_t Count) override;
  std::size_t Write(const void* Buffer, std::size_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

  // Writes pending bytes to the wrapped stream and leaves it at this stream's position.
  // Errors of the wrapped stream are passed on; the pending bytes are then lost.
  void Flush();

  TStream& Wrapped() { return *FStream; }

 private:
  void FlushBuffer();  // writes FBufSize bytes at FStreamPos, advances FStreamPos, empties the buffer
  void EnterReading();
  void EnterWriting();

  std::array<std::uint8_t, kBufferSize> FBuf{};
  std::int32_t FBufPos = 0;
  std::int32_t FBufSize = 0;
  TStream* FStream;
  std::int64_t FStreamPos = 0;
  std::int64_t FStreamSize = 0;
  bool FWriting = false;
};

}  // namespace zentova::mp4tag
