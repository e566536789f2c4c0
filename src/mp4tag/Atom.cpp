/*
 * Reads, changes and serialises the metadata items declared in Atom.h. A TMP4Atom owns its
 * payloads through unique_ptr, and each TMP4AtomData keeps its position in Index, which
 * CompactAtomDataList renumbers after a removal so that Delete on a payload reaches its own slot.
 * Item getters go through FirstData, which marks the item as read, and the payload getters mark
 * the payload; setters go through FirstDataOrNew and mark nothing. Write emits the item header
 * sized by CalculateAtomSize, then the non-empty mean and name boxes, then every data box, the
 * same parts the size formula counts.
 */
#include "mp4tag/Atom.h"

#include <algorithm>
#include <array>

#include "mp4tag/MP4Tag.h"
#include "mp4tag/Text.h"

namespace zentova::mp4tag {

namespace {

// The first N payload bytes, zero-padded when the payload is shorter.
template <std::size_t N>
std::array<std::uint8_t, N> Head(const TMemoryStream& Data) {
  // Value-initialised, so bytes past the end of a short payload read as zero: a 1-byte payload
  // 0x07 read as 16 bits gives 0x0700.
  std::array<std::uint8_t, N> b{};
  const auto bytes = Data.Bytes();
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), b.begin());
  return b;
}

// No conversion is done, so the text must already be UTF-8 to be stored as such.
void AppendUtf8(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

// ---- TMP4AtomData --------------------------------------------------------------------------

bool TMP4AtomData::SetPayload(std::span<const std::uint8_t> Bytes, std::uint32_t Type) {
  // Replaces the whole payload and type; Reserved is left as it was, and the result is always
  // true.
  Data.Assign(Bytes);
  DataType = Type;
  return true;
}

std::vector<std::uint8_t> TMP4AtomData::GetAsBytes() {
  AlreadyParsed = true;
  return {Data.Bytes().begin(), Data.Bytes().end()};
}

std::string TMP4AtomData::GetAsText() {
  AlreadyParsed = true;
  // An empty text payload and a payload of any other type both give an empty string, so callers
  // cannot tell them apart.
  if (DataType != kDataTypeText || Data.Size() == 0) return {};
  return DecodeUtf8(Data.Bytes());
}

bool TMP4AtomData::SetAsText(std::string_view Text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(Text.data());
  return SetPayload({p, Text.size()}, kDataTypeText);
}

std::uint8_t TMP4AtomData::GetAsInteger8() {
  AlreadyParsed = true;
  return IsInteger() ? Head<1>(Data)[0] : 0;
}

std::uint16_t TMP4AtomData::GetAsInteger16() {
  AlreadyParsed = true;
  return IsInteger() ? GetUInt16BE(Head<2>(Data).data()) : 0;
}

std::uint32_t TMP4AtomData::GetAsInteger32() {
  AlreadyParsed = true;
  return IsInteger() ? GetUInt32BE(Head<4>(Data).data()) : 0;
}

bool TMP4AtomData::GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t& HighWord, std::uint64_t& Value) {
  AlreadyParsed = true;
  LowDWord = 0;
  HighWord = 0;
  Value = 0;
  if (!IsInteger()) return false;
  const auto b = Head<6>(Data);
  HighWord = GetUInt16BE(b.data());
  LowDWord = GetUInt32BE(b.data() + 2);
  Value = std::uint64_t{HighWord} << 32 | LowDWord;
  return true;
}

bool TMP4AtomData::GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HighDWord, std::uint64_t& Value) {
  AlreadyParsed = true;
  LowDWord = 0;
  HighDWord = 0;
  Value = 0;
  if (!IsInteger()) return false;
  Value = GetUInt64BE(Head<8>(Data).data());
  HighDWord = static_cast<std::uint32_t>(Value >> 32);
  LowDWord = static_cast<std::uint32_t>(Value);
  return true;
}

bool TMP4AtomData::GetAsInteger(std::uint64_t& Value) {
  Value = 0;
  std::uint32_t low = 0, high32 = 0;
  std::uint16_t high16 = 0;
  // The payload size, not DataType, picks the width; each branch's getter marks the payload read,
  // so only the default branch sets AlreadyParsed itself.
  switch (Data.Size()) {
    case 1: Value = GetAsInteger8(); return true;
    case 2: Value = GetAsInteger16(); return true;
    case 4: Value = GetAsInteger32(); return true;
    case 6: return GetAsInteger48(low, high16, Value);
    case 8: return GetAsInteger64(low, high32, Value);
    default: AlreadyParsed = true; return false;
  }
}

bool TMP4AtomData::GetAsBool() { return GetAsInteger8() != 0; }

bool TMP4AtomData::GetAsList(std::vector<std::string>& List) {
  AlreadyParsed = true;
  List.clear();
  if (DataType != kDataTypeText) return false;
  const auto bytes = Data.Bytes();
  std::size_t i = 0;
  // One part: bytes up to CR LF or the end; a CR not followed by LF is dropped.
  auto collect = [&]() {
    std::vector<std::uint8_t> part;
    while (i < bytes.size()) {
      if (bytes[i] == '\r') {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
          i += 2;
          return part;
        }
        ++i;
        continue;
      }
      part.push_back(bytes[i++]);
    }
    return part;
  };
  // Parts are taken two at a time, key then value; an odd count leaves the last key with an empty
  // value: "a\r\nb\r\nc" gives "a=b" and "c=".
  while (i < bytes.size()) {
    const auto key = collect();
    const auto value = collect();
    List.push_back(DecodeUtf8(key) + "=" + DecodeUtf8(value));
  }
  return !List.empty();
}

bool TMP4AtomData::SetAsInteger8(std::uint8_t Value) { return SetPayload(std::array<std::uint8_t, 1>{Value}, 0); }

bool TMP4AtomData::SetAsInteger16(std::uint16_t Value) {
  std::array<std::uint8_t, 2> b{};
  PutUInt16BE(b.data(), Value);
  return SetPayload(b, 0);
}

bool TMP4AtomData::SetAsInteger32(std::uint32_t Value) {
  std::array<std::uint8_t, 4> b{};
  PutUInt32BE(b.data(), Value);
  return SetPayload(b, 0);
}

bool TMP4AtomData::SetAsInteger48(std::uint64_t Value) {
  std::array<std::uint8_t, 6> b{};
  PutUInt16BE(b.data(), static_cast<std::uint16_t>(Value >> 32));
  PutUInt32BE(b.data() + 2, static_cast<std::uint32_t>(Value));
  return SetPayload(b, 0);
}

bool TMP4AtomData::SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HighWord) {
  return SetAsInteger48(std::uint64_t{HighWord} << 32 | LowDWord);
}

bool TMP4AtomData::SetAsInteger64(std::uint64_t Value) {
  std::array<std::uint8_t, 8> b{};
  PutUInt64BE(b.data(), Value);
  return SetPayload(b, 0);
}

bool TMP4AtomData::SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HighDWord) {
  return SetAsInteger64(std::uint64_t{HighDWord} << 32 | LowDWord);
}

bool TMP4AtomData::SetAsBool(bool Value) { return SetAsInteger8(Value ? 1 : 0); }

bool TMP4AtomData::SetAsList(const std::vector<std::string>& List) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& entry : List) {
    // The text before the first '=' is the key and the rest the value, further '=' included; an
    // entry without '=' writes its whole text as key with an empty value, which GetAsList reads
    // back as "entry=".
    const auto eq = entry.find('=');
    const std::string_view whole(entry);
    AppendUtf8(bytes, whole.substr(0, eq));
    AppendUtf8(bytes, "\r\n");
    AppendUtf8(bytes, eq == std::string::npos ? std::string_view{} : whole.substr(eq + 1));
    AppendUtf8(bytes, "\r\n");
  }
  return SetPayload(bytes, kDataTypeText);
}

void TMP4AtomData::Clear() {
  // Reserved is kept, so a payload refilled after Clear still writes the locale word it was read
  // with.
  DataType = 0;
  Data.Clear();
}

// DeleteData frees this object, so nothing after the call may touch its members; without a parent
// it returns false and nothing is freed.
bool TMP4AtomData::Delete() { return Parent != nullptr && Parent->DeleteData(Index); }

bool TMP4AtomData::Assign(const TMP4AtomData* Source) {
  // Clearing first makes a null Source leave an empty payload of type 0, with Reserved kept.
  Clear();
  if (Source != nullptr) {
    DataType = Source->DataType;
    Reserved = Source->Reserved;
    Data.Assign(Source->Data.Bytes());
  }
  return true;
}

bool TMP4AtomData::Write(TStream& MP4Stream) const {
  try {
    // The 16-byte header is size, "data", type indicator and the locale word, the numbers
    // big-endian.
    std::array<std::uint8_t, 16> header{};
    PutUInt32BE(header.data(), BoxSize());
    const TAtomName type = ToAtomName("data");
    std::copy(type.begin(), type.end(), header.begin() + 4);
    PutUInt32BE(header.data() + 8, DataType);
    PutUInt32BE(header.data() + 12, Reserved);
    MP4Stream.WriteBuffer(header);
    MP4Stream.WriteBuffer(Data.Bytes());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- mean and name -------------------------------------------------------------------------

std::string TMP4AtomTextChild::GetAsText() {
  AlreadyParsed = true;
  // Payloads of up to 3 bytes cannot hold the version and flag word and read as empty; the text
  // starts after those 4 bytes.
  if (Data.Size() <= 3) return {};
  return DecodeUtf8OrLatin1(Data.Bytes().subspan(4));
}

bool TMP4AtomTextChild::SetAsText(std::string_view Text) {
  Data.Clear();
  if (!Text.empty()) {
    std::vector<std::uint8_t> bytes(4, 0);
    AppendUtf8(bytes, Text);
    Data.Assign(bytes);
  }
  return true;
}

bool TMP4AtomTextChild::Assign(const TMP4AtomTextChild* Source) {
  Clear();
  if (Source != nullptr) Data.Assign(Source->Data.Bytes());
  return true;
}

bool TMP4AtomTextChild::Write(TStream& MP4Stream) const {
  // An empty child writes nothing and reports false; TMP4Atom::Write calls it only for non-empty
  // children, so it never sees that false.
  if (Data.Size() == 0) return false;
  try {
    WriteUInt32(MP4Stream, static_cast<std::uint32_t>(Data.Size() + 8));
    MP4Stream.WriteBuffer(FType);
    MP4Stream.WriteBuffer(Data.Bytes());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- TMP4Atom ------------------------------------------------------------------------------

int TMP4Atom::Index() const {
  if (Parent == nullptr) return -1;
  // Linear search by address, so the cost grows with the number of items in the tag.
  const auto& atoms = Parent->Atoms;
  for (std::size_t i = 0; i < atoms.size(); ++i)
    if (atoms[i].get() == this) return static_cast<int>(i);
  return -1;
}

TMP4AtomData* TMP4Atom::AddData() {
  // The new payload's Index is its position at the end of Datas; CompactAtomDataList keeps that
  // true after removals.
  Datas.push_back(std::make_unique<TMP4AtomData>(this, static_cast<std::int32_t>(Datas.size())));
  return Datas.back().get();
}

TMP4AtomData* TMP4Atom::FirstData() {
  AlreadyParsed = true;  // only the getters ask
  return Datas.empty() ? nullptr : Datas.front().get();
}

// Setters reach the payload through here and so leave AlreadyParsed unchanged.
TMP4AtomData* TMP4Atom::FirstDataOrNew() { return Datas.empty() ? AddData() : Datas.front().get(); }

std::string TMP4Atom::GetAsText() {
  TMP4AtomData* d = FirstData();
  if (d == nullptr) return {};
  // Non-text payloads fall back to the integer reading in decimal: type 21 with bytes 00 07 gives
  // "7"; a 3-byte payload gives an empty text.
  if (d->DataType == kDataTypeText) return d->GetAsText();
  std::uint64_t value = 0;
  return d->GetAsInteger(value) ? std::to_string(value) : std::string{};
}

bool TMP4Atom::GetAsInteger(std::uint64_t& Value) {
  Value = 0;
  TMP4AtomData* d = FirstData();
  return d != nullptr && d->GetAsInteger(Value);
}

std::uint8_t TMP4Atom::GetAsInteger8() {
  TMP4AtomData* d = FirstData();
  return d ? d->GetAsInteger8() : 0;
}

std::uint16_t TMP4Atom::GetAsInteger16() {
  TMP4AtomData* d = FirstData();
  return d ? d->GetAsInteger16() : 0;
}

std::uint32_t TMP4Atom::GetAsInteger32() {
  TMP4AtomData* d = FirstData();
  return d ? d->GetAsInteger32() : 0;
}

bool TMP4Atom::GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t /*HiWord*/, std::uint64_t& Value) {
  // The high word lands in a local; the caller gets it only as part of Value.
  std::uint16_t high = 0;
  LowDWord = 0;
  Value = 0;
  TMP4AtomData* d = FirstData();
  return d != nullptr && d->GetAsInteger48(LowDWord, high, Value);
}

bool TMP4Atom::GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HiDWord, std::uint64_t& Value) {
  LowDWord = 0;
  HiDWord = 0;
  Value = 0;
  TMP4AtomData* d = FirstData();
  return d != nullptr && d->GetAsInteger64(LowDWord, HiDWord, Value);
}

bool TMP4Atom::GetAsBool() {
  TMP4AtomData* d = FirstData();
  return d != nullptr && d->GetAsBool();
}

bool TMP4Atom::GetAsList(std::vector<std::string>& List) {
  List.clear();
  TMP4AtomData* d = FirstData();
  return d != nullptr && d->GetAsList(List);
}

bool TMP4Atom::SetAsText(std::string_view Text) { return FirstDataOrNew()->SetAsText(Text); }
bool TMP4Atom::SetAsInteger8(std::uint8_t Value) { return FirstDataOrNew()->SetAsInteger8(Value); }
bool TMP4Atom::SetAsInteger16(std::uint16_t Value) { return FirstDataOrNew()->SetAsInteger16(Value); }
bool TMP4Atom::SetAsInteger32(std::uint32_t Value) { return FirstDataOrNew()->SetAsInteger32(Value); }
bool TMP4Atom::SetAsInteger48(std::uint64_t Value) { return FirstDataOrNew()->SetAsInteger48(Value); }
bool TMP4Atom::SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HighWord) {
  return FirstDataOrNew()->SetAsInteger48(LowDWord, HighWord);
}
bool TMP4Atom::SetAsInteger64(std::uint64_t Value) { return FirstDataOrNew()->SetAsInteger64(Value); }
bool TMP4Atom::SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HighDWord) {
  return FirstDataOrNew()->SetAsInteger64(LowDWord, HighDWord);
}
bool TMP4Atom::SetAsBool(bool Value) { return FirstDataOrNew()->SetAsBool(Value); }
bool TMP4Atom::SetAsList(const std::vector<std::string>& List) { return FirstDataOrNew()->SetAsList(List); }

std::string TMP4Atom::GetAsCommonText(std::string& _name, std::string& _mean) {
  _name = name.GetAsText();
  _mean = mean.GetAsText();
  return GetAsText();
}

bool TMP4Atom::SetAsCommonText(std::string_view _name, std::string_view _mean, std::string_view Value) {
  // Each setter runs before the results are combined, so a failing one does not stop the others.
  const bool a = name.SetAsText(_name);
  const bool b = mean.SetAsText(_mean);
  const bool c = SetAsText(Value);
  return a && b && c;
}

std::uint64_t TMP4Atom::CalculateAtomSize64() const {
  // Example: a mean payload of 20 bytes, a name payload of 8 and one 5-byte data payload give 8 +
  // 28 + 16 + 21 = 73.
  std::uint64_t size = 8;
  if (mean.Data.Size() > 0) size += static_cast<std::uint64_t>(mean.Data.Size()) + 8;
  if (name.Data.Size() > 0) size += static_cast<std::uint64_t>(name.Data.Size()) + 8;
  for (const auto& d : Datas) size += static_cast<std::uint64_t>(d->Data.Size()) + 16;
  return size;
}

// Sizes above 2^32 − 1 wrap here; the 64-bit size shows whether the item fits.
std::uint32_t TMP4Atom::CalculateAtomSize() const { return static_cast<std::uint32_t>(CalculateAtomSize64()); }

bool TMP4Atom::Write(TStream& MP4Stream) const {
  try {
    WriteUInt32(MP4Stream, CalculateAtomSize());
    MP4Stream.WriteBuffer(ID);
  } catch (const std::exception&) {
    return false;
  }
  // The children and data boxes follow in the order CalculateAtomSize64 counts them; a failure
  // stops writing with the header already emitted.
  if (mean.Data.Size() > 0 && !mean.Write(MP4Stream)) return false;
  if (name.Data.Size() > 0 && !name.Write(MP4Stream)) return false;
  for (const auto& d : Datas)
    if (!d->Write(MP4Stream)) return false;
  return true;
}

void TMP4Atom::Clear() {
  // ID, Flags and Size are kept; only the payloads and children are dropped.
  Datas.clear();
  mean.Clear();
  name.Clear();
}

void TMP4Atom::Delete() {
  if (Parent != nullptr) Parent->DeleteAtom(Index());
}

bool TMP4Atom::DeleteData(int AtomIndex) {
  if (AtomIndex < 0 || static_cast<std::size_t>(AtomIndex) >= Datas.size()) return false;
  // Resetting frees the payload; the compaction then removes the empty slot and renumbers the rest
  // so that later Delete calls by Index stay correct.
  Datas[static_cast<std::size_t>(AtomIndex)].reset();
  CompactAtomDataList();
  return true;
}

bool TMP4Atom::Deletemean() {
  mean.Clear();
  return true;
}

bool TMP4Atom::Deletename() {
  name.Clear();
  return true;
}

void TMP4Atom::CompactAtomDataList() {
  // std::erase drops every null slot left by DeleteData, keeping the order of the remaining
  // payloads.
  std::erase(Datas, nullptr);
  for (std::size_t i = 0; i < Datas.size(); ++i) Datas[i]->Index = static_cast<std::int32_t>(i);
}

bool TMP4Atom::Assign(const TMP4Atom* Source) {
  Clear();
  if (Source == nullptr) return true;
  // Size and AlreadyParsed are not copied; the copied payloads get this item as parent and fresh
  // indexes through AddData.
  ID = Source->ID;
  Flags = Source->Flags;
  for (const auto& d : Source->Datas) AddData()->Assign(d.get());
  mean.Assign(&Source->mean);
  name.Assign(&Source->name);
  return true;
}

void TMP4Atom::ReSetAlreadyParsedState() {
  AlreadyParsed = false;
  // The flags of the mean and name children are left as they are.
  for (auto& d : Datas) d->AlreadyParsed = false;
}

}  // namespace zentova::mp4tag
