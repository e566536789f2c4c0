#pragma once
// The fields of MP4 boxes: one reader of a box's payload held in memory, every read checked
// against the payload's end, and one writer of boxes into memory. Everything in the project that
// takes a box apart or puts one together field by field uses these two: the tag library, the
// chapter code, the cutter, the demuxer of the audio library and the fragment reader.
//
// Errors: a read past the payload's end (or a count that promises more entries than the payload
// holds) throws TMP4Error naming the box, where it starts in its file, and what is wrong:
// "Corrupted MP4 file. Atom name: stts at byte 1234: it ends early". The writer throws TMP4Error
// for a box that outgrows its 32-bit size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mp4tag/Boxes.h"
#include "mp4tag/Stream.h"

namespace zentova::mp4tag {

// Throws TMP4Error: "Corrupted MP4 file. Atom name: <type>[ at byte <Position>]: <Why>" (the
// position left out when it is below 0, that is, not known).
[[noreturn]] void RaiseCorruptedBox(const TAtomName& Name, std::int64_t Position, std::string_view Why);

// The payload of Box, read from the stream: the first MaxBytes of it when it is longer (a box
// whose fixed fields are followed by a tail the caller does not need). Throws TStreamError when
// the stream cannot deliver it.
std::vector<std::uint8_t> ReadBoxPayload(TStream& Stream, const TBoxHeader& Box,
                                         std::size_t MaxBytes = static_cast<std::size_t>(-1));

// The fields of one payload, read in order, big-endian.
class TFieldReader {
 public:
  // Box (its type and first header byte) is named in errors.
  TFieldReader(std::span<const std::uint8_t> Payload, const TBoxHeader& Box)
      : FBytes(Payload), FType(Box.Type), FBoxPosition(Box.Position) {}
  // A position below 0: not known.
  TFieldReader(std::span<const std::uint8_t> Payload, const TAtomName& Type, std::int64_t BoxPosition = -1)
      : FBytes(Payload), FType(Type), FBoxPosition(BoxPosition) {}

  std::uint8_t U8() { return Take(1)[0]; }
  std::uint16_t U16() { return GetUInt16BE(Take(2).data()); }
  std::uint32_t U24();
  std::uint32_t U32() { return GetUInt32BE(Take(4).data()); }
  std::uint64_t U64() { return GetUInt64BE(Take(8).data()); }
  // A field of 32 bits in version 0 of a full box, of 64 in version 1.
  std::uint64_t Sized(bool Wide) { return Wide ? U64() : U32(); }
  TAtomName Type();
  std::span<const std::uint8_t> Take(std::size_t Count);
  std::span<const std::uint8_t> Rest() { return Take(Remaining()); }
  void Skip(std::size_t Count) { Take(Count); }

  std::size_t Remaining() const { return FBytes.size() - FPosition; }
  std::size_t Position() const { return FPosition; }  // bytes read so far
  // A table of Count entries of EntrySize bytes must follow (checked before any memory is set
  // aside for it).
  void RequireEntries(std::uint64_t Count, std::size_t EntrySize) const;
  // A 32-bit entry count, checked against the table of EntrySize-byte entries that follows.
  std::uint32_t TableCount(std::size_t EntrySize);
  // Throws TMP4Error for this box with the reason.
  [[noreturn]] void Malformed(std::string_view Why) const;

  const TAtomName& BoxType() const { return FType; }
  std::int64_t BoxPosition() const { return FBoxPosition; }

 private:
  std::span<const std::uint8_t> FBytes;
  std::size_t FPosition = 0;
  TAtomName FType;
  std::int64_t FBoxPosition;
};

// Boxes written into memory, big-endian. BeginBox leaves room for a 32-bit size that EndBox fills
// in; Header writes the header of a box whose size is known beforehand.
class TBoxWriter {
 public:
  void BeginBox(const TAtomName& Type);
  void BeginBox(std::string_view Type) { BeginBox(ToAtomName(Type)); }
  void BeginFullBox(const TAtomName& Type, std::uint8_t Version, std::uint32_t Flags);
  void BeginFullBox(std::string_view Type, std::uint8_t Version, std::uint32_t Flags) {
    BeginFullBox(ToAtomName(Type), Version, Flags);
  }
  // Closes the box begun last. Throws TMP4Error when it holds more than a 32-bit size counts.
  void EndBox();
  // A box header of Size bytes (header included): 8 bytes, or 16 (size 1, type, 64-bit size) when
  // Size does not fit 32 bits. BoxSizeWithHeader (Boxes.h) gives the size for a payload.
  void Header(const TAtomName& Type, std::uint64_t Size);
  void Header(std::string_view Type, std::uint64_t Size) { Header(ToAtomName(Type), Size); }

  void U8(std::uint8_t Value) { FBytes.push_back(Value); }
  void U16(std::uint16_t Value);
  void U24(std::uint32_t Value);
  void U32(std::uint32_t Value);
  void U64(std::uint64_t Value);
  void Sized(bool Wide, std::uint64_t Value) { Wide ? U64(Value) : U32(static_cast<std::uint32_t>(Value)); }
  // A full box's version and flags, as one 32-bit word.
  void VersionFlags(std::uint8_t Version, std::uint32_t Flags) { U32(std::uint32_t{Version} << 24 | (Flags & 0xFFFFFF)); }
  void Type(const TAtomName& Type) { Bytes(Type); }
  void Bytes(std::span<const std::uint8_t> Bytes) { FBytes.insert(FBytes.end(), Bytes.begin(), Bytes.end()); }
  void Text(std::string_view Text) { FBytes.insert(FBytes.end(), Text.begin(), Text.end()); }
  void Zeros(std::size_t Count) { FBytes.insert(FBytes.end(), Count, 0); }

  std::size_t Size() const { return FBytes.size(); }
  const std::vector<std::uint8_t>& Result() const { return FBytes; }
  std::vector<std::uint8_t> Take() { return std::move(FBytes); }

 private:
  std::vector<std::uint8_t> FBytes;
  std::vector<std::size_t> FOpen;  // where the boxes not yet closed begin
};

}  // namespace zentova::mp4tag
