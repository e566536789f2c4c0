#pragma once
// Interleaved PCM built in memory from runs of frames with the same value on every channel (or
// a value per channel), for the tests of the scan's state machine and of the silence index.
#include <cstdint>
#include <vector>

namespace zentova {

class PcmRuns {
 public:
  explicit PcmRuns(int channels) : channels_(channels) {}
  PcmRuns& Run(std::int64_t frames, std::vector<float> perChannel) {
    for (std::int64_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels_; ++c) samples_.push_back(perChannel[static_cast<std::size_t>(c) % perChannel.size()]);
    return *this;
  }
  PcmRuns& Loud(std::int64_t frames) { return Run(frames, {0.5f}); }
  PcmRuns& Quiet(std::int64_t frames) { return Run(frames, {0.0f}); }
  int channels() const { return channels_; }
  const std::vector<float>& samples() const { return samples_; }

 private:
  int channels_;
  std::vector<float> samples_;
};

}  // namespace zentova
