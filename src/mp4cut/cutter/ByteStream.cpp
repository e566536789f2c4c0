/*
 * Implements a read-only stream over bytes copied once from a source stream. Read and Seek work in
 * the source's positions: Size is the position just after the last copied byte, and positions
 * before the origin read nothing. Writing and resizing throw TStreamError.
 */
#include "mp4cut/cutter/ByteStream.h"

#include <algorithm>
#include <cstring>

namespace zentova::cutter {

ByteStream::ByteStream(mp4tag::TStream& source, std::size_t count)
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(count)), size_(count), origin_(source.Position()) {
  // The origin is taken before this read moves the source.
  source.ReadBuffer(bytes_.get(), count);
  position_ = origin_;
}

std::size_t ByteStream::Read(void* buffer, std::size_t count) {
  // A position outside [origin, Size) reads 0 bytes, as at end of stream.
  if (position_ < origin_ || position_ >= Size() || count == 0) return 0;
  const auto at = static_cast<std::size_t>(position_ - origin_);
  // With origin 1000, 200 bytes and position 1150, a request for 100 bytes gives at = 150, n = 50,
  // and leaves the position at 1200.
  const std::size_t n = std::min(count, size_ - at);
  std::memcpy(buffer, bytes_.get() + at, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::int64_t ByteStream::Seek(std::int64_t offset, mp4tag::TSeekOrigin origin) {
  const std::int64_t base = origin == mp4tag::TSeekOrigin::soBeginning ? 0
                            : origin == mp4tag::TSeekOrigin::soCurrent ? position_
                                                                       : Size();
  // Only a negative result is refused; a position past Size or before the origin is kept, and Read
  // then returns 0.
  if (offset < -base) throw mp4tag::TStreamError("Invalid stream position");
  position_ = base + offset;
  return position_;
}

void ByteStream::SetSize(std::int64_t) { throw mp4tag::TStreamError("the stream is read-only"); }

std::size_t ByteStream::Write(const void*, std::size_t) { throw mp4tag::TStreamError("the stream is read-only"); }

}  // namespace zentova::cutter
