/*
 * Gives a box type as message text through the MP4 library, and finds the first box of a given
 * four-character type in a list by a linear scan.
 */
#include "mp4cut/cutter/Fields.h"

namespace zentova::cutter {

std::string TypeText(const FourCC& type) { return mp4tag::AtomNameForMessage(type); }

const RawBox* FindChild(const std::vector<RawBox>& boxes, std::string_view type) {
  const FourCC wanted = ToAtomName(type);
  for (const RawBox& box : boxes)
    if (box.type == wanted) return &box;
  return nullptr;
}

}  // namespace zentova::cutter
