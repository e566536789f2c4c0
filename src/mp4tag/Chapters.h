#pragma once
// Chapters of an MP4 file, in the two forms players read:
// - the chapter list in the movie's user data (`moov/udta/chpl`): for each chapter its start in
//   units of 100 ns and a title of at most 255 bytes; at most 255 chapters;
// - a chapter track: a disabled `text` track with one sample per chapter (its title), whose
//   track ID the other tracks name in `tref/chap`. It is read through the library's readers of
//   sample tables and edit lists (SampleTables.h, EditList.h), so it may hold any number of
//   chapters, as long as their titles fit the file.
//
// Writing replaces both forms (and every track that a `chap` reference names) without touching
// a media sample. The file's movie region (its `moov` box and the `free` boxes after it, which
// the tag writer also rewrites) is replaced by a small `mdat` box of the chapter titles, the new
// `moov` and a `free` box; everything after the region follows as it was, its chunk offsets
// corrected by how far it moved. The titles open the region, so their offset never depends on
// the rest, and a later tag save still finds `moov` with its room after it.
//
// Chapter times are presentation times in seconds from the start of the movie. The track keeps
// them to the sample of the audio track's time scale; only when the first chapter does not
// start at 0 does its start also depend on the movie's time scale (an empty edit). The list
// keeps them to 100 ns. The movie's time scale is left as it is, coarse as it may be: some
// readers (mutagen) take the list's units for 1/10000 of the movie's ticks, which are 100 ns
// only at the 1000 ticks a second that most files have.
//
// Error style: like the tag library's box routines they build on, these functions throw
// mp4tag::TMP4Error for a file they cannot handle (corrupt boxes, a fragmented file, no `moov`,
// no audio track, chunk offsets a 32-bit table cannot take) and mp4tag::TStreamError for a
// failed read or write.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mp4tag/SafeSave.h"
#include "mp4tag/Stream.h"

namespace zentova {

struct TMP4Chapter {
  double Start = 0;  // seconds
  std::string Title; // UTF-8
};

struct TMP4ChapterLists {
  std::vector<TMP4Chapter> List;   // from moov/udta/chpl
  std::vector<TMP4Chapter> Track;  // from the chapter track
  // What players show: the track's chapters when there is a track, else the list's.
  const std::vector<TMP4Chapter>& Chapters() const { return Track.empty() ? List : Track; }
  bool Empty() const { return List.empty() && Track.empty(); }
};

// The chapters of the MP4 file in the stream, in both forms (empty without either).
TMP4ChapterLists ReadChapters(mp4tag::TStream& Stream);

// At most this many chapters fit the chapter list; the track holds any number.
inline constexpr std::size_t kMaxListedChapters = 255;

// An edit of one file that gives it new chapters, prepared in memory: the bytes that replace
// the file's movie region [RegionStart, RegionEnd).
struct TMP4ChapterEdit {
  std::int64_t FileSize = 0;
  std::int64_t RegionStart = 0;   // the old `moov`
  std::int64_t RegionEnd = 0;     // after its `free` boxes
  std::vector<std::uint8_t> ChapterData;  // the `mdat` box of the chapter titles
  std::vector<std::uint8_t> Moov; // the new `moov`; chunk offsets past the region are still those
                                  // of the old layout
  std::uint64_t Padding = 0;      // the `free` box after it: 0 or at least 8 bytes
  TMP4ChapterLists Replaced;      // the chapters the file had

  std::int64_t NewRegionSize() const {
    return static_cast<std::int64_t>(ChapterData.size() + Moov.size() + Padding);
  }
  // The bytes after the region move by this much (0: the edit fits the region).
  std::int64_t Shift() const { return RegionStart + NewRegionSize() - RegionEnd; }
  bool InPlace() const { return Shift() == 0; }
  // The new region: titles, `moov`, `free`.
  std::vector<std::uint8_t> Region() const;
};

// Prepares an edit giving the file in `Stream` these chapters (at least one; sorted by start,
// the first at or after 0, the last before the end of the movie). With `FitRegion`, the new
// bytes take exactly the old region when they fit into it (the room left becomes the `free`
// box); otherwise the `free` box is `Padding` bytes (0 or at least 8).
TMP4ChapterEdit PlanChapterEdit(mp4tag::TStream& Stream, const std::vector<TMP4Chapter>& Chapters,
                                std::uint32_t Padding, bool FitRegion);

// Writes the file in `Source` with the edit applied into the empty stream `Target`, correcting
// the chunk offsets of what moved.
void WriteChapterEdit(mp4tag::TStream& Source, const TMP4ChapterEdit& Edit, mp4tag::TStream& Target);

// SaveChaptersAs writes a copy of `Source` with these chapters as `Output`: built beside it
// under a temporary name ("<output>.<pid>.chapters.tmp", TempFiles.h) and renamed over it when
// complete, so that `Output` is either the old file or the whole new one. `Output` must not be `Source`. Returns what it replaced.
TMP4ChapterLists SaveChaptersAs(const std::filesystem::path& Source, const std::vector<TMP4Chapter>& Chapters,
                                const std::filesystem::path& Output);

// Writes the chapters into `File` itself through the tag library's safe save: over the old
// movie region when the new one fits it, otherwise as a new file beside it that replaces it
// when complete (mp4tag/SafeSave.h). `Report` says which. Returns what it replaced; a save that
// fails throws TMP4Error with the file as it was.
TMP4ChapterLists SaveChaptersInPlace(const std::filesystem::path& File, const std::vector<TMP4Chapter>& Chapters,
                                     mp4tag::TMP4SaveReport& Report);

}  // namespace zentova
