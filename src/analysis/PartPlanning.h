#pragma once
// Parts from loud stretches: no crumbs (a least length) and parts of a chosen length (a target
// range), on the stretches a scan found.
//
// The stretches come widened by the prepend and append lengths (as a scan returns them), with
// where their loud frames begin and end, so that a pause is measured from sound to sound. The
// rules:
//  - the least length alone: a stretch shorter than it joins the neighbour it is closer to (the
//    smaller gap between them; the earlier one on a tie), from the first stretch to the last; a
//    joined stretch that is still too short goes on joining;
//  - the target range [min, max]: consecutive stretches are joined into parts, cut at pauses
//    only: each cut at the longest pause that keeps this part and every later one in range
//    where that can be done (pauses as long as each other to the tenth of a second: the
//    quietest; then the earliest). A pause that reaches into the range may end the part inside
//    it, keeping some of the pause. Where no pause lets the part end in range, the cut goes at
//    the quietest moment of the range (the quietest block of the level timeline, the earliest of
//    equals), the next part begins there, and the part gets a note saying so. Of the ways to
//    keep the parts in range, the one with the fewest such cuts is taken first, then one whose
//    last part is not shorter than the least length. The last part may be shorter than min;
//    stretches spanning no more than max make one part;
//  - both: the least length raises min (parts are planned no shorter than it), and a last part
//    still shorter than it joins the part before, which gets a note when that makes it longer
//    than max;
//  - a single part shorter than the least length (a file with one short sound) grows into the
//    quiet around it, up to the least length or the whole file.
// So a split never writes a file shorter than the least length unless the whole file is.
// A part runs from the start of its first stretch to the end of its last (the largest end); the
// pauses between the parts are left out, as between stretches.
//
// Errors: none; empty input gives no parts. Thread rules: pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/DetectSilence.h"

namespace zentova {

// One loud stretch: the segment a scan returns and its loud frames, in seconds.
struct TStretch {
  TAudioSegment segment;  // widened and clipped
  double loudStart = 0;   // the first loud frame
  double loudEnd = 0;     // just after the last loud frame
};

// Seconds; 0 turns a rule off.
struct TPartRules {
  double MinLength = 0;
  double TargetMin = 0;
  double TargetMax = 0;
  bool Active() const { return MinLength > 0 || TargetMax > 0; }
};

// The levels of the file at a finer grain than its pauses: the largest magnitude of every block
// of `blockFrames` frames (a silence index's BlockPeaks).
struct TLevelTimeline {
  std::span<const float> blockPeaks;
  std::int64_t blockFrames = 0;
  int sampleRate = 0;
};

struct TPartNote {
  std::size_t part = 0;  // 0-based
  std::string text;
};

struct TPlannedParts {
  TAudioSegments parts;
  std::vector<TPartNote> notes;  // in part order
};

TPlannedParts PlanParts(std::span<const TStretch> stretches, const TPartRules& rules, const TLevelTimeline& levels,
                        double fileLength);

// The stretches of a scan made without widening (prepend and append 0) whose quiet runs closed
// after `closingSeconds`, widened and clipped as the scan widens them.
std::vector<TStretch> StretchesFromUnwidened(const TAudioSegments& unwidened, double closingSeconds,
                                             double prependLength, double appendLength, double fileLength);

// "1:02:03.450", "2:03.450": a time for notes and messages.
std::string FormatPlanTime(double seconds);
// A length as people type it: seconds ("90", "90.5"), m:ss ("1:30") or h:mm:ss ("1:02:03");
// nothing when the text is not one.
std::optional<double> ParsePlanTime(std::string_view text);

}  // namespace zentova
