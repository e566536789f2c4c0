/*
 * Implements the byte streams: a file stream that reads and writes with pread and pwrite at a
 * position it keeps itself, and a memory stream over a byte vector. Both compute seek targets with
 * one helper, and both allow positions past the end. The base class builds ReadBuffer, WriteBuffer
 * and CopyFrom on the virtual Read and Write, turning any short transfer into TStreamError.
 * CopyFromFile tries an in-kernel copy first and hands whatever is left to CopyFrom.
 */
#include "mp4tag/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace zentova::mp4tag {

namespace {

// Reads errno when called, so each caller builds the message straight after the failing system
// call.
std::string SystemError(const std::string& what, const std::filesystem::path& file) {
  return what + " " + file.string() + ": " + std::strerror(errno);
}

// Size is used only for soEnd. Example: at position 100, Seek(-150, soCurrent) sums to -50 and
// throws. A sum beyond the int64 range also throws instead of wrapping.
std::int64_t SeekTarget(std::int64_t Offset, TSeekOrigin Origin, std::int64_t Current, std::int64_t Size) {
  std::int64_t base = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = Current; break;
    case TSeekOrigin::soEnd: base = Size; break;
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, Offset, &target) || target < 0)
    throw TStreamError("Invalid stream position");
  return target;
}

}  // namespace

void TStream::ReadBuffer(void* Buffer, std::size_t Count) {
  // A zero count never calls Read, so an empty transfer succeeds even at the end of the stream;
  // any other shortfall means the stream ended early.
  if (Count != 0 && Read(Buffer, Count) != Count) throw TStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::size_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw TStreamError("Stream write error");
}

void TStream::CopyFrom(TStream& Source, std::int64_t Count) {
  if (Count <= 0) return;
  // The buffer is sized to the copy and left uninitialised, since every byte is read into before
  // use; 2.5 MiB copies as blocks of 1, 1 and 0.5 MiB.
  const auto block = static_cast<std::size_t>(std::min<std::int64_t>(Count, kCopyBlockSize));
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(block);
  while (Count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(Count, block));
    Source.ReadBuffer(buffer.get(), n);
    WriteBuffer(buffer.get(), n);
    Count -= static_cast<std::int64_t>(n);
  }
}

// ---- TFileStream -----------------------------------------------------------------------

TFileStream::TFileStream(const std::filesystem::path& FileName, TFileMode Mode) : FFileName(FileName) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec; the 0666 mode matters only
  // when a file is created, and the umask narrows it.
  int flags = O_CLOEXEC;
  switch (Mode) {
    case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
    case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::fmCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  do {
    FHandle = ::open(FileName.c_str(), flags, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) throw TStreamError(SystemError("Cannot open file", FileName));
  struct stat st {};
  // A directory can be opened read-only, so it is rejected here, with errno set so that the
  // message names the cause.
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    errno = EISDIR;
    throw TStreamError(SystemError("Cannot open file", FileName));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::CopyFromFile(TFileStream& Source, std::int64_t Count) {
  // The kernel copies fast only between offsets that agree within a page; otherwise reading
  // and writing 1 MiB blocks is several times faster.
  constexpr std::int64_t kPage = 4096;
  // Only the difference of the positions counts, so a source at 100 and a target at 4196 are
  // aligned. The offsets are passed explicitly, so the descriptors' own offsets are neither used
  // nor moved, and each call is capped at 1 GiB.
  const bool pageAligned = (Source.FPosition - FPosition) % kPage == 0;
  while (pageAligned && Count > 0) {
    off_t from = static_cast<off_t>(Source.FPosition);
    off_t to = static_cast<off_t>(FPosition);
    const ssize_t n = ::copy_file_range(Source.FHandle, &from, FHandle, &to,
                                        static_cast<std::size_t>(std::min<std::int64_t>(Count, 1 << 30)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // not supported here (or the source ended): the plain copy takes over
    Source.FPosition += n;
    FPosition += n;
    Count -= n;
  }
  CopyFrom(Source, Count);
}

std::int64_t TFileStream::Size() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) throw TStreamError(SystemError("Cannot query the size of", FFileName));
  return static_cast<std::int64_t>(st.st_size);
}

void TFileStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0) throw TStreamError("Invalid stream size");
  int r;
  do {
    r = ::ftruncate(FHandle, static_cast<off_t>(NewSize));
  } while (r != 0 && errno == EINTR);
  if (r != 0) throw TStreamError(SystemError("Cannot change the size of", FFileName));
  if (FPosition > NewSize) FPosition = NewSize;
}

std::size_t TFileStream::Read(void* Buffer, std::size_t Count) {
  auto* out = static_cast<std::uint8_t*>(Buffer);
  std::size_t done = 0;
  while (done < Count) {
    // pread may deliver less than asked, so the loop goes on from where it stopped; a return of 0
    // is the end of the file and yields a short count, which ReadBuffer turns into an error.
    const ssize_t n = ::pread(FHandle, out + done, Count - done, static_cast<off_t>(FPosition));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TStreamError(SystemError("Cannot read", FFileName));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    FPosition += n;
  }
  return done;
}

std::size_t TFileStream::Write(const void* Buffer, std::size_t Count) {
  const auto* in = static_cast<const std::uint8_t*>(Buffer);
  std::size_t done = 0;
  while (done < Count) {
    const ssize_t n = ::pwrite(FHandle, in + done, Count - done, static_cast<off_t>(FPosition));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TStreamError(SystemError("Cannot write", FFileName));
    }
    // A write that makes no progress returns the short count instead of looping; WriteBuffer then
    // throws.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    FPosition += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  // Position() takes this shortcut, so asking for the position never calls fstat.
  if (Origin == TSeekOrigin::soCurrent && Offset == 0) return FPosition;
  FPosition = SeekTarget(Offset, Origin, FPosition, Origin == TSeekOrigin::soEnd ? Size() : 0);
  return FPosition;
}

// ---- TMemoryStream ---------------------------------------------------------------------

void TMemoryStream::SetSize(std::int64_t NewSize) {
  if (NewSize < 0 || static_cast<std::uint64_t>(NewSize) > FBytes.max_size())
    throw TStreamError("Invalid stream size");
  FBytes.resize(static_cast<std::size_t>(NewSize));
  if (FPosition > NewSize) FPosition = NewSize;
}

std::size_t TMemoryStream::Read(void* Buffer, std::size_t Count) {
  const std::int64_t size = Size();
  if (FPosition >= size || Count == 0) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size - FPosition), Count));
  std::memcpy(Buffer, FBytes.data() + FPosition, n);
  FPosition += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TMemoryStream::Write(const void* Buffer, std::size_t Count) {
  if (Count == 0) return 0;
  std::int64_t end = 0;
  // The end is checked for overflow and the vector's limit before anything changes. A write past
  // the end zero-fills the gap: with 10 bytes held and the position at 20, a 5-byte write resizes
  // to 25, and bytes 10 to 19 read as zero.
  if (Count > static_cast<std::size_t>(INT64_MAX) ||
      __builtin_add_overflow(FPosition, static_cast<std::int64_t>(Count), &end) ||
      static_cast<std::uint64_t>(end) > FBytes.max_size())
    throw TStreamError("Stream write error");
  if (end > Size()) FBytes.resize(static_cast<std::size_t>(end));
  std::memcpy(FBytes.data() + FPosition, Buffer, Count);
  FPosition = end;
  return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(Offset, Origin, FPosition, Size());
  return FPosition;
}

std::vector<std::uint8_t> TMemoryStream::TakeBytes() {
  std::vector<std::uint8_t> out;
  out.swap(FBytes);
  FPosition = 0;
  return out;
}

void TMemoryStream::Clear() {
  FBytes.clear();
  FBytes.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::Assign(std::span<const std::uint8_t> Bytes) {
  FBytes.assign(Bytes.begin(), Bytes.end());
  FPosition = 0;
}

}  // namespace zentova::mp4tag
