#pragma once
// The samples of one MPEG-4 track: the sample tables of its `stbl` box (stts, ctts, stsc, stsz or
// stz2, stco or co64, stss) and, in a fragmented file, the track runs of its movie fragments
// after them (Fragments.h). This is the one reader of those tables; the demuxer of the audio
// library and the cutter both use it.
//
// Nothing is loaded whole or expanded to one entry per sample: each table is read through a
// small window of a few KiB that is refilled as needed, so the memory taken does not depend on
// the track's length. A cursor walks the samples in decode order. Moving it elsewhere, or
// looking a time up, walks the run-length tables from the nearest checkpoint: one every
// kCheckpointStride runs (stts, ctts, stsc) or samples (within a long fragment run), recorded
// while the tables are checked at open.
//
// Errors: Open returns nothing and says why when the tables contradict each other or do not fit
// their boxes; every later read throws TStreamError when the stream cannot deliver it. Forms
// that are legal but that some readers decline (runs of no samples, samples that last no time,
// chunk runs without a sample description) are accepted and named by Irregularity().
//
// Thread rules: one object, one thread (the cursor and the windows change on every read).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mp4tag/Boxes.h"
#include "mp4tag/Fragments.h"
#include "mp4tag/Stream.h"

namespace zentova::mp4tag {

// Where a box's payload lies in a stream.
struct TBoxSpan {
  std::int64_t position = 0;
  std::int64_t size = 0;
};

// The entries of a table of fixed-size records in a stream, read through a window of a few KiB
// that is refilled around the entry asked for.
class TTableWindow {
 public:
  TTableWindow() = default;
  // `count` entries of `entryBytes` bytes each, the first at `position`; the window holds
  // `windowBytes` of them (at least one entry, at most the whole table).
  TTableWindow(TStream& stream, std::int64_t position, std::uint64_t count, std::uint32_t entryBytes,
               std::size_t windowBytes);

  std::uint64_t count() const { return count_; }
  // The bytes of entry `index` (< count()), valid until the next call. Throws TStreamError when
  // the stream cannot deliver them.
  const std::uint8_t* Entry(std::uint64_t index);
  // Big-endian fields of entry `index`: its `field`-th 32-bit word, or its one 64-bit value.
  std::uint32_t U32(std::uint64_t index, unsigned field = 0);
  std::uint64_t U64(std::uint64_t index);

  std::size_t bytesHeld() const { return window_.capacity(); }
  std::uint64_t reads() const { return reads_; }  // window refills so far

 private:
  void Load(std::uint64_t index);

  TStream* stream_ = nullptr;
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
struct TSampleTableBoxes {
  TBoxSpan times;    // stts
  TBoxSpan chunks;   // stsc
  TBoxSpan sizes;    // stsz, or stz2 with compactSizes
  TBoxSpan offsets;  // stco, or co64 with wideOffsets
  std::optional<TBoxSpan> compositionOffsets;  // ctts
  std::optional<TBoxSpan> syncSamples;         // stss
  bool compactSizes = false;
  bool wideOffsets = false;
};

// The tables among the children of the `stbl` box whose header is Stbl. Throws TMP4Error naming
// the box when one of the four every track needs (stts, stsc, stsz or stz2, stco or co64) is
// missing or a table is there twice.
TSampleTableBoxes FindSampleTableBoxes(TStream& Stream, const TBoxHeader& Stbl);

// The track runs that continue a track in a fragmented file, and the stream that holds their
// records (the file itself).
struct TFragmentSamples {
  TStream* stream = nullptr;
  std::vector<TTrackRun> runs;  // of this track, in file order
};

struct TSampleInfo {
  std::uint64_t index = 0;
  std::uint64_t offset = 0;          // of its first byte in the file
  std::uint32_t size = 0;
  std::int64_t time = 0;             // decode time, in the media's timescale
  std::uint32_t duration = 0;
  std::int32_t compositionOffset = 0;  // presentation time − decode time
  std::uint32_t descriptionIndex = 1;  // 1-based entry of the sample description box
  bool sync = true;
};

class TSampleTables {
 public:
  static constexpr std::size_t kDefaultWindowBytes = 4096;
  static constexpr std::uint64_t kCheckpointStride = 4096;

  // Checks that every table fits its box, that the tables describe the same number of samples,
  // that the chunk runs are in order and within the chunks, that sync samples are in order and
  // exist, and that no sum of durations overflows; reads the run-length tables once to do so
  // (the size and offset tables are left unread), and the records of the fragment runs. Returns
  // nullptr and says why when they do not agree; throws TStreamError when the stream cannot be
  // read. The streams must outlive the tables; the cursor starts at the first sample (when
  // there is one).
  static std::unique_ptr<TSampleTables> Open(TStream& stream, const TSampleTableBoxes& boxes, std::string& why,
                                             std::size_t windowBytes = kDefaultWindowBytes,
                                             TFragmentSamples fragments = {});

  TSampleTables(const TSampleTables&) = delete;
  TSampleTables& operator=(const TSampleTables&) = delete;

  std::uint64_t count() const { return count_; }              // all samples, fragments included
  std::uint64_t tableCount() const { return tableCount_; }    // those of the stbl tables
  std::int64_t totalDuration() const { return totalDuration_; }  // end of the last sample's decode interval
  bool fragmented() const { return !runs_.empty(); }
  // Empty, or a legal form some readers decline: "a time run of no samples", "a sample that
  // lasts no time", "a chunk run without samples", "a chunk run without a sample description".
  const std::string& Irregularity() const { return irregularity_; }

  bool hasCompositionOffsets() const { return hasCompositionOffsets_; }
  std::int32_t smallestCompositionOffset() const { return smallestOffset_; }
  std::int32_t largestCompositionOffset() const { return largestOffset_; }
  std::uint8_t compositionOffsetVersion() const { return compositionVersion_; }
  bool hasSyncTable() const { return hasSyncTable_; }

  // The cursor (count() > 0). Reads throw TStreamError when the file cannot be read.
  const TSampleInfo& current() const { return current_; }
  void MoveTo(std::uint64_t index);  // index < count()
  bool Next();                       // false on the last sample (the cursor stays there)

  // The last sample whose decode time is at or before `time` (the first one before it).
  std::uint64_t SampleAt(std::int64_t time);
  // The longest duration among samples first ... last; 0 when first > last.
  std::uint32_t LongestDuration(std::uint64_t first, std::uint64_t last);
  // The last sync sample at or before `index` (0 when there is none).
  std::uint64_t SyncAtOrBefore(std::uint64_t index);

  // Memory held for the tables: the windows and the checkpoints.
  std::size_t bytesHeld() const;
  std::uint64_t reads() const;  // window refills so far, over all tables

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit TSampleTables(Key) {}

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
  struct OffsetRun {
    std::uint64_t entry = 0;
    std::uint64_t firstSample = 0;
    std::uint32_t count = 0;
    std::int32_t offset = 0;
    std::uint64_t endSample() const { return firstSample + count; }
  };
  struct ChunkRun {
    std::uint64_t entry = 0;
    std::uint64_t firstSample = 0;
    std::uint64_t firstChunk = 0;  // 0-based
    std::uint64_t endChunk = 0;    // one past the run's last chunk
    std::uint32_t perChunk = 0;
    std::uint32_t description = 0;
    std::uint64_t endSample() const { return firstSample + (endChunk - firstChunk) * perChunk; }
  };
  // A place inside a fragment run, recorded every kCheckpointStride samples of a long run.
  struct RunMark {
    std::size_t run = 0;
    std::uint32_t within = 0;
    std::uint64_t offset = 0;
    std::int64_t time = 0;
  };

  bool CheckTimes(std::string& why);
  bool CheckCompositionOffsets(std::string& why);
  bool CheckChunks(std::string& why);
  bool CheckSyncSamples(std::string& why);
  bool CheckFragments(std::string& why);
  void NoteIrregularity(const char* what);
  TimeRun ReadTimeRun(std::uint64_t entry, std::uint64_t firstSample, std::int64_t firstTime);
  OffsetRun ReadOffsetRun(std::uint64_t entry, std::uint64_t firstSample);
  ChunkRun ReadChunkRun(std::uint64_t entry, std::uint64_t firstSample);
  // The run that holds `sample`, walked to from `from` when that lies on the way, otherwise
  // from the nearest checkpoint.
  TimeRun TimeRunOf(std::uint64_t sample, const TimeRun* from);
  OffsetRun OffsetRunOf(std::uint64_t sample, const OffsetRun* from);
  ChunkRun ChunkRunOf(std::uint64_t sample, const ChunkRun* from);
  std::uint32_t Size(std::uint64_t sample);
  std::uint64_t ChunkOffset(std::uint64_t chunk);
  std::uint64_t SyncEntryFrom(std::uint64_t sample);
  bool IsSyncInTable(std::uint64_t sample, bool next);
  void FillTableSample(std::uint64_t index);
  // The cursor's fields for table sample `index` at `offset`, from the current runs; `next`:
  // reached by walking on from the sample before.
  void FillTableFields(std::uint64_t index, std::uint64_t offset, bool next);
  // Fragment samples: the run that holds `index` and the record of a sample within its run.
  std::size_t RunOf(std::uint64_t index) const;
  TRunSample RunSample(std::size_t run, std::uint32_t within);
  void EnterRun(std::size_t run);
  void MoveToFragmentSample(std::uint64_t index);
  void FillFragmentSample(const TRunSample& s);

  std::uint64_t count_ = 0;
  std::uint64_t tableCount_ = 0;
  std::uint64_t chunkCount_ = 0;
  std::int64_t totalDuration_ = 0;
  std::int64_t tableDuration_ = 0;
  std::string irregularity_;
  std::size_t windowBytes_ = kDefaultWindowBytes;
  TTableWindow times_;
  TTableWindow compositions_;
  TTableWindow chunks_;
  TTableWindow sizes_;
  TTableWindow offsets_;
  TTableWindow syncs_;
  std::uint32_t constantSize_ = 0;  // stsz: every sample has this size (0: a table)
  unsigned sizeBits_ = 32;          // bits per size table entry (stz2: 4, 8, 16 or 32)
  bool wideOffsets_ = false;
  bool hasCompositionOffsets_ = false;
  std::uint8_t compositionVersion_ = 0;
  std::int32_t smallestOffset_ = 0;
  std::int32_t largestOffset_ = 0;
  bool hasSyncTable_ = false;
  std::vector<TimeRun> timeMarks_;      // every kCheckpointStride-th time run
  std::vector<OffsetRun> offsetMarks_;  // every kCheckpointStride-th composition run
  std::vector<ChunkRun> chunkMarks_;    // every kCheckpointStride-th chunk run

  // Fragments.
  TStream* fragmentStream_ = nullptr;
  std::vector<TTrackRun> runs_;
  std::vector<std::uint64_t> runFirst_;  // the index of each run's first sample
  std::vector<RunMark> runMarks_;
  std::size_t windowRun_ = SIZE_MAX;     // the run whose records runWindow_ reads
  TTableWindow runWindow_;

  // The cursor.
  bool placed_ = false;
  TSampleInfo current_;
  TimeRun timeRun_;
  OffsetRun offsetRun_;
  ChunkRun chunkRun_;
  std::uint64_t chunk_ = 0;             // the chunk that holds the current sample
  std::uint64_t chunkFirstSample_ = 0;  // its first sample
  std::uint64_t syncEntry_ = 0;         // the first sync table entry at or after it
  std::size_t run_ = 0;                 // the fragment run that holds the current sample
};

}  // namespace zentova::mp4tag
