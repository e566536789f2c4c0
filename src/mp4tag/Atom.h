#pragma once
// The metadata items of an `ilst` box: TMP4Atom (one item: a four-byte type, optional `mean`
// and `name` children used by freeform `----` items, and one or more data payloads) and
// TMP4AtomData (one `data` payload with its type indicator).
//
// Type indicators: 1 = UTF-8 text; 0 and 21 = big-endian integer; anything else is carried as
// opaque bytes (pictures of `covr` items, for instance). Integer setters write type 0, text and
// list setters type 1. Payload bytes that were read are kept byte for byte, so an item nobody
// changed is written back as it was read (its sizes recomputed).
//
// Serialised item (sizes 32-bit big-endian):
//   size = CalculateAtomSize(), ID
//   [mean box: size, "mean", payload]   only when the mean payload is not empty
//   [name box: size, "name", payload]   only when the name payload is not empty
//   data box per payload, in order: payload size + 16, "data", DataType, Reserved, payload
//
// Getters never fail: a wrong type indicator or size gives 0, false or an empty text. Getters
// set AlreadyParsed; the tag's ReSetAlreadyParsedState clears it, so a caller that maps the
// tag onto another format can find the items nobody read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mp4tag/Boxes.h"
#include "mp4tag/Stream.h"

namespace zentova::mp4tag {

class TMP4Tag;
class TMP4Atom;

inline constexpr std::uint32_t kDataTypeBinary = 0;  // also: big-endian integer
inline constexpr std::uint32_t kDataTypeText = 1;
inline constexpr std::uint32_t kDataTypeInteger = 21;

class TMP4AtomData {
 public:
  TMP4AtomData(TMP4Atom* Parent, std::int32_t Index) : Parent(Parent), Index(Index) {}

  TMemoryStream Data;          // the payload (after the 16-byte `data` header)
  std::uint32_t DataType = 0;  // the type indicator
  std::uint32_t Reserved = 0;  // the locale word, kept as read; 0 for new payloads
  TMP4Atom* Parent;
  std::int32_t Index;          // position in the parent's Datas
  bool AlreadyParsed = false;

  std::vector<std::uint8_t> GetAsBytes();
  // The payload as UTF-8 when DataType is 1; otherwise empty.
  std::string GetAsText();
  bool SetAsText(std::string_view Text);
  // Integers: only for DataType 0 or 21, otherwise 0. Payloads shorter than the width read as if
  // padded with zero bytes at the end; longer ones use their first bytes.
  std::uint8_t GetAsInteger8();
  std::uint16_t GetAsInteger16();
  std::uint32_t GetAsInteger32();
  // HighWord := bytes 0-1, LowDWord := bytes 2-5, Value := HighWord * 2^32 + LowDWord.
  bool GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t& HighWord, std::uint64_t& Value);
  bool GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HighDWord, std::uint64_t& Value);
  // By payload size: 1, 2, 4 (true, 0 for a non-integer type), 6, 8 (the wide getter's result);
  // other sizes false and 0.
  bool GetAsInteger(std::uint64_t& Value);
  bool GetAsBool();
  // The payload as name/value pairs, each part ending with CR LF: "name=value" entries.
  bool GetAsList(std::vector<std::string>& List);
  bool SetAsInteger8(std::uint8_t Value);
  bool SetAsInteger16(std::uint16_t Value);
  bool SetAsInteger32(std::uint32_t Value);
  bool SetAsInteger48(std::uint64_t Value);
  bool SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HighWord);
  bool SetAsInteger64(std::uint64_t Value);
  bool SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HighDWord);
  bool SetAsBool(bool Value);
  bool SetAsList(const std::vector<std::string>& List);

  void Clear();  // DataType 0, empty payload, Reserved kept
  // The parent item deletes this payload: the object is freed and must not be used afterwards.
  bool Delete();
  bool Assign(const TMP4AtomData* Source);
  std::uint32_t BoxSize() const { return static_cast<std::uint32_t>(Data.Size() + 16); }
  bool Write(TStream& MP4Stream) const;

 private:
  bool IsInteger() const { return DataType == 0 || DataType == kDataTypeInteger; }
  bool SetPayload(std::span<const std::uint8_t> Bytes, std::uint32_t Type);
};

// The `mean` or `name` child of an item: its whole payload, including the 4 leading version and
// flag bytes.
class TMP4AtomTextChild {
 public:
  TMemoryStream Data;
  TMP4Atom* Parent;
  bool AlreadyParsed = false;

  // Empty when the payload has 3 bytes or fewer; otherwise the bytes after the first 4, as
  // UTF-8, or as Latin-1 when they are not valid UTF-8 (as some writers store names).
  std::string GetAsText();
  // A non-empty text becomes 4 zero bytes followed by its UTF-8 bytes; an empty one empties.
  bool SetAsText(std::string_view Text);
  void Clear() { Data.Clear(); }
  bool Assign(const TMP4AtomTextChild* Source);
  // The box when the payload is not empty (true); nothing and false otherwise.
  bool Write(TStream& MP4Stream) const;
  const TAtomName& BoxType() const { return FType; }

 protected:
  TMP4AtomTextChild(TMP4Atom* Parent, TAtomName Type) : Parent(Parent), FType(Type) {}

 private:
  TAtomName FType;
};

class TMP4Atommean final : public TMP4AtomTextChild {
 public:
  explicit TMP4Atommean(TMP4Atom* Parent) : TMP4AtomTextChild(Parent, ToAtomName("mean")) {}
};

class TMP4Atomname final : public TMP4AtomTextChild {
 public:
  explicit TMP4Atomname(TMP4Atom* Parent) : TMP4AtomTextChild(Parent, ToAtomName("name")) {}
};

class TMP4Atom {
 public:
  explicit TMP4Atom(TMP4Tag* Parent) : mean(this), name(this), Parent(Parent) {}
  TMP4Atom(const TMP4Atom&) = delete;
  TMP4Atom& operator=(const TMP4Atom&) = delete;

  TAtomName ID{};          // the item type as stored: ©gen, trkn, covr, ----
  std::uint32_t Size = 0;  // the item size as read; not used when writing
  TMP4Atommean mean;
  TMP4Atomname name;
  std::vector<std::unique_ptr<TMP4AtomData>> Datas;
  std::uint32_t Flags = 0;  // not read from or written to files; copied by Assign
  TMP4Tag* Parent;
  bool AlreadyParsed = false;

  // Position in the parent's Atoms list; -1 when it is not in it.
  int Index() const;

  TMP4AtomData* AddData();
  std::uint32_t Count() const { return static_cast<std::uint32_t>(Datas.size()); }

  // Getters work on the first payload: 0, false or nothing when there is none.
  // GetAsText: the text for DataType 1, otherwise the integer (GetAsInteger) in decimal.
  std::string GetAsText();
  bool GetAsInteger(std::uint64_t& Value);
  std::uint8_t GetAsInteger8();
  std::uint16_t GetAsInteger16();
  std::uint32_t GetAsInteger32();
  bool GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t HiWord, std::uint64_t& Value);
  bool GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HiDWord, std::uint64_t& Value);
  bool GetAsBool();
  bool GetAsList(std::vector<std::string>& List);
  // Setters create the first payload when there is none and change only it.
  bool SetAsText(std::string_view Text);
  bool SetAsInteger8(std::uint8_t Value);
  bool SetAsInteger16(std::uint16_t Value);
  bool SetAsInteger32(std::uint32_t Value);
  bool SetAsInteger48(std::uint64_t Value);
  bool SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HighWord);
  bool SetAsInteger64(std::uint64_t Value);
  bool SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HighDWord);
  bool SetAsBool(bool Value);
  bool SetAsList(const std::vector<std::string>& List);
  std::string GetAsCommonText(std::string& _name, std::string& _mean);
  bool SetAsCommonText(std::string_view _name, std::string_view _mean, std::string_view Value);

  // 8 + (mean payload + 8, if any) + (name payload + 8, if any) + sum of (payload + 16).
  std::uint32_t CalculateAtomSize() const;
  // The size without wrapping at 32 bits (an item above 4 GiB cannot be written).
  std::uint64_t CalculateAtomSize64() const;
  bool Write(TStream& MP4Stream) const;

  void Clear();
  // The parent tag deletes this item: the object is freed and must not be used afterwards.
  void Delete();
  bool DeleteData(int AtomIndex);
  bool Deletemean();
  bool Deletename();
  void CompactAtomDataList();
  bool Assign(const TMP4Atom* Source);
  void ReSetAlreadyParsedState();

 private:
  TMP4AtomData* FirstData();
  TMP4AtomData* FirstDataOrNew();
};

}  // namespace zentova::mp4tag
