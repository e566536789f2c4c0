#pragma once
// A read-only stream over bytes the cutter holds itself: the source's moov box, read once into a
// buffer that is never zero-filled first, and walked with the MP4 library's box walker. The
// bytes keep the positions they have in the source, so that boxes found in them, and the errors
// that name them, give places in the file: the stream ends where they end, and nothing lies before
// where they begin.

#include <cstdint>
#include <memory>
#include <span>

#include "mp4tag/Stream.h"

namespace zentova::cutter {

class ByteStream final : public mp4tag::TStream {
 public:
  // Reads `count` bytes from `source`'s position. Throws TStreamError when fewer are there.
  ByteStream(mp4tag::TStream& source, std::size_t count);

  // The bytes; Bytes()[0] lies at Origin() in the source.
  std::span<const std::uint8_t> Bytes() const { return {bytes_.get(), size_}; }
  std::int64_t Origin() const { return origin_; }
  // Where a byte of Bytes() lies in the source.
  std::int64_t PositionOf(const std::uint8_t* byte) const { return origin_ + (byte - bytes_.get()); }

  std::int64_t Size() override { return origin_ + static_cast<std::int64_t>(size_); }
  std::size_t Read(void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, mp4tag::TSeekOrigin origin) override;
  // Read-only: both throw TStreamError.
  void SetSize(std::int64_t newSize) override;
  std::size_t Write(const void* buffer, std::size_t count) override;

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::int64_t origin_ = 0;
  std::int64_t position_ = 0;
};

}  // namespace zentova::cutter
