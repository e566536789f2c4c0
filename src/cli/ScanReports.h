#pragma once
// What a scan decided on the way (analysis/ScanPlan.h's TScanReport), told to the user the same
// way by `scan`, `split` and `chapters`: the maximum silence volume used (and, when it was
// chosen, from what levels or why it fell back), and the parts cut inside a loud stretch or
// longer than asked.
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/Levels.h"
#include "analysis/ScanPlan.h"

namespace zentova::cli {

// "maximum silence volume 0.35 % (chosen: noise floor -61.0 dBFS, speech level -19.0 dBFS)",
// "maximum silence volume 10 % (fallback, as the levels gave no threshold: no level stands
// out)", or for a threshold given, "".
std::string DescribeThreshold(const TScanReport& report);
// The same, as JSON fields: "max_volume_percent" always; "max_volume_auto" with how it was
// chosen when it was; "warnings" when a part has any (parts numbered from 1).
void AddReportJson(nlohmann::json& object, const TScanReport& report);
// The levels' analysis in JSON: noise floor and speech level (or the fallback and why).
nlohmann::json LevelAnalysisJson(const TLevelAnalysis& analysis);
// Writes a line per part warning on standard error: "zentova-cli: FILE: part 3: ...".
void WarnAboutParts(const std::string& file, const TScanReport& report);

}  // namespace zentova::cli
