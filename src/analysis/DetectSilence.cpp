#include "analysis/DetectSilence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

float ThresholdAsFloat(double t) {
  if (std::isnan(t)) return std::numeric_limits<float>::quiet_NaN();
  if (t > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  float f = static_cast<float>(t);
  if (static_cast<double>(f) < t) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

std::int64_t ClosingQuietFrames(double seconds, double rate) {
  if (!(seconds >= 0)) return 0;
  const double estimate = std::floor(seconds * rate) + 1;
  if (estimate > 9.0e18) return std::numeric_limits<std::int64_t>::max();
  auto n = static_cast<std::int64_t>(estimate);
  while (n > 0 && static_cast<double>(n - 1) / rate > seconds) --n;
  while (!(static_cast<double>(n) / rate > seconds)) ++n;
  return n;
}

LoudPartDetector::LoudPartDetector(int channels, double sampleRate, double minSilenceLength, double threshold,
                                   std::int64_t firstFrame)
    : channels_(channels > 0 ? channels : 1),
      sampleRate_(sampleRate > 0 ? sampleRate : 1),
      threshold_(ThresholdAsFloat(threshold)),
      thresholdValue_(threshold),
      thresholdBits_(MagnitudeBitsAtLeast(threshold_)),
      closingQuietFrames_(zentova::ClosingQuietFrames(minSilenceLength, sampleRate_)),
      framesSeen_(firstFrame) {}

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
  quietFrames_ = 0;
  spans_.push_back({frame, TLoudSpan::kOpen});
}

void LoudPartDetector::Close(std::int64_t frame) {
  spans_.back().end = frame;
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
      Open(framesSeen_);
      break;
    }
  }
  if (!inSegment_) quietFrames_ = 1;
  ++framesSeen_;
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
      ++i;
      continue;
    }
    if (quietFrames_ < closingQuietFrames_) {
      // None of the next `run` frames can close the stretch: each extends it.
      const auto run = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(frames - i), closingQuietFrames_ - quietFrames_));
      const std::ptrdiff_t last = LastLoudFrame(s, i, i + run);
      quietFrames_ = last < 0 ? quietFrames_ + static_cast<std::int64_t>(run)
                              : static_cast<std::int64_t>(i + run - 1 - static_cast<std::size_t>(last));
      i += run;
      continue;
    }
    // The quiet run is long enough: this frame closes the stretch unless its first channel is loud.
    if (FirstLoudChannel(s + i * c) > 0)
      Close(framesSeen_ + static_cast<std::int64_t>(i));
    else
      quietFrames_ = 0;
    ++i;
  }
  framesSeen_ += static_cast<std::int64_t>(frames);
}

void LoudPartDetector::Finish() {
  if (inSegment_) {
    spans_.back().end = framesSeen_;
    inSegment_ = false;
  }
}

TAudioSegments LoudPartDetector::Segments() const { return SegmentsFromSpans(spans_, sampleRate_); }

TAudioSegments SegmentsFromSpans(std::span<const TLoudSpan> spans, double sampleRate) {
  TAudioSegments segments;
  segments.reserve(spans.size());
  for (const TLoudSpan& s : spans) {
    const std::int64_t frames = s.end == TLoudSpan::kOpen ? 0 : s.end - s.start;
    segments.push_back({static_cast<double>(s.start) / sampleRate, static_cast<double>(frames) / sampleRate});
  }
  return segments;
}

LoudPartLane::LoudPartLane(int channels, double sampleRate, double minSilenceLength, double threshold,
                           std::int64_t begin, std::int64_t end)
    : begin_(begin),
      end_(std::max(begin, end)),
      channels_(channels > 0 ? channels : 1),
      sampleRate_(sampleRate),
      minSilenceLength_(minSilenceLength),
      threshold_(threshold),
      open_(channels, sampleRate, minSilenceLength, threshold, begin) {}

void LoudPartLane::Frames(std::span<const float> samples) {
  const auto c = static_cast<std::size_t>(channels_);
  const std::int64_t blockStart = open_.NextFrame();
  const auto room = static_cast<std::size_t>(std::max<std::int64_t>(end_ - blockStart, 0));
  samples = samples.first(std::min(samples.size() / c, room) * c);
  if (samples.empty()) return;
  if (blockStart == 0) {
    open_.FirstFrame(samples.first(c));
    open_.Frames(samples.subspan(c));
    return;  // a lane that begins the file needs no second way: nothing can be open before it
  }
  open_.Frames(samples);
  if (begin_ == 0) return;
  if (closed_) {
    closed_->Frames(samples);
  } else if (!firstLoud_ && !open_.Spans().empty()) {
    firstLoud_ = open_.Spans().front().start;
    const auto at = static_cast<std::size_t>(*firstLoud_ - blockStart) * c;
    firstLoudOnFirstChannel_ = open_.FirstChannelLoud(samples.subspan(at, c));
    if (!firstLoudOnFirstChannel_) {
      // Some channel but the first is loud: a stretch whose quiet run is exactly long enough
      // here closes at this frame instead of going on, and the scan goes on from the next one.
      closed_.emplace(channels_, sampleRate_, minSilenceLength_, threshold_, *firstLoud_ + 1);
      closed_->Frames(samples.subspan(at + c));
    }
  }
}

std::vector<TLoudSpan> JoinLanes(std::span<const LoudPartLane> lanes) {
  std::vector<TLoudSpan> result;
  // The state of the scan between lanes: whether a stretch is open, where it began and the
  // quiet run behind it.
  bool inSegment = false;
  std::int64_t openStart = 0;
  std::int64_t quietFrames = 0;
  for (const LoudPartLane& lane : lanes) {
    const LoudPartDetector* taken = &lane.open_;
    bool continues = false;  // the open stretch goes on into the lane's first one
    if (inSegment) {
      // Counted from the lane's start: the frame at which the open stretch's quiet run is long
      // enough for a quiet frame to close it, the lane's first loud frame, and its length.
      const std::int64_t closing = std::max<std::int64_t>(lane.open_.ClosingQuietFrames() - quietFrames, 0);
      const std::int64_t length = lane.open_.NextFrame() - lane.begin_;
      if (!lane.firstLoud_) {
        // Quiet throughout: it closes the stretch or lengthens its quiet run.
        if (closing < length) {
          result.push_back({openStart, lane.begin_ + closing});
          inSegment = false;
        } else {
          quietFrames += length;
        }
        continue;
      }
      const std::int64_t loud = *lane.firstLoud_ - lane.begin_;
      if (closing < loud) {
        result.push_back({openStart, lane.begin_ + closing});
        inSegment = false;
      } else if (closing > loud || lane.firstLoudOnFirstChannel_) {
        continues = true;
      } else {
        result.push_back({openStart, *lane.firstLoud_});
        inSegment = false;
        taken = &*lane.closed_;
      }
    }
    const std::vector<TLoudSpan>& spans = taken->Spans();
    for (std::size_t k = 0; k < spans.size(); ++k) {
      TLoudSpan span = spans[k];
      if (k == 0 && continues) span.start = openStart;
      if (span.end == TLoudSpan::kOpen) {
        openStart = span.start;
      } else {
        result.push_back(span);
      }
    }
    inSegment = taken->InSegment();
    quietFrames = taken->QuietFrames();
  }
  if (inSegment) result.push_back({openStart, lanes.empty() ? 0 : lanes.back().NextFrame()});
  return result;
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

}  // namespace zentova
