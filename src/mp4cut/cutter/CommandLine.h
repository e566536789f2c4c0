#pragma once
// The cutter's command lines, exactly the forms its callers build:
//
//   mp4box -splitx START:END [-v] SOURCE -out OUTPUT
//   mp4box -cat A -cat B [-cat C ...] [-v] OUTPUT
//   mp4box -h | --help | --version
//
// `-v` may also come first. Paths are taken literally: the form fixes where each one stands, so
// a path may be any non-empty text, one that looks like an option included.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mp4cut/cutter/TimeMath.h"

namespace zentova::cutter {

struct Command {
  enum class Kind { kSplit, kConcatenate, kHelp, kVersion };
  Kind kind = Kind::kHelp;
  bool verbose = false;
  Nanoseconds start = 0;  // kSplit
  Nanoseconds end = 0;    // kSplit; after start
  std::vector<std::filesystem::path> inputs;  // kSplit: the source; kConcatenate: two or more
  std::filesystem::path output;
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
