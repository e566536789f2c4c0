// zentova-cli chapters: a file with a chapter at the start of every loud stretch (or of every
// segment of a list), written as a copy or into the file itself, the audio and the tags as they
// were.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/Command.h"
#include "cli/ScanOptions.h"
#include "cli/ScanReports.h"
#include "cli/SegmentLists.h"
#include "mp4cut/Batch.h"
#include "mp4tag/Chapters.h"
#include "mp4tag/Boxes.h"

namespace zentova::cli {
namespace {

struct PlannedChapter {
  TMP4Chapter chapter;
  int line = 0;  // of the segment list, 0 for a scan
};

// The chapters of the loud stretches a scan finds, or of a list's segments (in time order).
// Returns the exit code of a failure, 0 when the chapters are planned.
int PlanChapters(const std::string& source, const std::string& list, const ScanOptions& options,
                 std::vector<PlannedChapter>& planned, TScanReport& report) {
  // Both branches below fill `entries` and `info`, so sorting, spacing checks and titling treat
  // listed segments and scanned stretches the same way.
  std::vector<TSegmentListEntry> entries;
  TScanFileInfo info;
  if (!list.empty()) {
    try {
      // The list is read for this one source, and the single result is taken from the front. A
      // malformed list throws and gives exit code 2, kept apart from the code 1 used when the file
      // itself fails.
      ListedSource listed = std::move(SourcesFromSegmentList(list, {source}, false).front());
      info = listed.info;
      entries = std::move(listed.entries);
    } catch (const std::runtime_error& e) {
      std::cerr << "zentova-cli: " << e.what() << "\n";
      return 2;
    }
  } else {
    WarnAboutScanOptions(options);
    ProgressLine progress(StderrIsTerminal());
    // Only positive progress values are shown, so nothing is drawn at the start of the scan.
    TScanOutcome scan = ScanWithOptions(source, options, [&](int p) {
      if (p > 0) progress.Show("scan " + std::filesystem::path(source).filename().string(), p);
    });
    info = std::move(scan.info);
    report = std::move(scan.report);
    for (const TAudioSegment& s : scan.segments) entries.push_back({s.StartPosition, s.StartPosition + s.Duration, {}, 0, {}});
  }
  // This is checked after both branches, so a listed source that cannot be opened also ends with
  // code 1.
  if (!info.opened) {
    std::cerr << "zentova-cli: " << source << ": " << info.error << "\n";
    return 1;
  }
  // A stable sort keeps listed order among equal starts, so the error below names the
  // earlier-listed segment first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TSegmentListEntry& a, const TSegmentListEntry& b) { return a.Start < b.Start; });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TSegmentListEntry& e = entries[i];
    // Two chapters must be at least a sample apart.
    if (i > 0 && e.Start - entries[i - 1].Start < 1.0 / info.sampleRate) {
      std::cerr << "zentova-cli: " << list << ": line " << e.Line << ": starts where the segment of line "
                << entries[i - 1].Line << " starts\n";
      return 2;
    }
    // Numbering follows the sorted order, so "Chapter 3" is the third chapter in time, whatever
    // order the list gave.
    planned.push_back({{e.Start, e.Label.empty() ? "Chapter " + std::to_string(i + 1) : e.Label}, e.Line});
  }
  // An empty plan exits with code 1 instead of writing a file with no chapters.
  if (planned.empty()) {
    std::cerr << "zentova-cli: " << source << ": no loud stretch found, so no chapters were written\n";
    return 1;
  }
  return 0;
}

// `saved` is the save of --in-place, null for a copy.
// `scan` is null for the chapters of a list.
void Report(const std::string& output, const std::vector<TMP4Chapter>& chapters, const TMP4ChapterLists& replaced,
            const mp4tag::TMP4SaveReport* saved, const TScanReport* scan, bool json) {
  const std::vector<TMP4Chapter>& old = replaced.Chapters();
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const TMP4Chapter& c : chapters) list.push_back({{"start", c.Start}, {"title", c.Title}});
    // "replaced" is a count of the chapters the file had before this save, not the chapters
    // themselves.
    nlohmann::json out{{"output", output}, {"chapters", std::move(list)}, {"replaced", old.size()}};
    if (saved) out["saved"] = {{"in_place", saved->InPlace}, {"bytes_moved", saved->BytesMoved}};
    if (scan) AddReportJson(out, *scan);
    // Text that is not valid UTF-8, such as a title, is replaced in the dump instead of making the
    // dump throw.
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return;
  }
  std::cout << output << ": " << chapters.size() << " chapter(s)";
  if (!replaced.Empty()) std::cout << ", replacing the " << old.size() << " it had";
  std::cout << "\n";
  if (saved) std::cout << "  " << DescribeSave(*saved) << "\n";
  if (scan) {
    if (const std::string threshold = DescribeThreshold(*scan); !threshold.empty()) std::cout << "  " << threshold << "\n";
    WarnAboutParts(output, *scan);
  }
  for (std::size_t i = 0; i < chapters.size(); ++i)
    std::cout << "  " << ZeroFillNumber(static_cast<long long>(i + 1), 3) << "  " << FormatFixed(chapters[i].Start)
              << "  " << chapters[i].Title << "\n";
}

CommandRunner AddChaptersCommand(CLI::App& app) {
  struct State {
    ScanOptions options;
    std::string segments;
    std::string output;
    std::string format = "text";
    bool inPlace = false;
    std::string source;
  };
  // The state is shared with the returned runner, so the values CLI11 parses into it stay alive
  // after this function returns.
  auto state = std::make_shared<State>();
  AddScanOptions(app, state->options);
  app.add_option("--segments", state->segments,
                 "Put the chapters at the segments of this list instead of scanning; their labels become the titles");
  CLI::Option* output =
      app.add_option("-o,--output", state->output, "The file to write: a copy of SOURCE with the chapters");
  // CLI11 rejects a command line that gives --in-place together with -o.
  app.add_flag("--in-place", state->inPlace, "Write the chapters into SOURCE itself, through the tags' safe save")
      ->excludes(output);
  app.add_option("--format", state->format, "Output format")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  app.add_option("source", state->source, "The MPEG-4 audio file")->required();

  return [state]() {
    // Neither target was given, so this is a usage error with code 2, reported before any scan
    // runs.
    if (state->output.empty() && !state->inPlace) {
      std::cerr << "zentova-cli chapters: give the file to write with -o OUTPUT, or --in-place\n";
      return 2;
    }
    std::vector<PlannedChapter> planned;
    TScanReport scan;
    if (const int failure = PlanChapters(state->source, state->segments, state->options, planned, scan)) return failure;
    // The scan report is passed on only when chapters came from a scan. With --segments it stays
    // empty and is left out of the report.
    const TScanReport* scanned = state->segments.empty() ? &scan : nullptr;
    std::vector<TMP4Chapter> chapters;
    for (const PlannedChapter& p : planned) chapters.push_back(p.chapter);
    // This is only a note: every chapter is still written, and the chpl list keeps just the first
    // kMaxListedChapters of them.
    if (chapters.size() > kMaxListedChapters)
      std::cerr << "zentova-cli: note: the chapter list (chpl) holds the first " << kMaxListedChapters << " of "
                << chapters.size() << " chapters; the chapter track holds them all\n";
    const std::string& target = state->inPlace ? state->source : state->output;
    // Any exception from either save ends with code 1. The message says whether the source was
    // left as it was or nothing was written.
    try {
      if (state->inPlace) {
        mp4tag::TMP4SaveReport saved;
        const TMP4ChapterLists replaced = SaveChaptersInPlace(state->source, chapters, saved);
        Report(target, chapters, replaced, &saved, scanned, state->format == "json");
      } else {
        const TMP4ChapterLists replaced = SaveChaptersAs(state->source, chapters, state->output);
        Report(target, chapters, replaced, nullptr, scanned, state->format == "json");
      }
    } catch (const std::exception& e) {
      std::cerr << "zentova-cli: " << target << ": " << e.what()
                << (state->inPlace ? "; left as it was" : "; nothing written") << "\n";
      return 1;
    }
    return 0;
  };
}

// This is a namespace-scope object, so it is constructed before main runs, with the command's
// name, help text and AddChaptersCommand.
CommandRegistration registration{"chapters",
                                  "Give an MPEG-4 audio file a chapter at the start of every loud stretch (as a copy or in place)",
                                  AddChaptersCommand};

}  // namespace
}  // namespace zentova::cli
