#pragma once
// The four scan parameters as command-line options, with the main window's defaults. `scan`
// takes each as a comma-separated list (a sweep); `split` and `chapters` take one value. The
// maximum silence volume may be `auto` (chosen from each file's levels; in a sweep, one value of
// the list). The part rules (--min-length, --target-length) take one value everywhere and apply
// to every combination of a sweep.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "analysis/DetectSilence.h"
#include "analysis/ScanPlan.h"

namespace zentova::cli {

// --max-volume auto, as ScanOptions::maxVolumePercent holds it.
inline constexpr int kAutomaticVolume = -1;

// --min-length and --target-length.
struct PartOptions {
  int minLengthMs = 0;     // 0: off
  double targetMin = 0;    // seconds
  double targetMax = 0;    // seconds; 0: off
  bool Any() const { return minLengthMs > 0 || targetMax > 0; }
};

struct ScanOptions {
  int minSilenceMs = 500;
  int maxVolumePercent = 10;  // or kAutomaticVolume
  int prependMs = 100;
  int appendMs = -100;
  PartOptions parts;
  bool AutomaticVolume() const { return maxVolumePercent == kAutomaticVolume; }
  TScanParameters Parameters() const;
};

// Every combination of the values given for the four parameters.
struct ScanSweep {
  // In the order of ScanOptions' fields; each holds at least one value.
  std::array<std::vector<int>, 4> values{{{500}, {10}, {100}, {-100}}};
  PartOptions parts;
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
// "MIN:MAX", each in seconds ("90", "90.5") or minutes and seconds ("1:30"); both in the same
// form. Throws CLI::ValidationError saying what is wrong.
PartOptions ParseTargetLength(std::string_view text, PartOptions parts = {});
// Whether any scan parameter or part rule was given (for the commands that then use none).
bool AnyScanOptionGiven(const CLI::App& app);
// Explains on standard error what unusual but valid values will do.
void WarnAboutScanOptions(const ScanOptions& options);
TScanOutcome ScanWithOptions(const std::filesystem::path& file, const ScanOptions& options,
                             const TScanProgressCallback& progress, const TScanWork& work = {});

}  // namespace zentova::cli
