/*
 * Walks an MPEG-4 track's four sample tables (sizes, chunk offsets, time-to-sample and
 * sample-to-chunk) straight from the stream, each through a TableWindow that keeps only a bounded
 * slice of fixed-size entries in memory and rereads it on a miss. Open reads each table's header
 * and checks that the declared counts fit their boxes. It then walks both run-length tables once
 * to validate them and keeps every kCheckpointStride-th run as a checkpoint. MoveTo places a
 * cursor on any sample, starting from the nearest checkpoint or the current position; Next steps
 * forward one sample; SampleAt maps a time to a sample. All of these share the current sample, run
 * and chunk state, which Open leaves placed on sample 0.
 */
#include "audio/SampleTables.h"

#include <algorithm>
#include <array>
#include <limits>

#include "mp4tag/Boxes.h"

namespace zentova::audio::detail {

using mp4tag::GetUInt16BE;
using mp4tag::GetUInt32BE;
using mp4tag::GetUInt64BE;
using mp4tag::TSeekOrigin;
using mp4tag::TStream;

namespace {

// The time tables of the longest files stay far below this; it keeps every sum of
// durations, and a time plus a duration, clear of overflow.
constexpr std::int64_t kMaxTotalDuration = std::int64_t{1} << 62;

// The full-box header and the first fields of a table box, or false when the box is too
// small to hold them.
template <std::size_t N>
bool ReadHead(TStream& stream, const BoxSpan& box, std::array<std::uint8_t, N>& head) {
  // The size is checked before seeking, so a truncated box is reported as too small without
  // reading past it.
  if (box.size < static_cast<std::int64_t>(N)) return false;
  stream.Seek(box.position, TSeekOrigin::soBeginning);
  stream.ReadBuffer(head.data(), N);
  return true;
}

// The last checkpoint at or before `sample` (the first one when none is).
template <typename Run>
const Run& MarkOf(const std::vector<Run>& marks, std::uint64_t sample) {
  // upper_bound finds the first checkpoint that starts after `sample`, and the one before it is
  // the answer. Marks ascend in firstSample because the checks push them in table order, and entry
  // 0 is always one of them.
  auto it = std::upper_bound(marks.begin(), marks.end(), sample,
                             [](std::uint64_t s, const Run& r) { return s < r.firstSample; });
  return *(it == marks.begin() ? it : it - 1);
}

}  // namespace

// ---- TableWindow --------------------------------------------------------------------------

TableWindow::TableWindow(TStream& stream, std::int64_t position, std::uint64_t count, std::uint32_t entryBytes,
                         std::size_t windowBytes)
    : stream_(&stream), position_(position), count_(count), entryBytes_(std::max<std::uint32_t>(entryBytes, 1)) {
  // For example, 4096 window bytes over 12-byte entries give 341 entries; that is trimmed to the
  // table's count when the count is smaller, and never drops below one.
  windowEntries_ = std::clamp<std::uint64_t>(windowBytes / entryBytes_, 1, std::max<std::uint64_t>(count_, 1));
  window_.reserve(static_cast<std::size_t>(windowEntries_ * entryBytes_));
}

void TableWindow::Load(std::uint64_t index) {
  // Walking backwards keeps the entries before `index` in the window, forwards those after.
  std::uint64_t start = index;
  // Backwards example: with a 100-entry window and index 250 below first_, entries 151 to 250 are
  // loaded, so further backward steps hit the window.
  if (loaded_ > 0 && index < first_) start = index + 1 >= windowEntries_ ? index + 1 - windowEntries_ : 0;
  // Cannot underflow, because start never exceeds index and callers only ask for indices below
  // count_.
  const std::uint64_t entries = std::min(windowEntries_, count_ - start);
  window_.resize(static_cast<std::size_t>(entries * entryBytes_));
  // With loaded_ at zero, every later Entry call reloads, whatever first_ still holds.
  loaded_ = 0;  // stays empty if the read fails
  stream_->Seek(position_ + static_cast<std::int64_t>(start * entryBytes_), TSeekOrigin::soBeginning);
  stream_->ReadBuffer(window_.data(), window_.size());
  first_ = start;
  loaded_ = entries;
  ++reads_;
}

// The pointer points into window_, so it is only good until the next call that has to load.
const std::uint8_t* TableWindow::Entry(std::uint64_t index) {
  if (index < first_ || index - first_ >= loaded_) Load(index);
  return window_.data() + (index - first_) * entryBytes_;
}

// Field n is the entry's n-th big-endian 32-bit word; for example, field 2 of a sample-to-chunk
// entry starts at byte 8.
std::uint32_t TableWindow::U32(std::uint64_t index, unsigned field) { return GetUInt32BE(Entry(index) + 4 * field); }

std::uint64_t TableWindow::U64(std::uint64_t index) { return GetUInt64BE(Entry(index)); }

// ---- SampleTables -------------------------------------------------------------------------

std::unique_ptr<SampleTables> SampleTables::Open(TStream& stream, const SampleTableBoxes& boxes, std::string& why,
                                                 std::size_t windowBytes) {
  auto t = std::make_unique<SampleTables>(Key{});

  // Sizes: the number of samples.
  std::array<std::uint8_t, 12> sizeHead{};
  // The head holds version and flags, then either the constant size and the count, or (compact)
  // three reserved bytes, the field width at byte 7 and the count.
  if (!ReadHead(stream, boxes.sizes, sizeHead)) return why = "the sample size table is cut short", nullptr;
  // ReadHead has already ensured the box holds at least 12 bytes, so this cannot go negative.
  const std::uint64_t sizeRoom = static_cast<std::uint64_t>(boxes.sizes.size - 12);
  t->count_ = GetUInt32BE(sizeHead.data() + 8);
  if (t->count_ == 0) return why = "the track has no samples", nullptr;
  std::uint64_t sizeBytes = 0;
  if (boxes.compactSizes) {
    t->sizeBits_ = sizeHead[7];
    if (t->sizeBits_ != 4 && t->sizeBits_ != 8 && t->sizeBits_ != 16 && t->sizeBits_ != 32)
      return why = "the compact sample size table has a field size of " + std::to_string(t->sizeBits_), nullptr;
    // Rounded up to whole bytes: 5 samples of 4 bits take (20 + 4) / 8 = 3 bytes, and 5 of 16 bits
    // take 10.
    sizeBytes = (t->count_ * t->sizeBits_ + 4) / 8;
  } else {
    t->constantSize_ = GetUInt32BE(sizeHead.data() + 4);
    // A nonzero constant size leaves sizeBytes at zero, so no size window is built and Size
    // returns the constant.
    if (t->constantSize_ == 0) sizeBytes = t->count_ * 4;
  }
  if (sizeBytes > sizeRoom) return why = "the sample size table lists more samples than its box holds", nullptr;
  if (sizeBytes > 0) {
    // 4-bit sizes come in bytes of two; every other width is one entry per sample.
    const std::uint32_t entryBytes = t->sizeBits_ == 4 ? 1 : t->sizeBits_ / 8;
    // For 4-bit sizes each window entry is one byte holding two samples, so 5 samples make 3
    // entries.
    t->sizes_ = TableWindow(stream, boxes.sizes.position + 12, sizeBytes / entryBytes, entryBytes, windowBytes);
  }

  // Chunk offsets.
  std::array<std::uint8_t, 8> offsetHead{};
  if (!ReadHead(stream, boxes.offsets, offsetHead)) return why = "the chunk offset table is cut short", nullptr;
  t->wideOffsets_ = boxes.wideOffsets;
  t->chunkCount_ = GetUInt32BE(offsetHead.data() + 4);
  const std::uint32_t offsetBytes = t->wideOffsets_ ? 8 : 4;
  if (t->chunkCount_ == 0) return why = "the track has no chunks", nullptr;
  // Refused before any entry is read; the 8 bytes subtracted are the version, flags and count.
  if (t->chunkCount_ * offsetBytes > static_cast<std::uint64_t>(boxes.offsets.size - 8))
    return why = "the chunk offset table lists more chunks than its box holds", nullptr;
  t->offsets_ = TableWindow(stream, boxes.offsets.position + 8, t->chunkCount_, offsetBytes, windowBytes);

  // The run-length tables, checked entry by entry.
  std::array<std::uint8_t, 8> timeHead{};
  std::array<std::uint8_t, 8> chunkHead{};
  if (!ReadHead(stream, boxes.times, timeHead)) return why = "the time-to-sample table is cut short", nullptr;
  if (!ReadHead(stream, boxes.chunks, chunkHead)) return why = "the sample-to-chunk table is cut short", nullptr;
  // Time entries are 8 bytes (count, delta); chunk entries are 12 bytes (first chunk, samples per
  // chunk, description).
  const std::uint64_t timeRuns = GetUInt32BE(timeHead.data() + 4);
  const std::uint64_t chunkRuns = GetUInt32BE(chunkHead.data() + 4);
  if (timeRuns * 8 > static_cast<std::uint64_t>(boxes.times.size - 8))
    return why = "the time-to-sample table lists more entries than its box holds", nullptr;
  if (chunkRuns * 12 > static_cast<std::uint64_t>(boxes.chunks.size - 8))
    return why = "the sample-to-chunk table lists more entries than its box holds", nullptr;
  t->times_ = TableWindow(stream, boxes.times.position + 8, timeRuns, 8, windowBytes);
  t->chunks_ = TableWindow(stream, boxes.chunks.position + 8, chunkRuns, 12, windowBytes);
  // Both tables are validated in full once here, so later lookups trust every run without checking
  // it again.
  if (!t->CheckTimes(why) || !t->CheckChunks(why)) return nullptr;

  // This sets current_ and placed_, so later moves can start from the cursor.
  t->MoveTo(0);
  return t;
}

bool SampleTables::CheckTimes(std::string& why) {
  if (times_.count() == 0) return why = "the time-to-sample table is empty", false;
  TimeRun run;
  for (std::uint64_t e = 0; e < times_.count(); ++e) {
    // Each run starts where the previous one ended; zeros for entry 0 start the track at sample 0
    // and time 0.
    run = ReadTimeRun(e, e == 0 ? 0 : run.endSample(), e == 0 ? 0 : run.endTime());
    if (run.count == 0) return why = "the time-to-sample table has an empty run", false;
    if (run.delta == 0 || run.delta > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      return why = "the time-to-sample table gives a sample a duration of " + std::to_string(run.delta), false;
    if (run.count > count_ - run.firstSample)
      return why = "the time-to-sample table describes more samples than the track has", false;
    // Checked before the run is added. With firstTime already at most 2^62, a count below 2^32
    // times a delta below 2^31 fits in int64, and the sum stays at most 2^62.
    if (std::int64_t{run.count} * run.delta > kMaxTotalDuration - run.firstTime)
      return why = "the track lasts too long", false;
    // Entry 0 is always a checkpoint, so MarkOf always has one to return.
    if (e % kCheckpointStride == 0) timeMarks_.push_back(run);
  }
  if (run.endSample() != count_) return why = "the time-to-sample table describes fewer samples than the track has", false;
  // SampleAt clamps to this total.
  totalDuration_ = run.endTime();
  return true;
}

bool SampleTables::CheckChunks(std::string& why) {
  if (chunks_.count() == 0) return why = "the sample-to-chunk table is empty", false;
  ChunkRun run;
  for (std::uint64_t e = 0; e < chunks_.count(); ++e) {
    const std::uint64_t firstChunk = chunks_.U32(e, 0);  // 1-based, as stored
    // The previous run's first chunk, converted back to 1-based, so stored chunk numbers must
    // strictly increase; for example, 1, 3, 3 fails at the third entry.
    const std::uint64_t previous = e == 0 ? 0 : run.firstChunk + 1;
    const std::uint32_t description = chunks_.U32(e, 2);
    if ((e == 0 && firstChunk != 1) || firstChunk <= previous || firstChunk > chunkCount_)
      return why = "the sample-to-chunk table's chunk numbers are out of order or out of range", false;
    // The run ends at the next entry's first chunk, or at chunkCount_ for the last entry.
    run = ReadChunkRun(e, e == 0 ? 0 : run.endSample());
    // The following check limits the run's chunks to the samples left; for example, 10 samples
    // left at 3 per chunk allow at most 3 chunks.
    if (run.perChunk == 0 || description == 0)
      return why = "the sample-to-chunk table has a run without samples or without a description", false;
    // Every run stays within the track's samples, so the sums cannot overflow.
    if ((run.endChunk - run.firstChunk) > (count_ - run.firstSample) / run.perChunk)
      return why = "the sample-to-chunk table places more samples than the track has", false;
    // Entry 0 is always a checkpoint here too.
    if (e % kCheckpointStride == 0) chunkMarks_.push_back(run);
  }
  // Together with the per-run bound, this makes the chunk runs cover exactly count_ samples.
  if (run.endSample() != count_) return why = "the sample-to-chunk table places fewer samples than the track has", false;
  return true;
}

SampleTables::TimeRun SampleTables::ReadTimeRun(std::uint64_t entry, std::uint64_t firstSample, std::int64_t firstTime) {
  TimeRun run;
  run.entry = entry;
  run.firstSample = firstSample;
  run.firstTime = firstTime;
  run.count = times_.U32(entry, 0);
  run.delta = times_.U32(entry, 1);
  return run;
}

SampleTables::ChunkRun SampleTables::ReadChunkRun(std::uint64_t entry, std::uint64_t firstSample) {
  ChunkRun run;
  run.entry = entry;
  run.firstSample = firstSample;
  // Chunk numbers are stored 1-based; runs hold them 0-based so they index offsets_ directly.
  run.firstChunk = chunks_.U32(entry, 0) - std::uint64_t{1};
  run.perChunk = chunks_.U32(entry, 1);
  run.endChunk = entry + 1 < chunks_.count() ? chunks_.U32(entry + 1, 0) - std::uint64_t{1} : chunkCount_;
  return run;
}

SampleTables::TimeRun SampleTables::TimeRunOf(std::uint64_t sample, const TimeRun* from) {
  // From `from` when it lies on the way, otherwise from the nearest checkpoint.
  const TimeRun& mark = MarkOf(timeMarks_, sample);
  // `from` is reused only when it lies between the checkpoint and the sample, so walking from it
  // is never longer. For example, with checkpoints at entries 16 and 32 and the cursor in entry
  // 20, a sample in entry 21 starts from entry 20.
  TimeRun run = from && from->firstSample <= sample && from->firstSample >= mark.firstSample ? *from : mark;
  while (sample >= run.endSample()) run = ReadTimeRun(run.entry + 1, run.endSample(), run.endTime());
  return run;
}

SampleTables::ChunkRun SampleTables::ChunkRunOf(std::uint64_t sample, const ChunkRun* from) {
  const ChunkRun& mark = MarkOf(chunkMarks_, sample);
  ChunkRun run = from && from->firstSample <= sample && from->firstSample >= mark.firstSample ? *from : mark;
  while (sample >= run.endSample()) run = ReadChunkRun(run.entry + 1, run.endSample());
  return run;
}

std::uint32_t SampleTables::Size(std::uint64_t sample) {
  if (constantSize_ != 0) return constantSize_;
  switch (sizeBits_) {
    case 4: {
      // Two sizes share a byte, high nibble first: sample 6 is the high half of byte 3, and sample
      // 7 is the low half.
      const std::uint8_t pair = *sizes_.Entry(sample / 2);
      return sample % 2 == 0 ? pair >> 4 : pair & 0x0F;
    }
    case 8: return *sizes_.Entry(sample);
    case 16: return GetUInt16BE(sizes_.Entry(sample));
    // The remaining width, 32 bits, is one big-endian word per sample.
    default: return sizes_.U32(sample);
  }
}

std::uint64_t SampleTables::ChunkOffset(std::uint64_t chunk) {
  return wideOffsets_ ? offsets_.U64(chunk) : offsets_.U32(chunk);
}

void SampleTables::MoveTo(std::uint64_t index) {
  timeRun_ = TimeRunOf(index, placed_ ? &timeRun_ : nullptr);
  const ChunkRun run = ChunkRunOf(index, placed_ ? &chunkRun_ : nullptr);
  // Example: for a run with first chunk 4, first sample 30 and 5 per chunk, index 37 lies in chunk
  // 4 + 7 / 5 = 5, which starts at sample 35.
  const std::uint64_t chunk = run.firstChunk + (index - run.firstSample) / run.perChunk;
  const std::uint64_t chunkFirst = run.firstSample + (chunk - run.firstChunk) * run.perChunk;
  // Within the current chunk, forwards: go on from the current sample.
  std::uint64_t offset = 0;
  std::uint64_t from = chunkFirst;
  // The cursor is reused only within the same chunk and going forwards; otherwise the offset
  // starts from the chunk's own offset.
  if (placed_ && chunk == chunk_ && current_.index <= index) {
    offset = current_.offset;
    from = current_.index;
  } else {
    offset = ChunkOffset(chunk);
  }
  // The sizes of the chunk's earlier samples are summed, so the cost grows with the sample's
  // position in its chunk.
  for (std::uint64_t i = from; i < index; ++i) offset += Size(i);
  chunkRun_ = run;
  chunk_ = chunk;
  chunkFirstSample_ = chunkFirst;
  current_.index = index;
  current_.offset = offset;
  current_.size = Size(index);
  // The time is the run's start plus whole deltas; for example, the third sample of a run starting
  // at 2048 with delta 1024 is at 4096.
  current_.time = timeRun_.firstTime + static_cast<std::int64_t>(index - timeRun_.firstSample) * timeRun_.delta;
  current_.duration = timeRun_.delta;
  placed_ = true;
}

bool SampleTables::Next() {
  const std::uint64_t index = current_.index + 1;
  // At the last sample, the cursor stays where it is.
  if (index >= count_) return false;
  // Crossing into the next time run; that entry exists because index is below count_ and the runs
  // cover every sample.
  if (index == timeRun_.endSample()) timeRun_ = ReadTimeRun(timeRun_.entry + 1, index, timeRun_.endTime());
  std::uint64_t offset = current_.offset + current_.size;
  // The chunk is full once perChunk samples have been taken from it; its next sample starts the
  // next chunk at that chunk's own offset.
  if (index - chunkFirstSample_ == chunkRun_.perChunk) {  // the next chunk
    ++chunk_;
    chunkFirstSample_ = index;
    // chunk_ is advanced first, so reaching endChunk means this chunk belongs to the next
    // sample-to-chunk run.
    if (chunk_ == chunkRun_.endChunk) chunkRun_ = ReadChunkRun(chunkRun_.entry + 1, index);
    offset = ChunkOffset(chunk_);
  }
  current_.index = index;
  current_.offset = offset;
  current_.size = Size(index);
  current_.time = timeRun_.firstTime + static_cast<std::int64_t>(index - timeRun_.firstSample) * timeRun_.delta;
  current_.duration = timeRun_.delta;
  return true;
}

std::uint64_t SampleTables::SampleAt(std::int64_t time) {
  if (time <= 0) return 0;
  // Times outside the track clamp to its first or last sample.
  if (time >= totalDuration_) return count_ - 1;
  auto it = std::upper_bound(timeMarks_.begin(), timeMarks_.end(), time,
                             [](std::int64_t t, const TimeRun& r) { return t < r.firstTime; });
  TimeRun run = *(it == timeMarks_.begin() ? it : it - 1);
  while (time >= run.endTime()) run = ReadTimeRun(run.entry + 1, run.endSample(), run.endTime());
  // The sample whose span holds the time; for example, with delta 1024 from time 0, time 3000
  // gives sample 2.
  return run.firstSample + static_cast<std::uint64_t>((time - run.firstTime) / run.delta);
}

std::uint32_t SampleTables::LongestDuration(std::uint64_t first, std::uint64_t last) {
  // An empty or out-of-range span has no duration.
  if (first > last || first >= count_) return 0;
  std::uint32_t longest = 0;
  for (TimeRun run = TimeRunOf(first, placed_ ? &timeRun_ : nullptr); run.firstSample <= last;
       run = ReadTimeRun(run.entry + 1, run.endSample(), run.endTime())) {
    longest = std::max(longest, run.delta);
    // Stops after the last run, so the walk never reads an entry beyond the table.
    if (run.endSample() >= count_) break;
  }
  return longest;
}

std::size_t SampleTables::bytesHeld() const {
  // This counts reserved capacity, not just the bytes in use, since that is what the windows and
  // marks keep allocated.
  return times_.bytesHeld() + chunks_.bytesHeld() + sizes_.bytesHeld() + offsets_.bytesHeld() +
         timeMarks_.capacity() * sizeof(TimeRun) + chunkMarks_.capacity() * sizeof(ChunkRun);
}

std::uint64_t SampleTables::reads() const {
  // The total number of window loads across the four tables, each one seek and read on the stream.
  return times_.reads() + chunks_.reads() + sizes_.reads() + offsets_.reads();
}

}  // namespace zentova::audio::detail
