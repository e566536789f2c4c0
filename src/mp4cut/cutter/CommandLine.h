#pragma once
// The cutter's command lines, exactly the forms its callers build:
//
//   mp4box -splitx START:END [-v] SOURCE -out OUTPUT
//   mp4box -splits SOURCE START:END OUTPUT [START:END OUTPUT ...]
//   mp4box -cat A -cat B [-cat C ...] [-v] OUTPUT
//   mp4box -h | --help | --version
//
// `-v` may also come first. Paths are taken literally: the form fixes where each one stands, so
// a path may be any non-empty text, one that looks like an option included.
//
// -splits cuts any number of ranges of one source, each into its own output, in one run. A
// range whose text or output path the one-range form would refuse does not make the command
// line wrong: that range alone fails, with the reason the one-range form would give.

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mp4cut/cutter/TimeMath.h"

namespace zentova::cutter {

// One range of -splits.
struct RangeArgument {
  Nanoseconds start = 0;
  Nanoseconds end = 0;  // after start
  std::filesystem::path output;
  std::string refused;  // why the range or its output cannot be taken; empty when they can
};

struct Command {
  enum class Kind { kSplit, kSplitMany, kConcatenate, kHelp, kVersion };
  Kind kind = Kind::kHelp;
  bool verbose = false;
  Nanoseconds start = 0;  // kSplit
  Nanoseconds end = 0;    // kSplit; after start
  std::vector<std::filesystem::path> inputs;  // kSplit, kSplitMany: the source; kConcatenate: two or more
  std::filesystem::path output;
  std::vector<RangeArgument> ranges;  // kSplitMany, in the order given
};

// A command line the cutter does not accept; the message says why in one line.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name. Throws UsageError.
Command ParseCommandLine(std::span<const std::string_view> arguments);

// The text shown by -h and --help.
std::string UsageText();

}  // namespace zentova::cutter
