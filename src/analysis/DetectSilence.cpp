#include "analysis/DetectSilence.h"

#include <cmath>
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

}  // namespace

LoudPartDetector::LoudPartDetector(int channels, double sampleRate, double minSilenceLength, double threshold)
    : channels_(channels > 0 ? channels : 1),
      sampleRate_(sampleRate > 0 ? sampleRate : 1),
      threshold_(FloatAtLeast(threshold)),
      thresholdValue_(threshold),
      closingQuietFrames_(ShortestRunLongerThan(minSilenceLength, sampleRate_)) {}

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

void LoudPartDetector::Frames(std::span<const float> samples) {
  const int c = channels_;
  const std::size_t frames = samples.size() / static_cast<std::size_t>(c);
  const float* s = samples.data();
  const float threshold = threshold_;
  for (std::size_t i = 0; i < frames; ++i, s += c) {
    // The first loud channel of the frame, or c when every channel is quiet.
    int loud = 0;
    while (loud < c && !(std::fabs(s[loud]) >= threshold)) ++loud;

    // The close test is made at the first quiet channel, before any later loud one is seen:
    // once it closes the stretch, the rest of the frame is not looked at.
    if (inSegment_ && loud > 0 && quietFrames_ >= closingQuietFrames_) {
      Close();
      continue;
    }
    if (loud < c) {
      quietFrames_ = 0;
      if (!inSegment_) Open(framesSeen_ + static_cast<std::int64_t>(i));
      ++segmentFrames_;
    } else {
      if (inSegment_) ++segmentFrames_;
      ++quietFrames_;
    }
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
                                     const TScanProgressCallback& progress) {
  double fileLength = 0;
  TAudioSegments result;
  {
    DecodeStream stream(fileName);
    if (!stream.get()) return result;
    audio::ChannelInfo info;
    if (!audio::ChannelGetInfo(stream.get(), info) || info.channels <= 0 || info.frequency <= 0) return result;
    const int channels = info.channels;
    const std::int64_t lengthBytes = audio::ChannelGetLength(stream.get());
    fileLength = audio::ChannelBytes2Seconds(stream.get(), lengthBytes);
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
