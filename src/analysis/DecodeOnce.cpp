#include "analysis/DecodeOnce.h"

#include <algorithm>
#include <optional>

#include "analysis/LaneDecoding.h"
#include "analysis/SilenceIndexBuilder.h"
#include "analysis/WaveformSampling.h"

namespace zentova {

namespace {

// Extremes of the frames of one bucket seen so far.
struct PartBucket {
  std::int64_t bucket = 0;
  std::int64_t frames = 0;
  std::vector<float> high, low;
  void Add(std::span<const float> high_, std::span<const float> low_) {
    for (std::size_t c = 0; c < high.size(); ++c) {
      high[c] = std::max(high[c], high_[c]);
      low[c] = std::min(low[c], low_[c]);
    }
  }
};

// The peaks of one lane. Buckets wholly inside the lane go straight into the lanes of peaks;
// the frames before the lane's first bucket border (the end of a bucket an earlier lane began)
// and after its last one are handed to the join as extremes.
class PeakPart {
 public:
  PeakPart(std::int64_t step, std::vector<std::vector<float>>& peaks, std::int64_t begin, std::int64_t end,
           int channels)
      : channels_(channels),
        begin_(begin),
        next_(begin),
        headLeft_(std::min(end, (begin + step - 1) / step * step) - begin),
        sampler_(step, Lanes(peaks, (begin + step - 1) / step)) {
    head_.high.assign(static_cast<std::size_t>(channels), 0.0f);
    head_.low.assign(static_cast<std::size_t>(channels), 0.0f);
  }

  void Frames(std::span<const float> samples) {
    const auto c = static_cast<std::size_t>(channels_);
    next_ += static_cast<std::int64_t>(samples.size() / c);
    if (headLeft_ > 0) {
      const auto n = static_cast<std::int64_t>(std::min<std::size_t>(samples.size() / c, static_cast<std::size_t>(headLeft_)));
      AccumulateExtremes(samples.data(), n, channels_, head_.high.data(), head_.low.data());
      head_.frames += n;
      headLeft_ -= n;
      samples = samples.subspan(static_cast<std::size_t>(n) * c);
    }
    if (!samples.empty()) {
      sampler_.Frames(samples);
      crossed_ = true;
    }
  }

  std::int64_t Begin() const { return begin_; }
  std::int64_t Next() const { return next_; }
  const PartBucket& Head() const { return head_; }
  // Whether the lane went past a bucket border, and what it left of its last bucket.
  bool Crossed() const { return crossed_; }
  const TPeakSampler& Sampler() const { return sampler_; }

 private:
  static std::vector<std::span<float>> Lanes(std::vector<std::vector<float>>& peaks, std::int64_t firstBucket) {
    std::vector<std::span<float>> lanes;
    for (std::vector<float>& lane : peaks)
      lanes.push_back(std::span<float>(lane).subspan(std::min(static_cast<std::size_t>(firstBucket), lane.size())));
    return lanes;
  }

  int channels_;
  std::int64_t begin_, next_;
  std::int64_t headLeft_;
  PartBucket head_;
  bool crossed_ = false;
  TPeakSampler sampler_;
};

// Joins the lanes' parts into the peaks one serial sampler makes of the same `frames` frames:
// the buckets lanes share are completed from their parts, and a trailing part bucket is folded
// into the last value, as TPeakSampler::Finish does.
void JoinPeaks(std::vector<std::vector<float>>& peaks, std::span<const PeakPart> parts, std::int64_t step,
               std::int64_t frames) {
  if (peaks.empty()) return;
  const std::size_t channels = peaks.size();
  const auto capacity = static_cast<std::int64_t>(peaks[0].size());
  const std::int64_t taken = std::min(frames / step, capacity);
  auto emit = [&](std::int64_t bucket, const PartBucket& b) {
    for (std::size_t c = 0; c < channels; ++c) {
      const float peak = BucketPeak(b.high[c], b.low[c]);
      if (bucket < capacity) {
        peaks[c][static_cast<std::size_t>(bucket)] = peak;
      } else if (capacity > 0) {
        float& last = peaks[c][static_cast<std::size_t>(capacity - 1)];
        last = LargerPeak(last, peak);
      }
    }
  };
  PartBucket carry;
  carry.high.assign(channels, 0.0f);
  carry.low.assign(channels, 0.0f);
  for (const PeakPart& part : parts) {
    if (part.Head().frames > 0) {
      if (carry.frames == 0) carry.bucket = part.Begin() / step;
      carry.Add(part.Head().high, part.Head().low);
      carry.frames += part.Head().frames;
    }
    if (!part.Crossed()) continue;
    if (carry.frames > 0) emit(carry.bucket, carry);  // the bucket the head completed
    const TPeakSampler& sampler = part.Sampler();
    carry.frames = sampler.PendingFrames();
    carry.bucket = (part.Next() - carry.frames) / step;
    std::copy(sampler.PendingHigh().begin(), sampler.PendingHigh().end(), carry.high.begin());
    std::copy(sampler.PendingLow().begin(), sampler.PendingLow().end(), carry.low.begin());
  }
  // What is carried now is the file's trailing part bucket (or, when the last lane lies within
  // one bucket that ends with the file, that whole bucket).
  if (carry.frames == step) {
    emit(carry.bucket, carry);
  } else if (carry.frames > 0 && taken > 0) {
    for (std::size_t c = 0; c < channels; ++c) {
      float& last = peaks[c][static_cast<std::size_t>(taken - 1)];
      last = LargerPeak(last, BucketPeak(carry.high[c], carry.low[c]));
    }
  }
  for (std::vector<float>& lane : peaks) lane.resize(static_cast<std::size_t>(taken));
}

}  // namespace

TDecodedFile DecodeFileOnce(const std::filesystem::path& file, std::uint32_t perLaneVertexBudget,
                            const TScanProgressCallback& progress, const TScanWork& work,
                            const TSilenceIndexOptions& options) {
  TDecodedFile result;
  const TDecodingStream stream(file);
  TFileShape shape;
  if (!OpenForLanes(stream, shape, result.info)) return result;
  result.frames = shape.frames;
  result.byteLength = shape.frames * 4 * shape.channels;
  const bool withPeaks = perLaneVertexBudget > 0;
  result.step = withPeaks ? DecimationStep(shape.frames, perLaneVertexBudget) : 1;
  TThreadBudget& budget = work.threads ? *work.threads : TThreadBudget::Machine();

  std::vector<std::int64_t> starts = LaneStartsFor(shape, work.laneStarts);
  std::optional<TSilenceIndexBuilder> builder;
  std::vector<PeakPart> parts;
  auto prepare = [&] {
    builder.emplace(shape.channels, shape.sampleRate, shape.frames, starts, options);
    parts.clear();
    result.peaks.clear();
    if (!withPeaks) return;
    result.peaks.assign(static_cast<std::size_t>(shape.channels),
                        std::vector<float>(static_cast<std::size_t>(PreallocatedLaneLength(shape.frames, result.step))));
    parts.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : shape.frames;
      parts.emplace_back(result.step, result.peaks, starts[i], end, shape.channels);
    }
  };
  std::vector<std::int64_t> decoded(starts.size(), 0);
  auto sink = [&](std::size_t lane, std::int64_t, std::span<const float> samples) {
    builder->Frames(lane, samples);
    if (withPeaks) parts[lane].Frames(samples);
    decoded[lane] += static_cast<std::int64_t>(samples.size()) / shape.channels;
  };
  prepare();
  TLaneOutcome outcome = DecodeLanes(file, stream.Handle(), shape, starts, budget, progress, work.abort, sink);
  if (outcome == TLaneOutcome::failed && starts.size() > 1) {
    // As the scan does: a lane's stream failed where one pass may not.
    starts = {0};
    decoded.assign(1, 0);
    prepare();
    const TDecodingStream again(file);
    if (again.IsOpen()) outcome = DecodeLanes(file, again.Handle(), shape, starts, budget, progress, work.abort, sink);
  }
  if (outcome == TLaneOutcome::aborted) {
    result.aborted = true;
    result.peaks.clear();
    return result;
  }
  // The frames decoded: every lane, or as far as the one lane got.
  std::int64_t frames = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    frames = starts[i] + decoded[i];
    const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : shape.frames;
    if (frames < end) break;
  }
  if (withPeaks) JoinPeaks(result.peaks, parts, result.step, frames);
  result.index = builder->Finish(file, result.info);
  if (progress) progress(0);
  return result;
}

}  // namespace zentova
