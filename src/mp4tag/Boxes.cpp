/*
 * Reads, walks and writes MP4 box headers on a TStream, and shifts the file positions stored
 * inside boxes when bytes in front of them move. ReadBoxHeaderWithin parses and bounds-checks one
 * header, ForEachBox repeats it across a range, and FindBox and FindBoxPath descend by type on top
 * of that walk. The shift routines collect stco and co64 tables and fragment position tables
 * through these walkers. They pass every table through ProcessEntries twice: first a pass that
 * only reads and checks, then, only if that pass succeeded, a pass that writes. ReadBoxHeader and
 * LocateMediaDataBox form a looser path that accepts short reads.
 */
#include "mp4tag/Boxes.h"

#include <algorithm>
#include <vector>

namespace zentova::mp4tag {

std::string AtomNameText(const TAtomName& Name) {
  std::string text;
  for (std::uint8_t b : Name) {
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {  // the byte as the character U+0080 ... U+00FF
      // A byte 0x80 and above becomes two UTF-8 bytes. For 0xA9, 0xC0|(0xA9>>6) gives 0xC2 and
      // 0x80|(0xA9&0x3F) gives 0xA9, which is the sign ©.
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

std::string AtomNameForMessage(const TAtomName& Name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : Name) {
    if (b >= 0x20 && b < 0x7F) {
      text += static_cast<char>(b);
    } else if (b == 0xA9) {
      text += "\xC2\xA9";
    } else {
      // A control byte or any high byte other than 0xA9 shows as its hex code: 0x01 prints as \x01
      // and 0xFF as \xFF.
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 0x0F];
    }
  }
  return text;
}

void RaiseCorruptedBox(const TAtomName& Name) {
  throw TMP4Error("Corrupted MP4 file. Atom name: " + AtomNameForMessage(Name));
}

void RaiseCorruptedBox(const TAtomName& Name, std::int64_t Position) {
  throw TMP4Error("Corrupted MP4 file. Atom name: " + AtomNameForMessage(Name) + " at byte " + std::to_string(Position));
}

void ReadField(TStream& Stream, std::span<std::uint8_t> Destination) {
  // Zero-filling first is what makes a short read at the end of the stream yield zeros instead of
  // leftover bytes.
  std::fill(Destination.begin(), Destination.end(), std::uint8_t{0});
  std::size_t done = 0;
  while (done < Destination.size()) {
    // Read may return fewer bytes than asked for, so the loop keeps reading until the span is full
    // or a read returns 0.
    const std::size_t n = Stream.Read(Destination.data() + done, Destination.size() - done);
    if (n == 0) break;
    done += n;
  }
}

std::uint8_t ReadUInt8(TStream& Stream) {
  std::array<std::uint8_t, 1> b{};
  ReadField(Stream, b);
  return b[0];
}

std::uint16_t ReadUInt16(TStream& Stream) {
  std::array<std::uint8_t, 2> b{};
  ReadField(Stream, b);
  return GetUInt16BE(b.data());
}

std::uint32_t ReadUInt32(TStream& Stream) {
  std::array<std::uint8_t, 4> b{};
  ReadField(Stream, b);
  return GetUInt32BE(b.data());
}

std::uint64_t ReadUInt64(TStream& Stream) {
  std::array<std::uint8_t, 8> b{};
  ReadField(Stream, b);
  return GetUInt64BE(b.data());
}

void WriteUInt32(TStream& Stream, std::uint32_t Value) {
  std::array<std::uint8_t, 4> b{};
  PutUInt32BE(b.data(), Value);
  Stream.WriteBuffer(b);
}

void WriteUInt64(TStream& Stream, std::uint64_t Value) {
  std::array<std::uint8_t, 8> b{};
  PutUInt64BE(b.data(), Value);
  Stream.WriteBuffer(b);
}

bool ReadBoxHeader(TStream& Stream, TAtomName& Type, std::uint64_t& Size, bool& Is64, bool Check) {
  const std::int64_t streamSize = Stream.Size();
  const std::int64_t position = Stream.Position();
  // The check comes before any read, so at or past the end the outputs keep their old values.
  if (position >= streamSize) return false;
  Is64 = false;
  Type = {};
  std::array<std::uint8_t, 8> header{};
  ReadField(Stream, header);
  Size = GetUInt32BE(header.data());
  std::copy_n(header.begin() + 4, 4, Type.begin());
  if (Size == 1) {
    // A stored size of 1 means the real size follows the type as a 64-bit largesize, which makes
    // the header 16 bytes.
    Size = ReadUInt64(Stream);
    Is64 = true;
  }
  if (Check || CheckAllBoxSizes) {
    // The bytes from the box's first header byte to the end of the stream.
    const std::int64_t headerSize = Is64 ? 16 : 8;
    // The limit is the bytes left after the header plus the header length. For a stream of 1000
    // bytes with an 8-byte header at 900, the position is now 908, so the limit is 92 + 8 = 100,
    // and a size of 101 throws.
    const std::int64_t limit = std::max<std::int64_t>(0, streamSize - Stream.Position()) + headerSize;
    if (Size < static_cast<std::uint64_t>(headerSize) || Size > static_cast<std::uint64_t>(limit))
      RaiseCorruptedBox(Type, position);
  }
  return true;
}

bool ReadBoxHeaderWithin(TStream& Stream, std::int64_t Limit, TBoxHeader& Header, bool AllowSizeZero) {
  const std::int64_t position = Stream.Position();
  // The box must end by the smaller of Limit and the stream's size, so a Limit past the end of the
  // file cannot let a box run beyond it.
  const std::int64_t end = std::min(Limit, Stream.Size());
  if (end - position < 8) return false;
  std::array<std::uint8_t, 8> raw{};
  Stream.ReadBuffer(raw);
  TBoxHeader h;
  h.Position = position;
  std::copy_n(raw.begin() + 4, 4, h.Type.begin());
  const std::uint32_t size32 = GetUInt32BE(raw.data());
  std::uint64_t size = size32;
  if (size32 == 1) {
    // The 64-bit form needs 16 bytes before the end, and this is checked before the largesize is
    // read.
    if (end - position < 16) RaiseCorruptedBox(h.Type, position);
    size = ReadUInt64(Stream);
    h.HeaderSize = 16;
  } else if (size32 == 0) {
    if (!AllowSizeZero) RaiseCorruptedBox(h.Type, position);
    // A size of 0 takes up the whole rest of the range, so the walk stops after this box.
    size = static_cast<std::uint64_t>(end - position);
    h.SizeToEnd = true;
  }
  // For a box at 100 with its end at 150, a size of 50 fits exactly and a size of 60 throws.
  if (size < static_cast<std::uint64_t>(h.HeaderSize) || size > static_cast<std::uint64_t>(end - position))
    RaiseCorruptedBox(h.Type, position);
  h.Size = static_cast<std::int64_t>(size);
  // Header is assigned only after every check, so a throw leaves the caller's header untouched.
  Header = h;
  return true;
}

void ForEachBox(TStream& Stream, std::int64_t Begin, std::int64_t End,
                const std::function<bool(const TBoxHeader& Box)>& Visit, bool AllowSizeZero) {
  std::int64_t position = Begin;
  while (true) {
    // The walk seeks again on each pass because Visit may move the stream, for example by walking
    // the box's children.
    Stream.Seek(position, TSeekOrigin::soBeginning);
    TBoxHeader box;
    if (!ReadBoxHeaderWithin(Stream, End, box, AllowSizeZero)) return;
    if (!Visit(box)) return;
    // The end always lies past the start, because the size is at least the header length, so the
    // walk always advances.
    position = box.End();
  }
}

std::optional<TBoxHeader> FindBox(TStream& Stream, std::int64_t Begin, std::int64_t End, std::string_view Type,
                                  bool AllowSizeZero) {
  std::optional<TBoxHeader> found;
  const TAtomName wanted = ToAtomName(Type);
  ForEachBox(
      Stream, Begin, End,
      [&](const TBoxHeader& box) {
        if (box.Type == wanted) found = box;
        // Returning false once a match is found stops the walk at the first box of that type.
        return !found;
      },
      AllowSizeZero);
  return found;
}

std::optional<TBoxHeader> FindBoxPath(TStream& Stream, std::initializer_list<std::string_view> Path) {
  std::int64_t begin = 0;
  std::int64_t end = Stream.Size();
  std::optional<TBoxHeader> box;
  bool topLevel = true;
  for (std::string_view type : Path) {
    // Each found box's payload becomes the range for the next type, and only the first level
    // accepts a stored size of 0. An empty path returns nothing.
    box = FindBox(Stream, begin, end, type, topLevel);
    if (!box) return box;
    begin = box->PayloadPosition();
    end = box->End();
    topLevel = false;
  }
  return box;
}

std::int64_t MetaChildrenPosition(TStream& Stream, const TBoxHeader& Meta) {
  if (Meta.PayloadSize() >= 8) {
    std::array<std::uint8_t, 8> head{};
    Stream.SetPosition(Meta.PayloadPosition());
    Stream.ReadBuffer(head);
    const std::uint32_t size = GetUInt32BE(head.data());
    // std::equal compares the 4 type bytes with "hdlr". The size test keeps a stray match that
    // could not fit in the payload from being taken as the plain form.
    if (std::equal(head.begin() + 4, head.end(), "hdlr") && size >= 8 &&
        size <= static_cast<std::uint64_t>(Meta.PayloadSize()))
      return Meta.PayloadPosition();
  }
  // A payload shorter than 8 bytes, or one that does not start with a fitting hdlr header, is read
  // as a full box, so its 4 version and flag bytes are skipped.
  return Meta.PayloadPosition() + 4;
}

void LocateMediaDataBox(TStream& Stream, std::int64_t& Position, std::int64_t& Size) {
  Position = -1;
  Size = 0;
  std::int64_t saved = 0;
  try {
    saved = Stream.Position();
  } catch (const std::exception&) {
    // When even the position cannot be read, the function returns -1 and 0 without seeking.
    return;
  }
  try {
    const std::int64_t streamSize = Stream.Size();
    std::int64_t position = 0;
    Stream.Seek(0, TSeekOrigin::soBeginning);
    TAtomName type{};
    std::uint64_t size = 0;
    bool is64 = false;
    // The walk reads headers without checks, so the loop below has to guard its own progress.
    while (ReadBoxHeader(Stream, type, size, is64, false)) {
      if (size == 0 && !is64) size = static_cast<std::uint64_t>(streamSize - position);  // runs to the end
      if (type == TAtomName{}) break;
      if (type == ToAtomName("mdat")) {
        Position = position;
        // A 64-bit size above the largest int64 is capped at that maximum.
        Size = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
        break;
      }
      // A box shorter than its own header would never move the walk forward.
      if (size < (is64 ? 16u : 8u) || size >= static_cast<std::uint64_t>(streamSize - position)) break;
      position += static_cast<std::int64_t>(size);
      Stream.Seek(position, TSeekOrigin::soBeginning);
    }
  } catch (const std::exception&) {
    // Any failure during the walk reports no mdat, even if one had been found before it.
    Position = -1;
    Size = 0;
  }
  try {
    // Restoring the position is tried even after a failure, and a failure to restore is ignored.
    Stream.Seek(saved, TSeekOrigin::soBeginning);
  } catch (const std::exception&) {
  }
}

std::int64_t MediaDataBoxPosition(TStream& Stream) {
  std::int64_t position = 0;
  std::int64_t size = 0;
  LocateMediaDataBox(Stream, position, size);
  return position;
}

void WriteBoxHeader(TStream& Stream, const TAtomName& Type, std::uint64_t Size) {
  // Size counts the header. Since the 16-byte form adds 8 bytes, BoxSizeWithHeader gives the
  // matching size for a payload.
  if (Size > 0xFFFFFFFFu) {
    WriteUInt32(Stream, 1);
    Stream.WriteBuffer(Type);
    WriteUInt64(Stream, Size);
  } else {
    WriteUInt32(Stream, static_cast<std::uint32_t>(Size));
    Stream.WriteBuffer(Type);
  }
}

void WriteZeros(TStream& Stream, std::uint64_t Count) {
  static const std::array<std::uint8_t, 65536> kZeros{};
  while (Count > 0) {
    // The zeros are written in chunks of at most 64 KiB from a static buffer. A count of 150000
    // writes 65536, 65536 and then 18928 bytes.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(Count, kZeros.size()));
    Stream.WriteBuffer(kZeros.data(), n);
    Count -= n;
  }
}

namespace {

// Calls Visit(table box, entry width) for every stco (4) and co64 (8) box in
// moov/trak/mdia/minf/stbl, from the stream's position on. Corrupt boxes throw TMP4Error.
void ForEachChunkOffsetTable(TStream& Stream, const std::function<void(const TBoxHeader&, int)>& Visit) {
  const std::int64_t size = Stream.Size();
  // The walk lives in a std::function so that the lambda can call itself for each deeper level.
  // Depth indexes kPath, and at depth 5 the walk is inside stbl.
  std::function<void(std::int64_t, std::int64_t, int)> walk = [&](std::int64_t begin, std::int64_t end, int depth) {
    static constexpr const char* kPath[] = {"moov", "trak", "mdia", "minf", "stbl"};
    ForEachBox(
        Stream, begin, end,
        [&](const TBoxHeader& box) {
          if (depth < 5 && box.Is(kPath[depth])) {
            walk(box.PayloadPosition(), box.End(), depth + 1);
          } else if (depth == 5 && (box.Is("stco") || box.Is("co64"))) {
            // The width is 4 for stco and 8 for co64.
            Visit(box, box.Is("stco") ? 4 : 8);
          }
          return true;
        },
        depth == 0);
  };
  walk(Stream.Position(), size, 0);
}

// This bounds the memory held by one block: 16384 co64 entries of 8 bytes make 128 KiB.
constexpr std::size_t kEntriesPerBlock = 16384;

// Reads `count` entries of `stride` bytes starting at `position` in blocks, lets Change modify
// the `width`-byte offset at `field` within each, and writes the block back when Write is set.
// Change returns false to refuse.
bool ProcessEntries(TStream& Stream, std::int64_t position, std::uint64_t count, std::uint32_t stride,
                    std::uint32_t field, int width, bool write, const std::function<bool(std::uint64_t&)>& Change) {
  std::vector<std::uint8_t> block;
  for (std::uint64_t done = 0; done < count;) {
    // A count of 40000 is handled in blocks of 16384, 16384 and 7232 entries.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kEntriesPerBlock));
    block.resize(n * stride);
    const std::int64_t at = position + static_cast<std::int64_t>(done * stride);
    Stream.SetPosition(at);
    Stream.ReadBuffer(block.data(), block.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* p = block.data() + i * stride + field;
      std::uint64_t v = width == 4 ? GetUInt32BE(p) : GetUInt64BE(p);
      // A refusal returns before its block is written. In the writing pass, blocks that were
      // already written stay written, which is why a checking pass runs first.
      if (!Change(v)) return false;
      if (width == 4) PutUInt32BE(p, static_cast<std::uint32_t>(v));
      else PutUInt64BE(p, v);
    }
    if (write) {
      Stream.SetPosition(at);
      Stream.WriteBuffer(block.data(), block.size());
    }
    done += n;
  }
  return true;
}

// The change of one offset: entries below Threshold stay, the others move by Delta within the
// range of their width.
std::function<bool(std::uint64_t&)> Shifter(int width, std::int64_t Delta, std::int64_t Threshold) {
  // The limit for 8-byte entries is the largest int64, because the shift is computed in signed
  // 64-bit arithmetic.
  const std::uint64_t max = width == 4 ? 0xFFFFFFFFull : static_cast<std::uint64_t>(INT64_MAX);
  return [=](std::uint64_t& v) {
    // An entry below Threshold is kept unchanged and accepted, and an entry already above the
    // limit is refused.
    if (v < static_cast<std::uint64_t>(Threshold) || v > max) return v <= max;
    std::int64_t shifted = 0;
    // An overflowing sum, a negative result or a result past the width's limit refuses the change.
    // With width 4, 0xFFFFFFF0 plus 0x20 gives 0x100000010, which is refused. With Threshold 5000
    // and Delta 100, 4000 stays and 6000 becomes 6100.
    if (__builtin_add_overflow(static_cast<std::int64_t>(v), Delta, &shifted) || shifted < 0 ||
        static_cast<std::uint64_t>(shifted) > max)
      return false;
    v = static_cast<std::uint64_t>(shifted);
    return true;
  };
}

// Checks (write false) or shifts (write true) the tables of one width. False when a table is
// not whole or an entry would leave the range of its width.
bool ShiftTables(TStream& Stream, int width, std::int64_t Delta, std::int64_t Threshold, bool write) {
  const std::int64_t start = Stream.Position();
  bool ok = true;
  try {
    ForEachChunkOffsetTable(Stream, [&](const TBoxHeader& table, int tableWidth) {
      // After one table fails, the walk goes on, but every later table is ignored.
      if (!ok || tableWidth != width) return;
      // The entry count follows the 4 bytes of version and flags, and the entries start 8 bytes
      // into the payload.
      Stream.SetPosition(table.PayloadPosition() + 4);  // version and flags
      const std::uint32_t count = ReadUInt32(Stream);
      const std::int64_t first = table.PayloadPosition() + 8;
      if (table.PayloadSize() < 8 || static_cast<std::uint64_t>(count) * width >
                                         static_cast<std::uint64_t>(table.End() - first)) {
        ok = false;
        return;
      }
      ok = ProcessEntries(Stream, first, count, static_cast<std::uint32_t>(width), 0, width, write,
                          Shifter(width, Delta, Threshold));
    });
  } catch (const TMP4Error&) {
    // Only corrupt boxes turn into false; other exceptions, such as stream errors, propagate.
    ok = false;
  }
  Stream.SetPosition(start);
  return ok;
}

bool ShiftEntries(TStream& Stream, int width, std::int64_t Delta, std::int64_t Threshold) {
  if (!ShiftTables(Stream, width, Delta, Threshold, false)) return false;
  // The writing pass runs only after a full check, so a refusal anywhere leaves the stream
  // unchanged.
  return ShiftTables(Stream, width, Delta, Threshold, true);
}

// One table of file positions among the fragment boxes: `count` entries of `stride` bytes from
// `position`, each with a `width`-byte position at `field`.
struct PositionTable {
  // This is the stream position of the table's first entry.
  std::int64_t position = 0;
  std::uint64_t count = 0;
  std::uint32_t stride = 0;
  // This is the byte offset of the stored position within each entry.
  std::uint32_t field = 0;
  // This is the width of the stored position, 4 or 8 bytes; it also selects the limit Shifter
  // enforces.
  int width = 8;
};

// The file positions that fragmented files store: the base data offset of every track fragment
// header that has one (moof/traf/tfhd) and the fragment positions of the random access tables
// (mfra/tfra). Throws TMP4Error for a box that cannot hold what it says.
std::vector<PositionTable> FragmentPositionTables(TStream& Stream) {
  std::vector<PositionTable> tables;
  ForEachBox(
      Stream, 0, Stream.Size(),
      [&](const TBoxHeader& top) {
        if (top.Is("moof")) {
          ForEachBox(Stream, top.PayloadPosition(), top.End(), [&](const TBoxHeader& traf) {
            if (!traf.Is("traf")) return true;
            ForEachBox(Stream, traf.PayloadPosition(), traf.End(), [&](const TBoxHeader& tfhd) {
              if (!tfhd.Is("tfhd")) return true;
              if (tfhd.PayloadSize() < 8) RaiseCorruptedBox(tfhd.Type, tfhd.Position);
              Stream.SetPosition(tfhd.PayloadPosition());
              const std::uint32_t flags = ReadUInt32(Stream) & 0xFFFFFF;
              // The base offset sits after 4 bytes of version and flags and 4 bytes of track ID,
              // so a payload of at least 16 bytes is needed.
              if (flags & 1) {  // base-data-offset-present: 8 bytes after the track ID
                if (tfhd.PayloadSize() < 16) RaiseCorruptedBox(tfhd.Type, tfhd.Position);
                tables.push_back({tfhd.PayloadPosition() + 8, 1, 8, 0, 8});
              }
              return true;
            });
            return true;
          });
        } else if (top.Is("mfra")) {
          ForEachBox(Stream, top.PayloadPosition(), top.End(), [&](const TBoxHeader& tfra) {
            if (!tfra.Is("tfra")) return true;
            if (tfra.PayloadSize() < 16) RaiseCorruptedBox(tfra.Type, tfra.Position);
            Stream.SetPosition(tfra.PayloadPosition());
            // In tfra, version 1 stores time and moof offset as 8 bytes each; any other version
            // stores them as 4 bytes each.
            const bool wide = ReadUInt8(Stream) == 1;
            Stream.SetPosition(tfra.PayloadPosition() + 8);
            const std::uint32_t lengths = ReadUInt32(Stream);
            const std::uint32_t count = ReadUInt32(Stream);
            // Each entry holds the time, then the moof offset, then three numbers whose byte
            // lengths are the 2-bit fields plus 1. Version 1 with lengths 0 gives 16+1+1+1 = 19
            // bytes, and version 0 with 0x3F gives 8+4+4+4 = 20.
            const std::uint32_t stride = (wide ? 16 : 8) + ((lengths >> 4) & 3) + 1 + ((lengths >> 2) & 3) + 1 + (lengths & 3) + 1;
            if (std::uint64_t{count} * stride > static_cast<std::uint64_t>(tfra.PayloadSize() - 16))
              RaiseCorruptedBox(tfra.Type, tfra.Position);
            // The entries begin after 16 bytes of version, flags, track ID, lengths and count, and
            // the moof offset sits right after the time.
            tables.push_back({tfra.PayloadPosition() + 16, count, stride, wide ? 8u : 4u, wide ? 8 : 4});
            return true;
          });
        }
        return true;
      },
      true);
  return tables;
}

// Checks (write false) or shifts (write true) the fragment positions.
bool ShiftFragments(TStream& Stream, std::int64_t Delta, std::int64_t Threshold, bool write) {
  const std::int64_t start = Stream.Position();
  bool ok = true;
  try {
    // All tables are collected before any entry is processed, so a corrupt fragment box is found
    // before anything is written.
    for (const PositionTable& t : FragmentPositionTables(Stream)) {
      ok = ProcessEntries(Stream, t.position, t.count, t.stride, t.field, t.width, write, Shifter(t.width, Delta, Threshold));
      if (!ok) break;
    }
  } catch (const TMP4Error&) {
    ok = false;
  }
  Stream.SetPosition(start);
  return ok;
}

}  // namespace

bool ShiftStcoEntries(TStream& Stream, std::int64_t Delta, std::int64_t Threshold) {
  return ShiftEntries(Stream, 4, Delta, Threshold);
}

bool ShiftCo64Entries(TStream& Stream, std::int64_t Delta, std::int64_t Threshold) {
  return ShiftEntries(Stream, 8, Delta, Threshold);
}

bool ShiftFragmentOffsets(TStream& Stream, std::int64_t Delta, std::int64_t Threshold) {
  if (!ShiftFragments(Stream, Delta, Threshold, false)) return false;
  // Only a fully successful check lets the writing pass run.
  return ShiftFragments(Stream, Delta, Threshold, true);
}

bool CheckFragmentOffsetShift(TStream& Stream, std::int64_t Delta, std::int64_t Threshold) {
  return ShiftFragments(Stream, Delta, Threshold, false);
}

int CheckChunkOffsetShift(TStream& Stream, std::int64_t Delta, std::int64_t Threshold) {
  // The stco tables are checked first, then co64, then the fragments, and the first failure
  // returns its code.
  if (!ShiftTables(Stream, 4, Delta, Threshold, false)) return 11;
  if (!ShiftTables(Stream, 8, Delta, Threshold, false)) return 12;
  if (!ShiftFragments(Stream, Delta, Threshold, false)) return 13;
  return 0;
}

}  // namespace zentova::mp4tag
