// The windowed sample tables against a full expansion of the same tables: random tracks of
// many short time, composition and chunk runs (so that the checkpoints and every window
// boundary come into play), sync tables, each size and offset table form, samples that go on in
// fragment runs, windows from a few entries to a few KiB. Walking, moving the cursor anywhere,
// time and sync lookups and longest durations must all give what the expansion gives;
// malformed tables are refused with a reason, legal oddities accepted and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "mp4tag/SampleTables.h"
#include "mp4tag/Stream.h"

namespace zentova::mp4tag {
namespace {

using Bytes = std::vector<std::uint8_t>;
using SampleInfo = TSampleInfo;
using SampleTableBoxes = TSampleTableBoxes;
using SampleTables = TSampleTables;

// Reads a big-endian 32-bit value at a byte index; every table field built here is big-endian.
std::uint32_t Get32(const Bytes& b, std::size_t at) { return GetUInt32BE(b.data() + at); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { PutUInt32BE(b.data() + at, v); }
// Grows the buffer by four bytes, then writes the value into those last four bytes.
void Append32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}
// High word first, so the 64-bit value stays big-endian, as co64 offsets require.
void Append64(Bytes& b, std::uint64_t v) {
  Append32(b, static_cast<std::uint32_t>(v >> 32));
  Append32(b, static_cast<std::uint32_t>(v));
}

// Table and Constant build an stsz payload (a per-sample table, or one size for all samples); the
// Compact forms build an stz2 payload with fields of 4, 8, 16 or 32 bits.
enum class Sizes { Table, Constant, Compact4, Compact8, Compact16, Compact32 };

struct Layout {
  const char* name;
  Sizes sizes;
  bool wideOffsets;
  // Passed to SampleTables::Open as the window size in bytes; small values force windows to be
  // reloaded often.
  std::size_t windowBytes;
  bool compositionAndSync = false;  // ctts and stss tables
  bool fragments = false;           // the track goes on in fragment runs
};

// Lets gtest print a Layout by its name instead of raw bytes.
void PrintTo(const Layout& l, std::ostream* out) { *out << l.name; }

// A track's tables as stored, and what they describe sample by sample.
struct Track {
  // The whole stream the tables are read from; the boxes and fragment records are spans inside it.
  Bytes bytes;
  SampleTableBoxes boxes;
  std::vector<TTrackRun> runs;
  // The expected result: one entry per sample, table samples first, then fragment samples.
  std::vector<SampleInfo> samples;
  // Sum of all durations, including fragment samples and any gaps before fragment runs.
  std::int64_t total = 0;
  // Number of stts entries and stsc entries; SetUp checks them against kCheckpointStride.
  std::uint32_t timeRuns = 0;
  std::uint32_t chunkRuns = 0;
};

// The 4, 8 and 16 bit limits are the largest values those fields hold. With 60000 samples of at
// most 40000 bytes, the samples alone take at most 2.4e9 bytes, below 2^32.
std::uint32_t MaxSize(Sizes sizes) {
  switch (sizes) {
    case Sizes::Compact4: return 15;
    case Sizes::Compact8: return 255;
    case Sizes::Compact16: return 65535;
    default: return 40000;  // keeps 32-bit chunk offsets within their range
  }
}

// Stores a payload at the end of `bytes` and returns where it lies.
TBoxSpan Store(Bytes& bytes, const Bytes& payload) {
  // The span starts where the buffer ended before the insert, so it points at the payload just
  // appended.
  const TBoxSpan span{static_cast<std::int64_t>(bytes.size()), static_cast<std::int64_t>(payload.size())};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return span;
}

// The same layout, count and seed always give the same track, because every random choice goes
// through this one mt19937.
Track MakeTrack(const Layout& layout, std::uint32_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  // Both bounds are inclusive, e.g. pick(0, 99) == 0 has a chance of one in a hundred.
  const auto pick = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  Track t;
  t.samples.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) t.samples[i].index = i;

  // Time runs: mostly short, some long, durations from one tick up.
  Bytes stts;
  std::uint32_t runs = 0;
  // runs is counted in the loop header: one stts entry per outer pass.
  for (std::uint32_t i = 0; i < count; ++runs) {
    // One run in a hundred is 50 to 500 samples long, the rest 1 to 3; the min cuts the last run
    // to the samples that remain.
    const std::uint32_t run = std::min(count - i, pick(0, 99) == 0 ? pick(50, 500) : pick(1, 3));
    // One run in four gets a tiny 1 to 5 tick duration, so sums of very different magnitudes are
    // mixed.
    const std::uint32_t delta = pick(0, 3) == 0 ? pick(1, 5) : pick(1000, 5000);
    Append32(stts, run);
    Append32(stts, delta);
    for (std::uint32_t k = 0; k < run; ++k, ++i) {
      t.samples[i].time = t.total;
      t.samples[i].duration = delta;
      t.total += delta;
    }
  }
  // Four zero bytes for version and flags, then the entry count; the payloads here start after the
  // box header.
  Bytes times = {0, 0, 0, 0};
  Append32(times, runs);
  times.insert(times.end(), stts.begin(), stts.end());

  // Sizes.
  const std::uint32_t constant = 371;
  for (SampleInfo& s : t.samples) s.size = layout.sizes == Sizes::Constant ? constant : pick(0, MaxSize(layout.sizes));
  Bytes sizes = {0, 0, 0, 0};
  // stsz layout: version/flags, a sample size (zero means a table follows), the sample count, and
  // only for Table one 32-bit size per sample.
  if (layout.sizes == Sizes::Table || layout.sizes == Sizes::Constant) {
    Append32(sizes, layout.sizes == Sizes::Constant ? constant : 0);
    Append32(sizes, count);
    if (layout.sizes == Sizes::Table)
      for (const SampleInfo& s : t.samples) Append32(sizes, s.size);
  } else {
    const unsigned bits = layout.sizes == Sizes::Compact4 ? 4 : layout.sizes == Sizes::Compact8 ? 8 : layout.sizes == Sizes::Compact16 ? 16 : 32;
    Append32(sizes, bits);  // three reserved bytes, then the field size
    Append32(sizes, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t size = t.samples[i].size;
      // Two sizes share a byte, the even sample in the high nibble, e.g. sizes 3 and 10 give 0x3A;
      // an odd count leaves the low nibble of the last byte zero.
      if (bits == 4) {
        if (i % 2 == 0) sizes.push_back(static_cast<std::uint8_t>(size << 4));
        else sizes.back() |= static_cast<std::uint8_t>(size);
      } else {
        // Writes the most significant byte first: a 16-bit 0x1234 gives 0x12 then 0x34.
        for (unsigned b = bits; b > 0; b -= 8) sizes.push_back(static_cast<std::uint8_t>(size >> (b - 8)));
      }
    }
  }

  // Chunks: runs of chunks with the same number of samples, the last run cut to fit.
  Bytes stsc;
  std::vector<std::uint64_t> chunkOffsets;
  std::uint32_t chunkRuns = 0;
  // Wide offsets start at 5 << 32, so every chunk offset needs all 64 bits; narrow ones start at
  // 1000.
  std::uint64_t offset = layout.wideOffsets ? (std::uint64_t{5} << 32) : 1000;
  for (std::uint32_t i = 0; i < count; ++chunkRuns) {
    // One chunk run in twenty holds 20 to 80 samples per chunk; the rest hold 1 or 2.
    std::uint32_t perChunk = pick(0, 19) == 0 ? pick(20, 80) : pick(1, 2);
    std::uint32_t chunks = pick(1, 3);
    // When the run would overrun the samples left, the chunk count drops to what fits, at least
    // one; if a single chunk is still too big, it takes just the rest. E.g. 1 sample left with
    // perChunk 2: chunks stays 1 and perChunk becomes 1.
    if (std::uint64_t{perChunk} * chunks > count - i) {
      chunks = std::max<std::uint32_t>((count - i) / perChunk, 1);
      if (std::uint64_t{perChunk} * chunks > count - i) perChunk = count - i;
    }
    // stsc entry: 1-based number of this run's first chunk, samples per chunk, description index
    // 1.
    Append32(stsc, static_cast<std::uint32_t>(chunkOffsets.size() + 1));
    Append32(stsc, perChunk);
    Append32(stsc, 1);
    for (std::uint32_t c = 0; c < chunks; ++c) {
      offset += pick(0, 3) == 0 ? pick(1, 100000) : 0;  // other tracks' chunks in between
      chunkOffsets.push_back(offset);
      for (std::uint32_t k = 0; k < perChunk; ++k, ++i) {
        // Samples inside a chunk follow each other directly, so each offset is the chunk offset
        // plus the sizes of the earlier samples.
        t.samples[i].offset = offset;
        offset += t.samples[i].size;
      }
    }
  }
  Bytes chunks = {0, 0, 0, 0};
  Append32(chunks, chunkRuns);
  chunks.insert(chunks.end(), stsc.begin(), stsc.end());
  Bytes offsets = {0, 0, 0, 0};
  Append32(offsets, static_cast<std::uint32_t>(chunkOffsets.size()));
  for (const std::uint64_t o : chunkOffsets) {
    if (layout.wideOffsets) {
      Append64(offsets, o);
    } else {
      // Stops the test instead of silently truncating an offset into a 32-bit stco.
      if (o > 0xFFFFFFFF) throw std::runtime_error("a chunk offset beyond 32 bits");
      Append32(offsets, static_cast<std::uint32_t>(o));
    }
  }

  t.timeRuns = runs;
  t.chunkRuns = chunkRuns;
  t.bytes.assign(13, 0xEE);  // the tables do not start the file
  t.boxes.times = Store(t.bytes, times);
  t.boxes.chunks = Store(t.bytes, chunks);
  t.boxes.sizes = Store(t.bytes, sizes);
  t.boxes.offsets = Store(t.bytes, offsets);
  // Tells the reader which of the two size box forms the sizes span holds.
  t.boxes.compactSizes = layout.sizes != Sizes::Table && layout.sizes != Sizes::Constant;
  t.boxes.wideOffsets = layout.wideOffsets;

  if (layout.compositionAndSync) {
    // Composition runs of their own lengths, signed offsets; sync samples here and there.
    Bytes ctts = {1, 0, 0, 0, 0, 0, 0, 0};
    // The ctts payload starts with version 1, so its offsets are signed; its count is patched in
    // once the runs are known.
    std::uint32_t compositionRuns = 0;
    for (std::uint32_t i = 0; i < count; ++compositionRuns) {
      const std::uint32_t run = std::min(count - i, pick(1, 4));
      // Offsets range from -1000 to 3000, so negative values are covered.
      const auto offset = static_cast<std::int32_t>(pick(0, 4000)) - 1000;
      Append32(ctts, run);
      Append32(ctts, static_cast<std::uint32_t>(offset));
      for (std::uint32_t k = 0; k < run; ++k) t.samples[i++].compositionOffset = offset;
    }
    Put32(ctts, 4, compositionRuns);
    Bytes stss = {0, 0, 0, 0, 0, 0, 0, 0};
    std::uint32_t syncs = 0;
    for (SampleInfo& s : t.samples) {
      // About one sample in thirty is sync; stss stores 1-based sample numbers.
      s.sync = pick(0, 29) == 0;
      if (s.sync) Append32(stss, static_cast<std::uint32_t>(s.index + 1)), ++syncs;
    }
    Put32(stss, 4, syncs);
    t.boxes.compositionOffsets = Store(t.bytes, ctts);
    t.boxes.syncSamples = Store(t.bytes, stss);
  }

  if (layout.fragments) {
    // Runs of records with every field, of default sizes and durations alone, or long ones.
    std::uint64_t data = offset + 777;
    for (int r = 0; r < 40; ++r) {
      TTrackRun run;
      run.TrackId = 1;
      // One run in four starts after the previous end, leaving a time gap the reader must keep.
      run.DecodeTime = t.total + (pick(0, 3) == 0 ? pick(1, 900) : 0);  // now and then a gap
      run.DataOffset = data + pick(0, 50);
      // Run 7 holds 9000 samples, far more than any window covers.
      run.SampleCount = r == 7 ? 9000 : pick(1, 30);
      run.DefaultDuration = pick(1, 2000);
      run.DefaultSize = pick(1, 300);
      run.DefaultFlags = kSampleIsNonSync;
      // Half the runs set first-sample flags of zero, which makes their first sample sync despite
      // the non-sync default.
      if (pick(0, 1) == 0) run.FirstSampleFlags = 0;
      // Every third run has no per-sample records and uses the defaults; the others get four
      // 32-bit fields per sample: duration, size, flags and composition offset.
      run.EntryFlags = r % 3 == 2 ? 0 : 0x000F00;
      Bytes records;
      std::uint64_t at = run.DataOffset;
      std::int64_t time = run.DecodeTime;
      for (std::uint32_t i = 0; i < run.SampleCount; ++i) {
        SampleInfo s;
        s.index = t.samples.size();
        s.offset = at;
        s.time = time;
        s.duration = run.DefaultDuration;
        s.size = run.DefaultSize;
        std::uint32_t flags = run.DefaultFlags;
        if (run.EntryFlags != 0) {
          s.duration = pick(1, 3000);
          s.size = pick(0, 400);
          flags = pick(0, 4) == 0 ? 0 : kSampleIsNonSync;
          s.compositionOffset = static_cast<std::int32_t>(pick(0, 100)) - 20;
          Append32(records, s.duration);
          Append32(records, s.size);
          Append32(records, flags);
          Append32(records, static_cast<std::uint32_t>(s.compositionOffset));
        }
        // First-sample flags win over both the default and the sample's own record flags.
        if (i == 0 && run.FirstSampleFlags) flags = *run.FirstSampleFlags;
        s.sync = (flags & kSampleIsNonSync) == 0;
        at += s.size;
        time += s.duration;
        t.samples.push_back(s);
      }
      run.Duration = time - run.DecodeTime;
      run.DataSize = at - run.DataOffset;
      // For runs without records, an empty payload is stored, so the position is simply the
      // current end of the buffer.
      run.EntriesPosition = Store(t.bytes, records).position;
      t.total = time;
      data = at;
      t.runs.push_back(run);
    }
  }
  return t;
}

// Index mismatches are reported without the sample number; the other fields name the expected
// sample.
void ExpectSample(const SampleInfo& got, const SampleInfo& want, const char* how) {
  EXPECT_EQ(got.index, want.index) << how;
  EXPECT_EQ(got.offset, want.offset) << how << " sample " << want.index;
  EXPECT_EQ(got.size, want.size) << how << " sample " << want.index;
  EXPECT_EQ(got.time, want.time) << how << " sample " << want.index;
  EXPECT_EQ(got.duration, want.duration) << how << " sample " << want.index;
  EXPECT_EQ(got.compositionOffset, want.compositionOffset) << how << " sample " << want.index;
  EXPECT_EQ(got.sync, want.sync) << how << " sample " << want.index;
}

// Windows range from 16 bytes to 4 KiB; only the last two layouts add ctts and stss, and only the
// last adds fragment runs.
const Layout kLayouts[] = {
    {"sizes_and_offsets_4k_window", Sizes::Table, false, 4096},
    {"sizes_wide_offsets_tiny_window", Sizes::Table, true, 24},
    {"constant_size", Sizes::Constant, false, 64},
    {"compact_4bit_wide_offsets", Sizes::Compact4, true, 16},
    {"compact_8bit", Sizes::Compact8, false, 40},
    {"compact_16bit_wide_offsets", Sizes::Compact16, true, 100},
    {"compact_32bit", Sizes::Compact32, false, 52},
    {"composition_offsets_and_sync_samples", Sizes::Table, false, 64, true},
    {"fragment_runs_after_the_tables", Sizes::Table, false, 96, true, true},
};

class SampleTablesTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    // Enough runs of both kinds for several checkpoints.
    track_ = MakeTrack(GetParam(), 60000, 17);
    // The track must span more than two checkpoint strides of time runs and more than one of chunk
    // runs, or the checkpoint code is never crossed.
    ASSERT_GT(track_.timeRuns, 2 * SampleTables::kCheckpointStride);
    ASSERT_GT(track_.chunkRuns, SampleTables::kCheckpointStride);
    stream_ = std::make_unique<TMemoryStream>(track_.bytes);
    std::string why;
    tables_ = SampleTables::Open(*stream_, track_.boxes, why, GetParam().windowBytes, {stream_.get(), track_.runs});
    ASSERT_TRUE(tables_) << why;
    // A well-formed track must report no irregularity.
    EXPECT_EQ(tables_->Irregularity(), "");
  }
  Track track_;
  std::unique_ptr<TMemoryStream> stream_;
  std::unique_ptr<SampleTables> tables_;
};

TEST_P(SampleTablesTest, WalkingGivesEverySampleInOrder) {
  ASSERT_GT(tables_->bytesHeld(), 0u);
  EXPECT_EQ(tables_->count(), track_.samples.size());
  EXPECT_EQ(tables_->totalDuration(), track_.total);
  std::size_t i = 0;
  // do-while, because current() already holds sample 0 before the first Next.
  do {
    ASSERT_LT(i, track_.samples.size());
    ExpectSample(tables_->current(), track_.samples[i++], "walking to");
  } while (tables_->Next());
  EXPECT_EQ(i, track_.samples.size());
  // At the end Next returns false and the cursor stays on the last sample.
  ExpectSample(tables_->current(), track_.samples.back(), "staying on");
}

TEST_P(SampleTablesTest, MovingAnywhereThenWalkingMatches) {
  std::mt19937 random(3);
  const auto count = static_cast<std::uint32_t>(track_.samples.size());
  // Edges and the middle first, then back to 0, so moving backwards after a forward walk is
  // covered.
  std::vector<std::uint64_t> targets = {0, count - 1, count / 2, count / 2 + 1, count / 2 - 1, 1, 0};
  for (int i = 0; i < 300; ++i) targets.push_back(random() % count);
  for (const std::uint64_t target : targets) {
    tables_->MoveTo(target);
    ExpectSample(tables_->current(), track_.samples[target], "moving to");
    // Walks up to 39 samples on from each target, stopping at the end of the track.
    for (std::uint64_t k = target + 1; k < std::min<std::uint64_t>(target + 40, count); ++k) {
      ASSERT_TRUE(tables_->Next());
      ExpectSample(tables_->current(), track_.samples[k], "walking on to");
    }
  }
}

TEST_P(SampleTablesTest, TimeLookupsAndLongestDurationsMatch) {
  // The last sample at or before a time, as the expansion gives it.
  const auto expected = [&](std::int64_t time) -> std::uint64_t {
    // A time at or past the end maps to the last sample, e.g. total + 1000.
    if (time >= track_.total) return track_.samples.size() - 1;
    auto it = std::upper_bound(track_.samples.begin(), track_.samples.end(), time,
                               [](std::int64_t t, const SampleInfo& s) { return t < s.time; });
    // upper_bound finds the first sample starting after the time, and the answer is the one before
    // it. A time before sample 0, such as -5, gives 0. A time in a fragment gap gives the sample
    // before the gap.
    return it == track_.samples.begin() ? 0 : static_cast<std::uint64_t>(it - track_.samples.begin() - 1);
  };
  std::mt19937_64 random(9);
  std::vector<std::int64_t> times = {-5, 0, 1, track_.total - 1, track_.total, track_.total + 1000};
  for (int i = 0; i < 300; ++i) {
    const SampleInfo& s = track_.samples[random() % track_.samples.size()];
    // A sample's start, the tick before it and its last tick, so both sides of every boundary are
    // probed.
    times.insert(times.end(), {s.time, s.time - 1, s.time + s.duration - 1});
    times.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(track_.total)));
  }
  for (const std::int64_t time : times) EXPECT_EQ(tables_->SampleAt(time), expected(time)) << "at time " << time;

  for (int i = 0; i < 200; ++i) {
    std::uint64_t first = random() % track_.samples.size();
    // Spans of up to 3000 samples, cut at the end of the track.
    std::uint64_t last = std::min<std::uint64_t>(first + random() % 3000, track_.samples.size() - 1);
    std::uint32_t longest = 0;
    for (std::uint64_t k = first; k <= last; ++k) longest = std::max(longest, track_.samples[k].duration);
    EXPECT_EQ(tables_->LongestDuration(first, last), longest) << first << " ... " << last;
  }
  // A range whose first index is past its last gives zero.
  EXPECT_EQ(tables_->LongestDuration(5, 4), 0u);

  // The last sync sample at or before a sample.
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t at = random() % track_.samples.size();
    std::uint64_t sync = at;
    while (sync > 0 && !track_.samples[sync].sync) --sync;
    EXPECT_EQ(tables_->SyncAtOrBefore(at), sync) << "sample " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SampleTablesTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// ---- Malformed tables ----------------------------------------------------------------------

struct Flaw {
  const char* name;
  std::function<void(Track&)> apply;
};

void PrintTo(const Flaw& f, std::ostream* out) { *out << f.name; }

// Turns an offset inside a box payload into an index in the track's bytes.
std::size_t At(const TBoxSpan& box, std::size_t offset) { return static_cast<std::size_t>(box.position) + offset; }

// Payload offsets used below: stsz count at 8; stts count at 4, first run length at 8, first
// duration at 12; stsc count at 4, then first chunk 8, samples per chunk 12, description 16, and
// the second entry's first chunk at 20; chunk-offset count at 4; stz2 field size at byte 7.
const Flaw kFlaws[] = {
    {"no_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.sizes, 8), 0); }},
    {"more_sizes_than_the_box_holds", [](Track& t) { Put32(t.bytes, At(t.boxes.sizes, 8), Get32(t.bytes, At(t.boxes.sizes, 8)) + 1); }},
    {"a_size_table_cut_short", [](Track& t) { t.boxes.sizes.size = 10; }},
    {"more_time_runs_than_the_box_holds", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 4), 0xFFFFFFFF); }},
    {"time_runs_for_fewer_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 8), Get32(t.bytes, At(t.boxes.times, 8)) - 1); }},
    {"time_runs_for_more_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 8), Get32(t.bytes, At(t.boxes.times, 8)) + 1); }},
    {"an_empty_time_run", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 8), 0); }},
    {"a_negative_duration", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 12), 0xFFFFFC00); }},
    {"no_time_runs", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 4), 0); }},
    {"no_chunk_runs", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 4), 0); }},
    {"chunk_runs_not_from_the_first_chunk", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 8), 2); }},
    {"chunk_runs_out_of_order", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 20), 1); }},
    {"a_chunk_run_beyond_the_chunks", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 20), 0x7FFFFFFF); }},
    {"a_chunk_run_without_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 12), 0); }},
    {"chunks_for_more_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 12), Get32(t.bytes, At(t.boxes.chunks, 12)) + 1); }},
    {"no_chunks", [](Track& t) { Put32(t.bytes, At(t.boxes.offsets, 4), 0); }},
    {"more_chunks_than_the_box_holds", [](Track& t) { Put32(t.bytes, At(t.boxes.offsets, 4), 0x40000000); }},
    {"a_compact_field_of_12_bits", [](Track& t) { t.bytes.at(At(t.boxes.sizes, 7)) = 12; }},
    {"sync_samples_out_of_order",
     [](Track& t) {
       // Appended after the generated tables, so only the span moves to the replacement stss.
       t.boxes.syncSamples = Store(t.bytes, Bytes{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 3});
     }},
    {"a_sync_sample_the_track_does_not_have",
     [](Track& t) { t.boxes.syncSamples = Store(t.bytes, Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x7F, 0}); }},
    {"composition_offsets_for_more_samples",
     [](Track& t) { t.boxes.compositionOffsets = Store(t.bytes, Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 9, 0, 0, 0, 0, 0}); }},
    {"fragments_that_go_back_in_time",
     [](Track& t) {
       TTrackRun run;
       run.SampleCount = 1;
       // A run that decodes at time 5, inside the span the tables already cover.
       run.DecodeTime = 5;  // inside the tables' samples
       t.runs.push_back(run);
     }},
};

class MalformedTablesTest : public ::testing::TestWithParam<Flaw> {};

TEST_P(MalformedTablesTest, AreRefusedWithAReason) {
  // Flaws that touch the compact field size need an stz2 payload, so those tracks use 16-bit
  // compact sizes.
  const bool compact = std::string(GetParam().name).find("compact") != std::string::npos;
  // A small fixed track of 500 samples with seed 23, so every flaw hits the same bytes.
  Track track = MakeTrack({"", compact ? Sizes::Compact16 : Sizes::Table, false, 64}, 500, 23);
  GetParam().apply(track);
  TMemoryStream stream(track.bytes);
  std::string why;
  EXPECT_FALSE(SampleTables::Open(stream, track.boxes, why, 64, {&stream, track.runs}));
  // A refusal must come with a non-empty reason.
  EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(Flaws, MalformedTablesTest, ::testing::ValuesIn(kFlaws),
                         [](const ::testing::TestParamInfo<Flaw>& info) { return std::string(info.param.name); });

// Legal forms that some readers decline: accepted, and named.
TEST(SampleTablesOddities, AreAcceptedAndNamed) {
  const std::vector<std::pair<Flaw, std::string>> oddities = {
      {{"a_zero_duration", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 12), 0); }}, "a sample that lasts no time"},
      {{"a_chunk_run_without_description", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 16), 0); }},
       "a chunk run without a sample description"},
      {{"no_samples_at_all",
        [](Track& t) {
          // stsz keeps its sample count at 8, the other three boxes their entry counts at 4; all
          // four drop to zero.
          for (const TBoxSpan* box : {&t.boxes.sizes, &t.boxes.times, &t.boxes.chunks, &t.boxes.offsets})
            Put32(t.bytes, At(*box, box == &t.boxes.sizes ? 8 : 4), 0);
        }},
       ""}};
  for (const auto& [oddity, reason] : oddities) {
    SCOPED_TRACE(oddity.name);
    Track track = MakeTrack({"", Sizes::Table, false, 64}, 500, 23);
    oddity.apply(track);
    TMemoryStream stream(track.bytes);
    std::string why;
    // Opened without fragment runs, so only the table forms are judged.
    const auto tables = SampleTables::Open(stream, track.boxes, why, 64);
    ASSERT_TRUE(tables) << why;
    // Each oddity must be named by its exact reason; a track without samples is accepted with an
    // empty one.
    EXPECT_EQ(tables->Irregularity(), reason);
  }
}

}  // namespace
}  // namespace zentova::mp4tag
