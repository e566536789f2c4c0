/*
 * Turns a TScanReport into what the user sees: a one-line description of the maximum silence
 * volume, the same facts as JSON fields, and part warnings on standard error. The description and
 * the analysis object appear only when the report carries a levels analysis. Without one,
 * DescribeThreshold yields "" and the JSON holds only the percent.
 */
#include "cli/ScanReports.h"

#include <cmath>
#include <iostream>

#include "cli/Command.h"

namespace zentova::cli {

std::string DescribeThreshold(const TScanReport& report) {
  if (!report.levels) return "";
  const TLevelAnalysis& a = *report.levels;
  std::string text = "maximum silence volume " + FormatPercent(report.threshold) + " % (";
  // When twoModes is false the levels gave no threshold, so only the analysis' note explains the
  // value used.
  if (!a.twoModes) return text + "fallback, as the levels gave no threshold: " + a.note + ")";
  text += "chosen: noise floor ";
  text += a.digitalSilence ? "digital silence" : FormatFixed(a.noiseFloorDb, 1) + " dBFS";
  text += ", speech level " + FormatFixed(a.speechLevelDb, 1) + " dBFS";
  return text + (a.pauseWindows ? ", told apart in windows as long as the minimum silence)" : ")");
}

nlohmann::json LevelAnalysisJson(const TLevelAnalysis& a) {
  nlohmann::json out{
      {"fallback", !a.twoModes}, {"threshold_dbfs", a.thresholdDb}, {"window_seconds", a.histogram.windowSeconds}};
  if (a.twoModes) {
    out["noise_floor_dbfs"] = a.noiseFloorDb;
    out["digital_silence"] = a.digitalSilence;
    out["speech_level_dbfs"] = a.speechLevelDb;
  } else {
    out["reason"] = a.note;
  }
  return out;
}

void AddReportJson(nlohmann::json& object, const TScanReport& report) {
  object["max_volume_percent"] = RoundedPercent(report.threshold);
  // The "max_volume_auto" field appears only when a levels analysis exists. Its fields depend on
  // whether the analysis found two modes or fell back.
  if (report.levels) object["max_volume_auto"] = LevelAnalysisJson(*report.levels);
  if (report.notes.empty()) return;
  nlohmann::json warnings = nlohmann::json::array();
  // n.part counts from 0, and users see parts numbered from 1.
  for (const TPartNote& n : report.notes) warnings.push_back({{"part", n.part + 1}, {"text", n.text}});
  object["warnings"] = std::move(warnings);
}

void WarnAboutParts(const std::string& file, const TScanReport& report) {
  for (const TPartNote& n : report.notes)
    std::cerr << "zentova-cli: " << file << ": part " << n.part + 1 << ": " << n.text << "\n";
}

}  // namespace zentova::cli
