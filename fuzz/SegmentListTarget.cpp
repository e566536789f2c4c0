#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "FuzzTargets.h"
#include "analysis/SegmentListFile.h"

namespace zentova::fuzz {

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

long long Frames(double seconds) { return std::llround(seconds * 75); }

// A text as a cue sheet can hold it: a double quote (in a bare word) becomes a single one, a
// line break a space.
std::string Written(std::string text) {
  std::replace(text.begin(), text.end(), '"', '\'');
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

int FuzzSegmentList(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TSegmentList list;
  try {
    list = ParseSegmentList(text);
  } catch (const TSegmentListError& e) {
    Require(e.Line() >= 0);
    return 0;
  }
  for (const TSegmentListSource& source : list.Sources)
    for (const TSegmentListEntry& e : source.Entries) {
      Require(std::isfinite(e.Start) && e.Start >= 0 && e.End >= e.Start);
      Require(e.Line >= 1);
    }
  if (list.Format != TSegmentListFormat::Cue) return 0;

  // A cue sheet written from what was read reads back as the same parts, to the frame.
  const TSegmentList again = ParseSegmentList(WriteCueSheet(list.Sources));
  Require(again.Format == TSegmentListFormat::Cue && again.Sources.size() == list.Sources.size());
  for (std::size_t s = 0; s < list.Sources.size(); ++s) {
    const auto& before = list.Sources[s].Entries;
    const auto& after = again.Sources[s].Entries;
    Require(after.size() == before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      Require(Frames(after[i].Start) == Frames(before[i].Start));
      Require(std::isinf(after[i].End) == std::isinf(before[i].End));
      if (!std::isinf(before[i].End)) Require(Frames(after[i].End) == Frames(before[i].End));
      Require(after[i].Performer == Written(before[i].Performer));
      Require(after[i].Label == Written(before[i].Label));
    }
  }
  return 0;
}

}  // namespace zentova::fuzz
