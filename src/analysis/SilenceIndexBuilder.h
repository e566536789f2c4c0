#pragma once
// Making a silence index from the lanes of one decoding pass (DecodeFileOnce), or from frames
// in memory (the tests).
//
// Thread rules: each lane belongs to the thread that feeds it (Frames with that lane's number,
// as DecodeLanes calls its sink); Finish runs on one thread once every lane is done.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "analysis/SilenceIndex.h"

namespace zentova {

class TSilenceIndexBuilder {
 public:
  // For a file of `frames` frames decoded in lanes beginning at `laneStarts` (ascending, from 0).
  TSilenceIndexBuilder(int channels, int sampleRate, std::int64_t frames, std::span<const std::int64_t> laneStarts,
                       const TSilenceIndexOptions& options = {});
  ~TSilenceIndexBuilder();
  TSilenceIndexBuilder(const TSilenceIndexBuilder&) = delete;
  TSilenceIndexBuilder& operator=(const TSilenceIndexBuilder&) = delete;

  // The next whole frames of lane `lane`, in order, from its first frame on (the first lane's
  // first frame is the file's first frame).
  void Frames(std::size_t lane, std::span<const float> samples);

  // The index of the frames fed (every lane to its end, or the first lane as far as it got),
  // which scans `file` again, in `laneStarts`, where it cannot decide.
  std::shared_ptr<const TSilenceIndex> Finish(const std::filesystem::path& file, const TScanFileInfo& info);

 private:
  struct Lane;
  int channels_;
  int sampleRate_;
  std::int64_t frames_;
  int blockShift_;
  std::vector<std::int64_t> laneStarts_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

namespace detail {

// The largest sample magnitude of each chunk of 16 frames of `channels` interleaved samples
// (`samples` holds maxima.size() chunks), as the bits of a non-negative float, a NaN counting as
// 0: the portable way (`widest` false), or with the widest vector instructions the processor runs.
// The index makes them the widest way; the tests hold the two ways to each other.
void ChunkMaxima(std::span<const float> samples, std::size_t channels, std::span<std::uint32_t> maxima, bool widest);

}  // namespace detail

}  // namespace zentova
