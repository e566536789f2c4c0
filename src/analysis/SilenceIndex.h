#pragma once
// The silence index of a decoded file: what a scan needs of its samples, kept small, so that a
// scan with any parameters is answered without decoding the file again.
//
// An index is made by the one decoding pass over a file (DecodeFileOnce in
// analysis/DecodeOnce.h) from the very samples the parallel scan decodes (the same lanes), and
// Scan answers exactly what ScanAudioForLoudParts answers for the file: the same segments, bit
// for bit. Where the index cannot decide by itself (a minimum silence shorter than it was made
// for, a threshold below -90 dBFS, or the rare stretch that closes on a frame loud only in a
// later channel exactly when its quiet run has become long enough, see Answers), Scan decodes
// the file again through ScanAudioForLoudParts with the index's lanes.
//
// The levels it keeps serve a threshold chooser too: BlockPeaks holds, for each block of
// BlockFrames() frames, the largest sample magnitude of its frames (over all channels), so a
// level histogram of windows of whole blocks needs no decoding.
//
// Errors: none of the functions fails; a file that cannot be decoded again gives what
// ScanAudioForLoudParts gives (no segments).
// Thread rules: an index is immutable once made and may be shared between threads
// (std::shared_ptr<const TSilenceIndex>); any thread may call any function at the same time
// (the pause histograms it keeps are guarded by a lock of their own).
// Scan calls its progress callback only when it decodes, on the calling thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "analysis/Levels.h"

#include "analysis/DetectSilence.h"

namespace zentova {

// What an index is made for.
struct TSilenceIndexOptions {
  // The shortest minimum silence (seconds) the index answers by itself; shorter ones are
  // scanned by decoding. Shorter means larger: about 8 MB per hour of dense speech at 0.1 s,
  // twice that at 0.05 s.
  double shortestMinSilence = 0.1;
};

class TSilenceIndexBuilder;

class TSilenceIndex {
 public:
  ~TSilenceIndex();
  TSilenceIndex(const TSilenceIndex&) = delete;
  TSilenceIndex& operator=(const TSilenceIndex&) = delete;

  // Exactly ScanAudioForLoudParts(file, minSilenceLength, threshold, prependLength,
  // appendLength) for the samples the index was made from. When the index cannot decide it
  // decodes the file (with the index's lanes, on the threads `work` lends, stopping when
  // `work.abort` is set: then the result is empty), calling `progress` as the scan does;
  // otherwise `progress` is not called. `work.laneStarts` is not used.
  TAudioSegments Scan(double minSilenceLength, double threshold, double prependLength, double appendLength,
                      const TScanProgressCallback& progress = {}, const TScanWork& work = {}) const;

  // The loud stretches in frames, before widening, from the index alone; nothing when the
  // index cannot decide.
  std::optional<std::vector<TLoudSpan>> Spans(double minSilenceLength, double threshold) const;

  // Whether Scan answers these parameters from the index without decoding, as far as the
  // parameters alone tell (one case depends on the audio: a stretch whose quiet run becomes
  // long enough exactly at a frame that is loud in a later channel but not in the first one;
  // Scan decodes then too). Cheap.
  bool Answers(double minSilenceLength, double threshold) const;

  // What the scan learnt of the file when the index was made.
  const TScanFileInfo& FileInfo() const { return info_; }
  // The frames the index covers (the file's frames as decoded).
  std::int64_t Frames() const { return frames_; }

  // The blocks' largest magnitudes (the first frame of the file counts with the largest of its
  // signed values, as the scan tests it). Empty when the index was made without them.
  std::int64_t BlockFrames() const { return blockFrames_; }
  std::span<const float> BlockPeaks() const { return blockPeaks_; }
  // The level histogram of the block peaks (LevelHistogramOf), made once with the index, so
  // that a threshold chosen from the file's levels costs no pass over the blocks per scan.
  const TLevelHistogram& LevelHistogram() const { return levelHistogram_; }
  // The histogram of windows as long as a minimum silence of `minSilence` seconds
  // (PauseLevelHistogramOf), made on the first call for its window length and kept for the next.
  TLevelHistogram PauseLevelHistogram(double minSilence) const;

  // The shortest minimum silence in seconds Answers accepts (0 when it answers none itself).
  double ShortestMinSilence() const;

  // Bytes of memory the index holds.
  std::size_t MemoryBytes() const;

 private:
  friend class TSilenceIndexBuilder;
  class Reader;
  TSilenceIndex() = default;

  std::filesystem::path file_;
  std::vector<std::int64_t> laneStarts_;  // the lanes the samples were decoded in
  TScanFileInfo info_;
  std::int64_t frames_ = 0;
  int blockShift_ = 0;
  std::int64_t blockFrames_ = 0;
  std::int64_t shortestClosing_ = 0;  // the shortest closing run (frames) answered here
  std::vector<float> blockPeaks_;
  TLevelHistogram levelHistogram_;
  // PauseLevelHistogram's, by window length in blocks, the latest last; guarded by pauseMutex_.
  mutable std::mutex pauseMutex_;
  mutable std::vector<std::pair<std::int64_t, TLevelHistogram>> pauseHistograms_;
  // Per block, in block order: the frames that can begin a stretch (prefix records) and end
  // one (suffix records), as varints; see SilenceIndex.cpp.
  std::vector<std::uint8_t> records_;
  std::vector<std::uint64_t> checkpoints_;  // where the records of every 16th block begin
};

}  // namespace zentova
