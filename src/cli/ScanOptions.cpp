#include "cli/ScanOptions.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <set>
#include <thread>

#include "mp4cut/Batch.h"

namespace zentova::cli {

namespace {

// One scan parameter as the command line takes it.
struct Parameter {
  const char* name;
  const char* help;
  int low, high;
  int ScanOptions::*field;
};

const std::array<Parameter, 4> kParameters{{
    {"--min-silence", "Minimum silence length in ms", 0, 3600000, &ScanOptions::minSilenceMs},
    {"--max-volume", "Maximum silence volume in percent of full scale", 0, 1000000, &ScanOptions::maxVolumePercent},
    {"--prepend", "Length kept before every loud stretch, in ms", 0, 3600000, &ScanOptions::prependMs},
    {"--append", "Length added after every loud stretch, in ms (may be negative)", -3600000, 3600000,
     &ScanOptions::appendMs},
}};

// The values of a comma-separated list, each a whole number in the parameter's range; throws
// CLI::ValidationError naming what is wrong.
std::vector<int> ParseValues(const Parameter& p, std::string_view text, bool list) {
  std::vector<int> values;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = list ? text.find(',', at) : std::string_view::npos;
    const std::string_view item = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    int value = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size())
      throw CLI::ValidationError(p.name, "'" + std::string(item) + "' is not a whole number");
    if (value < p.low || value > p.high)
      throw CLI::ValidationError(p.name, std::to_string(value) + " is not in " + std::to_string(p.low) + " to " +
                                             std::to_string(p.high));
    values.push_back(value);
    if (comma == std::string_view::npos) return values;
    at = comma + 1;
  }
}

}  // namespace

bool ScanSweep::Single() const {
  return std::all_of(values.begin(), values.end(), [](const std::vector<int>& v) { return v.size() == 1; });
}

std::vector<ScanOptions> ScanSweep::Combinations() const {
  std::vector<ScanOptions> all(1);
  for (std::size_t k = 0; k < kParameters.size(); ++k) {
    std::vector<ScanOptions> more;
    for (const ScanOptions& o : all)
      for (int v : values[k]) {
        ScanOptions next = o;
        next.*kParameters[k].field = v;
        more.push_back(next);
      }
    all = std::move(more);
  }
  return all;
}

void AddScanOptions(CLI::App& app, ScanOptions& options) {
  for (const Parameter& p : kParameters) {
    app.add_option_function<std::string>(
           p.name, [&options, &p](const std::string& text) { options.*p.field = ParseValues(p, text, false).front(); },
           p.help)
        ->type_name("INT")
        ->default_str(std::to_string(options.*p.field));
  }
}

void AddScanSweepOptions(CLI::App& app, ScanSweep& sweep) {
  for (std::size_t k = 0; k < kParameters.size(); ++k) {
    const Parameter& p = kParameters[k];
    app.add_option_function<std::string>(
           p.name, [&sweep, &p, k](const std::string& text) { sweep.values[k] = ParseValues(p, text, true); },
           std::string(p.help) + "; a comma-separated list scans every combination")
        ->type_name("INT[,INT...]")
        ->default_str(std::to_string(sweep.values[k].front()));
  }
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
