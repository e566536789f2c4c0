#pragma once
// The waveform rule written out literally, for the tests to compare the window's lanes with.

#include <cmath>
#include <cstdint>
#include <vector>

namespace zentova {

// The literal rule: bucket k holds frames k * step .. k * step + step - 1; its value per
// channel is the sample of largest magnitude (the positive one on a tie, NaN never), and a
// last part bucket is folded into the last whole one.
inline std::vector<std::vector<float>> ReferencePeaks(const std::vector<float>& samples, int channels,
                                                      std::int64_t step) {
  const std::int64_t frames = static_cast<std::int64_t>(samples.size()) / channels;
  const std::int64_t buckets = frames / step;
  std::vector<std::vector<float>> lanes(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    auto peak = [&](std::int64_t from, std::int64_t to) {
      float best = 0;
      for (std::int64_t f = from; f < to; ++f) {
        const float v = samples[static_cast<std::size_t>(f * channels + c)];
        if (std::isnan(v)) continue;
        if (std::fabs(v) > std::fabs(best) || (std::fabs(v) == std::fabs(best) && v > best)) best = v;
      }
      return best;
    };
    for (std::int64_t k = 0; k < buckets; ++k) lanes[c].push_back(peak(k * step, (k + 1) * step));
    if (buckets > 0 && buckets * step < frames) {
      const float tail = peak(buckets * step, frames);
      if (std::fabs(tail) > std::fabs(lanes[c].back())) lanes[c].back() = tail;
    }
  }
  return lanes;
}

}  // namespace zentova
