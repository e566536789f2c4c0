#include "analysis/WaveformSampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <limits>

namespace zentova {

std::uint32_t PerLaneVertexBudget(int budgetPosition, int channels) {
  const std::uint32_t total = static_cast<std::uint32_t>(budgetPosition) * 250000u;
  const std::uint32_t lanes = channels > 0 ? static_cast<std::uint32_t>(channels) : 1u;
  return std::max<std::uint32_t>(total / lanes, 1u);
}

std::int64_t RoundHalfEven(double value) {
  const double floor = std::floor(value);
  const double fraction = value - floor;
  auto result = static_cast<std::int64_t>(floor);
  if (fraction > 0.5 || (fraction == 0.5 && result % 2 != 0)) ++result;
  return result;
}

std::int64_t DecimationStep(std::int64_t frames, std::uint32_t perLaneBudget) {
  const double budget = std::max<std::uint32_t>(perLaneBudget, 1u);
  return std::max<std::int64_t>(RoundHalfEven(static_cast<double>(frames) / budget + 0.5), 1);
}

std::int64_t PreallocatedLaneLength(std::int64_t frames, std::int64_t step) {
  return RoundHalfEven(static_cast<double>(frames / std::max<std::int64_t>(step, 1)) * 1.2);
}

namespace {

// Four floats processed as one (SSE on x86-64, NEON on ARM): the compiler does not vectorise
// the per-channel loop below by itself, and it is the whole cost of sampling besides decoding.
using Float4 = float __attribute__((vector_size(16)));

// Floats per step of the vector loop for C interleaved channels: whole frames, whole vectors,
// and at least three vectors, so that the max/min chains overlap.
constexpr int VectorWidth(int channels) {
  int width = channels * 4 / std::gcd(channels, 4);
  while (width / 4 < 3) width *= 2;
  return width;
}

// Widens high/low (per channel) by `frames` interleaved frames. `v > h ? v : h` keeps h when v
// is NaN, so a NaN sample never shows as a peak.
template <int C>
void AccumulateFixed(const float* s, std::int64_t frames, int, float* high, float* low) {
  constexpr int kWidth = VectorWidth(C);
  constexpr int kVectors = kWidth / 4;
  const std::int64_t n = frames * C;
  std::int64_t i = 0;
  if (n >= 2 * kWidth) {
    // Element e of the step (vector e / 4, lane e % 4) always holds channel e % C.
    Float4 h[kVectors];
    Float4 l[kVectors];
    for (int e = 0; e < kWidth; ++e) {
      h[e / 4][e % 4] = high[e % C];
      l[e / 4][e % 4] = low[e % C];
    }
    for (; i + kWidth <= n; i += kWidth) {
      for (int k = 0; k < kVectors; ++k) {
        Float4 v;
        std::memcpy(&v, s + i + 4 * k, sizeof v);
        h[k] = v > h[k] ? v : h[k];
        l[k] = v < l[k] ? v : l[k];
      }
    }
    for (int e = 0; e < kWidth; ++e) {
      high[e % C] = std::max(high[e % C], h[e / 4][e % 4]);
      low[e % C] = std::min(low[e % C], l[e / 4][e % 4]);
    }
  }
  for (; i < n; i += C) {
    for (int c = 0; c < C; ++c) {
      const float v = s[i + c];
      high[c] = v > high[c] ? v : high[c];
      low[c] = v < low[c] ? v : low[c];
    }
  }
}

void AccumulateAny(const float* s, std::int64_t frames, int channels, float* high, float* low) {
  for (std::int64_t f = 0; f < frames; ++f, s += channels) {
    for (int c = 0; c < channels; ++c) {
      const float v = s[c];
      high[c] = v > high[c] ? v : high[c];
      low[c] = v < low[c] ? v : low[c];
    }
  }
}

using AccumulateFunction = void (*)(const float*, std::int64_t, int, float*, float*);

AccumulateFunction AccumulatorFor(int channels) {
  switch (channels) {
    case 1:
      return AccumulateFixed<1>;
    case 2:
      return AccumulateFixed<2>;
    case 3:
      return AccumulateFixed<3>;
    case 4:
      return AccumulateFixed<4>;
    case 5:
      return AccumulateFixed<5>;
    case 6:
      return AccumulateFixed<6>;
    case 7:
      return AccumulateFixed<7>;
    case 8:
      return AccumulateFixed<8>;
    default:
      return AccumulateAny;
  }
}

}  // namespace

float LargerPeak(float kept, float other) { return std::fabs(other) > std::fabs(kept) ? other : kept; }

void AccumulateExtremes(const float* samples, std::int64_t frames, int channels, float* high, float* low) {
  AccumulatorFor(channels)(samples, frames, channels, high, low);
}

TPeakSampler::TPeakSampler(std::int64_t step, std::vector<std::span<float>> lanes)
    : step_(std::max<std::int64_t>(step, 1)), lanes_(std::move(lanes)), left_(step_) {
  capacity_ = lanes_.empty() ? 0 : std::numeric_limits<std::int64_t>::max();
  for (const std::span<float>& lane : lanes_) capacity_ = std::min<std::int64_t>(capacity_, lane.size());
  high_.assign(lanes_.size(), 0.0f);
  low_.assign(lanes_.size(), 0.0f);
  accumulate_ = AccumulatorFor(Channels());
}

void TPeakSampler::Frames(std::span<const float> samples) {
  const int channels = Channels();
  if (channels == 0) return;
  const float* s = samples.data();
  std::int64_t frames = static_cast<std::int64_t>(samples.size()) / channels;

  // Step 1: every frame is a bucket of its own; copied while there is room.
  if (step_ == 1) {
    const std::int64_t direct = std::min(frames, capacity_ - taken_);
    for (int c = 0; c < channels; ++c) {
      float* lane = lanes_[static_cast<std::size_t>(c)].data() + taken_;
      for (std::int64_t f = 0; f < direct; ++f) {
        const float v = s[f * channels + c];
        lane[f] = v == v ? v : 0.0f;  // a NaN sample shows as silence, as in every bucket
      }
    }
    taken_ += direct;
    s += direct * channels;
    frames -= direct;
  }

  while (frames > 0) {
    const std::int64_t n = std::min(frames, left_);
    accumulate_(s, n, channels, high_.data(), low_.data());
    s += n * channels;
    frames -= n;
    left_ -= n;
    if (left_ == 0) {
      Emit();
      left_ = step_;
    }
  }
}

void TPeakSampler::Emit() {
  const std::size_t channels = lanes_.size();
  for (std::size_t c = 0; c < channels; ++c) {
    const float peak = BucketPeak(high_[c], low_[c]);
    high_[c] = 0.0f;
    low_[c] = 0.0f;
    if (taken_ < capacity_) {
      lanes_[c][static_cast<std::size_t>(taken_)] = peak;
    } else if (capacity_ > 0) {
      float& last = lanes_[c][static_cast<std::size_t>(capacity_ - 1)];
      last = LargerPeak(last, peak);
    }
  }
  if (taken_ < capacity_) ++taken_;
}

void TPeakSampler::Finish() {
  if (left_ == step_ || taken_ == 0) return;  // no part bucket, or nothing to fold it into
  for (std::size_t c = 0; c < lanes_.size(); ++c) {
    const float peak = BucketPeak(high_[c], low_[c]);
    float& last = lanes_[c][static_cast<std::size_t>(taken_ - 1)];
    last = LargerPeak(last, peak);
    high_[c] = 0.0f;
    low_[c] = 0.0f;
  }
  left_ = step_;
}

TDecodingStream::TDecodingStream(const std::filesystem::path& file)
    : handle_(audio::StreamCreateFile(file, audio::sfDecode | audio::sfFloat | audio::sfPrescan)) {
  if (handle_ == 0) return;
  audio::ChannelGetInfo(handle_, info_);
  length_ = std::max<std::int64_t>(audio::ChannelGetLength(handle_), 0);
}

TDecodingStream::~TDecodingStream() {
  if (handle_ != 0) audio::StreamFree(handle_);
}

std::int64_t SampleStreamIntoLanes(audio::HSTREAM stream, TPeakSampler& sampler, std::span<float> buffer,
                                   const std::function<bool(double)>& afterRead) {
  const int channels = sampler.Channels();
  if (channels == 0) return 0;
  const std::int64_t frameBytes = 4 * static_cast<std::int64_t>(channels);
  // Whole frames that fit the buffer and one read's 32-bit length.
  const std::int64_t readFrames =
      std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()) / channels, 0xFFFFFFFFll / frameBytes);
  if (readFrames == 0) return 0;
  const std::int64_t length = audio::ChannelGetLength(stream);
  std::int64_t frames = 0;
  while (audio::ChannelIsActive(stream) != audio::casStopped) {
    const std::int64_t bytes =
        audio::ChannelGetData(stream, buffer.data(), static_cast<std::uint32_t>(readFrames * frameBytes));
    if (bytes <= 0) break;  // a failed read ends the data
    const std::int64_t got = bytes / frameBytes;
    sampler.Frames(buffer.first(static_cast<std::size_t>(got * channels)));
    frames += got;
    if (afterRead && !afterRead(length > 0 ? static_cast<double>(frames * frameBytes) / length : 1.0)) break;
  }
  sampler.Finish();
  return frames;
}

}  // namespace zentova
