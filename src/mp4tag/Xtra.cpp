/*
 * Reads and writes the typed values of Xtra entries. Each TMP4XtraProperty keeps a type code and
 * the raw payload in a memory stream. Its getters decode that payload as UTF-16LE text, a
 * little-endian integer, a FILETIME or a GUID, and its setters encode the new value and set the
 * type to match. TMP4Xtra owns a list of properties, answers single-value queries from the first
 * one, joins or splits text at ";", and sums the sizes a writer needs. Getters set AlreadyParsed,
 * and ReSetAlreadyParsedState clears it.
 */
#include "mp4tag/Xtra.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "mp4tag/Boxes.h"
#include "mp4tag/MP4Tag.h"
#include "mp4tag/Text.h"

namespace zentova::mp4tag {

namespace {

// FILETIME counts 100 ns ticks, which makes ten million per second.
constexpr std::int64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr std::int64_t kFileTimeEpochToUnix = 11'644'473'600;  // seconds from 1601-01-01 to 1970-01-01

// Byte 0 is the least significant. The loop starts at the last byte and shifts earlier values up,
// so {0x34, 0x12} gives 0x1234. An empty span gives 0.
std::uint64_t GetLittleEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | bytes[i];
  return v;
}

// Always gives 8 bytes, least significant first. A negative integer arrives here in its
// two's-complement form.
std::array<std::uint8_t, 8> LittleEndian64(std::uint64_t v) {
  std::array<std::uint8_t, 8> b{};
  for (auto& byte : b) {
    byte = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
  return b;
}

// -1 marks a character that is not a hexadecimal digit, which FromString rejects.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Finds the entry by pointer identity, with a linear search. Gives -1 when owner is not in the
// list.
template <typename Owner>
int IndexIn(const Owner* owner, const auto& list) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == owner) return static_cast<int>(i);
  return -1;
}

}  // namespace

// ---- GUID ---------------------------------------------------------------------------------

std::string TGUID::ToString() const {
  // 32 digits, 4 dashes and 2 braces make 38 characters, so 39 holds them and the terminator
  // exactly.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return text;
}

TGUID TGUID::FromString(std::string_view Text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  static constexpr std::string_view kPattern = "{________-____-____-____-____________}";
  bool ok = Text.size() == kPattern.size();
  std::array<std::uint8_t, 16> nibblePairs{};
  std::size_t digit = 0;
  // The loop stops at the first mismatch. With a wrong length it never runs, and the text is
  // rejected.
  for (std::size_t i = 0; ok && i < Text.size(); ++i) {
    if (kPattern[i] != '_') {
      ok = Text[i] == kPattern[i];
      continue;
    }
    const int v = HexDigit(Text[i]);
    ok = v >= 0;
    // Each pair of digits builds one byte: digit / 2 picks the byte and the earlier nibble is
    // shifted up, so "3F" gives 0x3F.
    if (ok) nibblePairs[digit / 2] = static_cast<std::uint8_t>(nibblePairs[digit / 2] << 4 | v);
    ++digit;
  }
  if (!ok) throw TMP4Error("'" + std::string(Text) + "' is not a valid GUID value");
  TGUID g;
  // The text lists D1's digits most significant first, as ToString prints them. This differs from
  // the little-endian byte layout that ToBytes and FromBytes use.
  g.D1 = GetUInt32BE(nibblePairs.data());
  g.D2 = GetUInt16BE(nibblePairs.data() + 4);
  g.D3 = GetUInt16BE(nibblePairs.data() + 6);
  std::copy_n(nibblePairs.begin() + 8, 8, g.D4.begin());
  return g;
}

std::array<std::uint8_t, 16> TGUID::ToBytes() const {
  std::array<std::uint8_t, 16> b{};
  // Windows memory layout: D1 = 0x00112233 is stored as 33 22 11 00.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(D1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<std::uint8_t>(D2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<std::uint8_t>(D3 >> (8 * i));
  std::copy(D4.begin(), D4.end(), b.begin() + 8);
  return b;
}

TGUID TGUID::FromBytes(std::span<const std::uint8_t> Bytes) {
  std::array<std::uint8_t, 16> b{};
  // A shorter input leaves zero bytes at the end; bytes past the 16th are ignored.
  std::copy_n(Bytes.begin(), std::min<std::size_t>(16, Bytes.size()), b.begin());
  TGUID g;
  g.D1 = static_cast<std::uint32_t>(GetLittleEndian(std::span(b).subspan(0, 4)));
  g.D2 = static_cast<std::uint16_t>(GetLittleEndian(std::span(b).subspan(4, 2)));
  g.D3 = static_cast<std::uint16_t>(GetLittleEndian(std::span(b).subspan(6, 2)));
  std::copy_n(b.begin() + 8, 8, g.D4.begin());
  return g;
}

// ---- Date and time ------------------------------------------------------------------------

bool FileTimeToLocal(std::uint64_t FileTime, TDateTime& Value) {
  const auto seconds = static_cast<std::int64_t>(FileTime / kFileTimeTicksPerSecond);
  // The remaining ticks divided by 10,000 give milliseconds, so anything below a millisecond is
  // dropped.
  const auto millis = static_cast<std::int64_t>(FileTime % kFileTimeTicksPerSecond) / 10'000;
  // Moves the epoch from 1601 to 1970, giving Unix seconds.
  const std::time_t utc = seconds - kFileTimeEpochToUnix;
  std::tm local{};
  if (::localtime_r(&utc, &local) == nullptr) return false;
  const std::int64_t localSeconds = ::timegm(&local);  // the local wall clock counted as if UTC
  Value = TDateTime(std::chrono::milliseconds(localSeconds * 1000 + millis));
  return true;
}

std::uint64_t LocalToFileTime(TDateTime Value) {
  const std::int64_t ms = Value.time_since_epoch().count();
  // Rounds down for negative counts so that millis stays between 0 and 999: -1500 ms gives -2 s
  // and 500 ms.
  const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const std::int64_t millis = ms - seconds * 1000;
  // gmtime applies no time zone, so it splits the local wall-clock count into fields. mktime then
  // reads those fields as local time, which yields the UTC instant.
  const std::time_t wall = seconds;
  std::tm tm{};
  if (::gmtime_r(&wall, &tm) == nullptr) return 0;
  // -1 lets mktime decide whether daylight saving applies at that wall-clock time.
  tm.tm_isdst = -1;
  const std::int64_t utc = ::mktime(&tm);
  const std::int64_t since1601 = utc + kFileTimeEpochToUnix;
  // Times before 1601 cannot be a FILETIME and give 0.
  if (since1601 < 0) return 0;
  return static_cast<std::uint64_t>(since1601) * kFileTimeTicksPerSecond + static_cast<std::uint64_t>(millis) * 10'000;
}

std::string FormatDateTime(TDateTime Value) {
  const std::int64_t ms = Value.time_since_epoch().count();
  // Rounds down as LocalToFileTime does, so that times before 1970 print the right second.
  const std::time_t wall = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  std::tm tm{};
  if (::gmtime_r(&wall, &tm) == nullptr) return {};
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(text, n);
}

// ---- TMP4XtraProperty ---------------------------------------------------------------------

int TMP4XtraProperty::Index() const { return Parent ? IndexIn(this, Parent->Properties) : -1; }

std::string TMP4XtraProperty::GetAsText() {
  AlreadyParsed = true;
  switch (PropType) {
    case kXtraTypeGUID: {
      TGUID g;
      GetAsGUID(g);
      return g.ToString();
    }
    case kXtraTypeInteger: {
      std::int64_t v = 0;
      // The value is printed unsigned: an 8-byte payload of all 0xFF prints 18446744073709551615,
      // not -1.
      return GetAsInteger(v) ? std::to_string(static_cast<std::uint64_t>(v)) : std::string{};
    }
    case kXtraTypeText: {
      // Drops an odd last byte and then one trailing zero character, so a stored terminator does
      // not appear in the text.
      auto bytes = Data.Bytes().first(Data.Bytes().size() & ~std::size_t{1});
      if (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0)
        bytes = bytes.first(bytes.size() - 2);
      return DecodeUtf16LE(bytes);
    }
    case kXtraTypeFileTime: {
      TDateTime t;
      return GetAsDateTime(t) ? FormatDateTime(t) : std::string{};
    }
    default:
      // Other types are shown only as their size, such as "16 bytes".
      return std::to_string(Data.Size()) + " bytes";
  }
}

bool TMP4XtraProperty::SetAsText(std::string_view Value) {
  // Stored without a terminator. NeedsTextTerminator then has the writer add one.
  Data.Assign(EncodeUtf16LE(Value));
  PropType = kXtraTypeText;
  return true;
}

bool TMP4XtraProperty::GetAsInteger(std::int64_t& Value) {
  AlreadyParsed = true;
  Value = 0;
  const std::size_t n = Data.Bytes().size();
  // Any other size leaves 0 and returns false; a 3-byte payload is one example.
  if (n != 1 && n != 2 && n != 4 && n != 8) return false;
  // Zero-extended: a 1-byte 0xFF reads as 255.
  Value = static_cast<std::int64_t>(GetLittleEndian(Data.Bytes()));
  return true;
}

bool TMP4XtraProperty::SetAsInteger(std::int64_t Value) {
  Data.Assign(LittleEndian64(static_cast<std::uint64_t>(Value)));
  PropType = kXtraTypeInteger;
  return true;
}

bool TMP4XtraProperty::GetAsGUID(TGUID& Value) {
  AlreadyParsed = true;
  // Always succeeds, because FromBytes zero-pads short payloads.
  Value = TGUID::FromBytes(Data.Bytes());
  return true;
}

bool TMP4XtraProperty::SetAsGUID(const TGUID& Value) {
  Data.Assign(Value.ToBytes());
  PropType = kXtraTypeGUID;
  return true;
}

bool TMP4XtraProperty::GetAsDateTime(TDateTime& Value) {
  AlreadyParsed = true;
  std::array<std::uint8_t, 8> b{};
  // A payload shorter than 8 bytes is zero-padded at the high end; a longer one is read from its
  // first 8 bytes.
  std::copy_n(Data.Bytes().begin(), std::min<std::size_t>(8, Data.Bytes().size()), b.begin());
  return FileTimeToLocal(GetLittleEndian(b), Value);
}

bool TMP4XtraProperty::SetAsDateTime(TDateTime Value) {
  Data.Assign(LittleEndian64(LocalToFileTime(Value)));
  PropType = kXtraTypeFileTime;
  return true;
}

void TMP4XtraProperty::Clear() {
  // Type 0 makes IsValid false, so the writer skips the value.
  PropType = 0;
  Data.Clear();
}

// A null source leaves the property cleared. Parent is never copied.
bool TMP4XtraProperty::Assign(const TMP4XtraProperty* Source) {
  Clear();
  if (Source != nullptr) {
    PropType = Source->PropType;
    Data.Assign(Source->Data.Bytes());
  }
  return true;
}

bool NeedsTextTerminator(const TMP4XtraProperty& Property) {
  const auto bytes = Property.Data.Bytes();
  // Only two zero bytes at the very end count as a terminator. Payloads under 2 bytes never get
  // one.
  return Property.PropType == kXtraTypeText && bytes.size() >= 2 &&
         !(bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0);
}

// ---- TMP4Xtra -----------------------------------------------------------------------------

int TMP4Xtra::Index() const { return Parent ? IndexIn(this, Parent->Xtras) : -1; }

TMP4XtraProperty* TMP4Xtra::AddProperty() {
  // The unique_ptr keeps each property at a fixed address as the vector grows, so the returned
  // pointer stays usable until Clear.
  Properties.push_back(std::make_unique<TMP4XtraProperty>(this));
  return Properties.back().get();
}

TMP4XtraProperty* TMP4Xtra::FirstProperty() { return Properties.empty() ? nullptr : Properties.front().get(); }

// Setters reuse the first value and leave any later values as they are.
TMP4XtraProperty* TMP4Xtra::FirstPropertyOrNew() { return Properties.empty() ? AddProperty() : Properties.front().get(); }

std::string TMP4Xtra::GetAsText(bool MultipleValues) {
  if (Properties.empty()) return {};
  // A single value is returned even when MultipleValues is false.
  if (Properties.size() == 1) return Properties.front()->GetAsText();
  if (!MultipleValues) return {};
  AlreadyParsed = true;
  std::string text;
  for (std::size_t i = 0; i < Properties.size(); ++i) {
    // SetAsText splits at every ";", so joining and splitting give the same values back only when
    // no value contains ";".
    if (i) text += ';';
    text += Properties[i]->GetAsText();
  }
  return text;
}

bool TMP4Xtra::SetAsText(std::string_view Value, bool MultipleValues) {
  // Removes every existing value first, including values that are not text.
  Clear();
  if (!MultipleValues) return AddProperty()->SetAsText(Value);
  while (true) {
    // "a;;b" gives three values with an empty middle one, and an empty Value gives one empty
    // value.
    const auto sep = Value.find(';');
    AddProperty()->SetAsText(Value.substr(0, sep));
    if (sep == std::string_view::npos) break;
    Value.remove_prefix(sep + 1);
  }
  return true;
}

bool TMP4Xtra::GetAsInteger(std::int64_t& Value) {
  Value = 0;
  TMP4XtraProperty* p = FirstProperty();
  return p != nullptr && p->GetAsInteger(Value);
}

bool TMP4Xtra::GetAsGUID(TGUID& Value) {
  Value = {};
  TMP4XtraProperty* p = FirstProperty();
  return p != nullptr && p->GetAsGUID(Value);
}

// Unlike the other getters, this one leaves Value unchanged when there is no property.
bool TMP4Xtra::GetAsDateTime(TDateTime& Value) {
  TMP4XtraProperty* p = FirstProperty();
  return p != nullptr && p->GetAsDateTime(Value);
}

bool TMP4Xtra::SetAsInteger(std::int64_t Value) { return FirstPropertyOrNew()->SetAsInteger(Value); }
bool TMP4Xtra::SetAsGUID(const TGUID& Value) { return FirstPropertyOrNew()->SetAsGUID(Value); }
bool TMP4Xtra::SetAsDateTime(TDateTime Value) { return FirstPropertyOrNew()->SetAsDateTime(Value); }

std::uint32_t TMP4Xtra::GetTotalSize(bool OnlyValid) const {
  // Adds in 64 bits, and the result is then cut to 32 bits.
  std::uint64_t total = 0;
  for (const auto& p : Properties) {
    if (OnlyValid && !p->IsValid()) continue;
    total += static_cast<std::uint64_t>(p->Data.Size());
    // Counts the terminator the writer will append.
    if (NeedsTextTerminator(*p)) total += 2;
  }
  return static_cast<std::uint32_t>(total);
}

std::uint32_t TMP4Xtra::GetTotalValidCount() const {
  return static_cast<std::uint32_t>(
      std::count_if(Properties.begin(), Properties.end(), [](const auto& p) { return p->IsValid(); }));
}

// Destroys the properties, so pointers returned by AddProperty no longer point to them.
void TMP4Xtra::Clear() { Properties.clear(); }

bool TMP4Xtra::Assign(const TMP4Xtra* Source) {
  Clear();
  if (Source == nullptr) return true;
  // Copies the name but keeps this entry's own Parent; each property is copied through its Assign.
  Name = Source->Name;
  for (const auto& p : Source->Properties) AddProperty()->Assign(p.get());
  return true;
}

// Clears the flag on the entry and on each of its properties.
void TMP4Xtra::ReSetAlreadyParsedState() {
  AlreadyParsed = false;
  for (auto& p : Properties) p->AlreadyParsed = false;
}

}  // namespace zentova::mp4tag
