#pragma once
// Helpers shared by the audio library's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestMedia.h"
#include "audio/AudioLibrary.h"

namespace zentova::audio::testing {

// Frees a stream when the test ends, whatever happens in between.
class StreamHandle {
 public:
  StreamHandle(const std::filesystem::path& file, std::uint32_t flags) : handle_(StreamCreateFile(file, flags)) {}
  ~StreamHandle() {
    if (handle_) StreamFree(handle_);
  }
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;
  HSTREAM get() const { return handle_; }
  operator HSTREAM() const { return handle_; }
  // Frees the stream now; the handle value stays for checks that it is rejected.
  void Release() {
    if (handle_) StreamFree(handle_);
    released_ = handle_;
    handle_ = 0;
  }
  HSTREAM released() const { return released_; }

 private:
  HSTREAM handle_;
  HSTREAM released_ = 0;
};

constexpr std::uint32_t kDecodeFloat = sfDecode | sfFloat | sfPrescan;
constexpr std::uint32_t kPlayableFloat = sfFloat | sfPrescan;
constexpr std::uint32_t kDecode16 = sfDecode | sfPrescan;

inline int Channels(HSTREAM stream) {
  ChannelInfo info;
  return ChannelGetInfo(stream, info) ? info.channels : 0;
}

// Reads a decoding stream from its position to its end in blocks of `blockBytes`.
template <typename T = float>
std::vector<T> ReadToEnd(HSTREAM stream, std::uint32_t blockBytes = 409600) {
  std::vector<T> all;
  std::vector<std::byte> block(blockBytes);
  for (;;) {
    const std::int64_t n = ChannelGetData(stream, block.data(), blockBytes);
    if (n <= 0) {
      EXPECT_EQ(n, 0) << ErrorGetText();
      break;
    }
    const size_t old = all.size();
    all.resize(old + static_cast<size_t>(n) / sizeof(T));
    std::memcpy(all.data() + old, block.data(), static_cast<size_t>(n));
  }
  return all;
}

// Reads up to `frames` frames from the stream's position.
inline std::vector<float> ReadFrames(HSTREAM stream, std::int64_t frames) {
  const int channels = Channels(stream);
  std::vector<float> data(static_cast<size_t>(frames * channels));
  const auto bytes = static_cast<std::uint32_t>(data.size() * sizeof(float));
  const std::int64_t n = ChannelGetData(stream, data.data(), bytes);
  data.resize(n > 0 ? static_cast<size_t>(n) / sizeof(float) : 0);
  return data;
}

// The largest difference between two runs of samples of the same length.
inline float MaxDifference(const float* a, const float* b, size_t count) {
  float worst = 0;
  for (size_t i = 0; i < count; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace zentova::audio::testing
