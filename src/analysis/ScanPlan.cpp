/*
 * Runs a scan with every parameter a user may set. ChooseThreshold fixes the threshold, either as
 * given or from AnalyseLevels on the index; the scan then finds the stretches, and the part rules
 * join or cut them. Without a target range, the widened segments go straight to the least-length
 * joining. With a target range, the index is scanned unwidened so that StretchesFromUnwidened can
 * keep the loud edges apart from the widening, and PlanParts cuts using the index's block peaks.
 */
#include "analysis/ScanPlan.h"

#include <algorithm>

#include "analysis/DecodeOnce.h"
#include "analysis/SilenceIndex.h"

namespace zentova {

namespace {

// The least length alone: the stretches as the scan widened them.
TAudioSegments JoinShortStretches(const TAudioSegments& segments, const TPartRules& rules, double fileLength,
                                  std::vector<TPartNote>& notes) {
  std::vector<TStretch> stretches;
  // The loud frames are taken as the widened bounds, so here each pause is measured between
  // widened edges.
  for (const TAudioSegment& s : segments) stretches.push_back({s, s.StartPosition, s.StartPosition + s.Duration});
  // An empty level timeline is enough because this path runs only with TargetMax at or below 0, so
  // PlanParts never looks for a quiet moment to cut at.
  TPlannedParts planned = PlanParts(stretches, rules, {}, fileLength);
  notes = std::move(planned.notes);
  return std::move(planned.parts);
}

}  // namespace

TScanReport ChooseThreshold(const TSilenceIndex& index, const TScanParameters& parameters) {
  TScanReport report;
  report.threshold = parameters.Threshold;
  if (parameters.AutomaticThreshold) {
    report.levels = AnalyseLevels(index, parameters.MinSilenceLength);
    report.threshold = report.levels->threshold;
  }
  return report;
}

TScanOutcome ScanIndexWithParameters(const TSilenceIndex& index, const TScanParameters& p,
                                     const TScanProgressCallback& progress, const TScanWork& work) {
  TScanOutcome out;
  out.info = index.FileInfo();
  out.report = ChooseThreshold(index, p);
  const double t = out.report.threshold;
  if (p.Parts.TargetMax <= 0) {
    out.segments = index.Scan(p.MinSilenceLength, t, p.PrependLength, p.AppendLength, progress, work);
    if (p.Parts.Active()) out.segments = JoinShortStretches(out.segments, p.Parts, out.info.length, out.report.notes);
    return out;
  }
  // Prepend and append are 0 so the segments end at the loud frames; the widening is applied
  // afterwards, in StretchesFromUnwidened.
  const TAudioSegments unwidened = index.Scan(p.MinSilenceLength, t, 0, 0, progress, work);
  const int rate = std::max(out.info.sampleRate, 1);
  // The rate is kept at least 1 so an index with no sample rate does not divide by zero.
  const double closing = static_cast<double>(ClosingQuietFrames(p.MinSilenceLength, rate)) / rate;
  const std::vector<TStretch> stretches =
      StretchesFromUnwidened(unwidened, closing, p.PrependLength, p.AppendLength, out.info.length);
  const TLevelTimeline levels{index.BlockPeaks(), index.BlockFrames(), out.info.sampleRate};
  TPlannedParts planned = PlanParts(stretches, p.Parts, levels, out.info.length);
  out.segments = std::move(planned.parts);
  out.report.notes = std::move(planned.notes);
  return out;
}

TScanOutcome ScanWithParameters(const std::filesystem::path& file, const TScanParameters& p,
                                const TScanProgressCallback& progress, const TScanWork& work) {
  if (!p.NeedsLevels()) {
    TScanOutcome out;
    out.report.threshold = p.Threshold;
    out.segments = ScanAudioForLoudParts(file, p.MinSilenceLength, p.Threshold, p.PrependLength, p.AppendLength,
                                         progress, &out.info, work);
    // A file that could not be opened has no segments and no length to join against.
    if (p.Parts.Active() && out.info.opened)
      out.segments = JoinShortStretches(out.segments, p.Parts, out.info.length, out.report.notes);
    return out;
  }
  // The index answers the minimum silence asked for by itself (down to 10 ms).
  TSilenceIndexOptions options;
  options.shortestMinSilence = std::max(p.MinSilenceLength, 0.01);
  const TDecodedFile decoded = DecodeFileOnce(file, 0, progress, work, options);
  // Without an index there is nothing to scan, so the outcome carries only the file info and the
  // given threshold.
  if (!decoded.index) {
    TScanOutcome out;
    out.info = decoded.info;
    out.report.threshold = p.Threshold;
    return out;
  }
  TScanOutcome out = ScanIndexWithParameters(*decoded.index, p, progress, work);
  return out;
}

}  // namespace zentova
