/*
 * Locates the sample tables inside an MP4 track's stbl box and checks each one once. It then
 * serves them as a cursor that yields each sample's file offset, size, decode time, duration,
 * composition offset, description index and sync flag, continuing past the table samples into
 * samples from movie-fragment track runs. Every table is read through a TTableWindow, a buffer of
 * consecutive entries that is reloaded from the stream on a miss, so memory stays bounded by the
 * window size. The checks walk every run-length table in order and record a checkpoint every
 * kCheckpointStride entries, and every kCheckpointStride samples in long fragment runs, so later
 * jumps need not walk from the start. Callers use FindSampleTableBoxes, then Open, which validates
 * and places the cursor on sample 0; MoveTo jumps, Next steps forward from the state the last move
 * left, and SampleAt, LongestDuration and SyncAtOrBefore answer lookups.
 */
#include "mp4tag/SampleTables.h"

#include <algorithm>
#include <array>
#include <limits>

#include "mp4tag/BoxFields.h"

namespace zentova::mp4tag {

namespace {

// The time tables of the longest files stay far below this; it keeps every sum of durations,
// and a time plus a duration, clear of overflow.
constexpr std::int64_t kMaxTotalDuration = std::int64_t{1} << 62;

// The full-box header and the first fields of a table box, or false when the box is too small
// to hold them.
template <std::size_t N>
bool ReadHead(TStream& stream, const TBoxSpan& box, std::array<std::uint8_t, N>& head) {
  // `box.position` is the payload start, so byte 0 of `head` is the full-box version and bytes 1
  // to 3 its flags. Callers size N to cover those plus the counts they read.
  if (box.size < static_cast<std::int64_t>(N)) return false;
  stream.Seek(box.position, TSeekOrigin::soBeginning);
  stream.ReadBuffer(head.data(), N);
  return true;
}

// The last checkpoint at or before `sample` (the first one when none is).
template <typename Run>
const Run& MarkOf(const std::vector<Run>& marks, std::uint64_t sample) {
  // Checkpoints are pushed during a forward walk, so `firstSample` never decreases. Example: marks
  // at samples 0, 640 and 1280 and sample 700 make upper_bound stop at 1280, and stepping back
  // gives 640.
  auto it = std::upper_bound(marks.begin(), marks.end(), sample,
                             [](std::uint64_t s, const Run& r) { return s < r.firstSample; });
  return *(it == marks.begin() ? it : it - 1);
}

// The entries of a table box after its full-box header and its 32-bit entry count, when they
// fit the box; false otherwise.
bool FitsBox(const TBoxSpan& box, std::uint64_t entries, std::uint64_t entryBytes, std::uint64_t headBytes = 8) {
  // Dividing the room by `entryBytes` instead of multiplying `entries` keeps the test free of
  // overflow. Example: a 24-byte box with the default 8-byte head and 8-byte entries holds at most
  // (24 - 8) / 8 = 2 entries.
  return box.size >= static_cast<std::int64_t>(headBytes) &&
         entries <= (static_cast<std::uint64_t>(box.size) - headBytes) / entryBytes;
}

}  // namespace

// Walks the children of the stbl box once and records the payload span of each table it needs.
// stsz and stz2 share one slot, as do stco and co64, so a box holding both variants fails as a
// duplicate. ctts and stss are optional and stay unset when absent.
TSampleTableBoxes FindSampleTableBoxes(TStream& Stream, const TBoxHeader& Stbl) {
  TSampleTableBoxes boxes;
  // Each flag marks a table already seen, so a second copy of any table raises instead of silently
  // replacing the first.
  bool times = false, chunks = false, sizes = false, offsets = false;
  auto keep = [&](bool& seen, TBoxSpan& slot, const TBoxHeader& box) {
    if (seen) RaiseCorruptedBox(Stbl.Type, Stbl.Position, "it holds two " + AtomNameForMessage(box.Type) + " tables");
    seen = true;
    // Only the payload span is kept; the header is not needed again, because ReadHead seeks
    // straight to the payload.
    slot = {box.PayloadPosition(), box.PayloadSize()};
  };
  bool compositions = false, syncs = false;
  TBoxSpan composition, sync;
  // Child box types not listed below are passed over.
  ForEachBox(Stream, Stbl.PayloadPosition(), Stbl.End(), [&](const TBoxHeader& box) {
    if (box.Is("stts")) {
      keep(times, boxes.times, box);
    } else if (box.Is("stsc")) {
      keep(chunks, boxes.chunks, box);
    } else if (box.Is("stsz") || box.Is("stz2")) {
      keep(sizes, boxes.sizes, box);
      boxes.compactSizes = box.Is("stz2");
    } else if (box.Is("stco") || box.Is("co64")) {
      keep(offsets, boxes.offsets, box);
      boxes.wideOffsets = box.Is("co64");
    } else if (box.Is("ctts")) {
      keep(compositions, composition, box);
      boxes.compositionOffsets = composition;
    } else if (box.Is("stss")) {
      keep(syncs, sync, box);
      boxes.syncSamples = sync;
    }
    return true;
  });
  // Only the first missing table is named, checked in the order time, chunk, size, offset.
  if (!times || !chunks || !sizes || !offsets)
    RaiseCorruptedBox(Stbl.Type, Stbl.Position,
                      std::string("it has no ") + (!times ? "time-to-sample" : !chunks ? "sample-to-chunk" : !sizes ? "sample size" : "chunk offset") +
                          " table");
  return boxes;
}

// ---- TTableWindow -------------------------------------------------------------------------

TTableWindow::TTableWindow(TStream& stream, std::int64_t position, std::uint64_t count, std::uint32_t entryBytes,
                           std::size_t windowBytes)
    : stream_(&stream), position_(position), count_(count), entryBytes_(std::max<std::uint32_t>(entryBytes, 1)) {
  // A zero `entryBytes` is raised to 1 above, so this division cannot fail. Example: 4096 window
  // bytes and 12-byte entries give 341 entries, cut to `count_` when the table is smaller, and
  // never fewer than 1.
  windowEntries_ = std::clamp<std::uint64_t>(windowBytes / entryBytes_, 1, std::max<std::uint64_t>(count_, 1));
  // Reserving the full window up front means the resize in Load never exceeds this capacity, so
  // the buffer is not reallocated on later loads.
  window_.reserve(static_cast<std::size_t>(windowEntries_ * entryBytes_));
}

void TTableWindow::Load(std::uint64_t index) {
  // Walking backwards keeps the entries before `index` in the window, forwards those after.
  std::uint64_t start = index;
  // Example: with a 100-entry window, moving back to index 250 loads entries 151 to 250; moving
  // back to index 50 loads from 0. A first load, or a forward move, starts the window at `index`
  // itself.
  if (loaded_ > 0 && index < first_) start = index + 1 >= windowEntries_ ? index + 1 - windowEntries_ : 0;
  // `index` must be below `count_`, or this unsigned subtraction wraps.
  const std::uint64_t entries = std::min(windowEntries_, count_ - start);
  window_.resize(static_cast<std::size_t>(entries * entryBytes_));
  loaded_ = 0;  // stays empty if the read fails
  stream_->Seek(position_ + static_cast<std::int64_t>(start * entryBytes_), TSeekOrigin::soBeginning);
  stream_->ReadBuffer(window_.data(), window_.size());
  // `first_` and `loaded_` are set only once ReadBuffer has returned.
  first_ = start;
  loaded_ = entries;
  // Counts every stream read, which reads() sums across the windows to show how often lookups
  // missed their windows.
  ++reads_;
}

const std::uint8_t* TTableWindow::Entry(std::uint64_t index) {
  // The unsigned difference is taken only after `index >= first_` holds. The returned pointer
  // stays valid only until the next load of this window.
  if (index < first_ || index - first_ >= loaded_) Load(index);
  return window_.data() + (index - first_) * entryBytes_;
}

// `field` picks a 4-byte word within the entry. For example, field 1 of a 12-byte sample-to-chunk
// entry is the samples-per-chunk word at byte 4.
std::uint32_t TTableWindow::U32(std::uint64_t index, unsigned field) { return GetUInt32BE(Entry(index) + 4 * field); }

std::uint64_t TTableWindow::U64(std::uint64_t index) { return GetUInt64BE(Entry(index)); }

// ---- Opening and checking -------------------------------------------------------------------

std::unique_ptr<TSampleTables> TSampleTables::Open(TStream& stream, const TSampleTableBoxes& boxes, std::string& why,
                                                   std::size_t windowBytes, TFragmentSamples fragments) {
  auto t = std::make_unique<TSampleTables>(Key{});
  t->windowBytes_ = windowBytes;

  // Sizes: the number of samples.
  std::array<std::uint8_t, 12> sizeHead{};
  // The comma expression stores the reason in `why` and returns null; every failure below follows
  // this pattern.
  if (!ReadHead(stream, boxes.sizes, sizeHead)) return why = "the sample size table is cut short", nullptr;
  // ReadHead has already ensured that the box holds at least the 12 head bytes, so this never goes
  // negative.
  const std::uint64_t sizeRoom = static_cast<std::uint64_t>(boxes.sizes.size - 12);
  t->tableCount_ = GetUInt32BE(sizeHead.data() + 8);
  std::uint64_t sizeBytes = 0;
  if (boxes.compactSizes) {
    t->sizeBits_ = sizeHead[7];
    if (t->sizeBits_ != 4 && t->sizeBits_ != 8 && t->sizeBits_ != 16 && t->sizeBits_ != 32)
      return why = "the compact sample size table has a field size of " + std::to_string(t->sizeBits_), nullptr;
    // Rounds up to whole bytes. With 4-bit sizes, 5 samples need (20 + 4) / 8 = 3 bytes; with 8
    // bits the + 4 changes nothing, since 40 + 4 still divides to 5. A 32-bit count times 32 bits
    // cannot overflow 64 bits.
    sizeBytes = (t->tableCount_ * t->sizeBits_ + 4) / 8;
  } else {
    // A nonzero constant size means the box has no per-sample table; `sizeBytes` stays 0 and no
    // size window is built.
    t->constantSize_ = GetUInt32BE(sizeHead.data() + 4);
    if (t->constantSize_ == 0) sizeBytes = t->tableCount_ * 4;
  }
  if (sizeBytes > sizeRoom) return why = "the sample size table lists more samples than its box holds", nullptr;
  if (sizeBytes > 0) {
    // 4-bit sizes come in bytes of two; every other width is one entry per sample.
    const std::uint32_t entryBytes = t->sizeBits_ == 4 ? 1 : t->sizeBits_ / 8;
    // The window counts bytes, not samples, for 4-bit sizes. Size therefore asks for entry sample
    // / 2.
    t->sizes_ = TTableWindow(stream, boxes.sizes.position + 12, sizeBytes / entryBytes, entryBytes, windowBytes);
  }

  // Chunk offsets.
  std::array<std::uint8_t, 8> offsetHead{};
  if (!ReadHead(stream, boxes.offsets, offsetHead)) return why = "the chunk offset table is cut short", nullptr;
  t->wideOffsets_ = boxes.wideOffsets;
  t->chunkCount_ = GetUInt32BE(offsetHead.data() + 4);
  const std::uint32_t offsetBytes = t->wideOffsets_ ? 8 : 4;
  // A track with samples needs at least one chunk to place them in; an empty table is accepted
  // only when there are no samples.
  if (t->chunkCount_ == 0 && t->tableCount_ > 0) return why = "the track has no chunks", nullptr;
  if (!FitsBox(boxes.offsets, t->chunkCount_, offsetBytes))
    return why = "the chunk offset table lists more chunks than its box holds", nullptr;
  t->offsets_ = TTableWindow(stream, boxes.offsets.position + 8, t->chunkCount_, offsetBytes, windowBytes);

  // The run-length tables, checked entry by entry.
  std::array<std::uint8_t, 8> timeHead{};
  std::array<std::uint8_t, 8> chunkHead{};
  if (!ReadHead(stream, boxes.times, timeHead)) return why = "the time-to-sample table is cut short", nullptr;
  if (!ReadHead(stream, boxes.chunks, chunkHead)) return why = "the sample-to-chunk table is cut short", nullptr;
  const std::uint64_t timeRuns = GetUInt32BE(timeHead.data() + 4);
  const std::uint64_t chunkRuns = GetUInt32BE(chunkHead.data() + 4);
  // Time-to-sample entries are 8 bytes (count and delta); sample-to-chunk entries are 12 bytes
  // (first chunk, samples per chunk, description index).
  if (!FitsBox(boxes.times, timeRuns, 8))
    return why = "the time-to-sample table lists more entries than its box holds", nullptr;
  if (!FitsBox(boxes.chunks, chunkRuns, 12))
    return why = "the sample-to-chunk table lists more entries than its box holds", nullptr;
  t->times_ = TTableWindow(stream, boxes.times.position + 8, timeRuns, 8, windowBytes);
  t->chunks_ = TTableWindow(stream, boxes.chunks.position + 8, chunkRuns, 12, windowBytes);
  if (boxes.compositionOffsets) {
    std::array<std::uint8_t, 8> head{};
    if (!ReadHead(stream, *boxes.compositionOffsets, head)) return why = "the composition offset table is cut short", nullptr;
    const std::uint64_t runs = GetUInt32BE(head.data() + 4);
    if (!FitsBox(*boxes.compositionOffsets, runs, 8))
      return why = "the composition offset table lists more entries than its box holds", nullptr;
    t->hasCompositionOffsets_ = true;
    // The version is kept from the full-box header byte.
    t->compositionVersion_ = head[0];
    t->compositions_ = TTableWindow(stream, boxes.compositionOffsets->position + 8, runs, 8, windowBytes);
  }
  if (boxes.syncSamples) {
    std::array<std::uint8_t, 8> head{};
    if (!ReadHead(stream, *boxes.syncSamples, head)) return why = "the sync sample table is cut short", nullptr;
    const std::uint64_t entries = GetUInt32BE(head.data() + 4);
    if (!FitsBox(*boxes.syncSamples, entries, 4))
      return why = "the sync sample table lists more entries than its box holds", nullptr;
    t->hasSyncTable_ = true;
    t->syncs_ = TTableWindow(stream, boxes.syncSamples->position + 8, entries, 4, windowBytes);
  }
  // These checks fill the checkpoint vectors that every later lookup relies on. Short-circuiting
  // keeps the reason from the first failure.
  if (!t->CheckTimes(why) || !t->CheckCompositionOffsets(why) || !t->CheckChunks(why) || !t->CheckSyncSamples(why))
    return nullptr;

  // `count_` starts at the table's sample count, and CheckFragments adds each fragment run's
  // samples on top.
  t->count_ = t->tableCount_;
  t->totalDuration_ = t->tableDuration_;
  t->fragmentStream_ = fragments.stream;
  t->runs_ = std::move(fragments.runs);
  if (!t->CheckFragments(why)) return nullptr;

  // `placed_` is still false here, so this first move builds the cursor state from the tables
  // instead of from the default-initialised `current_`.
  if (t->count_ > 0) t->MoveTo(0);
  return t;
}

void TSampleTables::NoteIrregularity(const char* what) {
  // Only the first oddity is kept. These are tolerated and do not make Open fail.
  if (irregularity_.empty()) irregularity_ = what;
}

bool TSampleTables::CheckTimes(std::string& why) {
  if (times_.count() == 0) {
    if (tableCount_ > 0) return why = "the time-to-sample table is empty", false;
    return true;
  }
  TimeRun run;
  for (std::uint64_t e = 0; e < times_.count(); ++e) {
    // `run` still holds the previous entry, so each run starts at the sample and time where the
    // previous one ended.
    run = ReadTimeRun(e, e == 0 ? 0 : run.endSample(), e == 0 ? 0 : run.endTime());
    if (run.count == 0) NoteIrregularity("a time run of no samples");
    if (run.delta == 0 && run.count > 0) NoteIrregularity("a sample that lasts no time");
    // Durations beyond the int32 range are refused; below it, count times delta stays under 2^63
    // and fits the signed product on the next check.
    if (run.delta > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      return why = "the time-to-sample table gives a sample a duration of " + std::to_string(run.delta), false;
    // The previous iteration guaranteed that `firstSample` does not exceed `tableCount_`, so this
    // subtraction cannot wrap.
    if (run.count > tableCount_ - run.firstSample)
      return why = "the time-to-sample table describes more samples than the track has", false;
    // Comparing against the remaining budget keeps every `endTime` at or below kMaxTotalDuration.
    if (std::int64_t{run.count} * run.delta > kMaxTotalDuration - run.firstTime)
      return why = "the track lasts too long", false;
    // Entry 0 is always a checkpoint, so `timeMarks_` is non-empty and starts at sample 0 and time
    // 0 whenever the table has entries.
    if (e % kCheckpointStride == 0) timeMarks_.push_back(run);
  }
  if (run.endSample() != tableCount_)
    return why = "the time-to-sample table describes fewer samples than the track has", false;
  tableDuration_ = run.endTime();
  return true;
}

bool TSampleTables::CheckCompositionOffsets(std::string& why) {
  if (!hasCompositionOffsets_) return true;
  // The extremes start inverted so that the first run with samples sets both values.
  smallestOffset_ = std::numeric_limits<std::int32_t>::max();
  largestOffset_ = std::numeric_limits<std::int32_t>::min();
  OffsetRun run;
  for (std::uint64_t e = 0; e < compositions_.count(); ++e) {
    run = ReadOffsetRun(e, e == 0 ? 0 : run.endSample());
    if (run.count > tableCount_ - run.firstSample)
      return why = "the composition offset table describes more samples than the track has", false;
    if (run.count > 0) {
      smallestOffset_ = std::min(smallestOffset_, run.offset);
      largestOffset_ = std::max(largestOffset_, run.offset);
    }
    if (e % kCheckpointStride == 0) offsetMarks_.push_back(run);
  }
  // An empty table covers no samples, so it passes only when the track has none.
  if ((compositions_.count() == 0 ? 0 : run.endSample()) != tableCount_)
    return why = "the composition offset table describes fewer samples than the track has", false;
  // When no run held samples, the inverted starting values are replaced by zeros.
  if (smallestOffset_ > largestOffset_) smallestOffset_ = largestOffset_ = 0;
  return true;
}

bool TSampleTables::CheckChunks(std::string& why) {
  if (chunks_.count() == 0) {
    if (tableCount_ > 0) return why = "the sample-to-chunk table is empty", false;
    return true;
  }
  ChunkRun run;
  for (std::uint64_t e = 0; e < chunks_.count(); ++e) {
    // The stored chunk numbers are 1-based, while ReadChunkRun keeps them 0-based.
    const std::uint64_t firstChunk = chunks_.U32(e, 0);  // 1-based, as stored
    // Adding 1 turns the previous run's 0-based first chunk back into its stored number.
    const std::uint64_t previous = e == 0 ? 0 : run.firstChunk + 1;
    // The first entry must name chunk 1, and each later one must exceed its predecessor. Example:
    // first chunks 1, 3, 3 fail at the third entry; a number above `chunkCount_` fails too.
    if ((e == 0 && firstChunk != 1) || firstChunk <= previous || firstChunk > chunkCount_)
      return why = "the sample-to-chunk table's chunk numbers are out of order or out of range", false;
    run = ReadChunkRun(e, e == 0 ? 0 : run.endSample());
    if (run.perChunk == 0) NoteIrregularity("a chunk run without samples");
    if (run.description == 0 && run.perChunk > 0) NoteIrregularity("a chunk run without a sample description");
    // Every run stays within the track's samples, so the sums cannot overflow.
    if (run.perChunk > 0 && (run.endChunk - run.firstChunk) > (tableCount_ - run.firstSample) / run.perChunk)
      return why = "the sample-to-chunk table places more samples than the track has", false;
    if (e % kCheckpointStride == 0) chunkMarks_.push_back(run);
  }
  if (run.endSample() != tableCount_)
    return why = "the sample-to-chunk table places fewer samples than the track has", false;
  return true;
}

bool TSampleTables::CheckSyncSamples(std::string& why) {
  std::uint64_t previous = 0;
  for (std::uint64_t e = 0; e < syncs_.count(); ++e) {
    const std::uint64_t number = syncs_.U32(e);  // 1-based
    // Numbers must rise strictly and lie between 1 and `tableCount_`, so a repeated number also
    // fails. An empty table passes.
    if (number <= previous || number > tableCount_)
      return why = "the sync sample table names samples out of order or that the track does not have", false;
    previous = number;
  }
  return true;
}

bool TSampleTables::CheckFragments(std::string& why) {
  if (runs_.empty()) return true;
  if (!fragmentStream_) return why = "the fragments have no stream", false;
  std::int64_t end = tableDuration_;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const TTrackRun& run = runs_[r];
    if (run.SampleCount == 0) return why = "a fragment run without samples", false;
    // Runs may leave gaps after the previous run's end, but they may not start before it.
    if (run.DecodeTime < end) return why = "the fragments go back in time", false;
    // `runFirst_` holds the track-wide index of each run's first sample. It rises strictly because
    // every run has samples, and RunOf depends on that.
    runFirst_.push_back(count_);
    count_ += run.SampleCount;
    end = run.EndTime();
    // Places inside long runs whose records give sizes or durations, for moving into them.
    if ((run.SampleDurations() || run.SampleSizes()) && run.SampleCount > kCheckpointStride) {
      RunMark mark{r, 0, run.DataOffset, run.DecodeTime};
      // Reads every sample of the run once through RunSample, so the run window ends up positioned
      // on this run.
      for (std::uint32_t i = 0; i < run.SampleCount; ++i) {
        if (i % kCheckpointStride == 0) {
          mark.within = i;
          // Marks are pushed in (run, within) order, which the binary search in
          // MoveToFragmentSample requires.
          runMarks_.push_back(mark);
        }
        const TRunSample s = RunSample(r, i);
        mark.offset += s.Size;
        mark.time += s.Duration;
      }
    }
  }
  totalDuration_ = end;
  return true;
}

// ---- Table runs ---------------------------------------------------------------------------

TSampleTables::TimeRun TSampleTables::ReadTimeRun(std::uint64_t entry, std::uint64_t firstSample,
                                                  std::int64_t firstTime) {
  TimeRun run;
  run.entry = entry;
  run.firstSample = firstSample;
  run.firstTime = firstTime;
  // Field 0 is the sample count and field 1 the delta.
  run.count = times_.U32(entry, 0);
  run.delta = times_.U32(entry, 1);
  return run;
}

TSampleTables::OffsetRun TSampleTables::ReadOffsetRun(std::uint64_t entry, std::uint64_t firstSample) {
  OffsetRun run;
  run.entry = entry;
  run.firstSample = firstSample;
  run.count = compositions_.U32(entry, 0);
  // Version 1 stores signed offsets; version 0 unsigned ones, which stay below 2^31 in practice.
  run.offset = static_cast<std::int32_t>(compositions_.U32(entry, 1));
  return run;
}

TSampleTables::ChunkRun TSampleTables::ReadChunkRun(std::uint64_t entry, std::uint64_t firstSample) {
  ChunkRun run;
  run.entry = entry;
  run.firstSample = firstSample;
  // Converts the stored 1-based chunk number to 0-based.
  run.firstChunk = chunks_.U32(entry, 0) - std::uint64_t{1};
  run.perChunk = chunks_.U32(entry, 1);
  run.description = chunks_.U32(entry, 2);
  // A run ends where the next entry's first chunk begins, and the last run ends at the total chunk
  // count. Example: first chunks 1 and 5 with 9 chunks give runs [0, 4) and [4, 9).
  run.endChunk = entry + 1 < chunks_.count() ? chunks_.U32(entry + 1, 0) - std::uint64_t{1} : chunkCount_;
  return run;
}

TSampleTables::TimeRun TSampleTables::TimeRunOf(std::uint64_t sample, const TimeRun* from) {
  // From `from` when it lies on the way, otherwise from the nearest checkpoint.
  const TimeRun& mark = MarkOf(timeMarks_, sample);
  // `from` is used only when it lies between the checkpoint and `sample`, so the walk is never
  // longer than one from the checkpoint.
  TimeRun run = from && from->firstSample <= sample && from->firstSample >= mark.firstSample ? *from : mark;
  while (sample >= run.endSample()) run = ReadTimeRun(run.entry + 1, run.endSample(), run.endTime());
  return run;
}

TSampleTables::OffsetRun TSampleTables::OffsetRunOf(std::uint64_t sample, const OffsetRun* from) {
  const OffsetRun& mark = MarkOf(offsetMarks_, sample);
  // Same choice of starting point as TimeRunOf, here for composition offsets.
  OffsetRun run = from && from->firstSample <= sample && from->firstSample >= mark.firstSample ? *from : mark;
  while (sample >= run.endSample()) run = ReadOffsetRun(run.entry + 1, run.endSample());
  return run;
}

TSampleTables::ChunkRun TSampleTables::ChunkRunOf(std::uint64_t sample, const ChunkRun* from) {
  const ChunkRun& mark = MarkOf(chunkMarks_, sample);
  // A run with zero samples per chunk ends where it starts and is passed over, so the run returned
  // always has a nonzero `perChunk`.
  ChunkRun run = from && from->firstSample <= sample && from->firstSample >= mark.firstSample ? *from : mark;
  while (sample >= run.endSample()) run = ReadChunkRun(run.entry + 1, run.endSample());
  return run;
}

std::uint32_t TSampleTables::Size(std::uint64_t sample) {
  if (constantSize_ != 0) return constantSize_;
  switch (sizeBits_) {
    case 4: {
      const std::uint8_t pair = *sizes_.Entry(sample / 2);
      // The high nibble holds the even sample. Example: sample 5 reads byte 2 and takes its low
      // nibble.
      return sample % 2 == 0 ? pair >> 4 : pair & 0x0F;
    }
    case 8: return *sizes_.Entry(sample);
    case 16: return GetUInt16BE(sizes_.Entry(sample));
    default: return sizes_.U32(sample);
  }
}

std::uint64_t TSampleTables::ChunkOffset(std::uint64_t chunk) {
  return wideOffsets_ ? offsets_.U64(chunk) : offsets_.U32(chunk);
}

// Stored numbers are 1-based, hence `sample + 1`. The result equals `syncs_.count()` when every
// entry is smaller.
std::uint64_t TSampleTables::SyncEntryFrom(std::uint64_t sample) {
  // Binary search of the sorted sample numbers: the first at or after sample + 1.
  std::uint64_t low = 0, high = syncs_.count();
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (syncs_.U32(middle) < sample + 1) low = middle + 1;
    else high = middle;
  }
  return low;
}

bool TSampleTables::IsSyncInTable(std::uint64_t sample, bool next) {
  // Without a sync sample table, every sample counts as sync.
  if (!hasSyncTable_) return true;
  // Walking on, the entry moves with the cursor; elsewhere it is searched for.
  if (next) {
    while (syncEntry_ < syncs_.count() && syncs_.U32(syncEntry_) < sample + 1) ++syncEntry_;
  } else {
    syncEntry_ = SyncEntryFrom(sample);
  }
  return syncEntry_ < syncs_.count() && syncs_.U32(syncEntry_) == sample + 1;
}

// ---- The cursor ---------------------------------------------------------------------------

void TSampleTables::FillTableSample(std::uint64_t index) {
  // The cursor's runs serve as starting points only while it sits on a table sample. Once it is in
  // the fragments they no longer describe where it is.
  timeRun_ = TimeRunOf(index, placed_ && current_.index < tableCount_ ? &timeRun_ : nullptr);
  const bool onTable = placed_ && current_.index < tableCount_;
  const ChunkRun run = ChunkRunOf(index, onTable ? &chunkRun_ : nullptr);
  // `perChunk` is nonzero here, because ChunkRunOf never returns an empty run. Example: first
  // chunk 4, first sample 40 and 10 per chunk place index 57 in chunk 5, whose first sample is 50.
  const std::uint64_t chunk = run.firstChunk + (index - run.firstSample) / run.perChunk;
  const std::uint64_t chunkFirst = run.firstSample + (chunk - run.firstChunk) * run.perChunk;
  // Within the current chunk, forwards: go on from the current sample.
  std::uint64_t offset = 0;
  std::uint64_t from = chunkFirst;
  // Reusing the current offset is valid only within the same chunk and only forwards, since
  // offsets are summed upwards from the chunk start.
  if (onTable && chunk == chunk_ && current_.index <= index) {
    offset = current_.offset;
    from = current_.index;
  } else {
    offset = ChunkOffset(chunk);
  }
  // Samples within a chunk are contiguous. Continuing the example, sample 57 lies at chunk 5's
  // offset plus the sizes of samples 50 to 56.
  for (std::uint64_t i = from; i < index; ++i) offset += Size(i);
  chunkRun_ = run;
  chunk_ = chunk;
  chunkFirstSample_ = chunkFirst;
  if (hasCompositionOffsets_) offsetRun_ = OffsetRunOf(index, onTable ? &offsetRun_ : nullptr);
  // `next` is false because the cursor may have jumped, so the sync entry is searched for instead
  // of stepped.
  FillTableFields(index, offset, false);
}

void TSampleTables::FillTableFields(std::uint64_t index, std::uint64_t offset, bool next) {
  current_.index = index;
  current_.offset = offset;
  current_.size = Size(index);
  // Example: a run starting at time 1000 on sample 10 with delta 512 puts sample 13 at 1000 + 3 ×
  // 512 = 2536.
  current_.time = timeRun_.firstTime + static_cast<std::int64_t>(index - timeRun_.firstSample) * timeRun_.delta;
  current_.duration = timeRun_.delta;
  current_.compositionOffset = hasCompositionOffsets_ ? offsetRun_.offset : 0;
  current_.descriptionIndex = chunkRun_.description;
  current_.sync = IsSyncInTable(index, next);
}

void TSampleTables::MoveTo(std::uint64_t index) {
  if (index < tableCount_) FillTableSample(index);
  else MoveToFragmentSample(index);
  // Set last, so the fill above still sees whether the cursor held usable state before this move.
  placed_ = true;
}

bool TSampleTables::Next() {
  // Assumes the cursor has been placed, which Open does whenever the track has samples.
  const std::uint64_t index = current_.index + 1;
  if (index >= count_) return false;
  if (index >= tableCount_) {
    if (index == tableCount_) {
      // The first fragment sample has no predecessor in the fragments to step from, so it is
      // located as a jump.
      MoveToFragmentSample(index);
      return true;
    }
    // The next sample of the same run, or the first of the next.
    const std::uint64_t offset = current_.offset + current_.size;
    const std::int64_t time = current_.time + current_.duration;
    const std::uint32_t within = static_cast<std::uint32_t>(index - runFirst_[run_]);
    // Passing a run's last sample moves into the next run, which restarts at its own data offset
    // and decode time, since runs need not be adjacent in the file or in time.
    if (within == runs_[run_].SampleCount) {
      // `run_` must change before the fill, because FillFragmentSample reads the description index
      // from `runs_[run_]`.
      ++run_;
      FillFragmentSample(RunSample(run_, 0));
      current_.offset = runs_[run_].DataOffset;
      current_.time = runs_[run_].DecodeTime;
    } else {
      FillFragmentSample(RunSample(run_, within));
      current_.offset = offset;
      current_.time = time;
    }
    current_.index = index;
    return true;
  }
  while (index == timeRun_.endSample()) timeRun_ = ReadTimeRun(timeRun_.entry + 1, index, timeRun_.endTime());
  if (hasCompositionOffsets_)
    while (index == offsetRun_.endSample()) offsetRun_ = ReadOffsetRun(offsetRun_.entry + 1, index);
  std::uint64_t offset = current_.offset + current_.size;
  // A chunk is full once the samples since its start reach `perChunk`.
  if (index - chunkFirstSample_ == chunkRun_.perChunk) {  // the next chunk
    ++chunk_;
    chunkFirstSample_ = index;
    // Runs of chunks without samples are passed over.
    while (chunk_ == chunkRun_.endChunk || chunkRun_.perChunk == 0) {
      chunkRun_ = ReadChunkRun(chunkRun_.entry + 1, index);
      chunk_ = chunkRun_.firstChunk;
    }
    // Chunks need not be adjacent in the file, so the offset restarts from the chunk offset table.
    offset = ChunkOffset(chunk_);
  }
  FillTableFields(index, offset, true);
  return true;
}

// ---- Fragment samples -----------------------------------------------------------------------

std::size_t TSampleTables::RunOf(std::uint64_t index) const {
  // Returns the last run whose first sample is at or before `index`. `index` must be at least
  // `tableCount_`, the first entry of `runFirst_`.
  const auto it = std::upper_bound(runFirst_.begin(), runFirst_.end(), index);
  return static_cast<std::size_t>(it - runFirst_.begin()) - 1;
}

void TSampleTables::EnterRun(std::size_t run) {
  // `windowRun_` records whose entries the single run window holds; entering another run replaces
  // the window and rereads from the stream.
  if (windowRun_ == run) return;
  const TTrackRun& r = runs_[run];
  runWindow_ = TTableWindow(*fragmentStream_, r.EntriesPosition, r.SampleCount, r.EntryBytes(), windowBytes_);
  windowRun_ = run;
}

TRunSample TSampleTables::RunSample(std::size_t run, std::uint32_t within) {
  const TTrackRun& r = runs_[run];
  // A run without per-sample records has nothing to read, so no window is entered and
  // ReadRunSample is given null.
  if (r.EntryBytes() == 0) return ReadRunSample(r, within, nullptr);
  EnterRun(run);
  return ReadRunSample(r, within, runWindow_.Entry(within));
}

void TSampleTables::FillFragmentSample(const TRunSample& s) {
  current_.size = s.Size;
  current_.duration = s.Duration;
  current_.compositionOffset = s.CompositionOffset;
  current_.sync = s.IsSync();
  // Reads `run_`, so callers set `run_` to the sample's run before calling this.
  current_.descriptionIndex = runs_[run_].DescriptionIndex;
}

void TSampleTables::MoveToFragmentSample(std::uint64_t index) {
  const std::size_t run = RunOf(index);
  const TTrackRun& r = runs_[run];
  const auto within = static_cast<std::uint32_t>(index - runFirst_[run]);
  // Start from the current sample when it lies on the way, else from the nearest place known.
  std::uint32_t at = 0;
  std::uint64_t offset = r.DataOffset;
  std::int64_t time = r.DecodeTime;
  // With neither per-sample sizes nor per-sample durations, the place follows by multiplication.
  // Example: data offset 5000, default size 200 and within 3 give 5600.
  if (!r.SampleDurations() && !r.SampleSizes()) {
    at = within;
    offset += std::uint64_t{within} * r.DefaultSize;
    time += std::int64_t{within} * r.DefaultDuration;
  } else if (placed_ && current_.index >= tableCount_ && run_ == run && current_.index <= index) {
    at = static_cast<std::uint32_t>(current_.index - runFirst_[run]);
    offset = current_.offset;
    time = current_.time;
  } else {
    // Finds the first mark after (run, within); the mark before it is the last one at or before
    // the target, if that mark belongs to this run.
    const auto mark = std::upper_bound(runMarks_.begin(), runMarks_.end(), std::pair(run, within),
                                       [](const std::pair<std::size_t, std::uint32_t>& key, const RunMark& m) {
                                         return key.first < m.run || (key.first == m.run && key.second < m.within);
                                       });
    if (mark != runMarks_.begin() && (mark - 1)->run == run) {
      at = (mark - 1)->within;
      offset = (mark - 1)->offset;
      time = (mark - 1)->time;
    }
  }
  // Sums the sizes and durations of the samples between the start point and the target.
  for (; at < within; ++at) {
    const TRunSample s = RunSample(run, at);
    offset += s.Size;
    time += s.Duration;
  }
  // Set before the fill, which takes the description index from `runs_[run_]`.
  run_ = run;
  FillFragmentSample(RunSample(run, within));
  current_.index = index;
  current_.offset = offset;
  current_.time = time;
}

// ---- Lookups ------------------------------------------------------------------------------

std::uint64_t TSampleTables::SampleAt(std::int64_t time) {
  if (count_ == 0 || time < 0) return 0;  // at 0, samples that last no time may come first
  // Any time at or past the end maps to the last sample.
  if (time >= totalDuration_) return count_ - 1;
  if (time < tableDuration_) {
    auto it = std::upper_bound(timeMarks_.begin(), timeMarks_.end(), time,
                               [](std::int64_t t, const TimeRun& r) { return t < r.firstTime; });
    // `firstTime` never decreases across marks, so the search finds the last checkpoint starting
    // at or before `time`.
    TimeRun run = *(it == timeMarks_.begin() ? it : it - 1);
    while (time >= run.endTime()) run = ReadTimeRun(run.entry + 1, run.endSample(), run.endTime());
    // Example: a run starting at time 1000 on sample 10 with delta 512 maps time 2600 to sample 10
    // + 1600 / 512 = 13.
    return run.firstSample + static_cast<std::uint64_t>((time - run.firstTime) / run.delta);
  }
  // In the fragments: the run that starts at or before the time.
  const auto it = std::upper_bound(runs_.begin(), runs_.end(), time,
                                   [](std::int64_t t, const TTrackRun& r) { return t < r.DecodeTime; });
  // A time in the gap between the table's end and the first run maps to the last table sample.
  if (it == runs_.begin()) return tableCount_ > 0 ? tableCount_ - 1 : 0;
  const auto run = static_cast<std::size_t>(it - runs_.begin()) - 1;
  const TTrackRun& r = runs_[run];
  if (time >= r.EndTime()) return runFirst_[run] + r.SampleCount - 1;  // in a gap after the run
  if (!r.SampleDurations()) {
    // Samples lasting no time all share the run's decode time, so the first of them is returned.
    if (r.DefaultDuration == 0) return runFirst_[run];
    return runFirst_[run] + static_cast<std::uint64_t>((time - r.DecodeTime) / r.DefaultDuration);
  }
  std::uint32_t within = 0;
  std::int64_t t = r.DecodeTime;
  // Marks are in (run, within) order, so this scan ends on the last mark of this run at or before
  // `time`.
  for (const RunMark& m : runMarks_)
    if (m.run == run && m.time <= time) within = m.within, t = m.time;
  // Stops on the last sample whose start is at or before `time`, and never past the run's final
  // sample.
  for (; within + 1 < r.SampleCount; ++within) {
    const std::int64_t next = t + RunSample(run, within).Duration;
    if (next > time) break;
    t = next;
  }
  return runFirst_[run] + within;
}

std::uint32_t TSampleTables::LongestDuration(std::uint64_t first, std::uint64_t last) {
  if (first > last || first >= count_) return 0;
  // Both ends are clamped to the track's samples. `first` past the end, or a reversed range, gives
  // 0.
  last = std::min(last, count_ - 1);
  std::uint32_t longest = 0;
  if (first < tableCount_) {
    const std::uint64_t tableLast = std::min(last, tableCount_ - 1);
    // Whole time runs are considered, even those the range covers only in part, since every sample
    // in a run has the same delta. Runs of zero samples add nothing.
    for (TimeRun run = TimeRunOf(first, nullptr); run.firstSample <= tableLast;
         run = ReadTimeRun(run.entry + 1, run.endSample(), run.endTime())) {
      if (run.count > 0) longest = std::max(longest, run.delta);
      // Stops at the table's end so that no entry past the last is read.
      if (run.endSample() >= tableCount_) break;
    }
  }
  if (last >= tableCount_) {
    // Starts from the run holding the first fragment sample in range and stops at the first run
    // beyond `last`.
    for (std::size_t run = RunOf(std::max(first, tableCount_)); run < runs_.size() && runFirst_[run] <= last; ++run) {
      const TTrackRun& r = runs_[run];
      const auto from = static_cast<std::uint32_t>(std::max(first, runFirst_[run]) - runFirst_[run]);
      const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(last - runFirst_[run], r.SampleCount - 1));
      // Every sample of such a run lasts the default duration, so the run is not walked.
      if (!r.SampleDurations()) {
        longest = std::max(longest, r.DefaultDuration);
        continue;
      }
      for (std::uint32_t i = from; i <= to; ++i) longest = std::max(longest, RunSample(run, i).Duration);
    }
  }
  return longest;
}

std::uint64_t TSampleTables::SyncAtOrBefore(std::uint64_t index) {
  // The track must have at least one sample, or `count_ - 1` wraps.
  index = std::min(index, count_ - 1);
  if (index >= tableCount_) {
    // Run by run backwards. A run whose records give no flags has the same flags for every
    // sample but its first, so it is not walked: a run can count billions of samples.
    for (std::size_t run = RunOf(index);; --run) {
      const TTrackRun& r = runs_[run];
      auto within = static_cast<std::uint32_t>(index - runFirst_[run]);
      // The one sample checked stands for every non-first sample of the run, so when it is not
      // sync only the first sample remains to test.
      if (!r.SampleFlags() && within > 0) {
        if (RunSample(run, within).IsSync()) return runFirst_[run] + within;
        within = 0;
      }
      for (;; --within) {
        if (RunSample(run, within).IsSync()) return runFirst_[run] + within;
        if (within == 0) break;
      }
      if (run == 0) break;
      // Continues from the last sample of the run before.
      index = runFirst_[run] - 1;
    }
    // No sync sample was found in the fragments, so the search falls back to the table's last
    // sample.
    if (tableCount_ == 0) return 0;
    index = tableCount_ - 1;
  }
  index = std::min(index, tableCount_ - 1);
  // Without a sync sample table every table sample is sync.
  if (!hasSyncTable_) return index;
  // The last sample number at or before index + 1.
  std::uint64_t entry = SyncEntryFrom(index);
  if (entry < syncs_.count() && syncs_.U32(entry) == index + 1) return index;
  // Otherwise the nearest smaller entry, converted back to 0-based; with none before `index`,
  // sample 0 is returned.
  return entry == 0 ? 0 : syncs_.U32(entry - 1) - std::uint64_t{1};
}

std::size_t TSampleTables::bytesHeld() const {
  // Counts window buffers and the capacity of the checkpoint and run vectors, not their sizes.
  return times_.bytesHeld() + compositions_.bytesHeld() + chunks_.bytesHeld() + sizes_.bytesHeld() +
         offsets_.bytesHeld() + syncs_.bytesHeld() + runWindow_.bytesHeld() + timeMarks_.capacity() * sizeof(TimeRun) +
         offsetMarks_.capacity() * sizeof(OffsetRun) + chunkMarks_.capacity() * sizeof(ChunkRun) +
         runs_.capacity() * sizeof(TTrackRun) + runFirst_.capacity() * sizeof(std::uint64_t) +
         runMarks_.capacity() * sizeof(RunMark);
}

std::uint64_t TSampleTables::reads() const {
  // Totals the stream reads made by every window, the run window included.
  return times_.reads() + compositions_.reads() + chunks_.reads() + sizes_.reads() + offsets_.reads() +
         syncs_.reads() + runWindow_.reads();
}

}  // namespace zentova::mp4tag
