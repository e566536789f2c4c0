#pragma once
// Segment lists: loud stretches written out as text that people and other programs edit, read
// back so that a cut (or a chapter list) can follow a list instead of a scan.
//
// Four formats are read, told apart by their content:
// - Label tracks, as audio editors export them and `scan --format labels` writes them: one
//   segment a line, its start, end and an optional label separated by tabs, times in seconds
//   with '.' as decimal point. Empty lines are skipped, and so are lines starting with '\'
//   (the frequency range some editors write under a label).
// - CSV, as `scan --format csv` writes it: a header line naming the columns, then one segment a
//   row. Columns: "start", and "end" or "duration" (seconds); optional "file" (the source the
//   row belongs to) and "label" (or "title"); others, such as "number", are ignored. A list
//   whose first row holds numbers has no header: start, end and an optional label. Fields in
//   double quotes may hold commas, line breaks and doubled quotes.
// - JSON, as `scan --format json` writes it: {"files":[{"file":F,"segments":[S,...]},...]};
//   also one file's {"file":F,"segments":[...]} (the "file" may be left out), or a bare
//   array of segments. A segment is {"start":s,"end":e} or {"start":s,"duration":d}, with an
//   optional "label" (or "title"). A file entry with an "error" and no segments (a file the
//   scan could not read) is skipped.
// - Cue sheets, as `scan --format cue` writes them: FILE "name" TYPE, then per part
//   TRACK nn AUDIO with INDEX 01 mm:ss:ff at its start (frames of 1/75 s) and an optional
//   INDEX 00 (its pregap) ending the part before it, TITLE and PERFORMER. A part runs from its
//   INDEX 01 to the next track's INDEX 00 in the same file, else to its INDEX 01, else (the last
//   track of a file) to the end of the file. REM, CATALOG, CDTEXTFILE, SONGWRITER, ISRC, FLAGS,
//   PREGAP, POSTGAP and INDEX 02 and above are read past; the sheet's own TITLE too, and its
//   PERFORMER stands for tracks that name none. Texts are UTF-8.
// A UTF-8 byte-order mark and CR LF line ends are accepted in all four.
//
// Every segment keeps the line it came from, so that later checks (a segment past the end of
// its source) can name it too.
//
// Error style: reading throws TSegmentListError for anything it cannot read, with the number
// of the line at fault (1-based; 0 when the fault is not on one line, such as an unreadable
// or empty file). Nothing partial is returned.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/DetectSilence.h"

namespace zentova {

class TSegmentListError : public std::runtime_error {
 public:
  // The message reads "line N: <reason>" (just "<reason>" for line 0).
  TSegmentListError(int line, const std::string& reason);
  int Line() const { return line_; }

 private:
  int line_;
};

enum class TSegmentListFormat { Labels, Csv, Json, Cue };

struct TSegmentListEntry {
  double Start = 0;  // seconds, finite, >= 0
  double End = 0;    // seconds, >= Start (a label of one point has End == Start; the last track
                     // of a cue sheet's file: infinity, the end of the file)
  std::string Label;
  int Line = 0;
  std::string Performer;  // a cue sheet's PERFORMER of the track (or of the whole sheet)
};

// The segments the list gives for one source file.
struct TSegmentListSource {
  std::string File;  // as the list names it; empty when the list names no file
  int Line = 0;      // where the list names it (the first row of it in CSV)
  std::vector<TSegmentListEntry> Entries;  // in the list's order
};

struct TSegmentList {
  TSegmentListFormat Format = TSegmentListFormat::Labels;
  std::vector<TSegmentListSource> Sources;  // in the order the list first names them
};

// Reads a list from its text.
TSegmentList ParseSegmentList(std::string_view text);
// Reads a list from a file (a file that cannot be read throws with line 0).
TSegmentList ReadSegmentListFile(const std::filesystem::path& file);

// A cue sheet of the sources' entries: one FILE per source (its File) and one TRACK per entry,
// numbered on through the sheet, with INDEX 01 at its start and, where the entry before it (or
// the start of the file) ends earlier, INDEX 00 there; TITLE and PERFORMER when known. Times
// are rounded to the nearest frame (1/75 s).
std::string WriteCueSheet(const std::vector<TSegmentListSource>& sources);

// The entries as the scan's segments: start and duration.
TAudioSegments ToAudioSegments(const std::vector<TSegmentListEntry>& entries);

// What a scan would learn of a file (opened, length, channels, rate), without scanning it.
TScanFileInfo ProbeAudioFile(const std::filesystem::path& file);

// A source's entries checked against its length in seconds: an entry that starts at or after
// the end throws (naming its line), an end past the end is moved to it. With `rangesNeeded`
// (cutting), an entry of no length throws too.
std::vector<TSegmentListEntry> FitEntriesToLength(std::vector<TSegmentListEntry> entries, double length,
                                                  bool rangesNeeded);

}  // namespace zentova
