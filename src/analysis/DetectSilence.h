#pragma once
// Loud stretches of audio files: the segment model and the silence scan.
//
// A segment is one loud stretch, as a start and a duration in seconds from the start of the
// decoded audio. The scan produces them as a plain array (`TAudioSegments`); the main window
// keeps the segments it shows as a list of small objects that marker edits change one by
// one (`TAudioSegmentList`). The end of a segment is always StartPosition + Duration; a
// Duration may be 0 or negative (negative append lengths, marker edits) and is used as is.
//
// Thread rules: everything here runs on the calling thread; the scan calls its progress
// callback synchronously on that thread after every block.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zentova {

struct TAudioSegment {
  double StartPosition = 0;  // seconds
  double Duration = 0;       // seconds
};

// In the order the scan found them (ascending StartPosition).
using TAudioSegments = std::vector<TAudioSegment>;

class TAudioSegmentClass {
 public:
  double StartPosition = 0;
  double Duration = 0;
};

// The main window's segment list. Entry i is shown as marker pair 2i (start), 2i + 1 (end).
// Entries from a scan are in ascending order; entries added by hand are appended, so the
// list as a whole need not be sorted.
using TAudioSegmentList = std::vector<std::unique_ptr<TAudioSegmentClass>>;

// Frees every object of the list, from the last to the first, and empties it.
void ClearAudioSegmentList(TAudioSegmentList& list);
// Replaces the list's contents with one object per array entry, in order.
void AudioSegmentsToList(const TAudioSegments& segments, TAudioSegmentList& list);
// Frees the object at `index` and removes it; later entries move down by one.
// An index outside the list is ignored.
void DeleteAudioSegment(TAudioSegmentList& list, std::size_t index);

// Progress of a scan in percent (0..100); a final call with 0 resets the display.
using TScanProgressCallback = std::function<void(int percent)>;

// What a scan learnt of the file it opened (for callers that report it).
struct TScanFileInfo {
  bool opened = false;
  std::string error;  // why the file could not be opened
  double length = 0;  // seconds
  int channels = 0;
  int sampleRate = 0;
};

// Decodes `fileName` once and returns its loud stretches. A stretch opens at the first frame
// with a sample whose magnitude reaches `threshold` (a fraction of full scale) and closes
// once the audio has stayed below it for longer than `minSilenceLength` seconds; the closed
// stretch includes that quiet run. Every stretch is then moved `prependLength` seconds
// earlier (clipped at 0), lengthened by `prependLength` + `appendLength`, and cut at the end
// of the file. A file that cannot be opened gives an empty result and no progress calls.
TAudioSegments ScanAudioForLoudParts(const std::filesystem::path& fileName, double minSilenceLength,
                                     double threshold, double prependLength, double appendLength,
                                     const TScanProgressCallback& progress = {}, TScanFileInfo* info = nullptr);

// The frame-by-frame state machine of the scan, free of any decoder, so that it can be fed
// from memory. Frames are interleaved 32-bit floats of `channels` values.
class LoudPartDetector {
 public:
  LoudPartDetector(int channels, double sampleRate, double minSilenceLength, double threshold);

  // The very first frame of the file. Unlike every later frame it compares the signed
  // values, so a frame loud only in the negative direction does not open a stretch here.
  void FirstFrame(std::span<const float> frame);
  // The next whole frames of the file, in order.
  void Frames(std::span<const float> samples);
  // Closes a stretch still open at the end of the file.
  void Finish();

  const TAudioSegments& Segments() const { return segments_; }
  TAudioSegments TakeSegments() { return std::move(segments_); }

 private:
  double Seconds(std::int64_t frames) const { return static_cast<double>(frames) / sampleRate_; }
  void Open(std::int64_t frame);
  void Close();
  // The first channel of the frame at `s` whose magnitude reaches the threshold, or the
  // channel count when the frame is quiet.
  int FirstLoudChannel(const float* s) const;
  bool FrameIsLoud(const float* s) const { return FirstLoudChannel(s) < channels_; }
  // Whether any of `count` samples is loud: a quick test on whole runs of samples.
  bool AnyLoud(const float* s, std::size_t count) const;
  // The first loud frame in [from, to), or `to`; the last loud frame in [from, to), or -1.
  std::size_t FirstLoudFrame(const float* s, std::size_t from, std::size_t to) const;
  std::ptrdiff_t LastLoudFrame(const float* s, std::size_t from, std::size_t to) const;

  int channels_;
  double sampleRate_;
  float threshold_;
  double thresholdValue_;
  // The threshold as the bit pattern of a non-negative float: for every float v that is not
  // NaN, |v| >= threshold exactly when (bits(v) & 0x7fffffff) >= thresholdBits_.
  std::uint32_t thresholdBits_;
  // The shortest quiet run (in frames) whose length in seconds is strictly greater than the
  // minimum silence length.
  std::int64_t closingQuietFrames_;

  std::int64_t framesSeen_ = 0;  // frames handed in so far
  bool inSegment_ = false;
  std::int64_t segmentFrames_ = 0;
  std::int64_t quietFrames_ = 0;
  TAudioSegments segments_;
};

// Widens every segment by the prepend and append lengths and clips it to the file.
void WidenAndClipSegments(TAudioSegments& segments, double prependLength, double appendLength, double fileLength);

}  // namespace zentova
