#pragma once
// A scan with everything a user may ask of it: the four parameters, a threshold chosen from the
// file's own levels (analysis/Levels.h), and parts of a least length or of a target length
// (analysis/PartPlanning.h). The one entry point behind the window, the batch and the command
// line.
//
// How the pieces compose, in order: the threshold (given, or chosen from the level histogram of
// the whole file), the scan with the minimum silence, the prepend and append lengths applied to
// every stretch, then the least length and the target range on the widened stretches, which
// PartPlanning describes. Pauses are measured from sound to sound, so the prepend and append
// lengths do not change which pauses are longest; the lengths of the parts are those of the
// files written, widening included.
//
// A scan with none of the additions decodes the file as ScanAudioForLoudParts does. One that
// chooses its threshold or plans target lengths decodes it once into a silence index and
// answers from it (no second pass); with an index already made (the window's), nothing is
// decoded, except where the index cannot decide (see TSilenceIndex::Scan).
//
// Errors: as the scan: a file that cannot be opened gives `info.opened` false and no segments.
// Thread rules: as the scan; the functions keep no state.

#include <filesystem>
#include <optional>
#include <vector>

#include "analysis/DetectSilence.h"
#include "analysis/Levels.h"
#include "analysis/PartPlanning.h"

namespace zentova {

class TSilenceIndex;

// The scan parameters in the scan's units (seconds, fraction of full scale).
struct TScanParameters {
  double MinSilenceLength = 0.5;
  double Threshold = 0.1;  // not used when AutomaticThreshold is set
  double PrependLength = 0.1;
  double AppendLength = -0.1;
  bool AutomaticThreshold = false;
  TPartRules Parts;  // off by default
  // Whether the scan needs the file's levels (and so a silence index).
  bool NeedsLevels() const { return AutomaticThreshold || Parts.TargetMax > 0; }
};

// What was decided on the way, for the user.
struct TScanReport {
  double threshold = 0;                   // the threshold used (as given, or chosen)
  std::optional<TLevelAnalysis> levels;   // how it was chosen, with AutomaticThreshold
  std::vector<TPartNote> notes;           // parts cut inside a stretch, or longer than asked
};

struct TScanOutcome {
  TAudioSegments segments;
  TScanFileInfo info;
  TScanReport report;
};

TScanOutcome ScanWithParameters(const std::filesystem::path& file, const TScanParameters& parameters,
                                const TScanProgressCallback& progress = {}, const TScanWork& work = {});
// The same from an index made of the file; `info` is the index's.
TScanOutcome ScanIndexWithParameters(const TSilenceIndex& index, const TScanParameters& parameters,
                                     const TScanProgressCallback& progress = {}, const TScanWork& work = {});

// The threshold a scan with these parameters uses on the file the index was made of.
TScanReport ChooseThreshold(const TSilenceIndex& index, const TScanParameters& parameters);

}  // namespace zentova
