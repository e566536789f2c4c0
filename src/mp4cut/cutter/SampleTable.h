#pragma once
// The sample tables of one track as they stand in the source: run-length time tables, chunk
// runs and the size table, with lookups by sample number and by time. Nothing is expanded to one
// entry per sample until a range of samples is asked for, so reading the tables of a one-hour
// source costs little more than reading its boxes.

#include <cstdint>
#include <span>
#include <vector>

#include "mp4cut/cutter/Fields.h"

namespace zentova::cutter {

struct Sample {
  std::uint64_t offset = 0;  // in the source file
  std::uint32_t size = 0;
  std::uint32_t duration = 0;           // media timescale units
  std::int32_t compositionOffset = 0;   // presentation time − decode time
  std::uint32_t descriptionIndex = 1;   // 1-based entry of the sample description box
  bool sync = true;
};

// One sample-to-group box: the group description index of every sample of a range.
struct SampleGroup {
  FourCC groupingType{};
  std::uint8_t version = 0;
  std::uint32_t parameter = 0;  // version 1 only
  std::vector<std::uint32_t> indexes;
};

class SampleTable {
 public:
  // Reads the tables among the children of stbl; `fileSize` bounds the sample data. The spans of
  // `stbl` must outlive the table. Throws CutError when the tables are missing or contradict
  // each other.
  static SampleTable Read(const std::vector<RawBox>& stbl, std::int64_t fileSize);

  std::size_t Count() const { return count_; }
  std::int64_t MediaDuration() const { return mediaDuration_; }
  // Decode time of sample i; DecodeTime(Count()) is the media duration.
  std::int64_t DecodeTime(std::size_t i) const;
  std::uint32_t Duration(std::size_t i) const;
  std::int32_t CompositionOffset(std::size_t i) const;
  std::int64_t PresentationTime(std::size_t i) const { return DecodeTime(i) + CompositionOffset(i); }
  // The sample whose decode interval holds `time` (the first or last sample for times outside
  // the media).
  std::size_t SampleAt(std::int64_t time) const;

  bool HasCompositionOffsets() const { return !compositionRuns_.empty(); }
  std::uint8_t CompositionOffsetVersion() const { return compositionVersion_; }
  std::int32_t SmallestCompositionOffset() const { return smallestOffset_; }
  std::int32_t LargestCompositionOffset() const { return largestOffset_; }

  bool IsSync(std::size_t i) const;
  // The last sync sample at or before i (0 when there is none).
  std::size_t SyncAtOrBefore(std::size_t i) const;

  // Samples first ... last (inclusive) with their file offsets, sizes and timing. Throws
  // CutError when one of them lies outside the file.
  std::vector<Sample> Expand(std::size_t first, std::size_t last) const;
  // The sdtp bytes of samples first ... last; empty when the track has none.
  std::vector<std::uint8_t> Dependencies(std::size_t first, std::size_t last) const;
  // Every sample-to-group box, for samples first ... last.
  std::vector<SampleGroup> Groups(std::size_t first, std::size_t last) const;

 private:
  struct TimeRun {
    std::size_t firstSample;
    std::uint32_t count;
    std::uint32_t delta;
    std::int64_t firstTime;
  };
  struct OffsetRun {
    std::size_t firstSample;
    std::int32_t offset;
  };
  struct ChunkRun {
    std::size_t firstSample;
    std::size_t firstChunk;  // 0-based
    std::uint32_t samplesPerChunk;
    std::uint32_t descriptionIndex;
  };
  struct GroupRun {
    std::size_t firstSample;
    std::uint32_t index;
  };
  struct GroupRuns {
    FourCC groupingType{};
    std::uint8_t version = 0;
    std::uint32_t parameter = 0;
    std::vector<GroupRun> runs;
  };

  std::uint32_t Size(std::size_t i) const;

  std::size_t count_ = 0;
  std::int64_t fileSize_ = 0;
  std::int64_t mediaDuration_ = 0;
  std::vector<TimeRun> timeRuns_;
  std::vector<OffsetRun> compositionRuns_;
  std::uint8_t compositionVersion_ = 0;
  std::int32_t smallestOffset_ = 0;
  std::int32_t largestOffset_ = 0;
  std::uint32_t constantSize_ = 0;
  std::span<const std::uint8_t> sizeTable_;  // big-endian 32-bit sizes (stsz)
  std::vector<std::uint32_t> compactSizes_;  // stz2, unpacked
  std::vector<ChunkRun> chunkRuns_;
  std::vector<std::uint64_t> chunkOffsets_;
  bool hasSyncTable_ = false;
  std::vector<std::size_t> syncSamples_;     // 0-based, ascending
  std::span<const std::uint8_t> dependencies_;
  std::vector<GroupRuns> groups_;
};

}  // namespace zentova::cutter
