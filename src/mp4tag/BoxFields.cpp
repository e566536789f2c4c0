/*
 * Reads checked big-endian fields out of box payloads held in memory, and builds boxes in a
 * growing byte buffer. TFieldReader keeps a cursor into a payload span it does not own, and every
 * read goes through Take, which throws a TMP4Error naming the box rather than pass the span's end.
 * TBoxWriter appends big-endian bytes and keeps a stack with the offset of each open box. BeginBox
 * and EndBox must therefore be paired and nested, and each EndBox patches the size of the box
 * begun last.
 */
#include "mp4tag/BoxFields.h"

#include <algorithm>
#include <limits>
#include <string>

namespace zentova::mp4tag {

void RaiseCorruptedBox(const TAtomName& Name, std::int64_t Position, std::string_view Why) {
  std::string message = "Corrupted MP4 file. Atom name: " + AtomNameForMessage(Name);
  if (Position >= 0) message += " at byte " + std::to_string(Position);
  message += ": ";
  message += Why;
  throw TMP4Error(message);
}

std::vector<std::uint8_t> ReadBoxPayload(TStream& Stream, const TBoxHeader& Box, std::size_t MaxBytes) {
  // A negative payload size counts as 0, and a longer payload is cut to MaxBytes. A 100-byte
  // payload with MaxBytes 16 reads 16 bytes, and the default MaxBytes, the largest size_t, keeps
  // the whole payload.
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(Box.PayloadSize(), 0)), MaxBytes));
  std::vector<std::uint8_t> bytes(size);
  Stream.SetPosition(Box.PayloadPosition());
  Stream.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

// ---- TFieldReader ----------------------------------------------------------------------

std::uint32_t TFieldReader::U24() {
  const auto b = Take(3);
  return std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
}

TAtomName TFieldReader::Type() {
  const auto b = Take(4);
  return {b[0], b[1], b[2], b[3]};
}

std::span<const std::uint8_t> TFieldReader::Take(std::size_t Count) {
  // The returned span points into the payload given to the constructor, so it stays valid only
  // while that buffer lives.
  if (Count > Remaining()) Malformed("it ends early");
  const auto part = FBytes.subspan(FPosition, Count);
  FPosition += Count;
  return part;
}

void TFieldReader::RequireEntries(std::uint64_t Count, std::size_t EntrySize) const {
  // Dividing instead of multiplying keeps a huge Count from overflowing. With 100 bytes left and
  // 8-byte entries, at most 12 fit, so 13 throws. An EntrySize of 0 skips the check.
  if (EntrySize != 0 && Count > Remaining() / EntrySize) Malformed("its table is longer than the box");
}

std::uint32_t TFieldReader::TableCount(std::size_t EntrySize) {
  // The count is checked against what remains after its own 4 bytes have been read.
  const std::uint32_t count = U32();
  RequireEntries(count, EntrySize);
  return count;
}

void TFieldReader::Malformed(std::string_view Why) const { RaiseCorruptedBox(FType, FBoxPosition, Why); }

// ---- TBoxWriter ------------------------------------------------------------------------

void TBoxWriter::BeginBox(const TAtomName& Type) {
  // The recorded offset is the box's first header byte, and EndBox measures from there, so the
  // size covers both header and payload.
  FOpen.push_back(FBytes.size());
  U32(0);
  this->Type(Type);
}

void TBoxWriter::BeginFullBox(const TAtomName& Type, std::uint8_t Version, std::uint32_t Flags) {
  BeginBox(Type);
  VersionFlags(Version, Flags);
}

void TBoxWriter::EndBox() {
  const std::size_t start = FOpen.back();
  FOpen.pop_back();
  const std::size_t size = FBytes.size() - start;
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    // The type is read back from the bytes BeginBox wrote, only to name the box in the message.
    const TAtomName type{FBytes[start + 4], FBytes[start + 5], FBytes[start + 6], FBytes[start + 7]};
    throw TMP4Error("The " + AtomNameForMessage(type) + " box being written grows beyond 4 GiB");
  }
  PutUInt32BE(FBytes.data() + start, static_cast<std::uint32_t>(size));
}

void TBoxWriter::Header(const TAtomName& Type, std::uint64_t Size) {
  if (Size > std::numeric_limits<std::uint32_t>::max()) {
    // The 16-byte form writes 1 as the size, then the type, then the real size, so Size must
    // already count all 16 header bytes.
    U32(1);
    this->Type(Type);
    U64(Size);
  } else {
    U32(static_cast<std::uint32_t>(Size));
    this->Type(Type);
  }
}

void TBoxWriter::U16(std::uint16_t Value) {
  U8(static_cast<std::uint8_t>(Value >> 8));
  U8(static_cast<std::uint8_t>(Value));
}

void TBoxWriter::U24(std::uint32_t Value) {
  U8(static_cast<std::uint8_t>(Value >> 16));
  U16(static_cast<std::uint16_t>(Value));
}

void TBoxWriter::U32(std::uint32_t Value) {
  U16(static_cast<std::uint16_t>(Value >> 16));
  U16(static_cast<std::uint16_t>(Value));
}

void TBoxWriter::U64(std::uint64_t Value) {
  U32(static_cast<std::uint32_t>(Value >> 32));
  U32(static_cast<std::uint32_t>(Value));
}

}  // namespace zentova::mp4tag
