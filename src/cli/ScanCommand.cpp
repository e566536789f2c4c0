// zentova-cli scan: the loud stretches of files, as text, JSON, CSV or audio-editor labels. With
// a list of values for any scan parameter (a sweep), every file is decoded once and each
// combination of the values is answered from its silence index.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analysis/DecodeOnce.h"
#include "analysis/DetectSilence.h"
#include "analysis/Workers.h"
#include "cli/Command.h"
#include "cli/ScanOptions.h"
#include "cli/ScanReports.h"
#include "cli/SegmentLists.h"
#include "mp4cut/Batch.h"

namespace zentova::cli {
namespace {

// The result of one combination of a sweep.
struct ParameterScan {
  // The options of one combination, with what the scan found for them.
  ScanOptions options;
  TAudioSegments segments;
  TScanReport report;
};

// A single scan fills `segments` and `report`, and a sweep fills `scans`. `ok`, `error` and the
// stream details are copied from the file info in every case.
struct FileScan {
  std::string file;
  bool ok = false;
  std::string error;
  double length = 0;
  int channels = 0;
  int sampleRate = 0;
  TAudioSegments segments;         // one combination
  TScanReport report;              // one combination
  std::vector<std::string> labels;  // of the segments, when known (--by-chapters)
  std::string note;                 // said on standard error when the file is done
  std::vector<ParameterScan> scans;  // a sweep
};

// The 1-based segment number as written in text output and in labels.
std::string Number(std::size_t i) { return ZeroFillNumber(static_cast<long long>(i), 3); }

// The label of segment i of a file (empty when not known).
const std::string& Label(const FileScan& s, std::size_t i) {
  // A static empty string, so the returned reference stays valid for segments without a label.
  static const std::string none;
  return i < s.labels.size() ? s.labels[i] : none;
}

// The time the stretches cover when each is saved: the sum of their lengths.
double LoudTime(const TAudioSegments& segments) {
  double total = 0;
  // Negative durations count as zero.
  for (const TAudioSegment& s : segments) total += std::max(s.Duration, 0.0);
  return total;
}

// Pads on the left and never cuts text that is wider than `width`.
std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// "10 %", or "0.35 % auto" for a threshold chosen from the file's levels.
std::string VolumeText(const ParameterScan& p) {
  // The threshold actually used is shown, also when it was chosen automatically.
  return FormatPercent(p.report.threshold) + (p.options.AutomaticVolume() ? " % auto" : " %");
}

void PrintSweepText(const FileScan& s) {
  std::cout << s.file << ": " << FormatFixed(s.length) << " s, " << s.channels << " channel(s), " << s.sampleRate
            << " Hz, " << s.scans.size() << " scans\n";
  std::cout << "  min silence    max volume   prepend    append  stretches  loud time\n";
  for (const ParameterScan& p : s.scans) {
    const double loud = LoudTime(p.segments);
    // A file of zero length shows a share of 0 % instead of dividing by zero.
    const double share = s.length > 0 ? loud / s.length * 100 : 0;
    std::cout << "  " << RightAligned(std::to_string(p.options.minSilenceMs) + " ms", 11) << "  "
              << RightAligned(VolumeText(p), 12) << "  "
              << RightAligned(std::to_string(p.options.prependMs) + " ms", 8) << "  "
              << RightAligned(std::to_string(p.options.appendMs) + " ms", 8) << "  "
              << RightAligned(std::to_string(p.segments.size()), 9) << "  " << FormatFixed(loud) << " s ("
              << FormatFixed(share, 1) << " %)\n";
  }
}

// Failed files are listed in place with their error, so the output follows the order of the files
// given.
void PrintText(const std::vector<FileScan>& scans, bool sweep) {
  for (const FileScan& s : scans) {
    if (!s.ok) {
      std::cout << s.file << ": error: " << s.error << "\n";
      continue;
    }
    if (sweep) {
      PrintSweepText(s);
      continue;
    }
    std::cout << s.file << ": " << FormatFixed(s.length) << " s, " << s.channels << " channel(s), " << s.sampleRate
              << " Hz, " << s.segments.size() << " loud stretch(es)\n";
    // Nothing is printed when DescribeThreshold has nothing to say.
    if (const std::string threshold = DescribeThreshold(s.report); !threshold.empty())
      std::cout << "  " << threshold << "\n";
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
      const TAudioSegment& seg = s.segments[i];
      std::cout << "  " << Number(i + 1) << "  start " << FormatFixed(seg.StartPosition) << "  end "
                << FormatFixed(seg.StartPosition + seg.Duration) << "  duration " << FormatFixed(seg.Duration);
      if (!Label(s, i).empty()) std::cout << "  " << Label(s, i);
      std::cout << "\n";
    }
  }
}

// A label is written only when one exists for that index and is not empty.
nlohmann::json SegmentsJson(const TAudioSegments& segments, const std::vector<std::string>& labels = {}) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    nlohmann::json segment{{"start", segments[i].StartPosition}, {"duration", segments[i].Duration}};
    if (i < labels.size() && !labels[i].empty()) segment["label"] = labels[i];
    list.push_back(std::move(segment));
  }
  return list;
}

void PrintJson(const std::vector<FileScan>& scans, bool sweep) {
  nlohmann::json files = nlohmann::json::array();
  for (const FileScan& s : scans) {
    nlohmann::json f{{"file", s.file}};
    if (!s.ok) {
      f["error"] = s.error;
    } else {
      f["length"] = s.length;
      f["channels"] = s.channels;
      f["sample_rate"] = s.sampleRate;
      if (sweep) {
        nlohmann::json list = nlohmann::json::array();
        for (const ParameterScan& p : s.scans) {
          nlohmann::json scan{{"min_silence_ms", p.options.minSilenceMs},
                              {"prepend_ms", p.options.prependMs},
                              {"append_ms", p.options.appendMs},
                              {"segments", SegmentsJson(p.segments)}};
          AddReportJson(scan, p.report);
          list.push_back(std::move(scan));
        }
        f["scans"] = std::move(list);
      } else {
        f["segments"] = SegmentsJson(s.segments, s.labels);
        AddReportJson(f, s.report);
      }
    }
    files.push_back(std::move(f));
  }
  // The "replace" handler puts U+FFFD in place of invalid UTF-8 in file names or labels, so dump
  // does not throw.
  std::cout << nlohmann::json{{"files", std::move(files)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            << "\n";
}

// Quoted only when the text holds a comma, a quote, CR or LF, with inner quotes doubled: a"b
// becomes "a""b".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// `labels`: a label column, from the segments' labels.
void PrintCsvRows(const std::string& file, const std::string& parameters, const TAudioSegments& segments,
                  const std::vector<std::string>* labels = nullptr) {
  // `parameters` is empty in single mode, and in a sweep it ends with ',', so the segment number
  // always follows a comma.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const TAudioSegment& seg = segments[i];
    std::cout << CsvField(file) << "," << parameters << i + 1 << "," << FormatFixed(seg.StartPosition, 6) << ","
              << FormatFixed(seg.StartPosition + seg.Duration, 6) << "," << FormatFixed(seg.Duration, 6);
    // A file whose labels run out gets an empty label field.
    if (labels) std::cout << "," << CsvField(i < labels->size() ? (*labels)[i] : std::string());
    std::cout << "\n";
  }
}

void PrintCsv(const std::vector<FileScan>& scans, bool sweep) {
  if (!sweep) {
    // The label column is added for every file as soon as any file has labels, so all rows match
    // the header.
    const bool labelled = std::any_of(scans.begin(), scans.end(), [](const FileScan& s) { return !s.labels.empty(); });
    std::cout << "file,number,start,end,duration" << (labelled ? ",label" : "") << "\n";
    for (const FileScan& s : scans) PrintCsvRows(s.file, "", s.segments, labelled ? &s.labels : nullptr);
    return;
  }
  // Failed files have no scans or segments, so they write no rows.
  std::cout << "file,min_silence_ms,max_volume_percent,prepend_ms,append_ms,number,start,end,duration\n";
  for (const FileScan& s : scans)
    for (const ParameterScan& p : s.scans)
      PrintCsvRows(s.file,
                   std::to_string(p.options.minSilenceMs) + "," + FormatPercent(p.report.threshold) + "," +
                       std::to_string(p.options.prependMs) + "," + std::to_string(p.options.appendMs) + ",",
                   p.segments);
}

// Every combination of a sweep, answered from one decoding pass over the file.
std::vector<ParameterScan> Sweep(const std::string& file, const std::vector<ScanOptions>& combinations,
                                 const TScanProgressCallback& progress, TScanFileInfo& info, const TScanWork& work) {
  // The index answers by itself every minimum silence it is made for: the shortest asked, down
  // to 10 ms (shorter ones make it large; they are scanned by decoding again).
  TSilenceIndexOptions options;
  // Needs at least one combination, since the shortest minimum silence is read from min_element.
  const int shortest = std::min_element(combinations.begin(), combinations.end(), [](const auto& a, const auto& b) {
                         return a.minSilenceMs < b.minSilenceMs;
                       })->minSilenceMs;
  // For example, a shortest of 250 ms gives 0.25 s, and 5 ms is raised to 0.01 s.
  options.shortestMinSilence = std::max(shortest, 10) / 1000.0;
  const TDecodedFile decoded = DecodeFileOnce(file, 0, progress, work, options);
  info = decoded.info;
  std::vector<ParameterScan> scans;
  // When decoding fails, the result is empty and the reason is in `info`.
  if (!decoded.index) return scans;
  for (const ScanOptions& o : combinations) {
    // Each combination is answered from the same index, with no second decode.
    TScanOutcome outcome = ScanIndexWithParameters(*decoded.index, o.Parameters(), progress, work);
    scans.push_back({o, std::move(outcome.segments), std::move(outcome.report)});
  }
  return scans;
}

// On standard error: the warnings on parts, and (where standard output is for programs) the
// threshold each file's levels gave.
void WarnAboutReports(const std::vector<FileScan>& scans, bool thresholds) {
  // Failed files are skipped. An empty `scans` on a file that opened marks a single scan, whose
  // threshold line goes to standard error only when asked, that is when standard output carries no
  // text report.
  for (const FileScan& s : scans) {
    if (!s.ok) continue;
    if (s.scans.empty()) {
      if (const std::string threshold = DescribeThreshold(s.report); thresholds && !threshold.empty())
        std::cerr << "zentova-cli: " << s.file << ": " << threshold << "\n";
      WarnAboutParts(s.file, s.report);
    }
    for (const ParameterScan& p : s.scans)
      WarnAboutParts(s.file + " (" + std::to_string(p.options.minSilenceMs) + " ms, " + VolumeText(p) + ", " +
                         std::to_string(p.options.prependMs) + " ms, " + std::to_string(p.options.appendMs) + " ms)",
                     p.report);
  }
}

// Tab-separated start, end and label per line, as audio editors import label tracks.
void PrintLabels(const std::vector<FileScan>& scans) {
  // With more than one file, each label starts with its file's stem and " - ", so that labels from
  // different files can be told apart.
  const bool several = scans.size() > 1;
  for (const FileScan& s : scans)
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
      const TAudioSegment& seg = s.segments[i];
      std::string label = Label(s, i).empty() ? Number(i + 1) : Label(s, i);
      if (several) label = std::filesystem::path(s.file).stem().string() + " - " + label;
      std::cout << FormatFixed(seg.StartPosition, 6) << "\t" << FormatFixed(seg.StartPosition + seg.Duration, 6) << "\t" << label
                << "\n";
    }
}

// A cue sheet: a FILE per file read, a TRACK per stretch.
void PrintCue(const std::vector<FileScan>& scans) {
  // Files that failed get no FILE entry.
  std::vector<TSegmentListSource> sources;
  for (const FileScan& s : scans) {
    if (!s.ok) continue;
    TSegmentListSource& source = sources.emplace_back();
    source.File = s.file;
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
      const TAudioSegment& seg = s.segments[i];
      // The end is start plus duration, and the remaining fields stay zero or empty.
      source.Entries.push_back({seg.StartPosition, seg.StartPosition + seg.Duration, Label(s, i), 0, {}});
    }
  }
  std::cout << WriteCueSheet(sources);
}

CommandRunner AddScanCommand(CLI::App& app) {
  struct State {
    ScanSweep sweep;
    bool byChapters = false;
    std::string format = "text";
    int jobs = 1;
    std::vector<std::string> files;
  };
  auto state = std::make_shared<State>();
  AddScanSweepOptions(app, state->sweep);
  AddJobsOption(app, state->jobs);
  app.add_option("--format", state->format, "Output format")
      ->check(CLI::IsMember({"text", "json", "csv", "labels", "cue"}))
      ->capture_default_str();
  app.add_flag("--by-chapters", state->byChapters,
               "List the parts the files' chapters make instead of scanning: one per chapter, with its title");
  app.add_option("files", state->files, "MPEG-4 audio files")->required();

  // `app` is captured by reference because AnyScanOptionGiven inspects it after parsing, so the
  // parser must outlive the runner.
  return [state, &app]() {
    const bool sweep = !state->sweep.Single();
    const std::vector<ScanOptions> combinations = state->sweep.Combinations();
    // Conflicting options return 2 before any file is touched.
    if (sweep && (state->format == "labels" || state->format == "cue")) {
      std::cerr << "zentova-cli scan: a sweep (a list of values) is written as text, json or csv, not as "
                << state->format << "\n";
      return 2;
    }
    if (state->byChapters) {
      if (AnyScanOptionGiven(app)) {
        std::cerr << "zentova-cli scan: the scan options are not used with --by-chapters\n";
        return 2;
      }
    } else {
      // Each maximum volume in the sweep (values[1], the list assigned to maxVolumePercent) goes
      // through the usual option warnings.
      for (int volume : state->sweep.values[1]) {
        ScanOptions options;
        options.maxVolumePercent = volume;
        WarnAboutScanOptions(options);
      }
    }
    ProgressLine progress(StderrIsTerminal());
    const std::size_t count = state->files.size();
    std::vector<FileScan> scans(count);
    // Each file's progress, set by the thread that scans it and shown by this one.
    std::vector<std::atomic<int>> percent(count);
    // Moves on only in `finish`, so `wait` always shows the first file that is still unfinished.
    std::size_t shown = 0;  // the first file not yet finished
    auto label = [&](std::size_t i) {
      return "scan " + std::to_string(i + 1) + "/" + std::to_string(count) + " " +
             std::filesystem::path(state->files[i]).filename().string();
    };
    // One file, or one thread: the scans run on this thread and show their progress as it comes.
    const bool here = count <= 1 || state->jobs <= 1;
    int failures = 0;
    TInOrderSteps steps;
    steps.start = [](std::size_t) { return true; };
    // Writes only into scans[i] and prints nothing, since it can run on another thread. Notes and
    // errors are printed in `finish`.
    steps.work = [&](std::size_t i, TThreadBudget& spare) {
      FileScan& scan = scans[i];
      scan.file = state->files[i];
      std::error_code ec;
      TScanFileInfo info;
      if (std::filesystem::is_directory(scan.file, ec)) {
        info.error = "is a folder, not a file";
      } else if (state->byChapters) {
        const ListedSource chapters = SourceFromChapters(scan.file, scan.note);
        info = chapters.info;
        scan.segments = ToAudioSegments(chapters.entries);
        for (const TSegmentListEntry& e : chapters.entries) scan.labels.push_back(e.Label);
      } else {
        TScanWork work;
        // The scan may use the spare threads it is given.
        work.threads = &spare;
        const TScanProgressCallback show = [&](int p) {
          percent[i].store(p, std::memory_order_relaxed);
          if (here && p > 0) progress.Show(label(i), p);
        };
        if (sweep) {
          scan.scans = Sweep(scan.file, combinations, show, info, work);
        } else {
          TScanOutcome outcome = ScanWithOptions(scan.file, combinations.front(), show, work);
          info = std::move(outcome.info);
          scan.segments = std::move(outcome.segments);
          scan.report = std::move(outcome.report);
        }
      }
      // All three branches end here, so ok and error always come from the file info: the folder
      // check, the chapters and the scan alike.
      scan.ok = info.opened;
      scan.error = info.error;
      scan.length = info.length;
      scan.channels = info.channels;
      scan.sampleRate = info.sampleRate;
    };
    // Clears the progress line before printing a note or an error, and counts the failures for the
    // exit code.
    steps.finish = [&](std::size_t i) {
      const FileScan& scan = scans[i];
      if (!scan.note.empty()) {
        progress.Finish();
        std::cerr << "zentova-cli: " << scan.file << ": note: " << scan.note << "\n";
      }
      if (!scan.ok) {
        ++failures;
        progress.Finish();
        std::cerr << "zentova-cli: " << scan.file << ": " << scan.error << "\n";
      }
      // Lets `wait` move on to the next file's progress.
      shown = i + 1;
      return true;
    };
    steps.wait = [&] {
      if (shown < count) {
        const int p = percent[shown].load(std::memory_order_relaxed);
        if (p > 0) progress.Show(label(shown), p);
      }
    };
    RunInOrder(count, state->jobs, steps);
    // The progress line is cleared before any report is printed.
    progress.Finish();
    // Warnings go to standard error for every format but json.
    if (state->format != "json") WarnAboutReports(scans, state->format != "text");
    if (state->format == "json") PrintJson(scans, sweep);
    else if (state->format == "csv") PrintCsv(scans, sweep);
    else if (state->format == "labels") PrintLabels(scans);
    else if (state->format == "cue") PrintCue(scans);
    else PrintText(scans, sweep);
    // The exit code is 1 when any file failed; conflicting options returned 2 earlier.
    return failures ? 1 : 0;
  };
}

CommandRegistration registration{"scan", "Find the loud stretches of MPEG-4 audio files", AddScanCommand};

}  // namespace
}  // namespace zentova::cli
