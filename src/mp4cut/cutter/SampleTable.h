#pragma once
// The samples of one track as the cutter sees them, read through the MP4 library's one reader of
// sample tables and fragments (mp4tag::TSampleTables): lookups by sample number and by time, and
// the expansion of a range of samples, plus the tables only the cutter carries over (sample
// dependencies and sample groups). Nothing is expanded to one entry per sample until a range of
// samples is asked for, so reading a long source costs little more than reading its boxes.
//
// The lookups move the library reader's cursor: they are const here because they change nothing
// a caller can see, but one table must not be used from two threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "mp4cut/cutter/ByteStream.h"
#include "mp4cut/cutter/Fields.h"
#include "mp4tag/SampleTables.h"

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
  // In a fragmented file, the runs that continue a track whose own tables last `tableDuration`.
  using FragmentsFrom = std::function<mp4tag::TFragmentSamples(std::int64_t tableDuration)>;

  SampleTable() = default;
  // Reads the tables among the children of stbl, which lie in `moov` (the source's movie box in
  // memory); `fragments`, when set, gives the runs that continue the track. `fileSize` bounds
  // the sample data. The streams must outlive the table. Throws CutError when the tables are
  // missing or contradict each other.
  static SampleTable Read(ByteStream& moov, const std::vector<RawBox>& stbl, std::int64_t fileSize,
                          const FragmentsFrom& fragments = {});

  std::size_t Count() const { return tables_ ? static_cast<std::size_t>(tables_->count()) : 0; }
  std::int64_t MediaDuration() const { return tables_ ? tables_->totalDuration() : 0; }
  // Decode time of sample i; DecodeTime(Count()) is the media duration.
  std::int64_t DecodeTime(std::size_t i) const;
  std::uint32_t Duration(std::size_t i) const { return At(i).duration; }
  std::int32_t CompositionOffset(std::size_t i) const { return At(i).compositionOffset; }
  std::int64_t PresentationTime(std::size_t i) const { return DecodeTime(i) + CompositionOffset(i); }
  // The sample whose decode interval holds `time` (the first or last sample for times outside
  // the media).
  std::size_t SampleAt(std::int64_t time) const;

  bool HasCompositionOffsets() const { return tables_ && tables_->hasCompositionOffsets(); }
  std::uint8_t CompositionOffsetVersion() const { return tables_ ? tables_->compositionOffsetVersion() : 0; }
  std::int32_t SmallestCompositionOffset() const { return tables_ ? tables_->smallestCompositionOffset() : 0; }
  std::int32_t LargestCompositionOffset() const { return tables_ ? tables_->largestCompositionOffset() : 0; }

  bool IsSync(std::size_t i) const { return At(i).sync; }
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

  // The reader's cursor on sample i (< Count()).
  const mp4tag::TSampleInfo& At(std::size_t i) const;

  std::unique_ptr<mp4tag::TSampleTables> tables_;
  std::int64_t fileSize_ = 0;
  std::span<const std::uint8_t> dependencies_;
  std::vector<GroupRuns> groups_;
};

}  // namespace zentova::cutter
