#pragma once
// MP4 box routines shared by the tag reader, the tag writer and any other program that walks
// MP4 files: box types, header reading with bounds checks, a child-box walker, the `mdat`
// locator, and big-endian field access.
//
// Box header layout (all integers big-endian): size (4 bytes, the whole box including the
// header), type (4 raw bytes), and, when size is 1, a 64-bit largesize that replaces it (the
// header is then 16 bytes). A size of 0 means "to the end of the enclosing range"; it is
// accepted only where a caller allows it (top-level boxes).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mp4tag/Stream.h"

namespace zentova::mp4tag {

// A box type: four raw bytes. Types with the character © use the byte 0xA9.
using TAtomName = std::array<std::uint8_t, 4>;

// The type of a text: the low byte of each of its first four characters (the text is UTF-8;
// a byte that does not decode counts as one character), missing characters become zero bytes.
// ToAtomName("©gen") is A9 67 65 6E.
constexpr TAtomName ToAtomName(std::string_view Text) {
  TAtomName name{};
  std::size_t i = 0;
  for (std::size_t n = 0; n < 4 && i < Text.size(); ++n) {
    const auto b = static_cast<std::uint8_t>(Text[i]);
    std::uint32_t cp = b;
    std::size_t len = 1;
    if (b >= 0xC0 && b < 0xE0) len = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b < 0xF0) len = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b < 0xF8) len = 4, cp = b & 0x07;
    bool ok = len > 1 && i + len <= Text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<std::uint8_t>(Text[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) len = 1, cp = b;
    name[n] = static_cast<std::uint8_t>(cp & 0xFF);
    i += len;
  }
  return name;
}

// The type as text, each byte as one character (0xA9 becomes ©), in UTF-8.
std::string AtomNameText(const TAtomName& Name);
// The type for a message: printable characters as they are (0xA9 as ©), every other byte as
// \xNN, so that a damaged type (four zero bytes, say) is still visible: "\x00\x00\x00\x00".
std::string AtomNameForMessage(const TAtomName& Name);

// A box header met in checking mode is corrupt, or an item, payload or Xtra entry claims more
// bytes than its box holds. The message names the box, and where it starts when that is known:
// "Corrupted MP4 file. Atom name: moov at byte 32".
class TMP4Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void RaiseCorruptedBox(const TAtomName& Name);
[[noreturn]] void RaiseCorruptedBox(const TAtomName& Name, std::int64_t Position);

// ---- Big-endian fields -------------------------------------------------------------------

constexpr std::uint16_t GetUInt16BE(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
constexpr std::uint32_t GetUInt32BE(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
constexpr std::uint64_t GetUInt64BE(const std::uint8_t* p) {
  return std::uint64_t{GetUInt32BE(p)} << 32 | GetUInt32BE(p + 4);
}
constexpr void PutUInt16BE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
constexpr void PutUInt32BE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
constexpr void PutUInt64BE(std::uint8_t* p, std::uint64_t v) {
  PutUInt32BE(p, static_cast<std::uint32_t>(v >> 32));
  PutUInt32BE(p + 4, static_cast<std::uint32_t>(v));
}

// Fills Destination with zeros, then reads up to its size from the stream. A short read at the
// end of the stream leaves zeros and is no error.
void ReadField(TStream& Stream, std::span<std::uint8_t> Destination);
// Big-endian integers read with ReadField (zero past the end of the stream).
std::uint8_t ReadUInt8(TStream& Stream);
std::uint16_t ReadUInt16(TStream& Stream);
std::uint32_t ReadUInt32(TStream& Stream);
std::uint64_t ReadUInt64(TStream& Stream);
void WriteUInt32(TStream& Stream, std::uint32_t Value);
void WriteUInt64(TStream& Stream, std::uint64_t Value);

// ---- Box headers -------------------------------------------------------------------------

// Library-wide setting: when true, every ReadBoxHeader call checks sizes. Set it, if at all,
// before any tag is used.
inline bool CheckAllBoxSizes = false;

// Reads the box header at the stream's position.
// - Returns false, leaving the outputs as they were, when the position is not below the size.
// - Otherwise Type, Size (the stored size, or the largesize when the stored size is 1; a
//   stored 0 stays 0) and Is64 (a 16-byte header) are set; a header cut short by the end of
//   the stream reads as zeros.
// - With Check (or CheckAllBoxSizes): a size below the header length, or one reaching past
//   the end of the stream, throws TMP4Error.
bool ReadBoxHeader(TStream& Stream, TAtomName& Type, std::uint64_t& Size, bool& Is64, bool Check);

// One box, as found by ReadBoxHeaderWithin.
struct TBoxHeader {
  TAtomName Type{};
  std::int64_t Position = 0;   // first header byte
  std::int64_t Size = 0;       // the whole box, header included (a stored 0 resolved to the limit)
  std::int32_t HeaderSize = 8; // 8, or 16 with a 64-bit size
  bool SizeToEnd = false;      // the stored size was 0

  std::int64_t End() const { return Position + Size; }
  std::int64_t PayloadPosition() const { return Position + HeaderSize; }
  std::int64_t PayloadSize() const { return Size - HeaderSize; }
  bool Is(std::string_view Name) const { return Type == ToAtomName(Name); }
};

// Reads the header of a box that starts at the stream's position and must end by Limit.
// Returns false when fewer than 8 bytes remain before Limit (or before the stream's end).
// Throws TMP4Error when the box is corrupt: a size below its header length, a box reaching past
// Limit or past the stream's end, or a stored size of 0 when AllowSizeZero is false (with it,
// the box runs to Limit). The stream is left just after the header.
bool ReadBoxHeaderWithin(TStream& Stream, std::int64_t Limit, TBoxHeader& Header, bool AllowSizeZero = false);

// Walks the boxes one after the other from Begin up to End: for each it calls Visit with the
// stream positioned at the box's payload, then moves to the box's end. Visit returns false to
// stop the walk. Corrupt boxes throw TMP4Error (see ReadBoxHeaderWithin); fewer than 8
// trailing bytes end the walk.
void ForEachBox(TStream& Stream, std::int64_t Begin, std::int64_t End,
                const std::function<bool(const TBoxHeader& Box)>& Visit, bool AllowSizeZero = false);

// The first box of that type in Begin ... End, or nothing.
std::optional<TBoxHeader> FindBox(TStream& Stream, std::int64_t Begin, std::int64_t End, std::string_view Type,
                                  bool AllowSizeZero = false);
// Follows a path of box types from the top level: FindBoxPath(s, {"moov", "trak", "tkhd"}).
// Only the top level accepts a stored size of 0.
std::optional<TBoxHeader> FindBoxPath(TStream& Stream, std::initializer_list<std::string_view> Path);

// Where the children of a `meta` box begin. ISO files make `meta` a full box (4 bytes of version
// and flags before the children); QuickTime files make it a plain box whose first child is its
// handler. A payload that starts with an `hdlr` box header is read as the plain form, anything
// else as the full box.
std::int64_t MetaChildrenPosition(TStream& Stream, const TBoxHeader& Meta);

// The first top-level `mdat` box: position of its first header byte and its size, header
// included; -1 and 0 when there is none or the walk fails. A top-level box whose stored size is
// 0 runs to the end of the stream. The stream's position is restored.
void LocateMediaDataBox(TStream& Stream, std::int64_t& Position, std::int64_t& Size);
std::int64_t MediaDataBoxPosition(TStream& Stream);

// ---- Writing ---------------------------------------------------------------------------

// A box header: 8 bytes, or 16 (00 00 00 01, type, 64-bit size) when Size exceeds 0xFFFFFFFF.
void WriteBoxHeader(TStream& Stream, const TAtomName& Type, std::uint64_t Size);
inline void WriteBoxHeader(TStream& Stream, std::string_view Type, std::uint64_t Size) {
  WriteBoxHeader(Stream, ToAtomName(Type), Size);
}
// The size of a box with `Payload` bytes after its header, as WriteBoxHeader writes it: an
// 8-byte header, or 16 bytes when the size does not fit 32 bits.
constexpr std::uint64_t BoxSizeWithHeader(std::uint64_t Payload) {
  const std::uint64_t Size = Payload + 8;
  return Size > 0xFFFFFFFFu ? Size + 8 : Size;
}
void WriteZeros(TStream& Stream, std::uint64_t Count);

// ---- Chunk offsets ------------------------------------------------------------------------

// Adds Delta to every entry of every 32-bit (`stco`) or 64-bit (`co64`) chunk offset table in
// moov/trak/mdia/minf/stbl, walking the top-level boxes from the stream's position. Entries
// below Threshold (chunks before the bytes that moved) are left as they are.
// Nothing is written unless every table is whole (its entry count fits the box) and no shifted
// entry leaves the range of its width; then the result is false and the stream is unchanged.
// I/O failures throw TStreamError.
bool ShiftStcoEntries(TStream& Stream, std::int64_t Delta, std::int64_t Threshold = 0);
bool ShiftCo64Entries(TStream& Stream, std::int64_t Delta, std::int64_t Threshold = 0);
// The same for the file positions a fragmented file stores: the base data offset of every track
// fragment header that has one (moof/traf/tfhd; the runs' data offsets count from it) and the
// fragment positions of the random access tables (mfra/tfra). Walks the whole stream; false,
// with nothing written, when a fragment box is corrupt or a position would leave its range.
bool ShiftFragmentOffsets(TStream& Stream, std::int64_t Delta, std::int64_t Threshold = 0);
// The check of ShiftFragmentOffsets alone, without writing.
bool CheckFragmentOffsetShift(TStream& Stream, std::int64_t Delta, std::int64_t Threshold);
// The check of all three, without writing: 0 when every shift can be done, 11 when a `stco`
// table cannot take it, 12 when a `co64` table cannot, 13 when the fragments cannot (the save
// result codes).
int CheckChunkOffsetShift(TStream& Stream, std::int64_t Delta, std::int64_t Threshold);

}  // namespace zentova::mp4tag
