/*
 * Checks the chapter reader and the chapter writer on arbitrary bytes. The bytes are first read as
 * they are, and anything read is bounded by the input's size. Then two fixed chapters are planned
 * into a copy and written out. The output must keep every byte outside the planned region, shifted
 * by the edit's shift. Reading the output back must give exactly those two chapters.
 */
#include <vector>

#include "FuzzTargets.h"
#include "mp4tag/Chapters.h"

namespace zentova::fuzz {

using namespace zentova::mp4tag;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The second start, half a millisecond, tests how finely a start survives the round trip; the
// title carries non-ASCII bytes.
const std::vector<TMP4Chapter> kWritten = {{0, "One"}, {0.0005, "Zwei \xC3\xBC"}};

}  // namespace

int FuzzChapters(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  TMP4ChapterLists before;
  bool readable = false;
  try {
    TMemoryStream s(bytes);
    before = ReadChapters(s);
    readable = true;
    // Every chapter of the track has a sample of its own in the file.
    Require(before.Track.size() <= size);
    Require(before.List.size() <= 255);
  } catch (const TMP4Error&) {
  } catch (const TStreamError&) {
  }

  // Two chapters written into a copy: they read back, and nothing outside the movie region changed.
  TMemoryStream source(bytes);
  TMP4ChapterEdit edit;
  try {
    edit = PlanChapterEdit(source, kWritten, 64, false);
  } catch (const TMP4Error&) {
    return 0;
  } catch (const TStreamError&) {
    return 0;
  }
  // A plan made without error means the same bytes must also have been readable above.
  Require(readable);
  // The plan's record of what it replaces must match, list for list, what the reader found.
  Require(edit.Replaced.List.size() == before.List.size() && edit.Replaced.Track.size() == before.Track.size());
  TMemoryStream target;
  try {
    WriteChapterEdit(source, edit, target);
  } catch (const TMP4Error&) {
    return 0;  // offsets the shift cannot correct
  }
  const auto out = target.Bytes();
  // Example: a file of 1000 bytes whose movie region grows by 40 must come out at 1040 bytes.
  Require(static_cast<std::int64_t>(out.size()) == edit.FileSize + edit.Shift());
  Require(std::equal(bytes.begin(), bytes.begin() + edit.RegionStart, out.begin()));
  // The bytes after the region are compared at their shifted position.
  Require(std::equal(bytes.begin() + edit.RegionEnd, bytes.end(), out.begin() + edit.RegionEnd + edit.Shift()));
  TMemoryStream written(std::vector<std::uint8_t>(out.begin(), out.end()));
  const TMP4ChapterLists after = ReadChapters(written);
  Require(after.List.size() == kWritten.size() && after.Track.size() == kWritten.size());
  for (std::size_t i = 0; i < kWritten.size(); ++i) {
    Require(after.List[i].Title == kWritten[i].Title && after.Track[i].Title == kWritten[i].Title);
    // The start must fall within 1e-7 of the written value, either way.
    Require(after.List[i].Start > kWritten[i].Start - 1e-7 && after.List[i].Start < kWritten[i].Start + 1e-7);
  }
  return 0;
}

}  // namespace zentova::fuzz
