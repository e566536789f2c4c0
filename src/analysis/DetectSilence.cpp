#include "analysis/DetectSilence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/AudioLibrary.h"

namespace zentova {

void ClearAudioSegmentList(TAudioSegmentList& list) {
  while (!list.empty()) list.pop_back();
}

void AudioSegmentsToList(const TAudioSegments& segments, TAudioSegmentList& list) {
  ClearAudioSegmentList(list);
  list.reserve(segments.size());
  for (const TAudioSegment& s : segments) {
    auto object = std::make_unique<TAudioSegmentClass>();
    object->StartPosition = s.StartPosition;
    object->Duration = s.Duration;
    list.push_back(std::move(object));
  }
}

void DeleteAudioSegment(TAudioSegmentList& list, std::size_t index) {
  if (index >= list.size()) return;
  list[index].reset();
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

namespace {

// The smallest float f with f >= t, so that for every float v: v >= t exactly when v >= f.
float FloatAtLeast(double t) {
  if (std::isnan(t)) return std::numeric_limits<float>::quiet_NaN();
  if (t > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  float f = static_cast<float>(t);
  if (static_cast<double>(f) < t) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// The smallest n >= 0 with n / rate > seconds (the same double comparison the scan states).
std::int64_t ShortestRunLongerThan(double seconds, double rate) {
  if (!(seconds >= 0)) return 0;
  const double estimate = std::floor(seconds * rate) + 1;
  if (estimate > 9.0e18) return std::numeric_limits<std::int64_t>::max();
  auto n = static_cast<std::int64_t>(estimate);
  while (n > 0 && static_cast<double>(n - 1) / rate > seconds) --n;
  while (!(static_cast<double>(n) / rate > seconds)) ++n;
  return n;
}

std::uint32_t MagnitudeBitsAtLeast(float threshold) {
  if (std::isnan(threshold)) return std::numeric_limits<std::uint32_t>::max();  // nothing is loud
  if (threshold <= 0) return 0;                                                // everything is
  std::uint32_t bits;
  std::memcpy(&bits, &threshold, sizeof bits);
  return bits;
}

// Frames looked at together by the quick tests.
constexpr std::size_t kRunFrames = 64;

}  // namespace

LoudPartDetector::LoudPartDetector(int channels, double sampleRate, double minSilenceLength, double threshold)
    : channels_(channels > 0 ? channels : 1),
      sampleRate_(sampleRate > 0 ? sampleRate : 1),
      threshold_(FloatAtLeast(threshold)),
      thresholdValue_(threshold),
      thresholdBits_(MagnitudeBitsAtLeast(threshold_)),
      closingQuietFrames_(ShortestRunLongerThan(minSilenceLength, sampleRate_)) {}

int LoudPartDetector::FirstLoudChannel(const float* s) const {
  int c = 0;
  while (c < channels_ && !(std::fabs(s[c]) >= threshold_)) ++c;
  return c;
}

bool LoudPartDetector::AnyLoud(const float* s, std::size_t count) const {
  // The largest magnitude as an integer: a loop the compiler turns into vector code.
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, s + i, sizeof bits);
    bits &= 0x7fffffffu;
    largest = bits > largest ? bits : largest;
  }
  if (largest <= 0x7f800000u) return largest >= thresholdBits_;
  // A NaN among them: it is never loud, so look at each sample.
  for (std::size_t i = 0; i < count; ++i)
    if (std::fabs(s[i]) >= threshold_) return true;
  return false;
}

std::size_t LoudPartDetector::FirstLoudFrame(const float* s, std::size_t from, std::size_t to) const {
  const auto c = static_cast<std::size_t>(channels_);
  while (from < to) {
    const std::size_t run = std::min(kRunFrames, to - from);
    if (AnyLoud(s + from * c, run * c)) {
      for (std::size_t f = from; f < from + run; ++f)
        if (FrameIsLoud(s + f * c)) return f;
    }
    from += run;
  }
  return to;
}

std::ptrdiff_t LoudPartDetector::LastLoudFrame(const float* s, std::size_t from, std::size_t to) const {
  const auto c = static_cast<std::size_t>(channels_);
  // Loud audio mostly ends loud: try the last frame first.
  if (to > from && FrameIsLoud(s + (to - 1) * c)) return static_cast<std::ptrdiff_t>(to - 1);
  while (to > from) {
    const std::size_t run = std::min(kRunFrames, to - from);
    if (AnyLoud(s + (to - run) * c, run * c)) {
      for (std::size_t f = to; f-- > to - run;)
        if (FrameIsLoud(s + f * c)) return static_cast<std::ptrdiff_t>(f);
    }
    to -= run;
  }
  return -1;
}

void LoudPartDetector::Open(std::int64_t frame) {
  inSegment_ = true;
  segmentFrames_ = 0;
  segments_.push_back({Seconds(frame), 0.0});
}

void LoudPartDetector::Close() {
  segments_.back().Duration = Seconds(segmentFrames_);
  inSegment_ = false;
  quietFrames_ = 0;
}

void LoudPartDetector::FirstFrame(std::span<const float> frame) {
  if (frame.size() < static_cast<std::size_t>(channels_)) {
    // Nothing could be read: the file starts quiet.
    quietFrames_ = 1;
    return;
  }
  for (int j = 0; j < channels_; ++j) {
    if (static_cast<double>(frame[j]) >= thresholdValue_) {
      Open(0);
      segmentFrames_ = 1;
      break;
    }
  }
  if (!inSegment_) quietFrames_ = 1;
  framesSeen_ = 1;
}

// Frame by frame, a frame is loud when one of its channels reaches the threshold; a stretch
// opens at a loud frame, and a frame closes it when the quiet run before it is long enough
// and its first channel is quiet (the test is made at the first quiet channel, before a
// later loud one is seen; the rest of that frame is not looked at). Runs of frames that
// cannot close a stretch are handled together: their loudness matters only for where the
// current quiet run stands at their end.
void LoudPartDetector::Frames(std::span<const float> samples) {
  const auto c = static_cast<std::size_t>(channels_);
  const std::size_t frames = samples.size() / c;
  const float* s = samples.data();
  std::size_t i = 0;
  while (i < frames) {
    if (!inSegment_) {
      const std::size_t loud = FirstLoudFrame(s, i, frames);
      quietFrames_ += static_cast<std::int64_t>(loud - i);
      i = loud;
      if (i == frames) break;
      Open(framesSeen_ + static_cast<std::int64_t>(i));
      quietFrames_ = 0;
      segmentFrames_ = 1;
      ++i;
      continue;
    }
    if (quietFrames_ < closingQuietFrames_) {
      // None of the next `run` frames can close the stretch: each extends it.
      const auto run = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(frames - i), closingQuietFrames_ - quietFrames_));
      const std::ptrdiff_t last = LastLoudFrame(s, i, i + run);
      segmentFrames_ += static_cast<std::int64_t>(run);
      quietFrames_ = last < 0 ? quietFrames_ + static_cast<std::int64_t>(run)
                              : static_cast<std::int64_t>(i + run - 1 - static_cast<std::size_t>(last));
      i += run;
      continue;
    }
    // The quiet run is long enough: this frame closes the stretch unless its first channel is loud.
    if (FirstLoudChannel(s + i * c) > 0) {
      Close();
    } else {
      quietFrames_ = 0;
      ++segmentFrames_;
    }
    ++i;
  }
  framesSeen_ += static_cast<std::int64_t>(frames);
}

void LoudPartDetector::Finish() {
  if (inSegment_) {
    segments_.back().Duration = Seconds(segmentFrames_);
    inSegment_ = false;
  }
}

void WidenAndClipSegments(TAudioSegments& segments, double prependLength, double appendLength, double fileLength) {
  for (TAudioSegment& s : segments) {
    s.StartPosition -= prependLength;
    if (s.StartPosition < 0) s.StartPosition = 0;
    s.Duration += prependLength;
    s.Duration += appendLength;
    if (s.StartPosition + s.Duration > fileLength) s.Duration = fileLength - s.StartPosition;
  }
}

namespace {

// A decoding stream, freed on every path.
class DecodeStream {
 public:
  explicit DecodeStream(const std::filesystem::path& file)
      : handle_(audio::StreamCreateFile(file, audio::sfDecode | audio::sfFloat | audio::sfPrescan)) {}
  ~DecodeStream() {
    if (handle_) audio::StreamFree(handle_);
  }
  DecodeStream(const DecodeStream&) = delete;
  DecodeStream& operator=(const DecodeStream&) = delete;
  audio::HSTREAM get() const { return handle_; }

 private:
  audio::HSTREAM handle_;
};

constexpr std::uint32_t kBlockBytes = 409600;

}  // namespace

TAudioSegments ScanAudioForLoudParts(const std::filesystem::path& fileName, double minSilenceLength,
                                     double threshold, double prependLength, double appendLength,
                                     const TScanProgressCallback& progress, TScanFileInfo* fileInfo) {
  double fileLength = 0;
  TAudioSegments result;
  TScanFileInfo unused;
  TScanFileInfo& about = fileInfo ? *fileInfo : unused;
  about = TScanFileInfo{};
  {
    DecodeStream stream(fileName);
    audio::ChannelInfo info;
    if (!stream.get() || !audio::ChannelGetInfo(stream.get(), info) || info.channels <= 0 || info.frequency <= 0) {
      about.error = audio::ErrorGetText();
      return result;
    }
    const int channels = info.channels;
    const std::int64_t lengthBytes = audio::ChannelGetLength(stream.get());
    fileLength = audio::ChannelBytes2Seconds(stream.get(), lengthBytes);
    about.opened = true;
    about.length = fileLength;
    about.channels = channels;
    about.sampleRate = info.frequency;
    const std::uint32_t frameBytes = 4u * static_cast<std::uint32_t>(channels);

    LoudPartDetector detector(channels, info.frequency, minSilenceLength, threshold);
    // One buffer for the whole scan, a whole number of frames long.
    std::vector<float> buffer(kBlockBytes / sizeof(float));
    const std::uint32_t blockBytes = kBlockBytes / frameBytes * frameBytes;

    const std::int64_t first = audio::ChannelGetData(stream.get(), buffer.data(), frameBytes);
    detector.FirstFrame(std::span<const float>(buffer.data(), first > 0 ? static_cast<std::size_t>(first) / 4 : 0));

    // A decoder that fails keeps no stream alive: after a few reads that give nothing while
    // the stream still claims to be active, the scan stops rather than spin.
    int emptyReads = 0;
    while (audio::ChannelIsActive(stream.get()) != audio::casStopped && emptyReads < 3) {
      const std::int64_t n = audio::ChannelGetData(stream.get(), buffer.data(), blockBytes);
      if (n < static_cast<std::int64_t>(frameBytes)) {
        ++emptyReads;
        continue;
      }
      emptyReads = 0;
      detector.Frames(std::span<const float>(buffer.data(), static_cast<std::size_t>(n / frameBytes) * channels));
      if (progress) {
        const double position = static_cast<double>(audio::ChannelGetPosition(stream.get()));
        const double length = static_cast<double>(lengthBytes);
        progress(length > 0 ? static_cast<int>(std::trunc(position / length * 100.0)) : 100);
      }
    }
    detector.Finish();
    result = detector.TakeSegments();
  }
  WidenAndClipSegments(result, prependLength, appendLength, fileLength);
  if (progress) progress(0);
  return result;
}

}  // namespace zentova
