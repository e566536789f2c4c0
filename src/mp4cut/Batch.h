#pragma once
// The cut and the batch without any window: naming the outputs, cutting every segment of a
// file, and scanning and cutting every file of a list, with progress, message processing and
// abort coming in through `TBatchHost`. The desktop program and zentova-cli drive the same
// code.
//
// Thread rules: every call to the host comes on the calling thread, which the host may let
// process its pending events in ProcessMessages (between segments and between files). With
// more than one thread (TBatchHost::Threads), files are scanned and cut on worker threads
// that never touch the host; the calling thread reads what each file needs from the host
// before it starts, and reports every file to the host in the order of the list, as one
// thread would. The host must keep the batch's files readable while it runs (the desktop
// program disables the list commands).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/DetectSilence.h"
#include "analysis/ScanPlan.h"
#include "mp4cut/MP4StreamFunctions.h"
#include "mp4cut/PartTags.h"

namespace zentova {

// The four parameters from the units the user gives them in: milliseconds, and the maximum
// silence volume in percent of full scale.
TScanParameters ScanParametersFromUserUnits(int minSilenceMs, double maxVolumePercent, int prependMs, int appendMs);

// One planned or written output.
struct TOutputReport {
  std::size_t fileIndex = 0;  // index of the source in the batch (0 for a single cut)
  std::filesystem::path source;
  std::filesystem::path output;
  int number = 0;             // 1-based segment number
  double start = 0;           // seconds
  double duration = 0;        // seconds
  bool ok = false;            // the output was written (its tags may still have failed)
  std::string error;          // why not, or why its tags failed
  TCutReport cut;
};

class TBatchHost {
 public:
  virtual ~TBatchHost() = default;

  // Read afresh for every output file.
  virtual std::string OutputFolder() = 0;
  // The cutter program(s) chosen in the settings, run in this order for every segment.
  virtual std::vector<std::filesystem::path> SelectedCutters() = 0;
  // Read afresh for every file of a batch.
  virtual TScanParameters ScanParameters() = 0;

  // The path of batch entry `index`, or nothing when the entry no longer exists.
  virtual std::optional<std::filesystem::path> BatchFile(std::size_t index) = 0;
  // Called before entry `index` is scanned (select it, scroll it into view).
  virtual void BeginBatchFile(std::size_t /*index*/) {}
  // Segments decided beforehand for entry `index` (a segment list), cut instead of scanning the
  // file; nothing means the file is scanned. `info` receives what is known of the file.
  virtual std::optional<TAudioSegments> GivenSegments(std::size_t /*index*/, TScanFileInfo& /*info*/) {
    return std::nullopt;
  }
  // What segment `k` of GivenSegments(index) is called (its label, and a cue sheet's
  // performer), asked right after GivenSegments; fewer entries than segments leave the rest
  // without.
  virtual std::vector<TPartText> GivenSegmentTexts(std::size_t /*index*/) { return {}; }
  // The tags the outputs get on top of the source's, read afresh for every file (and for the
  // cut of the loaded file); n and N count the outputs of that file. A title pattern that cannot
  // be parsed ends the run (EMP4CutError).
  virtual TPartTagOptions PartTags() { return {}; }
  // The loud stretches found in entry `index`, before they are cut, and what the scan learnt of
  // the file (whether it could be opened, and why not).
  virtual void BatchFileScanned(std::size_t /*index*/, const TAudioSegments& /*segments*/,
                                const TScanFileInfo& /*info*/) {}
  // What the scan of entry `index` decided on the way (the threshold it used, notes on parts),
  // right after BatchFileScanned; not called for given segments.
  virtual void BatchFileReport(std::size_t /*index*/, const TScanReport& /*report*/) {}

  virtual void SetCurrentProgress(int position, int maximum) = 0;
  virtual void SetBatchProgress(int position, int maximum) = 0;
  virtual void ProcessMessages() = 0;
  virtual bool AbortRequested() = 0;
  virtual void ClearAbort() = 0;

  // An output was written or failed (or, in a dry run, planned).
  virtual void OutputFinished(const TOutputReport& /*report*/) {}
  // Batch entry `index` is done: every output of it has been reported.
  virtual void BatchFileFinished(std::size_t /*index*/) {}
  // The threads the batch may use: 0 runs one file after the other, each scan sharing its lanes
  // out to every core; N runs up to N files at once, on N threads in all (1: one thread only).
  virtual int Threads() { return 0; }
  // Plans the outputs without creating folders or running the cutter.
  virtual bool DryRun() { return false; }

  virtual void ShowInformation(const std::string& text) = 0;
  virtual void ShowError(const std::string& text) = 0;
};

// The file-name part of a path cut before its last '.' (a name without '.' stays whole).
std::string FileNameWithoutExtension(const std::string& path);
// The decimal text of n with '0' in front up to `width` characters (1 -> 001, 1000 -> 1000).
std::string ZeroFillNumber(long long n, int width);
// folder (+ '/' when it lacks one) + name without extension + " - " + 3-digit number +
// the source's extension, with its case.
std::filesystem::path OutputFileNameFor(const std::string& outputFolder, const std::filesystem::path& source,
                                        long long number);

// Cuts every segment of `FileName` into numbered outputs and returns how many were written.
// `otherSources` are files an output must never replace (the other files of the batch).
// Errors of the cutter set-up (missing cutter, source without playtime) are raised. The
// source's play time and tags are read once for all its segments, and the output folder
// once for all of them. Our own cutter, when it is the one chosen, takes the segments in runs
// of many (CutMP4Segments) and reads the source's tables once per run; any other program is run
// once per segment. The reports are the same either way, one per segment, in order, each as
// soon as its output is done.
int PerformScanResult(const std::filesystem::path& FileName, const TAudioSegmentList& AudioSegments,
                      TBatchHost& host, std::size_t fileIndex = 0,
                      const std::vector<std::filesystem::path>& otherSources = {});

// " Perform the cut ": cuts the loaded file's segments and reports the count.
void PerformTheCut(const std::filesystem::path& FileName, const TAudioSegmentList& AudioSegments,
                   TBatchHost& host);

struct TBatchOutcome {
  bool aborted = false;
  int saved = 0;          // outputs written over the whole batch
  std::size_t files = 0;  // files processed
};

// " Process the list ": scans and cuts `count` batch entries, then shows the closing box.
// With several threads, "Abort" (or an entry that is gone) stops the batch from starting more
// files; the files already started are finished and reported.
TBatchOutcome ProcessTheBatchList(TBatchHost& host, std::size_t count);

// The closing texts.
std::string ProcessingFinishedText(int saved);
extern const char* const kNoSegmentsText;
extern const char* const kNoInputFilesText;
extern const char* const kBatchFinishedText;
extern const char* const kBatchAbortedText;

}  // namespace zentova
