#pragma once
// Loud stretches of audio files: the segment model and the silence scan.
//
// A segment is one loud stretch, as a start and a duration in seconds from the start of the
// decoded audio. The scan produces them as a plain array (`TAudioSegments`); the main window
// keeps the segments it shows as a list of small objects that marker edits change one by
// one (`TAudioSegmentList`). The end of a segment is always StartPosition + Duration; a
// Duration may be 0 or negative (negative append lengths, marker edits) and is used as is.
//
// Thread rules: the segment model, the detector and the lanes belong to the thread that uses
// them. The scan runs on the calling thread, which may lend lanes of a long file to other
// threads (see ScanAudioForLoudParts); it calls its progress callback only on the calling
// thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/Workers.h"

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
  // What a segment list or the file's chapters say of the segment (empty after a scan): its
  // title, and the performer a cue sheet names.
  std::string Label;
  std::string Performer;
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

// How a scan shares its work out.
struct TScanWork {
  // Where extra threads come from; nullptr: the machine's budget.
  TThreadBudget* threads = nullptr;
  // Frames at which lanes begin, for tests that put lane borders where they want them
  // (0 is always one). Empty: the scan's own choice, which depends on the file alone.
  std::vector<std::int64_t> laneStarts;
  // Set by any thread to stop the work early; then its result is empty.
  const std::atomic<bool>* abort = nullptr;
};

// Decodes `fileName` once and returns its loud stretches. A stretch opens at the first frame
// with a sample whose magnitude reaches `threshold` (a fraction of full scale) and closes
// once the audio has stayed below it for longer than `minSilenceLength` seconds; the closed
// stretch includes that quiet run. Every stretch is then moved `prependLength` seconds
// earlier (clipped at 0), lengthened by `prependLength` + `appendLength`, and cut at the end
// of the file. A file that cannot be opened gives an empty result and no progress calls.
//
// A long file is scanned as a few lanes (consecutive ranges of frames, each decoded by a
// stream of its own, started with the decoder's pre-roll) on as many threads as `work`
// allows; the lanes' findings are joined into exactly what one pass over the same samples
// finds. How a file is cut into lanes depends on its length alone, never on the number of
// threads, so the result is the same on any machine. Lossless audio decodes bit for bit the
// same in a lane as in one pass; AAC too, except the noise an encoder substitutes for
// noise-like bands, which the format leaves random and no decoder can reproduce from a
// point inside the stream.
//
// Thread rules: the calling thread scans too and is the only one that calls `progress`
// (after each of its blocks, and while it waits for the others); the lanes' threads touch
// nothing but their own streams and results. `work.abort` is checked after every read.
TAudioSegments ScanAudioForLoudParts(const std::filesystem::path& fileName, double minSilenceLength,
                                     double threshold, double prependLength, double appendLength,
                                     const TScanProgressCallback& progress = {}, TScanFileInfo* info = nullptr,
                                     const TScanWork& work = {});

// Where the lanes of a file of `lengthFrames` frames begin when the scan chooses (one lane
// when the stream cannot start decoding near a position).
std::vector<std::int64_t> DefaultLaneStarts(std::int64_t lengthFrames, bool seeksDirectly);

// One loud stretch in frames of the file: [start, end). `end` is kOpen while it lasts.
struct TLoudSpan {
  static constexpr std::int64_t kOpen = -1;
  std::int64_t start = 0;
  std::int64_t end = kOpen;
  friend bool operator==(const TLoudSpan&, const TLoudSpan&) = default;
};

// The frame-by-frame state machine of the scan, free of any decoder, so that it can be fed
// from memory. Frames are interleaved 32-bit floats of `channels` values.
class LoudPartDetector {
 public:
  // Counts frames from `firstFrame` on, with no stretch open: the start of a file (which then
  // begins with FirstFrame), or the start of a lane.
  LoudPartDetector(int channels, double sampleRate, double minSilenceLength, double threshold,
                   std::int64_t firstFrame = 0);

  // The very first frame of the file. Unlike every later frame it compares the signed
  // values, so a frame loud only in the negative direction does not open a stretch here.
  void FirstFrame(std::span<const float> frame);
  // The next whole frames of the file, in order.
  void Frames(std::span<const float> samples);
  // Closes a stretch still open at the end of the file.
  void Finish();

  // In seconds; a stretch still open has Duration 0.
  TAudioSegments Segments() const;
  TAudioSegments TakeSegments() const { return Segments(); }

  const std::vector<TLoudSpan>& Spans() const { return spans_; }
  bool InSegment() const { return inSegment_; }
  std::int64_t QuietFrames() const { return quietFrames_; }
  std::int64_t NextFrame() const { return framesSeen_; }
  // The length of the quiet run at which the next quiet frame closes a stretch.
  std::int64_t ClosingQuietFrames() const { return closingQuietFrames_; }
  // Whether the frame's first channel reaches the threshold: such a frame leaves every state
  // in a stretch with no quiet run behind it.
  bool FirstChannelLoud(std::span<const float> frame) const { return FirstLoudChannel(frame.data()) == 0; }

 private:
  double Seconds(std::int64_t frames) const { return static_cast<double>(frames) / sampleRate_; }
  void Open(std::int64_t frame);
  void Close(std::int64_t frame);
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

  std::int64_t framesSeen_;  // the file's frame number of the next frame handed in
  bool inSegment_ = false;
  std::int64_t quietFrames_ = 0;
  std::vector<TLoudSpan> spans_;
};

// One lane of a scan: the frames [begin, end) of a file, looked at without knowing what came
// before. After the lane's first frame whose first channel is loud, every state the scan may
// have arrived in has become the same (a stretch with no quiet run behind it); before it,
// only the frames up to the first loud one can go differently. So the lane runs the detector
// as though no stretch were open at `begin`, and a second one for the single other way the
// scan can go on: a stretch that closes exactly at that first loud frame (when its first
// channel is quiet). JoinLanes picks, lane by lane, what the true state at `begin` leads to.
class LoudPartLane {
 public:
  LoudPartLane(int channels, double sampleRate, double minSilenceLength, double threshold, std::int64_t begin,
               std::int64_t end);

  // The lane's next whole frames, in order (at most up to `end`). A lane that begins the file
  // handles its first frame as the file's first frame.
  void Frames(std::span<const float> samples);
  std::int64_t Begin() const { return begin_; }
  std::int64_t End() const { return end_; }
  std::int64_t NextFrame() const { return open_.NextFrame(); }

 private:
  friend std::vector<TLoudSpan> JoinLanes(std::span<const LoudPartLane> lanes);
  std::int64_t begin_, end_;
  int channels_;
  double sampleRate_, minSilenceLength_, threshold_;
  LoudPartDetector open_;                   // as though no stretch were open at begin_
  std::optional<std::int64_t> firstLoud_;   // the lane's first loud frame, once seen
  bool firstLoudOnFirstChannel_ = false;
  std::optional<LoudPartDetector> closed_;  // from firstLoud_ + 1, after a close there
};

// The loud stretches of consecutive lanes that together cover a file from frame 0, as one
// pass over the same frames finds them; a stretch open at the end runs to the last lane's end.
std::vector<TLoudSpan> JoinLanes(std::span<const LoudPartLane> lanes);

// The threshold as the scan compares it with floats: the smallest float f >= `threshold`, so
// that for every float v, v >= threshold exactly when v >= f (NaN for NaN, infinity above the
// largest float).
float ThresholdAsFloat(double threshold);
// The length of the quiet run (in frames) at which the next quiet frame closes a stretch: the
// shortest run whose length in seconds at `sampleRate` is strictly greater than
// `minSilenceLength`.
std::int64_t ClosingQuietFrames(double minSilenceLength, double sampleRate);

// Spans of frames as segments in seconds at `sampleRate`.
TAudioSegments SegmentsFromSpans(std::span<const TLoudSpan> spans, double sampleRate);

// Widens every segment by the prepend and append lengths and clips it to the file.
void WidenAndClipSegments(TAudioSegments& segments, double prependLength, double appendLength, double fileLength);

}  // namespace zentova
