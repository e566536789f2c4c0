#pragma once
// Field access for the cutter: reading the fields of one box payload in order, with every
// read checked against the payload's end, and writing boxes into memory with their sizes
// filled in when they are closed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mp4tag/Boxes.h"

namespace zentova::cutter {

using FourCC = mp4tag::TAtomName;
using mp4tag::ToAtomName;

// Why a cut or a join cannot be done. The message is one line meant for the user.
class CutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The fields of one box payload. Every read past the payload's end throws CutError naming the
// box, so a malformed source ends the run with a clear message instead of reading garbage.
class FieldReader {
 public:
  FieldReader(std::span<const std::uint8_t> bytes, const FourCC& box) : bytes_(bytes), box_(box) {}

  std::uint8_t U8() { return Take(1)[0]; }
  std::uint16_t U16() { return mp4tag::GetUInt16BE(Take(2).data()); }
  std::uint32_t U24();
  std::uint32_t U32() { return mp4tag::GetUInt32BE(Take(4).data()); }
  std::uint64_t U64() { return mp4tag::GetUInt64BE(Take(8).data()); }
  // A 32-bit field in version 0 of a full box, a 64-bit one in version 1.
  std::uint64_t Sized(bool wide) { return wide ? U64() : U32(); }
  FourCC Type();
  std::span<const std::uint8_t> Take(std::size_t count);
  std::span<const std::uint8_t> Rest() { return Take(Remaining()); }
  void Skip(std::size_t count) { Take(count); }
  std::size_t Remaining() const { return bytes_.size() - position_; }
  // A table of `count` entries of `entrySize` bytes must follow (checked before any memory is
  // set aside for it).
  void RequireEntries(std::uint64_t count, std::size_t entrySize) const;
  // A 32-bit entry count, checked against the table of `entrySize`-byte entries that follows.
  std::uint32_t TableCount(std::size_t entrySize);
  [[noreturn]] void Malformed(std::string_view what) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  FourCC box_;
};

// One box as it stands in the source, header included.
struct RawBox {
  FourCC type{};
  std::span<const std::uint8_t> bytes;
  std::span<const std::uint8_t> payload;
};

// The first box of that type among `boxes`, or null.
const RawBox* FindChild(const std::vector<RawBox>& boxes, std::string_view type);

// Boxes written into memory. BeginBox leaves room for a 32-bit size that EndBox fills in.
class BoxWriter {
 public:
  void BeginBox(const FourCC& type);
  void BeginFullBox(const FourCC& type, std::uint8_t version, std::uint32_t flags);
  void EndBox();

  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v);
  void U24(std::uint32_t v);
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void Sized(bool wide, std::uint64_t v) { wide ? U64(v) : U32(static_cast<std::uint32_t>(v)); }
  void Type(const FourCC& type) { Bytes(type); }
  void Bytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void Zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }

  std::size_t Size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& Result() const { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> open_;
};

std::string TypeText(const FourCC& type);

}  // namespace zentova::cutter
