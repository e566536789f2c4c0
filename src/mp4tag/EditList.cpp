#include "mp4tag/EditList.h"

namespace zentova::mp4tag {

std::vector<TEditListEntry> ReadEditList(TStream& Stream, const TBoxHeader& Elst) {
  if (Elst.PayloadSize() < 8) RaiseCorruptedBox(Elst.Type, Elst.Position);
  Stream.SetPosition(Elst.PayloadPosition());
  const std::uint32_t head = ReadUInt32(Stream);
  const std::uint8_t version = static_cast<std::uint8_t>(head >> 24);
  const std::uint32_t count = ReadUInt32(Stream);
  const std::uint64_t entryBytes = version == 1 ? 20 : 12;
  if (version > 1 || count > static_cast<std::uint64_t>(Elst.PayloadSize() - 8) / entryBytes)
    RaiseCorruptedBox(Elst.Type, Elst.Position);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * entryBytes));
  Stream.ReadBuffer(bytes.data(), bytes.size());
  std::vector<TEditListEntry> entries(count);
  const std::uint8_t* p = bytes.data();
  for (TEditListEntry& e : entries) {
    if (version == 1) {
      e.Duration = GetUInt64BE(p);
      e.MediaTime = static_cast<std::int64_t>(GetUInt64BE(p + 8));
      p += 16;
    } else {
      e.Duration = GetUInt32BE(p);
      e.MediaTime = static_cast<std::int32_t>(GetUInt32BE(p + 4));
      p += 8;
    }
    e.RateInteger = static_cast<std::int16_t>(GetUInt16BE(p));
    e.RateFraction = GetUInt16BE(p + 2);
    p += 4;
    if (e.MediaTime < -1) RaiseCorruptedBox(Elst.Type, Elst.Position);
  }
  return entries;
}

}  // namespace zentova::mp4tag
