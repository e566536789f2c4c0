#pragma once
// The sample tables of one MPEG-4 track (stts, stsc, stsz or stz2, stco or co64), read from
// the file on demand through a small window per table. Nothing is loaded whole or expanded
// to one entry per sample, so the memory they take does not depend on the track's length.
//
// A cursor walks the samples in decode order; each step reads a few entries from the
// windows, which are refilled as it moves. Moving the cursor elsewhere, or looking a time
// up, walks the run-length tables (stts, stsc) from the nearest checkpoint: one every
// kCheckpointStride entries, recorded while the tables are checked at open (none at all for
// the usual tables of a handful of runs).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mp4tag/Stream.h"

namespace zentova::audio::detail {

// Where a box's payload lies in the file.
struct BoxSpan {
  std::int64_t position = 0;
  std::int64_t size = 0;
};

// The entries of a table of fixed-size records in a stream, read through a window of a few
// KiB that is refilled around the entry asked for.
class TableWindow {
 public:
  TableWindow() = default;
  // `count` entries of `entryBytes` bytes each, the first at `position`; the window holds
  // `windowBytes` of them (at least one entry, at most the whole table).
  TableWindow(mp4tag::TStream& stream, std::int64_t position, std::uint64_t count, std::uint32_t entryBytes,
              std::size_t windowBytes);

  std::uint64_t count() const { return count_; }
  // The bytes of entry `index` (< count()), valid until the next call. Throws
  // mp4tag::TStreamError when the stream cannot deliver them.
  const std::uint8_t* Entry(std::uint64_t index);
  // Big-endian fields of entry `index`: its `field`-th 32-bit word, or its one 64-bit value.
  std::uint32_t U32(std::uint64_t index, unsigned field = 0);
  std::uint64_t U64(std::uint64_t index);

  std::size_t bytesHeld() const { return window_.capacity(); }
  std::uint64_t reads() const { return reads_; }  // window refills so far

 private:
  void Load(std::uint64_t index);

  mp4tag::TStream* stream_ = nullptr;
  std::int64_t position_ = 0;
  std::uint64_t count_ = 0;
  std::uint32_t entryBytes_ = 1;
  std::uint64_t windowEntries_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t first_ = 0;   // the entry at window_[0]
  std::uint64_t loaded_ = 0;  // entries in the window
  std::uint64_t reads_ = 0;
};

// The payloads of the table boxes of one stbl.
struct SampleTableBoxes {
  BoxSpan times;            // stts
  BoxSpan chunks;           // stsc
  BoxSpan sizes;            // stsz, or stz2 with compactSizes
  BoxSpan offsets;          // stco, or co64 with wideOffsets
  bool compactSizes = false;
  bool wideOffsets = false;
};

struct SampleInfo {
  std::uint64_t index = 0;
  std::uint64_t offset = 0;    // of its first byte in the file
  std::uint32_t size = 0;
  std::int64_t time = 0;       // decode time, in the media's timescale
  std::uint32_t duration = 0;
};

class SampleTables {
 public:
  static constexpr std::size_t kDefaultWindowBytes = 4096;
  static constexpr std::uint64_t kCheckpointStride = 4096;

  // Checks that every table fits its box, that the three tables describe the same number
  // of samples (at least one), that no time run is empty or lasts zero ticks (or more than
  // 2^31 - 1 per sample) and that the chunk runs are in order. Reads the stts and stsc
  // entries once to do so; the size and offset tables are left unread. Returns nullptr and
  // says why when the tables are malformed or contradict each other; throws
  // mp4tag::TStreamError when the stream cannot be read. `stream` must outlive the tables;
  // the cursor starts at the first sample.
  static std::unique_ptr<SampleTables> Open(mp4tag::TStream& stream, const SampleTableBoxes& boxes, std::string& why,
                                            std::size_t windowBytes = kDefaultWindowBytes);

  SampleTables(const SampleTables&) = delete;
  SampleTables& operator=(const SampleTables&) = delete;

  std::uint64_t count() const { return count_; }
  std::int64_t totalDuration() const { return totalDuration_; }  // sum of all sample durations

  // The cursor. Table reads throw mp4tag::TStreamError when the file cannot be read.
  const SampleInfo& current() const { return current_; }
  void MoveTo(std::uint64_t index);  // index < count()
  bool Next();                       // false on the last sample (the cursor stays there)

  // The last sample whose decode time is at or before `time` (the first one before it).
  std::uint64_t SampleAt(std::int64_t time);
  // The longest duration among samples first ... last; 0 when first > last.
  std::uint32_t LongestDuration(std::uint64_t first, std::uint64_t last);

  // Memory held for the tables: the windows and the checkpoints.
  std::size_t bytesHeld() const;
  std::uint64_t reads() const;  // window refills so far, over all tables

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit SampleTables(Key) {}

 private:
  struct TimeRun {
    std::uint64_t entry = 0;
    std::uint64_t firstSample = 0;
    std::int64_t firstTime = 0;
    std::uint32_t count = 0;
    std::uint32_t delta = 0;
    std::uint64_t endSample() const { return firstSample + count; }
    std::int64_t endTime() const { return firstTime + std::int64_t{count} * delta; }
  };
  struct ChunkRun {
    std::uint64_t entry = 0;
    std::uint64_t firstSample = 0;
    std::uint64_t firstChunk = 0;  // 0-based
    std::uint64_t endChunk = 0;    // one past the run's last chunk
    std::uint32_t perChunk = 0;
    std::uint64_t endSample() const { return firstSample + (endChunk - firstChunk) * perChunk; }
  };

  bool CheckTimes(std::string& why);
  bool CheckChunks(std::string& why);
  TimeRun ReadTimeRun(std::uint64_t entry, std::uint64_t firstSample, std::int64_t firstTime);
  ChunkRun ReadChunkRun(std::uint64_t entry, std::uint64_t firstSample);
  // The run that holds `sample`, walked to from `from` when that lies on the way, otherwise
  // from the nearest checkpoint.
  TimeRun TimeRunOf(std::uint64_t sample, const TimeRun* from);
  ChunkRun ChunkRunOf(std::uint64_t sample, const ChunkRun* from);
  std::uint32_t Size(std::uint64_t sample);
  std::uint64_t ChunkOffset(std::uint64_t chunk);

  std::uint64_t count_ = 0;
  std::uint64_t chunkCount_ = 0;
  std::int64_t totalDuration_ = 0;
  TableWindow times_;
  TableWindow chunks_;
  TableWindow sizes_;
  TableWindow offsets_;
  std::uint32_t constantSize_ = 0;  // stsz: every sample has this size (0: a table)
  unsigned sizeBits_ = 32;          // bits per size table entry (stz2: 4, 8, 16 or 32)
  bool wideOffsets_ = false;
  std::vector<TimeRun> timeMarks_;   // every kCheckpointStride-th time run
  std::vector<ChunkRun> chunkMarks_;  // every kCheckpointStride-th chunk run

  // The cursor.
  bool placed_ = false;
  SampleInfo current_;
  TimeRun timeRun_;
  ChunkRun chunkRun_;
  std::uint64_t chunk_ = 0;             // the chunk that holds the current sample
  std::uint64_t chunkFirstSample_ = 0;  // its first sample
};

}  // namespace zentova::audio::detail
