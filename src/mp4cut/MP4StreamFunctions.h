#pragma once
// Cutting one time range of an MPEG-4 file into a file of its own with the cutter program
// (GPAC/mp4box beside the executable, or a copy the user chose), or many ranges of one file in
// one run of our own cutter, then carrying the source's metadata tags into each output.
//
// The cutter is a separate process on purpose: a malformed source can never take the caller
// down. It is started from an argument vector, never through a shell, so no path can change
// what it does.
//
// Thread rules: CutMP4Segment and RunAndWait block the calling thread until the cutter has
// ended; they touch no process-wide state (no locale change), so they may run on any thread,
// though the programs call them from one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mp4cut/PartTags.h"
#include "mp4cut/Process.h"

namespace zentova {

namespace mp4tag {
class TMP4Tag;
}

// Raised for the two faults that make a cut impossible before it starts: the cutter program
// is missing ("Error: file not found: " + path) and the source has no playtime
// ("Error: could not query playtime: " + path).
class EMP4CutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The tag writer keeps data it moves in memory below this file size, in temporary files above.
constexpr std::int64_t kCutTagMemoryLimit = 262144000;  // 250 MiB

// What one CutMP4Segment call did.
struct TCutReport {
  // The argument vectors run, each joined for display; for a range cut in a run of many
  // (CutMP4Segments), the run's program, source and that range.
  std::vector<std::string> commandLines;
  double startSeconds = 0;
  double endSeconds = 0;
  bool cutterSucceeded = false;
  std::string cutterError;  // the cutter's one-line reason when it failed
  bool tagSaved = false;    // the output holds the source's tags (saved, or carried by the cutter)
  bool tagCarried = false;  // the cutter wrote them as the tag writer would: no save was needed
  int tagResult = 0;        // the tag writer's result code
  std::string tagError;     // set when the tags could not be saved (the audio output stays)
};

// Whether the cutter at `cutter` is the project's own, as its --version says; asked once per
// path in a process.
bool IsOurCutter(const std::filesystem::path& cutter);

// Runs argv hidden (no terminal input, output captured), waits for it without a time limit
// and returns its exit code: 128 + the signal number when a signal ended it, -1 when it could
// not be started. `details`, when given, receives the captured output; `outputLine`, when
// set, every line of standard output as it comes (see ProcessOptions::standardOutputLine).
int RunAndWait(const std::vector<std::string>& argv, ProcessResult* details = nullptr,
               const std::function<void(std::string_view)>& outputLine = {});

// A source prepared once for all the cuts made from it: its play time and its tags are read
// when it is made, not again for every cut. Our cutter carries the source's tags into every
// output; when saving them into the first output of a source changes no byte, the outputs
// after it are not saved again.
class TCutSource {
 public:
  // Takes `playtime` (seconds) when the caller knows it, e.g. from a scan of the same file;
  // with 0, reads it from a decoding stream. Raises EMP4CutError ("Error: could not query
  // playtime: " + path) when the source has none. Tags that cannot be read are left empty.
  explicit TCutSource(std::filesystem::path source, double playtime = 0);
  ~TCutSource();
  TCutSource(TCutSource&&) noexcept;
  TCutSource& operator=(TCutSource&&) noexcept;

  const std::filesystem::path& Path() const { return path_; }
  double Playtime() const { return playtime_; }
  mp4tag::TMP4Tag& Tag() { return *tag_; }

  // What saving the tags into an output of `cutter` does: not known until it has been tried,
  // nothing (the cutter wrote the same bytes), or a rewrite of its metadata.
  enum class TagSave { kUntried, kChangesNothing, kRewrites };
  TagSave& TagSaveFor(const std::filesystem::path& cutter);

 private:
  std::filesystem::path path_;
  double playtime_ = 0;
  std::unique_ptr<mp4tag::TMP4Tag> tag_;
  std::vector<std::pair<std::filesystem::path, TagSave>> tagSaves_;
};

// Writes the range StartPosition..EndPosition of SourceFileName into OutputFileName.
// Positions are in units of ReferenceLength, the length of the whole source in those units
// (0: the positions are seconds). A negative EndPosition means the end of the source. With
// Append the range is joined to the end of an existing OutputFileName.
// Returns true when the cutter wrote the output completely (the tags may still have failed;
// see the report). A failed cut leaves no new output behind and saves no tags.
bool CutMP4Segment(const std::filesystem::path& SourceFileName, double StartPosition, double EndPosition,
                   double ReferenceLength, const std::filesystem::path& OutputFileName, bool Append,
                   const std::filesystem::path& MP4BoxExe, TCutReport* report = nullptr);

// The same for a prepared source, into a new OutputFileName (no Append). The output gets the
// source's tags with `changes` applied.
bool CutMP4Segment(TCutSource& Source, double StartPosition, double EndPosition, double ReferenceLength,
                   const std::filesystem::path& OutputFileName, const std::filesystem::path& MP4BoxExe,
                   TCutReport* report = nullptr, const TTagChanges& changes = {});

// One range of a run of many: seconds, and the new file it goes into.
struct TRangeCut {
  double start = 0;
  double end = 0;
  std::filesystem::path output;
  TTagChanges tags;  // applied to the source's tags for this output
};

// The bounds of one run of many ranges, far below the system's limit on an argument vector
// (ARG_MAX: 2 MiB at the least on Linux, and every argument also costs a pointer) however long
// the names: a long recording is cut in several runs.
constexpr std::size_t kMaxRangesPerCutterRun = 400;
constexpr std::size_t kMaxArgumentBytesPerCutterRun = 512 * 1024;
// What a range adds to a run's argument vector, terminating zeros and pointers included.
std::size_t ArgumentBytes(const TRangeCut& range);

// Called for every range of a run, in their order, as soon as the cutter is done with it.
using TRangeFinished = std::function<void(std::size_t index, bool ok, TCutReport& report)>;

// Cuts every range of Source into its output with one run of MP4BoxExe, which must be our own
// cutter (IsOurCutter): it reads the source's tables once for all of them. Then saves the tags
// into every output written, as CutMP4Segment does. Every range gets the result and report
// CutMP4Segment would give it alone: a range that fails, fails alone, and one the cutter did not
// write (it failed, was ended by a signal, or could not be started) is reported with the reason.
// `finished` runs on the calling thread, while the cutter works on the ranges after it; should
// it throw, the run is waited for and the exception passed on. The caller keeps the run within
// the bounds above. Raises EMP4CutError when the cutter is missing.
void CutMP4Segments(TCutSource& Source, std::span<const TRangeCut> ranges, const std::filesystem::path& MP4BoxExe,
                    const TRangeFinished& finished);

// Seconds with exactly three decimals and a '.' decimal point, whatever the locale.
std::string FormatCutSeconds(double seconds);

// The last non-empty line of a program's error output (its one-line reason).
std::string LastLine(const std::string& text);

}  // namespace zentova
