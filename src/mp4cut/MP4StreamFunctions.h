#pragma once
// Cutting one time range of an MPEG-4 file into a file of its own with the cutter program
// (GPAC/mp4box beside the executable, or a copy the user chose), then carrying the source's
// metadata tags into it.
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
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
  std::vector<std::string> commandLines;  // the argument vectors run, each joined for display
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
// not be started. `details`, when given, receives the captured output.
int RunAndWait(const std::vector<std::string>& argv, ProcessResult* details = nullptr);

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

// The same for a prepared source, into a new OutputFileName (no Append).
bool CutMP4Segment(TCutSource& Source, double StartPosition, double EndPosition, double ReferenceLength,
                   const std::filesystem::path& OutputFileName, const std::filesystem::path& MP4BoxExe,
                   TCutReport* report = nullptr);

// Seconds with exactly three decimals and a '.' decimal point, whatever the locale.
std::string FormatCutSeconds(double seconds);

// The last non-empty line of a program's error output (its one-line reason).
std::string LastLine(const std::string& text);

}  // namespace zentova
