#pragma once
// Byte streams of the MP4 metadata library: an abstract stream with file and memory
// implementations. The tag reader and writer, the box routines and TBufferedStream all work
// on `TStream`, so any of them can run on a file or on bytes in memory (tests and fuzzers use
// `TMemoryStream`).
//
// Semantics:
// - Positions and sizes are signed 64-bit byte counts.
// - `Read` returns the number of bytes delivered, fewer than asked only at the end of the
//   stream. `Write` returns the number of bytes written. I/O failures throw `TStreamError`.
// - `ReadBuffer` and `WriteBuffer` transfer exactly the count asked or throw `TStreamError`.
// - File and memory streams may be positioned beyond their end: reads there deliver nothing,
//   and a write there extends the stream (the gap reads as zero bytes).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentova::mp4tag {

// An I/O failure of a stream (cannot open, read or write), or a short ReadBuffer/WriteBuffer.
class TStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // The size query.
  virtual std::int64_t Size() = 0;
  virtual void SetSize(std::int64_t NewSize) = 0;
  virtual std::size_t Read(void* Buffer, std::size_t Count) = 0;
  virtual std::size_t Write(const void* Buffer, std::size_t Count) = 0;
  // Moves to Offset from the origin and returns the new position. A target before the start
  // throws TStreamError.
  virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t Position) { Seek(Position, TSeekOrigin::soBeginning); }

  // Exactly Count bytes, or TStreamError.
  void ReadBuffer(void* Buffer, std::size_t Count);
  void WriteBuffer(const void* Buffer, std::size_t Count);
  void ReadBuffer(std::span<std::uint8_t> Bytes) { ReadBuffer(Bytes.data(), Bytes.size()); }
  void WriteBuffer(std::span<const std::uint8_t> Bytes) { WriteBuffer(Bytes.data(), Bytes.size()); }

  // Copies Count bytes from Source's position to this stream's position, in blocks of
  // kCopyBlockSize. Throws TStreamError when Source ends early or a write fails.
  void CopyFrom(TStream& Source, std::int64_t Count);

  static constexpr std::size_t kCopyBlockSize = 1024 * 1024;
};

enum class TFileMode {
  fmOpenRead,       // an existing file, read only
  fmOpenReadWrite,  // an existing file, read and write
  fmCreate,         // a new file (an existing one is emptied), read and write
  fmCreateNew,      // a new file that must not exist yet, read and write
};

// A file opened by path. The constructor throws TStreamError when the file cannot be opened.
class TFileStream final : public TStream {
 public:
  TFileStream(const std::filesystem::path& FileName, TFileMode Mode);
  ~TFileStream() override;

  std::int64_t Size() override;
  void SetSize(std::int64_t NewSize) override;
  std::size_t Read(void* Buffer, std::size_t Count) override;
  std::size_t Write(const void* Buffer, std::size_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

  const std::filesystem::path& FileName() const { return FFileName; }
  // Copies Count bytes from Source's position to this stream's position, inside the kernel
  // (copy_file_range) when the two positions agree within a page, otherwise as CopyFrom does.
  // Both positions advance.
  void CopyFromFile(TFileStream& Source, std::int64_t Count);

 private:
  std::filesystem::path FFileName;
  int FHandle = -1;
  std::int64_t FPosition = 0;
};

// Bytes in memory.
class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> Bytes) : FBytes(std::move(Bytes)) {}

  std::int64_t Size() override { return static_cast<std::int64_t>(FBytes.size()); }
  std::int64_t Size() const { return static_cast<std::int64_t>(FBytes.size()); }
  // Shrinking moves a position beyond the new end back to it.
  void SetSize(std::int64_t NewSize) override;
  std::size_t Read(void* Buffer, std::size_t Count) override;
  std::size_t Write(const void* Buffer, std::size_t Count) override;
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

  std::span<const std::uint8_t> Bytes() const { return FBytes; }
  std::vector<std::uint8_t> TakeBytes();  // leaves the stream empty
  void Clear();                           // empty, position 0
  void Assign(std::span<const std::uint8_t> Bytes);  // these bytes, position 0

 private:
  std::vector<std::uint8_t> FBytes;
  std::int64_t FPosition = 0;
};

}  // namespace zentova::mp4tag
