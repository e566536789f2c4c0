#include "cli/ScanOptions.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "mp4cut/Batch.h"

namespace zentova::cli {

void AddScanOptions(CLI::App& app, ScanOptions& options) {
  app.add_option("--min-silence", options.minSilenceMs, "Minimum silence length in ms")
      ->check(CLI::Range(0, 3600000))
      ->capture_default_str();
  app.add_option("--max-volume", options.maxVolumePercent, "Maximum silence volume in percent of full scale")
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();
  app.add_option("--prepend", options.prependMs, "Length kept before every loud stretch, in ms")
      ->check(CLI::Range(0, 3600000))
      ->capture_default_str();
  app.add_option("--append", options.appendMs, "Length added after every loud stretch, in ms (may be negative)")
      ->check(CLI::Range(-3600000, 3600000))
      ->capture_default_str();
}

void AddJobsOption(CLI::App& app, int& jobs) {
  jobs = static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
  app.add_option("-j,--jobs", jobs, "Threads to use: files at once, and parts of long files")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
}

void WarnAboutScanOptions(const ScanOptions& options) {
  if (options.maxVolumePercent == 0)
    std::cerr << "zentova-cli: note: with a maximum silence volume of 0 % nothing is silent: every file is one loud "
                 "stretch\n";
  else if (options.maxVolumePercent > 100)
    std::cerr << "zentova-cli: note: a maximum silence volume above 100 % is above full scale: only clipped samples "
                 "count as loud\n";
}

TAudioSegments ScanWithOptions(const std::filesystem::path& file, const ScanOptions& options,
                               const TScanProgressCallback& progress, TScanFileInfo* info, const TScanWork& work) {
  const TScanParameters p =
      ScanParametersFromUserUnits(options.minSilenceMs, options.maxVolumePercent, options.prependMs, options.appendMs);
  return ScanAudioForLoudParts(file, p.MinSilenceLength, p.Threshold, p.PrependLength, p.AppendLength, progress,
                               info, work);
}

}  // namespace zentova::cli
