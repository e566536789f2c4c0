/*
 * Carries out parsed cutter commands: it reads the source movies, plans a cut or a join, writes
 * the output, and turns failures into one-line messages and exit statuses. Split and Concatenate
 * let CutError and other exceptions propagate. SplitMany catches each range's failure through
 * FailureOf and reports every range as soon as it is done. RunCutterProgram returns 2 for a
 * command line it refuses and 1 for a failed write. With -v, the Describe lines about sources and
 * outputs go to standard error through the Reporter.
 */
#include "mp4cut/cutter/Cutter.h"

#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "mp4cut/cutter/CommandLine.h"

#ifndef ZENTOVA_VERSION
#define ZENTOVA_VERSION "0"
#endif

namespace zentova::cutter {
namespace fs = std::filesystem;
namespace {

// An output must not take the place of a file it is made from.
void RequireDistinct(const fs::path& input, const fs::path& output) {
  // equivalent sets `ec` and returns false when either path does not exist, so an output not yet
  // created passes.
  std::error_code ec;
  if (fs::equivalent(input, output, ec)) throw CutError("the output " + output.string() + " is the source " + input.string());
}

void Describe(const SourceMovie& movie, const Reporter& report) {
  report("source " + movie.path.string() + ": " + std::to_string(movie.fileSize) + " bytes, " +
         (movie.fragmented ? "fragmented, " : "") + std::to_string(movie.tracks.size()) + " track(s), " +
         FormatSeconds(movie.DurationNanoseconds()) + " s");
  for (const SourceTrack& t : movie.tracks)
    report("  track " + std::to_string(t.id) + ": " + TypeText(t.handler) + " " + TypeText(t.codec) + ", timescale " +
           std::to_string(t.timescale) + ", " + std::to_string(t.table.Count()) + " samples, " +
           std::to_string(t.edits.size()) + " edit(s)");
}

void Describe(const OutputMovie& movie, const WrittenFile& written, const fs::path& output, const Reporter& report) {
  for (const OutputTrack& t : movie.tracks) {
    std::string edits;
    for (const Edit& e : t.edits)
      edits += (edits.empty() ? "" : ", ") + std::to_string(e.duration) + "@" + std::to_string(e.mediaTime);
    report("  track " + std::to_string(t.source->id) + ": " + std::to_string(t.samples.size()) + " samples, presents " +
           FormatSeconds(t.PresentationDuration(), t.source->timescale) + " s (edits " + edits + ")");
  }
  report("wrote " + output.string() + ": " + std::to_string(written.fileSize) + " bytes, " +
         std::to_string(written.mediaBytes) + " bytes of media in " + std::to_string(written.copies) +
         " block(s), movie timescale " + std::to_string(movie.timescale));
}

// A message on one line: control characters (a line break in a file name) become '?'.
std::string OneLine(std::string text) {
  // "a\nb.mp4" becomes "a?b.mp4", so each message stays on one line.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// [start, end) of a movie already read into `output`.
WrittenFile CutRange(const SourceMovie& movie, Nanoseconds start, Nanoseconds end, const fs::path& output,
                     const Reporter& report) {
  if (report) report("cutting " + FormatSeconds(start) + " to " + FormatSeconds(end) + " s");
  const OutputMovie plan = PlanCut(movie, start, end);
  // The single source movie is passed as a one-element span of sources.
  const WrittenFile written = WriteMovie(plan, std::span(&movie, 1), output);
  if (report) Describe(plan, written, output, report);
  return written;
}

// Runs `work`; returns nothing when it succeeded, else the line the program prints for the
// error that ended it.
template <class Work>
std::optional<std::string> FailureOf(Work&& work) {
  // CutError is caught before the generic std::exception, and bad_alloc gets a fixed message.
  // Exceptions not derived from std::exception propagate.
  try {
    work();
    return std::nullopt;
  } catch (const CutError& e) {
    return "mp4box: error: " + OneLine(e.what());
  } catch (const std::bad_alloc&) {
    return std::string("mp4box: error: out of memory");
  } catch (const std::exception& e) {
    return "mp4box: error: " + OneLine(e.what());
  }
}

}  // namespace

WrittenFile Split(const fs::path& source, Nanoseconds start, Nanoseconds end, const fs::path& output,
                  const Reporter& report) {
  RequireDistinct(source, output);
  const SourceMovie movie = ReadMovie(source);
  if (report) Describe(movie, report);
  return CutRange(movie, start, end, output, report);
}

bool SplitMany(const fs::path& source, std::span<const RangeArgument> ranges, const RangeResult& result,
               const Reporter& report) {
  // The source is read at the first range that gets that far, once for all of them; a source
  // that cannot be read fails every such range with the same reason.
  std::optional<SourceMovie> movie;
  // Holds the failure line once reading the source has failed, so later ranges reuse it without a
  // second attempt.
  std::optional<std::string> unreadable;
  bool all = true;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const RangeArgument& range = ranges[i];
    std::optional<std::string> failure;
    // A refused range never causes the source to be read.
    if (!range.refused.empty()) {
      failure = "mp4box: " + OneLine(range.refused);
    } else {
      // The distinctness check comes before reading, so a range whose output is the source fails
      // without a read.
      failure = FailureOf([&] { RequireDistinct(source, range.output); });
      // The source is read at most once: only when it is neither read yet nor known to be
      // unreadable.
      if (!failure && !movie && !unreadable) {
        unreadable = FailureOf([&] {
          movie.emplace(ReadMovie(source));
          if (report) Describe(*movie, report);
        });
      }
      if (!failure) failure = unreadable ? unreadable : FailureOf([&] {
        CutRange(*movie, range.start, range.end, range.output, report);
      });
    }
    all = all && !failure;
    // Each result is reported in range order as soon as that range is finished.
    result(i, failure);
  }
  return all;
}

// Any input that fails the check or the read throws at once, before anything is written.
WrittenFile Concatenate(std::span<const fs::path> inputs, const fs::path& output, const Reporter& report) {
  std::vector<SourceMovie> movies;
  for (const fs::path& input : inputs) {
    RequireDistinct(input, output);
    // Every movie is kept in memory, because WriteMovie copies media from all of them.
    movies.push_back(ReadMovie(input));
    if (report) Describe(movies.back(), report);
  }
  const OutputMovie plan = PlanConcatenation(movies);
  const WrittenFile written = WriteMovie(plan, movies, output);
  if (report) Describe(plan, written, output, report);
  return written;
}

int RunCutterProgram(std::span<const std::string_view> arguments) {
  Command command;
  try {
    command = ParseCommandLine(arguments);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "mp4box: %s\n", OneLine(e.what()).c_str());
    return 2;
  }
  switch (command.kind) {
    case Command::Kind::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case Command::Kind::kVersion:
      std::printf("mp4box (Zentova MP4 cutter) %s\n", ZENTOVA_VERSION);
      return 0;
    default:
      break;
  }
  Reporter report;
  // Without -v the Reporter stays empty, so each `if (report)` skips building the lines.
  if (command.verbose) report = [](const std::string& line) { std::fprintf(stderr, "mp4box: %s\n", line.c_str()); };
  if (command.kind == Command::Kind::kSplitMany) {
    // A line per range on standard output, flushed at once: the caller may follow along.
    const bool all = SplitMany(command.inputs.front(), command.ranges,
                               [](std::size_t index, const std::optional<std::string>& failure) {
                                 if (failure)
                                   std::printf("%zu failed %s\n", index + 1, failure->c_str());
                                 else
                                   std::printf("%zu ok\n", index + 1);
                                 // Flushed after every line, because stdout is fully buffered when
                                 // it is a pipe, and a caller reading it could otherwise wait for
                                 // the whole run.
                                 std::fflush(stdout);
                               },
                               report);
    return all ? 0 : 1;
  }
  const std::optional<std::string> failure = FailureOf([&] {
    if (command.kind == Command::Kind::kSplit)
      Split(command.inputs.front(), command.start, command.end, command.output, report);
    else
      Concatenate(command.inputs, command.output, report);
  });
  if (!failure) return 0;
  std::fprintf(stderr, "%s\n", failure->c_str());
  return 1;
}

}  // namespace zentova::cutter
