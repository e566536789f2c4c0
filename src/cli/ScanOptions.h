#pragma once
// The four scan parameters as command-line options, with the main window's defaults.
#include <filesystem>

#include <CLI/CLI.hpp>

#include "analysis/DetectSilence.h"

namespace zentova::cli {

struct ScanOptions {
  int minSilenceMs = 500;
  int maxVolumePercent = 10;
  int prependMs = 100;
  int appendMs = -100;
};

void AddScanOptions(CLI::App& app, ScanOptions& options);
// --jobs N: how many threads the command uses (files at once, and lanes of long files); by
// default as many as the machine has cores.
void AddJobsOption(CLI::App& app, int& jobs);
// Explains on standard error what unusual but valid values will do.
void WarnAboutScanOptions(const ScanOptions& options);
TAudioSegments ScanWithOptions(const std::filesystem::path& file, const ScanOptions& options,
                               const TScanProgressCallback& progress, TScanFileInfo* info = nullptr,
                               const TScanWork& work = {});

}  // namespace zentova::cli
