#pragma once
// Windows-Media-style attributes kept in an `Xtra` box inside `udta`: named entries
// ("WM/SharedUserRating", "WM/Publisher", ...) each holding one or more typed values.
//
// Box layout (integers big-endian unless a value type says otherwise):
//   Xtra box:  size (4), "Xtra", entries up to the end of the box
//   entry:     size (4) = 12 + name length + sum of value sizes; name length (4); UTF-8 name;
//              value count (4); values
//   value:     size (4) = 6 + payload size; type (2); payload
// Value types: 8 text (UTF-16LE with a terminating zero character), 19 unsigned integer
// (little-endian, 1/2/4/8 bytes, written as 8), 21 FILETIME (100 ns units since 1601-01-01
// UTC, little-endian), 72 GUID (16 bytes, Windows memory layout). Other types are kept as
// bytes. A value is valid when its type is not 0 and its payload is not empty; only valid
// values are written.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mp4tag/Stream.h"

namespace zentova::mp4tag {

class TMP4Tag;
class TMP4Xtra;

inline constexpr std::uint16_t kXtraTypeText = 8;
inline constexpr std::uint16_t kXtraTypeInteger = 19;
inline constexpr std::uint16_t kXtraTypeFileTime = 21;
inline constexpr std::uint16_t kXtraTypeGUID = 72;

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};
  bool operator==(const TGUID&) const = default;

  // "{00000000-0000-0000-0000-000000000000}", upper-case hexadecimal digits.
  std::string ToString() const;
  // The same form (either letter case); throws TMP4Error for any other text.
  static TGUID FromString(std::string_view Text);
  // The 16 bytes in the Windows memory layout (first three fields little-endian).
  std::array<std::uint8_t, 16> ToBytes() const;
  static TGUID FromBytes(std::span<const std::uint8_t> Bytes);  // zero-padded to 16 bytes
};

// A local date and time to the millisecond. The zero value (1970-01-01 00:00 local) is the
// "no date" of SetFileTimeXtra.
using TDateTime = std::chrono::local_time<std::chrono::milliseconds>;

// FILETIME (100 ns units since 1601-01-01 UTC) <-> local time with the system time zone.
// FileTimeToLocal is false when the time lies beyond what the system can convert.
bool FileTimeToLocal(std::uint64_t FileTime, TDateTime& Value);
std::uint64_t LocalToFileTime(TDateTime Value);
// "YYYY-MM-DD hh:mm:ss".
std::string FormatDateTime(TDateTime Value);

class TMP4XtraProperty {
 public:
  explicit TMP4XtraProperty(TMP4Xtra* Parent) : Parent(Parent) {}

  std::uint16_t PropType = 0;  // the value type
  TMemoryStream Data;          // the payload as stored, terminator included
  TMP4Xtra* Parent;
  bool AlreadyParsed = false;

  int Index() const;  // position in the parent's Properties
  bool IsValid() const { return PropType != 0 && Data.Size() > 0; }

  // By type: GUID text, integer in decimal (empty for sizes other than 1/2/4/8), UTF-16 text
  // without one trailing zero character, date and time, or "<size> bytes".
  std::string GetAsText();
  bool SetAsText(std::string_view Value);  // UTF-16LE without terminator, type 8
  bool GetAsInteger(std::int64_t& Value);  // 1/2/4/8 bytes little-endian, zero-extended
  bool SetAsInteger(std::int64_t Value);   // 8 bytes little-endian, type 19
  bool GetAsGUID(TGUID& Value);
  bool SetAsGUID(const TGUID& Value);
  bool GetAsDateTime(TDateTime& Value);
  bool SetAsDateTime(TDateTime Value);
  void Clear();
  bool Assign(const TMP4XtraProperty* Source);
};

class TMP4Xtra {
 public:
  TMP4Xtra(TMP4Tag* Parent, std::string Name) : Name(std::move(Name)), Parent(Parent) {}
  TMP4Xtra(const TMP4Xtra&) = delete;
  TMP4Xtra& operator=(const TMP4Xtra&) = delete;

  std::string Name;
  std::vector<std::unique_ptr<TMP4XtraProperty>> Properties;
  TMP4Tag* Parent;
  bool AlreadyParsed = false;

  int Index() const;  // position in the parent's Xtras
  TMP4XtraProperty* AddProperty();

  // No values: empty; one: its text; several: joined with ";" when MultipleValues, else empty.
  std::string GetAsText(bool MultipleValues);
  // Replaces all values: with MultipleValues one text value per ";"-separated piece.
  bool SetAsText(std::string_view Value, bool MultipleValues);
  bool GetAsInteger(std::int64_t& Value);
  bool GetAsGUID(TGUID& Value);
  bool GetAsDateTime(TDateTime& Value);
  bool SetAsInteger(std::int64_t Value);
  bool SetAsGUID(const TGUID& Value);
  bool SetAsDateTime(TDateTime Value);
  // Sum of payload sizes (valid values only with OnlyValid), plus 2 for each text value of at
  // least 2 bytes without a terminating zero character.
  std::uint32_t GetTotalSize(bool OnlyValid) const;
  std::uint32_t GetTotalValidCount() const;
  void Clear();
  bool Assign(const TMP4Xtra* Source);
  void ReSetAlreadyParsedState();

 private:
  TMP4XtraProperty* FirstProperty();
  TMP4XtraProperty* FirstPropertyOrNew();
};

// A text value (type 8) of at least 2 bytes whose last two bytes are not both zero: written
// with a terminating zero character appended.
bool NeedsTextTerminator(const TMP4XtraProperty& Property);

}  // namespace zentova::mp4tag
