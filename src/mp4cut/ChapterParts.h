#pragma once
// The parts a file's chapters cut it into: each chapter runs from its start to the next
// chapter's, the last to the end of the file, and the first also takes what comes before it
// (nothing of the audio is left out). The chapter track is used when the file has one (it is
// what players show), else the chapter list (`chpl`).
//
// Error style: ChapterParts does not throw; ReadChapterParts throws mp4tag::TMP4Error or
// mp4tag::TStreamError (Chapters.h) for a file whose boxes cannot be read.

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/SegmentListFile.h"
#include "mp4tag/Chapters.h"

namespace zentova {

struct TChapterParts {
  enum class TFrom { kNone, kTrack, kList };
  TFrom from = TFrom::kNone;
  // The file has both forms and they do not name the same chapters (a list that holds the
  // first 255 of a longer track's, its titles cut to 255 bytes, names the same).
  bool formsDiffer = false;
  // In time order, each with its chapter's title as the label. Chapters that start at or after
  // the end, and all but the last of chapters that start together, make no part.
  std::vector<TSegmentListEntry> entries;

  // What to tell the user about the chapters used: empty unless both forms are there and differ.
  std::string Note() const;
};

// The parts of a file `length` seconds long with these chapters.
TChapterParts ChapterParts(const TMP4ChapterLists& chapters, double length);
// The same for the chapters read from `file`.
TChapterParts ReadChapterParts(const std::filesystem::path& file, double length);

// The reason given for a file without chapters.
extern const char* const kNoChaptersText;

}  // namespace zentova
