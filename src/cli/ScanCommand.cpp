// zentova-cli scan: the loud stretches of files, as text, JSON, CSV or audio-editor labels.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analysis/DetectSilence.h"
#include "analysis/Workers.h"
#include "cli/Command.h"
#include "cli/ScanOptions.h"
#include "mp4cut/Batch.h"

namespace zentova::cli {
namespace {

struct FileScan {
  std::string file;
  bool ok = false;
  std::string error;
  double length = 0;
  int channels = 0;
  int sampleRate = 0;
  TAudioSegments segments;
};

std::string Number(std::size_t i) { return ZeroFillNumber(static_cast<long long>(i), 3); }

void PrintText(const std::vector<FileScan>& scans) {
  for (const FileScan& s : scans) {
    if (!s.ok) {
      std::cout << s.file << ": error: " << s.error << "\n";
      continue;
    }
    std::cout << s.file << ": " << FormatFixed(s.length) << " s, " << s.channels << " channel(s), " << s.sampleRate
              << " Hz, " << s.segments.size() << " loud stretch(es)\n";
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
      const TAudioSegment& seg = s.segments[i];
      std::cout << "  " << Number(i + 1) << "  start " << FormatFixed(seg.StartPosition) << "  end "
                << FormatFixed(seg.StartPosition + seg.Duration) << "  duration " << FormatFixed(seg.Duration) << "\n";
    }
  }
}

void PrintJson(const std::vector<FileScan>& scans) {
  nlohmann::json files = nlohmann::json::array();
  for (const FileScan& s : scans) {
    nlohmann::json f{{"file", s.file}};
    if (!s.ok) {
      f["error"] = s.error;
    } else {
      f["length"] = s.length;
      f["channels"] = s.channels;
      f["sample_rate"] = s.sampleRate;
      nlohmann::json segments = nlohmann::json::array();
      for (const TAudioSegment& seg : s.segments)
        segments.push_back({{"start", seg.StartPosition}, {"duration", seg.Duration}});
      f["segments"] = std::move(segments);
    }
    files.push_back(std::move(f));
  }
  std::cout << nlohmann::json{{"files", std::move(files)}}.dump() << "\n";
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void PrintCsv(const std::vector<FileScan>& scans) {
  std::cout << "file,number,start,end,duration\n";
  for (const FileScan& s : scans)
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
      const TAudioSegment& seg = s.segments[i];
      std::cout << CsvField(s.file) << "," << i + 1 << "," << FormatFixed(seg.StartPosition, 6) << ","
                << FormatFixed(seg.StartPosition + seg.Duration, 6) << "," << FormatFixed(seg.Duration, 6) << "\n";
    }
}

// Tab-separated start, end and label per line, as audio editors import label tracks.
void PrintLabels(const std::vector<FileScan>& scans) {
  const bool several = scans.size() > 1;
  for (const FileScan& s : scans)
    for (std::size_t i = 0; i < s.segments.size(); ++i) {
      const TAudioSegment& seg = s.segments[i];
      std::string label = Number(i + 1);
      if (several) label = std::filesystem::path(s.file).stem().string() + " - " + label;
      std::cout << FormatFixed(seg.StartPosition, 6) << "\t" << FormatFixed(seg.StartPosition + seg.Duration, 6) << "\t" << label
                << "\n";
    }
}

CommandRunner AddScanCommand(CLI::App& app) {
  struct State {
    ScanOptions options;
    std::string format = "text";
    int jobs = 1;
    std::vector<std::string> files;
  };
  auto state = std::make_shared<State>();
  AddScanOptions(app, state->options);
  AddJobsOption(app, state->jobs);
  app.add_option("--format", state->format, "Output format")
      ->check(CLI::IsMember({"text", "json", "csv", "labels"}))
      ->capture_default_str();
  app.add_option("files", state->files, "MPEG-4 audio files")->required();

  return [state]() {
    WarnAboutScanOptions(state->options);
    ProgressLine progress(StderrIsTerminal());
    const std::size_t count = state->files.size();
    std::vector<FileScan> scans(count);
    // Each file's progress, set by the thread that scans it and shown by this one.
    std::vector<std::atomic<int>> percent(count);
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
    steps.work = [&](std::size_t i, TThreadBudget& spare) {
      FileScan& scan = scans[i];
      scan.file = state->files[i];
      std::error_code ec;
      TScanFileInfo info;
      if (std::filesystem::is_directory(scan.file, ec)) {
        info.error = "is a folder, not a file";
      } else {
        TScanWork work;
        work.threads = &spare;
        scan.segments = ScanWithOptions(
            scan.file, state->options,
            [&](int p) {
              percent[i].store(p, std::memory_order_relaxed);
              if (here && p > 0) progress.Show(label(i), p);
            },
            &info, work);
      }
      scan.ok = info.opened;
      scan.error = info.error;
      scan.length = info.length;
      scan.channels = info.channels;
      scan.sampleRate = info.sampleRate;
    };
    steps.finish = [&](std::size_t i) {
      const FileScan& scan = scans[i];
      if (!scan.ok) {
        ++failures;
        progress.Finish();
        std::cerr << "zentova-cli: " << scan.file << ": " << scan.error << "\n";
      }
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
    progress.Finish();
    if (state->format == "json") PrintJson(scans);
    else if (state->format == "csv") PrintCsv(scans);
    else if (state->format == "labels") PrintLabels(scans);
    else PrintText(scans);
    return failures ? 1 : 0;
  };
}

CommandRegistration registration{"scan", "Find the loud stretches of MPEG-4 audio files", AddScanCommand};

}  // namespace
}  // namespace zentova::cli
