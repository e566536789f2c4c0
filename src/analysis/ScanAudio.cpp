// The scan of a file: decoding it lane by lane on the threads a budget lends, and joining
// what the lanes found.
#include <algorithm>

#include "analysis/DetectSilence.h"
#include "analysis/LaneDecoding.h"

namespace zentova {

namespace {

std::vector<LoudPartLane> MakeLanes(const TFileShape& shape, std::span<const std::int64_t> starts,
                                    double minSilenceLength, double threshold) {
  std::vector<LoudPartLane> lanes;
  lanes.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : shape.frames;
    lanes.emplace_back(shape.channels, shape.sampleRate, minSilenceLength, threshold, starts[i], end);
  }
  return lanes;
}

}  // namespace

TAudioSegments ScanAudioForLoudParts(const std::filesystem::path& fileName, double minSilenceLength,
                                     double threshold, double prependLength, double appendLength,
                                     const TScanProgressCallback& progress, TScanFileInfo* fileInfo,
                                     const TScanWork& work) {
  TScanFileInfo unused;
  TScanFileInfo& about = fileInfo ? *fileInfo : unused;
  TFileShape shape;
  std::vector<TLoudSpan> spans;
  {
    const TDecodingStream stream(fileName);
    if (!OpenForLanes(stream, shape, about)) return {};
    TThreadBudget& budget = work.threads ? *work.threads : TThreadBudget::Machine();
    std::vector<std::int64_t> starts = LaneStartsFor(shape, work.laneStarts);
    std::vector<LoudPartLane> lanes = MakeLanes(shape, starts, minSilenceLength, threshold);
    auto sink = [&](std::size_t i, std::int64_t, std::span<const float> samples) { lanes[i].Frames(samples); };
    TLaneOutcome outcome = DecodeLanes(fileName, stream.Handle(), shape, starts, budget, progress, work.abort, sink);
    if (outcome == TLaneOutcome::failed && lanes.size() > 1) {
      // A lane's stream failed where one pass may not: scan the file again in one pass, which
      // keeps what it could read as the scan always has.
      starts = {0};
      lanes = MakeLanes(shape, starts, minSilenceLength, threshold);
      const TDecodingStream again(fileName);
      if (again.IsOpen())
        outcome = DecodeLanes(fileName, again.Handle(), shape, starts, budget, progress, work.abort, sink);
    }
    if (outcome == TLaneOutcome::aborted) return {};
    spans = JoinLanes(lanes);
  }
  TAudioSegments result = SegmentsFromSpans(spans, shape.sampleRate);
  WidenAndClipSegments(result, prependLength, appendLength, about.length);
  if (progress) progress(0);
  return result;
}

}  // namespace zentova
