/*
 * Turns the four scan parameters and the part rules into CLI11 options, either as one value each
 * or as comma-separated lists whose cross product gives every ScanOptions to try. One table holds
 * each parameter's name, help, range and a pointer to its ScanOptions field, and that table drives
 * parsing, option registration, sweep expansion and the given-option check alike. CLI11 fills
 * ScanOptions or ScanSweep through callbacks while it parses the command line. Parameters() then
 * converts the chosen values into TScanParameters for ScanWithParameters.
 */
#include "cli/ScanOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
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

// The order here must match ScanSweep::values, because AddScanSweepOptions and Combinations index
// both with the same k.
const std::array<Parameter, 4> kParameters{{
    {"--min-silence", "Minimum silence length in ms", 0, 3600000, &ScanOptions::minSilenceMs},
    {"--max-volume", "Maximum silence volume in percent of full scale, or auto: chosen from each file's levels", 0,
     1000000, &ScanOptions::maxVolumePercent},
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
    // Without a list the whole text is one item, so "500,600" keeps its comma and then fails the
    // whole-number check below.
    const std::size_t comma = list ? text.find(',', at) : std::string_view::npos;
    const std::string_view item = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    int value = 0;
    // Only --max-volume accepts "auto". It is stored as kAutomaticVolume (-1), which lies below
    // that parameter's low of 0, so this branch is the only way it gets in.
    if (p.field == &ScanOptions::maxVolumePercent && item == "auto") {
      values.push_back(kAutomaticVolume);
      if (comma == std::string_view::npos) return values;
      at = comma + 1;
      continue;
    }
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    // The empty check catches doubled or trailing commas: for "500," the second item is "" and
    // throws. The end check rejects trailing text such as "12ms", and a value too large for int
    // gives a non-zero ec.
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

// --min-length and --target-length, on `scan`, `split` and `chapters` alike.
void AddPartOptions(CLI::App& app, PartOptions& parts) {
  // The current parts are passed in so that a --min-length already given keeps its value.
  app.add_option_function<std::string>(
         "--target-length", [&parts](const std::string& text) { parts = ParseTargetLength(text, parts); },
         "Join the loud stretches into parts MIN to MAX long, each cut at the longest pause that keeps the parts in "
         "range (the last part may be shorter); MIN and MAX in seconds (1200:1500) or m:ss (20:00:25:00)")
      ->type_name("MIN:MAX");
  // CLI::Range limits the value to 0 to 36000000 ms before the callback stores it.
  app.add_option_function<int>(
         "--min-length", [&parts](int ms) { parts.minLengthMs = ms; },
         "Join a stretch shorter than this (ms) to the neighbour it is closer to: no file shorter than this, unless "
         "the whole file is (0: off)")
      ->type_name("MS")
      ->check(CLI::Range(0, 36000000))
      ->default_str("0");
}

}  // namespace

TScanParameters ScanOptions::Parameters() const {
  // The value -1 is never passed as a percent: in automatic mode 10 goes in instead, and
  // AutomaticThreshold marks the threshold as automatic.
  TScanParameters p = ScanParametersFromUserUnits(minSilenceMs, AutomaticVolume() ? 10 : maxVolumePercent, prependMs,
                                                  appendMs);
  p.AutomaticThreshold = AutomaticVolume();
  // Milliseconds become seconds here, so 90000 becomes 90.0.
  p.Parts.MinLength = parts.minLengthMs / 1000.0;
  p.Parts.TargetMin = parts.targetMin;
  p.Parts.TargetMax = parts.targetMax;
  return p;
}

PartOptions ParseTargetLength(std::string_view text, PartOptions parts) {
  // Both sides in the same form: the middle colon of one (seconds) or of three (m:ss) splits them.
  const auto colons = std::count(text.begin(), text.end(), ':');
  std::optional<double> low, high;
  // "1200:1500" has one colon and splits at it. "20:00:25:00" has three colons and splits at the
  // second, giving "20:00" and "25:00". Any other count, such as the mixed "1:30:90", leaves both
  // unset and throws below.
  if (colons == 1 || colons == 3) {
    std::size_t middle = text.find(':');
    if (colons == 3) middle = text.find(':', middle + 1);
    low = ParsePlanTime(text.substr(0, middle));
    high = ParsePlanTime(text.substr(middle + 1));
  }
  const std::string quoted = "'" + std::string(text) + "'";
  if (!low || !high)
    throw CLI::ValidationError("--target-length", quoted +
                                                      " is not MIN:MAX, both in seconds (1200:1500) or both in "
                                                      "minutes and seconds (20:00:25:00)");
  // MIN may be 0, but MAX must be above 0, since a targetMax of 0 means the rule is off.
  if (*high <= 0) throw CLI::ValidationError("--target-length", quoted + ": MAX must be longer than 0");
  if (*low > *high) throw CLI::ValidationError("--target-length", quoted + ": MIN is longer than MAX");
  parts.targetMin = *low;
  parts.targetMax = *high;
  return parts;
}

// Only one combination exists exactly when every list holds a single value.
bool ScanSweep::Single() const {
  return std::all_of(values.begin(), values.end(), [](const std::vector<int>& v) { return v.size() == 1; });
}

std::vector<ScanOptions> ScanSweep::Combinations() const {
  // Each pass multiplies the list by the size of values[k], and the inner loop makes the last
  // parameter vary fastest. For example, min-silence 300,500 with append -100,0 gives (300,-100),
  // (300,0), (500,-100), (500,0). An empty list would empty the result.
  std::vector<ScanOptions> all(1);
  all.front().parts = parts;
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
        ->type_name(p.field == &ScanOptions::maxVolumePercent ? "INT|auto" : "INT")
        ->default_str(std::to_string(options.*p.field));
  }
  AddPartOptions(app, options.parts);
}

void AddScanSweepOptions(CLI::App& app, ScanSweep& sweep) {
  for (std::size_t k = 0; k < kParameters.size(); ++k) {
    const Parameter& p = kParameters[k];
    app.add_option_function<std::string>(
           p.name, [&sweep, &p, k](const std::string& text) { sweep.values[k] = ParseValues(p, text, true); },
           std::string(p.help) + "; a comma-separated list scans every combination")
        ->type_name(p.field == &ScanOptions::maxVolumePercent ? "INT|auto[,...]" : "INT[,INT...]")
        ->default_str(std::to_string(sweep.values[k].front()));
  }
  AddPartOptions(app, sweep.parts);
}

void AddJobsOption(CLI::App& app, int& jobs) {
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
  jobs = static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
  app.add_option("-j,--jobs", jobs, "Threads to use: files at once, and parts of long files")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
}

bool AnyScanOptionGiven(const CLI::App& app) {
  // This counts the two part rules plus the four parameters, so commands that use none of them can
  // reject any that were given.
  std::size_t given = app.count("--min-length") + app.count("--target-length");
  for (const Parameter& p : kParameters) given += app.count(p.name);
  return given > 0;
}

void WarnAboutScanOptions(const ScanOptions& options) {
  // The value kAutomaticVolume (-1) matches neither branch, so auto gives no note.
  if (options.maxVolumePercent == 0)
    std::cerr << "zentova-cli: note: with a maximum silence volume of 0 % nothing is silent: every file is one loud "
                 "stretch\n";
  else if (options.maxVolumePercent > 100)
    std::cerr << "zentova-cli: note: a maximum silence volume above 100 % is above full scale: only clipped samples "
                 "count as loud\n";
}

TScanOutcome ScanWithOptions(const std::filesystem::path& file, const ScanOptions& options,
                             const TScanProgressCallback& progress, const TScanWork& work) {
  return ScanWithParameters(file, options.Parameters(), progress, work);
}

}  // namespace zentova::cli
