#pragma once
// The cutter's operations and its program logic: the command line in, an exit status out.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mp4cut/cutter/CommandLine.h"
#include "mp4cut/cutter/MovieWriter.h"
#include "mp4cut/cutter/TimeMath.h"

namespace zentova::cutter {

// Receives the lines -v prints; empty when the program is quiet.
using Reporter = std::function<void(const std::string&)>;

// Writes [start, end) of `source` into `output`. Throws CutError.
WrittenFile Split(const std::filesystem::path& source, Nanoseconds start, Nanoseconds end,
                  const std::filesystem::path& output, const Reporter& report);

// Called for every range of SplitMany as soon as it is done, with its index and, when it was
// not written, the one-line reason (as the program prints it).
using RangeResult = std::function<void(std::size_t index, const std::optional<std::string>& failure)>;

// Writes every range of `source` into its own output, reading the source once. A range that
// fails leaves no output and does not stop the others. Returns whether every range was written.
bool SplitMany(const std::filesystem::path& source, std::span<const RangeArgument> ranges, const RangeResult& result,
               const Reporter& report);

// Writes the inputs one after the other into `output`. Throws CutError.
WrittenFile Concatenate(std::span<const std::filesystem::path> inputs, const std::filesystem::path& output,
                        const Reporter& report);

// The whole program: parses the arguments after the program name, runs the command, prints the
// help, the version or a one-line error, and returns the exit status: 0 when the output was
// written completely, 1 when it was not, 2 for a command line it does not accept.
int RunCutterProgram(std::span<const std::string_view> arguments);

}  // namespace zentova::cutter
