/*
 * Parses the cutter's arguments into a Command, choosing the form by the first word: -splitx,
 * -splits, -cat, or a lone help or version word, with an optional leading -v. Each form checks the
 * exact count and place of its arguments, so paths are taken by position and never read as
 * options. A bad command line throws UsageError with a one-line reason. In -splits, a bad range or
 * output is stored in that range's `refused` text instead of failing the whole command.
 */
#include "mp4cut/cutter/CommandLine.h"

namespace zentova::cutter {
namespace {

std::filesystem::path PathArgument(std::string_view text, std::string_view what) {
  // An empty path is refused; any other text, even "-out", is taken as a path.
  if (text.empty()) throw UsageError(std::string(what) + " is empty");
  return std::filesystem::path(std::string(text));
}

// "START:END" in seconds, into `start` and `end`.
void ParseRange(std::string_view text, Nanoseconds& startOut, Nanoseconds& endOut) {
  const auto colon = text.find(':');
  // Exactly one colon: "5" and "1:2:3" are both refused.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    throw UsageError("-splitx takes START:END in seconds, not '" + std::string(text) + "'");
  const auto start = ParseSeconds(text.substr(0, colon));
  const auto end = ParseSeconds(text.substr(colon + 1));
  // ParseSeconds gives an empty optional for text it cannot read.
  if (!start || !end)
    throw UsageError("-splitx takes START:END in seconds with a '.' decimal point, not '" + std::string(text) + "'");
  // The end must be strictly later than the start: "5:5" and "7:3" are refused.
  if (*end <= *start)
    throw UsageError("the end of the range (" + FormatSeconds(*end) + " s) is not after its start (" +
                     FormatSeconds(*start) + " s)");
  startOut = *start;
  endOut = *end;
}

}  // namespace

Command ParseCommandLine(std::span<const std::string_view> arguments) {
  Command command;
  auto args = arguments;
  // Help and version count only as the sole argument. With no arguments at all the parse reaches
  // the "nothing to do" error.
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help" || args[0] == "-help")) return command;
  if (args.size() == 1 && args[0] == "--version") {
    command.kind = Command::Kind::kVersion;
    return command;
  }
  if (!args.empty() && args[0] == "-v") {
    command.verbose = true;
    args = args.subspan(1);
  }
  // What follows the inputs: "[-v] OUTPUT" for a join, "[-v] SOURCE -out OUTPUT" for a cut.
  auto takeVerbose = [&](std::size_t plainCount) {
    // -v is taken only when exactly `plainCount` items follow it. After "-splitx 1:2", the items
    // "-v in.mp4 -out o.mp4" (four) drop the -v, while "-v -out o.mp4" (three) keeps "-v" as the
    // source path.
    if (args.size() == plainCount + 1 && args[0] == "-v") {
      command.verbose = true;
      args = args.subspan(1);
    }
  };

  if (!args.empty() && args[0] == "-splitx") {
    if (args.size() < 2) throw UsageError("-splitx needs START:END");
    command.kind = Command::Kind::kSplit;
    ParseRange(args[1], command.start, command.end);
    args = args.subspan(2);
    takeVerbose(3);
    // The middle of the three remaining items must be "-out".
    if (args.size() != 3 || args[1] != "-out") throw UsageError("expected: -splitx START:END [-v] SOURCE -out OUTPUT");
    command.inputs.push_back(PathArgument(args[0], "the source path"));
    command.output = PathArgument(args[2], "the output path");
    return command;
  }

  if (!args.empty() && args[0] == "-splits") {
    args = args.subspan(1);
    // The source plus START:END OUTPUT pairs makes an odd count of at least 3, for example "in.mp4
    // 1:2 a.mp4".
    if (args.size() < 3 || (args.size() - 1) % 2 != 0)
      throw UsageError("expected: -splits SOURCE START:END OUTPUT [START:END OUTPUT ...]");
    command.kind = Command::Kind::kSplitMany;
    command.inputs.push_back(PathArgument(args[0], "the source path"));
    // The odd count checked above guarantees that args[1] exists on every pass.
    for (args = args.subspan(1); !args.empty(); args = args.subspan(2)) {
      // The range is added before it is parsed, so a refused range keeps its place and index.
      RangeArgument& range = command.ranges.emplace_back();
      try {
        ParseRange(args[0], range.start, range.end);
        range.output = PathArgument(args[1], "the output path");
      } catch (const UsageError& e) {
        // When the range text fails first, the output path is left empty.
        range.refused = e.what();
      }
    }
    return command;
  }

  if (!args.empty() && args[0] == "-cat") {
    command.kind = Command::Kind::kConcatenate;
    // Takes "-cat PATH" pairs until something else comes or fewer than two items remain.
    while (args.size() >= 2 && args[0] == "-cat") {
      command.inputs.push_back(PathArgument(args[1], "a -cat path"));
      args = args.subspan(2);
    }
    takeVerbose(1);
    // Exactly one item, the output, must remain, and a join needs at least two inputs.
    if (command.inputs.size() < 2 || args.size() != 1)
      throw UsageError("expected: -cat A -cat B [-v] OUTPUT");
    command.output = PathArgument(args[0], "the output path");
    return command;
  }

  if (args.empty()) throw UsageError("nothing to do (see -h)");
  throw UsageError("unknown option '" + std::string(args[0]) + "' (see -h)");
}

std::string UsageText() {
  return "Usage:\n"
         "  mp4box -splitx START:END [-v] SOURCE -out OUTPUT\n"
         "      Writes the time range START to END (seconds, '.' as decimal point) of the MP4\n"
         "      file SOURCE into OUTPUT, without re-encoding. An END past the end of SOURCE\n"
         "      is clipped to it.\n"
         "  mp4box -splits SOURCE START:END OUTPUT [START:END OUTPUT ...]\n"
         "      Writes every range of SOURCE into its own OUTPUT, reading SOURCE once. Prints\n"
         "      one line per range, in their order, as soon as it is done: 'N ok' or\n"
         "      'N failed REASON' (N counts the ranges from 1; REASON is the line the\n"
         "      -splitx form would print). A range that fails leaves no OUTPUT and does not\n"
         "      stop the others; the exit status is 1 when any failed.\n"
         "  mp4box -cat A -cat B [-v] OUTPUT\n"
         "      Writes A followed by B (same tracks and codec configuration) into OUTPUT.\n"
         "  -v         tell on standard error what is done\n"
         "  -h, --help this text\n"
         "  --version  the program's version\n"
         "Exit status 0 when OUTPUT was written completely; otherwise 1 (2 for a bad command\n"
         "line), a one-line reason on standard error, and no OUTPUT.\n";
}

}  // namespace zentova::cutter
