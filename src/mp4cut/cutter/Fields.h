#pragma once
// What the cutter's parts share about boxes: its error type, a box of the source as it stands,
// and the MP4 library's field reader and box writer (mp4tag/BoxFields.h), which read every
// field checked against its box and write boxes with their sizes filled in.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mp4tag/BoxFields.h"

namespace zentova::cutter {

using FourCC = mp4tag::TAtomName;
using mp4tag::TBoxWriter;
using mp4tag::TFieldReader;
using mp4tag::ToAtomName;

// Why a cut or a join cannot be done. The message is one line meant for the user.
class CutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One box as it stands in the source, header included.
struct RawBox {
  FourCC type{};
  std::span<const std::uint8_t> bytes;
  std::span<const std::uint8_t> payload;
  std::int64_t position = -1;  // of its first header byte in the source file (-1: not known)
};

// The fields of a box's payload; a read past its end throws mp4tag::TMP4Error naming the box.
inline TFieldReader Fields(const RawBox& box) { return TFieldReader(box.payload, box.type, box.position); }

// The first box of that type among `boxes`, or null.
const RawBox* FindChild(const std::vector<RawBox>& boxes, std::string_view type);

std::string TypeText(const FourCC& type);

}  // namespace zentova::cutter
