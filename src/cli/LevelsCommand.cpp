// zentova-cli levels: how loud each file is, to choose the scan's parameters by: the level
// distribution the threshold is read from (a histogram in dBFS), its noise floor and speech level, the
// threshold `--max-volume auto` would choose, and how many loud stretches a few thresholds give.
// Everything comes from one decode per file (its silence index).
#include <algorithm>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "analysis/DecodeOnce.h"
#include "analysis/Levels.h"
#include "analysis/SilenceIndex.h"
#include "cli/Command.h"
#include "cli/ScanOptions.h"
#include "cli/ScanReports.h"
#include "mp4cut/Batch.h"

namespace zentova::cli {
namespace {

// The text histogram groups this many 1 dB bins into a row.
constexpr std::size_t kRowBins = 3;
constexpr std::size_t kBarWidth = 40;

struct StretchCount {
  double percent = 0;
  bool automatic = false;
  std::size_t stretches = 0;
};

struct FileLevels {
  std::string file;
  TScanFileInfo info;
  TLevelAnalysis analysis;
  std::vector<StretchCount> counts;
};

// What the file's index says, or false when it could not be read (the reason in `levels.info`).
bool Measure(FileLevels& levels, int minSilenceMs, const std::vector<int>& percents, ProgressLine& progress) {
  // A folder is refused before decoding, with the reason stored in info.error, which the caller
  // prints.
  std::error_code ec;
  if (std::filesystem::is_directory(levels.file, ec)) {
    levels.info.error = "is a folder, not a file";
    return false;
  }
  TSilenceIndexOptions options;
  // The index is built down to the minimum silence, with a floor of 10 ms, in seconds: 500 ms
  // gives 0.5 and 0 ms gives 0.01.
  options.shortestMinSilence = std::max(minSilenceMs, 10) / 1000.0;
  const std::string label = "levels " + std::filesystem::path(levels.file).filename().string();
  const TDecodedFile decoded = DecodeFileOnce(
      levels.file, 0, [&](int p) { if (p > 0) progress.Show(label, p); }, {}, options);
  // Clears the progress line before anything is printed, so the output does not land on the bar.
  progress.Finish();
  levels.info = decoded.info;
  // When there is no index, `info` holds the reason and no counts are made.
  if (!decoded.index) return false;
  const TSilenceIndex& index = *decoded.index;
  // The minimum silence as `scan` takes it, so that auto chooses here what it chooses there.
  levels.analysis = AnalyseLevels(index, minSilenceMs / 1000.0);
  // The stretches as `scan` counts them with these values and its default widening.
  const ScanOptions defaults;
  // Counts the stretches the index gives for one threshold. For the automatic row, the analysed
  // threshold replaces the one from `percent`, and its rounded percent is what gets recorded.
  auto count = [&](double percent, bool automatic) {
    const TScanParameters p =
        ScanParametersFromUserUnits(minSilenceMs, percent, defaults.prependMs, defaults.appendMs);
    const double threshold = automatic ? levels.analysis.threshold : p.Threshold;
    levels.counts.push_back({automatic ? RoundedPercent(threshold) : percent, automatic,
                             index.Scan(p.MinSilenceLength, threshold, p.PrependLength, p.AppendLength).size()});
  };
  // The automatic count is always first, followed by the asked percents in their order.
  count(0, true);
  for (int percent : percents) count(percent, false);
  return true;
}

// Pads on the left and never shortens text that is already wide enough.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// Rows of kRowBins bins from the loudest windows down to the quietest, with the noise floor,
// the speech level and the threshold marked on theirs.
void PrintHistogram(const FileLevels& l) {
  const TLevelHistogram& h = l.analysis.histogram;
  const std::int64_t windows = h.Windows();
  // A histogram without windows prints nothing, not even its heading.
  if (windows == 0) return;
  // Finds the lowest and highest non-empty bins. When every bin is empty, `first` stays above
  // `last` and no rows are built.
  std::size_t first = h.counts.size(), last = 0;
  for (std::size_t k = 0; k < h.counts.size(); ++k)
    if (h.counts[k] > 0) {
      first = std::min(first, k);
      last = k;
    }
  struct Row {
    std::string label;
    std::int64_t count = 0;
    double low = 0, high = 0;  // dBFS
  };
  std::vector<Row> rows;
  if (first <= last) {
    // Bins are aligned to whole rows. With 3 bins per row, first 4 and last 7 give rows for bins 6
    // to 8 and then 3 to 5, loudest first.
    first -= first % kRowBins;
    for (std::size_t k = last - last % kRowBins + kRowBins; k > first; k -= kRowBins) {
      Row row;
      row.low = TLevelHistogram::kLowestDb + static_cast<double>(k - kRowBins) * TLevelHistogram::kBinDb;
      row.high = row.low + kRowBins * TLevelHistogram::kBinDb;
      // The upper row may reach past the last bin, so the index is also bounded by counts.size().
      for (std::size_t b = k - kRowBins; b < k && b < h.counts.size(); ++b) row.count += h.counts[b];
      row.label = Padded(FormatFixed(row.low, 0), 4) + " to " + Padded(FormatFixed(row.high, 0), 3) + " dBFS";
      rows.push_back(row);
    }
  }
  // Windows below the lowest bin get a row of their own. Its low of -1e9 lets the `in` test below
  // match levels under kLowestDb.
  if (h.silentWindows > 0)
    rows.push_back({"below " + FormatFixed(TLevelHistogram::kLowestDb, 0) + " dBFS", h.silentWindows, -1e9,
                    TLevelHistogram::kLowestDb});
  // Starting at 1 keeps the division in the bar length from ever dividing by zero.
  std::int64_t most = 1;
  for (const Row& r : rows) most = std::max(most, r.count);
  const TLevelAnalysis& a = l.analysis;
  auto in = [](const Row& r, double db) { return db >= r.low && db < r.high; };
  std::cout << "  windows of " << FormatFixed(h.windowSeconds * 1000, 0) << " ms by their peak level:\n";
  for (const Row& r : rows) {
    // Rounds up, so any non-empty row gets at least one '#'. For example, 1 window of 1000 gives
    // (40 + 999) / 1000 = 1.
    const auto bar = static_cast<std::size_t>((r.count * static_cast<std::int64_t>(kBarWidth) + most - 1) / most);
    std::string line = "    " + Padded(r.label, 18) + "  " + std::string(bar, '#') +
                       std::string(kBarWidth - bar, ' ') + Padded(FormatFixed(100.0 * r.count / windows, 1), 6) + " %";
    std::string marks;
    if (a.twoModes && in(r, a.speechLevelDb)) marks += " speech level";
    if (in(r, a.thresholdDb)) marks += marks.empty() ? " threshold" : ", threshold";
    // With digital silence, the noise floor goes on the "below" row, the only row whose high
    // equals kLowestDb.
    if (a.twoModes && (a.digitalSilence ? r.high == TLevelHistogram::kLowestDb : in(r, a.noiseFloorDb)))
      marks += marks.empty() ? " noise floor" : ", noise floor";
    if (!marks.empty()) line += "  <-" + marks;
    std::cout << line << "\n";
  }
}

void PrintText(const FileLevels& l, int minSilenceMs) {
  std::cout << l.file << ": " << FormatFixed(l.info.length) << " s, " << l.info.channels << " channel(s), "
            << l.info.sampleRate << " Hz\n";
  const TLevelAnalysis& a = l.analysis;
  // Without two modes there is no noise floor or speech level, only the note and the fallback
  // threshold.
  if (a.twoModes)
    std::cout << "  noise floor "
              << (a.digitalSilence ? std::string("digital silence") : FormatFixed(a.noiseFloorDb, 1) + " dBFS")
              << ", speech level " << FormatFixed(a.speechLevelDb, 1) << " dBFS, automatic threshold "
              << FormatPercent(a.threshold) << " % (" << FormatFixed(a.thresholdDb, 1) << " dBFS)"
              << (a.pauseWindows ? ": the noise lies close to the speech, so they were told apart in windows as "
                                   "long as the minimum silence"
                                 : "")
              << "\n";
  else
    std::cout << "  no noise floor and speech level: " << a.note << "; the automatic threshold falls back to "
              << FormatPercent(a.threshold) << " %\n";
  PrintHistogram(l);
  std::cout << "  loud stretches with a minimum silence of " << minSilenceMs << " ms:\n";
  // FormatPercent is given fractions here: the threshold directly, and the stored percent divided
  // by 100.
  for (const StretchCount& c : l.counts)
    std::cout << "    " << Padded(FormatPercent(c.percent / 100) + " %", 8) << (c.automatic ? " auto" : "     ") << "  "
              << c.stretches << "\n";
}

// A file that could not be opened gets only its name and error.
nlohmann::json Json(const FileLevels& l, int minSilenceMs) {
  nlohmann::json f{{"file", l.file}};
  if (!l.info.opened) {
    f["error"] = l.info.error;
    return f;
  }
  f["length"] = l.info.length;
  f["channels"] = l.info.channels;
  f["sample_rate"] = l.info.sampleRate;
  const TLevelHistogram& h = l.analysis.histogram;
  f["histogram"] = {{"window_seconds", h.windowSeconds},
                    {"lowest_dbfs", TLevelHistogram::kLowestDb},
                    {"bin_db", TLevelHistogram::kBinDb},
                    {"counts", h.counts},
                    {"silent_windows", h.silentWindows}};
  f["levels"] = LevelAnalysisJson(l.analysis);
  // The rounded percent that `--max-volume auto` would choose.
  f["max_volume_percent"] = RoundedPercent(l.analysis.threshold);
  nlohmann::json counts = nlohmann::json::array();
  for (const StretchCount& c : l.counts)
    counts.push_back({{"max_volume_percent", c.percent}, {"auto", c.automatic}, {"stretches", c.stretches}});
  f["stretches"] = {{"min_silence_ms", minSilenceMs}, {"counts", std::move(counts)}};
  return f;
}

CommandRunner AddLevelsCommand(CLI::App& app) {
  struct State {
    int minSilenceMs = 500;
    std::vector<int> percents{1, 3, 5, 10, 20, 30};
    std::string format = "text";
    std::vector<std::string> files;
  };
  auto state = std::make_shared<State>();
  app.add_option("--min-silence", state->minSilenceMs, "Minimum silence length in ms for the stretch counts")
      ->check(CLI::Range(0, 3600000))
      ->capture_default_str();
  // The values can be given as "--max-volume 1,5,10" or by repeating the option. Each one must lie
  // between 0 and 1000000.
  app.add_option("--max-volume", state->percents,
                 "Maximum silence volumes in percent to count the stretches of (besides the automatic one)")
      ->delimiter(',')
      ->check(CLI::Range(0, 1000000))
      ->type_name("INT[,INT...]")
      ->default_str("1,3,5,10,20,30");
  app.add_option("--format", state->format, "Output format")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  app.add_option("files", state->files, "MPEG-4 audio files")->required();

  // In text mode a failure goes to both standard error and standard output. JSON collects every
  // file, failed ones included, and prints a single document at the end.
  return [state]() {
    ProgressLine progress(StderrIsTerminal());
    nlohmann::json files = nlohmann::json::array();
    int failures = 0;
    for (const std::string& file : state->files) {
      FileLevels levels;
      levels.file = file;
      if (!Measure(levels, state->minSilenceMs, state->percents, progress)) {
        ++failures;
        std::cerr << "zentova-cli: " << file << ": " << levels.info.error << "\n";
        if (state->format == "text") std::cout << file << ": error: " << levels.info.error << "\n";
      } else if (state->format == "text") {
        PrintText(levels, state->minSilenceMs);
      }
      if (state->format == "json") files.push_back(Json(levels, state->minSilenceMs));
      // Flushed after each file, so text output appears while later files are still being decoded.
      std::cout.flush();
    }
    if (state->format == "json") std::cout << nlohmann::json{{"files", std::move(files)}}.dump() << "\n";
    // The exit code is 1 when any file failed, even though the others were still reported.
    return failures ? 1 : 0;
  };
}

CommandRegistration registration{
    "levels", "Show how loud MPEG-4 audio files are: their levels, noise floor, speech level and automatic threshold",
    AddLevelsCommand};

}  // namespace
}  // namespace zentova::cli
