#include "mp4cut/cutter/Fields.h"

#include <limits>

namespace zentova::cutter {

std::string TypeText(const FourCC& type) { return mp4tag::AtomNameForMessage(type); }

std::uint32_t FieldReader::U24() {
  const auto b = Take(3);
  return std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
}

FourCC FieldReader::Type() {
  const auto b = Take(4);
  return {b[0], b[1], b[2], b[3]};
}

std::span<const std::uint8_t> FieldReader::Take(std::size_t count) {
  if (count > Remaining()) Malformed("it ends early");
  const auto part = bytes_.subspan(position_, count);
  position_ += count;
  return part;
}

void FieldReader::RequireEntries(std::uint64_t count, std::size_t entrySize) const {
  if (entrySize != 0 && count > Remaining() / entrySize) Malformed("its table is longer than the box");
}

std::uint32_t FieldReader::TableCount(std::size_t entrySize) {
  const std::uint32_t count = U32();
  RequireEntries(count, entrySize);
  return count;
}

const RawBox* FindChild(const std::vector<RawBox>& boxes, std::string_view type) {
  const FourCC wanted = ToAtomName(type);
  for (const RawBox& box : boxes)
    if (box.type == wanted) return &box;
  return nullptr;
}

void FieldReader::Malformed(std::string_view what) const {
  throw CutError("malformed '" + TypeText(box_) + "' box: " + std::string(what));
}

void BoxWriter::BeginBox(const FourCC& type) {
  open_.push_back(bytes_.size());
  U32(0);
  Type(type);
}

void BoxWriter::BeginFullBox(const FourCC& type, std::uint8_t version, std::uint32_t flags) {
  BeginBox(type);
  U8(version);
  U24(flags);
}

void BoxWriter::EndBox() {
  const std::size_t start = open_.back();
  open_.pop_back();
  const std::size_t size = bytes_.size() - start;
  if (size > std::numeric_limits<std::uint32_t>::max()) throw CutError("a box of the output grows beyond 4 GiB");
  mp4tag::PutUInt32BE(bytes_.data() + start, static_cast<std::uint32_t>(size));
}

void BoxWriter::U16(std::uint16_t v) {
  U8(static_cast<std::uint8_t>(v >> 8));
  U8(static_cast<std::uint8_t>(v));
}

void BoxWriter::U24(std::uint32_t v) {
  U8(static_cast<std::uint8_t>(v >> 16));
  U16(static_cast<std::uint16_t>(v));
}

void BoxWriter::U32(std::uint32_t v) {
  U16(static_cast<std::uint16_t>(v >> 16));
  U16(static_cast<std::uint16_t>(v));
}

void BoxWriter::U64(std::uint64_t v) {
  U32(static_cast<std::uint32_t>(v >> 32));
  U32(static_cast<std::uint32_t>(v));
}

}  // namespace zentova::cutter
