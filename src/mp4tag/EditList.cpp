/*
 * Reads the edit list in two passes. The 8-byte head gives the version and the entry count, and
 * the count is checked against the box before exactly that many entries are read and decoded.
 */
#include "mp4tag/EditList.h"

#include <string>

#include "mp4tag/BoxFields.h"

namespace zentova::mp4tag {

std::vector<TEditListEntry> ReadEditList(TStream& Stream, const TBoxHeader& Elst) {
  // The head first, so that only the entries it promises are read (a box may be padded).
  const std::vector<std::uint8_t> head = ReadBoxPayload(Stream, Elst, 8);
  TFieldReader h(head, Elst);
  const std::uint8_t version = h.U8();
  h.Skip(3);
  if (version > 1) h.Malformed("version " + std::to_string(version) + " is not known");
  const std::uint32_t count = h.U32();
  const std::uint64_t entryBytes = version == 1 ? 20 : 12;
  // With version 0, a payload of 44 bytes holds (44 - 8) / 12 = 3 entries, so a count of 4 throws
  // before any entry is read.
  if (count > static_cast<std::uint64_t>(Elst.PayloadSize() - 8) / entryBytes) h.Malformed("its table is longer than the box");
  const std::vector<std::uint8_t> payload = ReadBoxPayload(Stream, Elst, static_cast<std::size_t>(8 + count * entryBytes));
  TFieldReader in(payload, Elst);
  in.Skip(8);
  std::vector<TEditListEntry> entries(count);
  for (TEditListEntry& e : entries) {
    e.Duration = in.Sized(version == 1);
    // Version 0 sign-extends the 32-bit field, so 0xFFFFFFFF reads as -1, an empty edit.
    e.MediaTime = version == 1 ? static_cast<std::int64_t>(in.U64()) : static_cast<std::int32_t>(in.U32());
    e.RateInteger = static_cast<std::int16_t>(in.U16());
    e.RateFraction = in.U16();
    if (e.MediaTime < -1) in.Malformed("an edit starts before the media");
  }
  return entries;
}

}  // namespace zentova::mp4tag
