#pragma once
// The four scan parameters as command-line options, with the main window's defaults. `scan`
// takes each as a comma-separated list (a sweep); `split` and `chapters` take one value.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "analysis/DetectSilence.h"

namespace zentova::cli {

struct ScanOptions {
  int minSilenceMs = 500;
  int maxVolumePercent = 10;
  int prependMs = 100;
  int appendMs = -100;
};

// Every combination of the values given for the four parameters.
struct ScanSweep {
  // In the order of ScanOptions' fields; each holds at least one value.
  std::array<std::vector<int>, 4> values{{{500}, {10}, {100}, {-100}}};
  bool Single() const;
  // In the order of the lists, the last one varying fastest.
  std::vector<ScanOptions> Combinations() const;
};

// One value per option (split, chapters).
void AddScanOptions(CLI::App& app, ScanOptions& options);
// A comma-separated list per option (scan).
void AddScanSweepOptions(CLI::App& app, ScanSweep& sweep);
// --jobs N: how many threads the command uses (files at once, and lanes of long files); by
// default as many as the machine has cores.
void AddJobsOption(CLI::App& app, int& jobs);
// Explains on standard error what unusual but valid values will do.
void WarnAboutScanOptions(const ScanOptions& options);
TAudioSegments ScanWithOptions(const std::filesystem::path& file, const ScanOptions& options,
                               const TScanProgressCallback& progress, TScanFileInfo* info = nullptr,
                               const TScanWork& work = {});

}  // namespace zentova::cli
