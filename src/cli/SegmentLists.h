#pragma once
// --segments FILE of split and chapters: the segments a list gives each source file, matched
// by name and checked against the file's length before anything is written.
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/SegmentListFile.h"

namespace zentova::cli {

struct ListedSource {
  std::string file;      // to open: as the command line gives it, or as the list names it
  TScanFileInfo info;    // what opening it learnt; a file that cannot be opened gets no entries
  std::vector<TSegmentListEntry> entries;  // ends moved to the file's end where they pass it
  TSegmentListFormat format = TSegmentListFormat::Labels;  // of the list it came from
};

// `files` empty: the files the list names (relative names from the current folder, else from
// the list's folder). Otherwise each of `files` takes the list's segments for the file of the
// same path, else of the same name; a list that names no file (a label track) serves a single
// file. Throws std::runtime_error with a message ready to print ("LIST: line 4: ...").
std::vector<ListedSource> SourcesFromSegmentList(const std::string& listFile, const std::vector<std::string>& files,
                                                 bool rangesNeeded);

// --by-chapters of split and scan: the parts the file's chapters make (ChapterParts.h), each
// labelled with its chapter's title. A file without chapters, or whose chapters cannot be read,
// gets no entries and the reason in `info.error` (`info.opened` false). `note`, when both forms
// of chapters are there and differ, says which one is used.
ListedSource SourceFromChapters(const std::string& file, std::string& note);

}  // namespace zentova::cli
