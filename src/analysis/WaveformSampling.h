#pragma once
// The waveform the display shows of a loaded file: a thinned-out copy of the decoded samples,
// one lane per channel, bounded by the vertex budget of the settings window.
//
// The file's frames are taken in buckets of `step` frames (the decimation step). For every
// whole bucket and every channel the lane gets the sample of largest magnitude, with its
// sign, so that a click shorter than a bucket still shows (every step-th frame alone would
// hide it while the silence scan splits on it). A trailing part bucket, too short to count,
// is folded into the lane's last value so that its peak shows as well.
//
// Errors: the sizing functions never fail; SampleStreamIntoLanes returns what it took.
// Thread rules: everything runs on the calling thread; the callback is called on it too.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "audio/AudioLibrary.h"

namespace zentova {

// Vertices per lane: (budget position x 250000) div channels, in unsigned 32-bit arithmetic.
// At least 1.
std::uint32_t PerLaneVertexBudget(int budgetPosition, int channels);

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
std::int64_t RoundHalfEven(double value);

// The decimation step: frames / per-lane budget + 0.5, rounded half to even, at least 1.
std::int64_t DecimationStep(std::int64_t frames, std::uint32_t perLaneBudget);

// The room each lane gets before decoding: 20 % more than the (frames div step) values it
// will hold, so that decoding never has to enlarge it.
std::int64_t PreallocatedLaneLength(std::int64_t frames, std::int64_t step);

// Widens per-channel running extremes (`high` and `low`, which start at 0) by `frames`
// interleaved frames of `channels` values; NaN samples are passed over.
void AccumulateExtremes(const float* samples, std::int64_t frames, int channels, float* high, float* low);
// The value a bucket shows: its sample of largest magnitude, the positive one on a tie.
inline float BucketPeak(float high, float low) { return high >= -low ? high : low; }
// The one of two values with the larger magnitude (the first on a tie): how a part bucket is
// folded into the value before it.
float LargerPeak(float kept, float other);

// Folds interleaved float frames into per-channel peaks, written straight into the lanes.
// Never writes past a lane's end: buckets beyond it are folded into its last value.
class TPeakSampler {
 public:
  // `lanes[k]` receives channel k; all lanes are used up to the shortest one's size.
  TPeakSampler(std::int64_t step, std::vector<std::span<float>> lanes);

  // The next whole frames of the file, in order (`samples.size()` a multiple of the lanes).
  void Frames(std::span<const float> samples);
  // The end of the file: folds a trailing part bucket into the last value taken.
  void Finish();
  // Values written to every lane so far.
  std::int64_t Taken() const { return taken_; }
  int Channels() const { return static_cast<int>(lanes_.size()); }
  // The frames of the bucket begun but not yet full, and their extremes per channel (a part of
  // a file sampled by itself hands them on instead of calling Finish).
  std::int64_t PendingFrames() const { return step_ - left_; }
  std::span<const float> PendingHigh() const { return high_; }
  std::span<const float> PendingLow() const { return low_; }

 private:
  void Emit();
  std::int64_t step_;
  std::vector<std::span<float>> lanes_;
  std::int64_t capacity_ = 0;
  std::int64_t taken_ = 0;
  std::int64_t left_ = 0;          // frames still missing from the current bucket
  std::vector<float> high_, low_;  // per channel: largest and smallest sample of the bucket, from 0
  void (*accumulate_)(const float*, std::int64_t, int, float*, float*) = nullptr;
};

// A file opened as a float decoding stream of exact length, freed with the object.
class TDecodingStream {
 public:
  explicit TDecodingStream(const std::filesystem::path& file);
  ~TDecodingStream();
  TDecodingStream(const TDecodingStream&) = delete;
  TDecodingStream& operator=(const TDecodingStream&) = delete;

  bool IsOpen() const { return handle_ != 0; }
  audio::HSTREAM Handle() const { return handle_; }
  int Channels() const { return info_.channels; }
  std::int64_t Length() const { return length_; }  // bytes of float data
  std::int64_t Frames() const { return info_.channels > 0 ? length_ / info_.channels / 4 : 0; }

 private:
  audio::HSTREAM handle_ = 0;
  audio::ChannelInfo info_;
  std::int64_t length_ = 0;
};

// Reads the float decoding stream `stream` from its position to its end in reads of up to
// buffer.size() floats, feeding the sampler, and finishes it. After every read it calls
// `afterRead` (when set) with the fraction of the stream read so far; returning false from it
// ends the sampling early. Returns the frames read.
std::int64_t SampleStreamIntoLanes(audio::HSTREAM stream, TPeakSampler& sampler, std::span<float> buffer,
                                   const std::function<bool(double)>& afterRead = {});

}  // namespace zentova
