// The windowed sample tables against a full expansion of the same tables: random tracks of
// many short time and chunk runs (so that the checkpoints and every window boundary come
// into play), each size and offset table form, windows from a few entries to a few KiB.
// Walking, moving the cursor anywhere, time lookups and longest durations must all give
// what the expansion gives; malformed tables are refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "Mp4TestFiles.h"
#include "audio/SampleTables.h"
#include "mp4tag/Stream.h"

namespace zentova::audio::testing {
namespace {

using detail::SampleInfo;
using detail::SampleTableBoxes;
using detail::SampleTables;

enum class Sizes { Table, Constant, Compact4, Compact8, Compact16, Compact32 };

struct Layout {
  const char* name;
  Sizes sizes;
  bool wideOffsets;
  std::size_t windowBytes;
};

void PrintTo(const Layout& l, std::ostream* out) { *out << l.name; }

// A track's tables as stored, and what they describe sample by sample.
struct Track {
  Bytes bytes;
  SampleTableBoxes boxes;
  std::vector<SampleInfo> samples;
  std::int64_t total = 0;
  std::uint32_t timeRuns = 0;
  std::uint32_t chunkRuns = 0;
};

std::uint32_t MaxSize(Sizes sizes) {
  switch (sizes) {
    case Sizes::Compact4: return 15;
    case Sizes::Compact8: return 255;
    case Sizes::Compact16: return 65535;
    default: return 40000;  // keeps 32-bit chunk offsets within their range
  }
}

// Stores a payload at the end of `bytes` and returns where it lies.
detail::BoxSpan Store(Bytes& bytes, const Bytes& payload) {
  const detail::BoxSpan span{static_cast<std::int64_t>(bytes.size()), static_cast<std::int64_t>(payload.size())};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return span;
}

Track MakeTrack(const Layout& layout, std::uint32_t count, std::uint32_t seed) {
  // Builds the four table payloads from a generator seeded with `seed` and fills in the expansion
  // alongside, so the same layout, count and seed always give the same track.
  std::mt19937 random(seed);
  // Both bounds are inclusive, so pick(1, 3) yields 1, 2 or 3.
  const auto pick = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  Track t;
  t.samples.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) t.samples[i].index = i;

  // Time runs: mostly short, some long, durations from one tick up.
  Bytes stts;
  std::uint32_t runs = 0;
  for (std::uint32_t i = 0; i < count; ++runs) {
    // One run in a hundred is long (50 to 500 samples) and the rest are 1 to 3 samples. The min
    // trims the last run so the run lengths add up to exactly `count`.
    const std::uint32_t run = std::min(count - i, pick(0, 99) == 0 ? pick(50, 500) : pick(1, 3));
    // One delta in four is 1 to 5 ticks and the rest are 1000 to 5000, so no delta is ever zero.
    const std::uint32_t delta = pick(0, 3) == 0 ? pick(1, 5) : pick(1000, 5000);
    Append32(stts, run);
    Append32(stts, delta);
    for (std::uint32_t k = 0; k < run; ++k, ++i) {
      t.samples[i].time = t.total;
      t.samples[i].duration = delta;
      t.total += delta;
    }
  }
  // Four zero bytes, then the run count, then (length, delta) pairs. So the first run's length
  // sits at +8 and its delta at +12, which the flaws below rely on.
  Bytes times = {0, 0, 0, 0};
  Append32(times, runs);
  times.insert(times.end(), stts.begin(), stts.end());

  // Sizes.
  const std::uint32_t constant = 371;
  // A constant layout gives every sample 371 bytes. The other layouts draw each size so that it
  // fits its field.
  for (SampleInfo& s : t.samples) s.size = layout.sizes == Sizes::Constant ? constant : pick(0, MaxSize(layout.sizes));
  Bytes sizes = {0, 0, 0, 0};
  if (layout.sizes == Sizes::Table || layout.sizes == Sizes::Constant) {
    // A nonzero constant means no per-sample table follows. A zero means one 32-bit entry per
    // sample.
    Append32(sizes, layout.sizes == Sizes::Constant ? constant : 0);
    Append32(sizes, count);
    if (layout.sizes == Sizes::Table)
      for (const SampleInfo& s : t.samples) Append32(sizes, s.size);
  } else {
    const unsigned bits = layout.sizes == Sizes::Compact4 ? 4 : layout.sizes == Sizes::Compact8 ? 8 : layout.sizes == Sizes::Compact16 ? 16 : 32;
    // In every size form the sample count lands at +8, where the flaws edit it.
    Append32(sizes, bits);  // three reserved bytes, then the field size
    Append32(sizes, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t size = t.samples[i].size;
      if (bits == 4) {
        // Even samples fill the high nibble of a new byte and odd samples are ORed into its low
        // nibble. For example, sizes 3 then 9 give byte 0x39. With an odd count, the last low
        // nibble stays 0.
        if (i % 2 == 0) sizes.push_back(static_cast<std::uint8_t>(size << 4));
        else sizes.back() |= static_cast<std::uint8_t>(size);
      } else {
        // Writes big-endian, high byte first. For 16 bits it pushes size >> 8, then size >> 0, and
        // the cast keeps only the low byte.
        for (unsigned b = bits; b > 0; b -= 8) sizes.push_back(static_cast<std::uint8_t>(size >> (b - 8)));
      }
    }
  }

  // Chunks: runs of chunks with the same number of samples, the last run cut to fit.
  Bytes stsc;
  std::vector<std::uint64_t> chunkOffsets;
  std::uint32_t chunkRuns = 0;
  // Wide offsets start at 5 << 32, so every one of them needs more than 32 bits.
  std::uint64_t offset = layout.wideOffsets ? (std::uint64_t{5} << 32) : 1000;
  for (std::uint32_t i = 0; i < count; ++chunkRuns) {
    // One run in twenty has 20 to 80 samples per chunk and the rest have 1 or 2. Each run spans 1
    // to 3 chunks.
    std::uint32_t perChunk = pick(0, 19) == 0 ? pick(20, 80) : pick(1, 2);
    std::uint32_t chunks = pick(1, 3);
    if (std::uint64_t{perChunk} * chunks > count - i) {
      // When the run would pass the last sample, it keeps only the chunks that fit whole, at least
      // one. If even one chunk does not fit, that chunk takes the remainder. For example, with 5
      // samples left, perChunk 2 and chunks 3, chunks becomes 2 and one sample is left for the
      // next run. With 1 sample left, perChunk becomes 1.
      chunks = std::max<std::uint32_t>((count - i) / perChunk, 1);
      if (std::uint64_t{perChunk} * chunks > count - i) perChunk = count - i;
    }
    // First chunk numbers are 1-based, and each run begins at the chunk after the previous run's
    // last one. The third field is the description index, always 1.
    Append32(stsc, static_cast<std::uint32_t>(chunkOffsets.size() + 1));
    Append32(stsc, perChunk);
    Append32(stsc, 1);
    for (std::uint32_t c = 0; c < chunks; ++c) {
      offset += pick(0, 3) == 0 ? pick(1, 100000) : 0;  // other tracks' chunks in between
      chunkOffsets.push_back(offset);
      // A chunk's samples lie back to back from the chunk's offset.
      for (std::uint32_t k = 0; k < perChunk; ++k, ++i) {
        t.samples[i].offset = offset;
        offset += t.samples[i].size;
      }
    }
  }
  // Layout: run count at +4, then the first run's first chunk at +8, its samples per chunk at +12,
  // its description at +16, and the second run's first chunk at +20.
  Bytes chunks = {0, 0, 0, 0};
  Append32(chunks, chunkRuns);
  chunks.insert(chunks.end(), stsc.begin(), stsc.end());
  Bytes offsets = {0, 0, 0, 0};
  Append32(offsets, static_cast<std::uint32_t>(chunkOffsets.size()));
  for (const std::uint64_t o : chunkOffsets) {
    if (layout.wideOffsets) {
      Append64(offsets, o);
    } else {
      if (o > 0xFFFFFFFF) throw std::runtime_error("a chunk offset beyond 32 bits");
      Append32(offsets, static_cast<std::uint32_t>(o));
    }
  }

  t.timeRuns = runs;
  t.chunkRuns = chunkRuns;
  // The 13 filler bytes mean no box starts at position 0. This checks that spans are used as
  // absolute positions.
  t.bytes.assign(13, 0xEE);  // the tables do not start the file
  t.boxes.times = Store(t.bytes, times);
  t.boxes.chunks = Store(t.bytes, chunks);
  t.boxes.sizes = Store(t.bytes, sizes);
  t.boxes.offsets = Store(t.bytes, offsets);
  t.boxes.compactSizes = layout.sizes != Sizes::Table && layout.sizes != Sizes::Constant;
  t.boxes.wideOffsets = layout.wideOffsets;
  return t;
}

// Uses EXPECT rather than ASSERT, so a mismatch reports and the walk goes on. `how` names the
// operation that led to the sample.
void ExpectSample(const SampleInfo& got, const SampleInfo& want, const char* how) {
  EXPECT_EQ(got.index, want.index) << how;
  EXPECT_EQ(got.offset, want.offset) << how << " sample " << want.index;
  EXPECT_EQ(got.size, want.size) << how << " sample " << want.index;
  EXPECT_EQ(got.time, want.time) << how << " sample " << want.index;
  EXPECT_EQ(got.duration, want.duration) << how << " sample " << want.index;
}

// Each size form appears once, three layouts use wide offsets, and windows range from 16 to 4096
// bytes, so small windows hold only a few entries.
const Layout kLayouts[] = {
    {"sizes_and_offsets_4k_window", Sizes::Table, false, 4096},
    {"sizes_wide_offsets_tiny_window", Sizes::Table, true, 24},
    {"constant_size", Sizes::Constant, false, 64},
    {"compact_4bit_wide_offsets", Sizes::Compact4, true, 16},
    {"compact_8bit", Sizes::Compact8, false, 40},
    {"compact_16bit_wide_offsets", Sizes::Compact16, true, 100},
    {"compact_32bit", Sizes::Compact32, false, 52},
};

class SampleTablesTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    // Enough runs of both kinds for several checkpoints.
    track_ = MakeTrack(GetParam(), 60000, 17);
    // With seed 17 and 60000 samples, these guards make sure the time runs span more than two
    // checkpoint strides and the chunk runs more than one.
    ASSERT_GT(track_.timeRuns, 2 * SampleTables::kCheckpointStride);
    ASSERT_GT(track_.chunkRuns, SampleTables::kCheckpointStride);
    stream_ = std::make_unique<mp4tag::TMemoryStream>(track_.bytes);
    std::string why;
    // On failure `why` holds the reason, which the assertion prints.
    tables_ = SampleTables::Open(*stream_, track_.boxes, why, GetParam().windowBytes);
    ASSERT_TRUE(tables_) << why;
  }
  Track track_;
  std::unique_ptr<mp4tag::TMemoryStream> stream_;
  std::unique_ptr<SampleTables> tables_;
};

TEST_P(SampleTablesTest, WalkingGivesEverySampleInOrder) {
  ASSERT_GT(tables_->bytesHeld(), 0u);
  EXPECT_EQ(tables_->count(), track_.samples.size());
  EXPECT_EQ(tables_->totalDuration(), track_.total);
  std::size_t i = 0;
  // The do-while checks sample 0 before any Next, since the cursor starts there.
  do {
    ASSERT_LT(i, track_.samples.size());
    ExpectSample(tables_->current(), track_.samples[i++], "walking to");
  } while (tables_->Next());
  EXPECT_EQ(i, track_.samples.size());
  // Once Next returns false, the cursor stays on the last sample.
  ExpectSample(tables_->current(), track_.samples.back(), "staying on");
}

TEST_P(SampleTablesTest, MovingAnywhereThenWalkingMatches) {
  std::mt19937 random(3);
  const auto count = static_cast<std::uint32_t>(track_.samples.size());
  // Targets cover both ends, the middle and its neighbours, and a move back to 0 after 1, followed
  // by 300 random targets.
  std::vector<std::uint64_t> targets = {0, count - 1, count / 2, count / 2 + 1, count / 2 - 1, 1, 0};
  for (int i = 0; i < 300; ++i) targets.push_back(random() % count);
  for (const std::uint64_t target : targets) {
    tables_->MoveTo(target);
    ExpectSample(tables_->current(), track_.samples[target], "moving to");
    // Walks on up to 39 samples, stopping at the end of the track.
    for (std::uint64_t k = target + 1; k < std::min<std::uint64_t>(target + 40, count); ++k) {
      ASSERT_TRUE(tables_->Next());
      ExpectSample(tables_->current(), track_.samples[k], "walking on to");
    }
  }
}

TEST_P(SampleTablesTest, TimeLookupsAndLongestDurationsMatch) {
  // The last sample at or before a time, as the expansion gives it.
  const auto expected = [&](std::int64_t time) -> std::uint64_t {
    // upper_bound finds the first sample starting after `time`, and the one before it is the
    // answer. A time before the first start (for example -5) maps to 0, and any time at or past
    // the total maps to the last sample.
    auto it = std::upper_bound(track_.samples.begin(), track_.samples.end(), time,
                               [](std::int64_t t, const SampleInfo& s) { return t < s.time; });
    return it == track_.samples.begin() ? 0 : static_cast<std::uint64_t>(it - track_.samples.begin() - 1);
  };
  std::mt19937_64 random(9);
  // Times before, at and past both ends of the track.
  std::vector<std::int64_t> times = {-5, 0, 1, track_.total - 1, track_.total, track_.total + 1000};
  for (int i = 0; i < 300; ++i) {
    const SampleInfo& s = track_.samples[random() % track_.samples.size()];
    // For each chosen sample: its start, the tick before it, and its last tick.
    times.insert(times.end(), {s.time, s.time - 1, s.time + s.duration - 1});
    times.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(track_.total)));
  }
  for (const std::int64_t time : times) EXPECT_EQ(tables_->SampleAt(time), expected(time)) << "at time " << time;

  for (int i = 0; i < 200; ++i) {
    std::uint64_t first = random() % track_.samples.size();
    // Ranges of up to 3000 samples, clamped to the last sample.
    std::uint64_t last = std::min<std::uint64_t>(first + random() % 3000, track_.samples.size() - 1);
    std::uint32_t longest = 0;
    for (std::uint64_t k = first; k <= last; ++k) longest = std::max(longest, track_.samples[k].duration);
    EXPECT_EQ(tables_->LongestDuration(first, last), longest) << first << " ... " << last;
  }
  // A range with first after last yields 0.
  EXPECT_EQ(tables_->LongestDuration(5, 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SampleTablesTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// ---- Malformed tables ----------------------------------------------------------------------

struct Flaw {
  const char* name;
  // Edits the stored bytes or the box spans after MakeTrack and before Open.
  std::function<void(Track&)> apply;
};

void PrintTo(const Flaw& f, std::ostream* out) { *out << f.name; }

// Turns an offset within a box's payload into an index into the track's bytes.
std::size_t At(const detail::BoxSpan& box, std::size_t offset) { return static_cast<std::size_t>(box.position) + offset; }

// Offsets follow the payload layouts in MakeTrack: sizes +8 is the sample count and +7 is the
// field-size byte, times +4/+8/+12 are the run count, first length and first delta, chunks +4 to
// +20 as laid out there, and offsets +4 is the chunk count.
const Flaw kFlaws[] = {
    {"no_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.sizes, 8), 0); }},
    {"more_sizes_than_the_box_holds", [](Track& t) { Put32(t.bytes, At(t.boxes.sizes, 8), Get32(t.bytes, At(t.boxes.sizes, 8)) + 1); }},
    {"a_size_table_cut_short", [](Track& t) { t.boxes.sizes.size = 10; }},
    {"more_time_runs_than_the_box_holds", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 4), 0xFFFFFFFF); }},
    {"time_runs_for_fewer_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 8), Get32(t.bytes, At(t.boxes.times, 8)) - 1); }},
    {"time_runs_for_more_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 8), Get32(t.bytes, At(t.boxes.times, 8)) + 1); }},
    {"an_empty_time_run", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 8), 0); }},
    {"a_zero_duration", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 12), 0); }},
    {"a_negative_duration", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 12), 0xFFFFFC00); }},
    {"no_time_runs", [](Track& t) { Put32(t.bytes, At(t.boxes.times, 4), 0); }},
    {"no_chunk_runs", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 4), 0); }},
    {"chunk_runs_not_from_the_first_chunk", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 8), 2); }},
    {"chunk_runs_out_of_order", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 20), 1); }},
    {"a_chunk_run_beyond_the_chunks", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 20), 0x7FFFFFFF); }},
    {"a_chunk_run_without_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 12), 0); }},
    {"a_chunk_run_without_description", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 16), 0); }},
    {"chunks_for_more_samples", [](Track& t) { Put32(t.bytes, At(t.boxes.chunks, 12), Get32(t.bytes, At(t.boxes.chunks, 12)) + 1); }},
    {"no_chunks", [](Track& t) { Put32(t.bytes, At(t.boxes.offsets, 4), 0); }},
    {"more_chunks_than_the_box_holds", [](Track& t) { Put32(t.bytes, At(t.boxes.offsets, 4), 0x40000000); }},
    {"a_compact_field_of_12_bits", [](Track& t) { t.bytes.at(At(t.boxes.sizes, 7)) = 12; }},
};

class MalformedTablesTest : public ::testing::TestWithParam<Flaw> {};

TEST_P(MalformedTablesTest, AreRefusedWithAReason) {
  // Flaws named "compact" get a 16-bit compact size table so the field-size byte exists. All other
  // flaws use a full size table.
  const bool compact = std::string(GetParam().name).find("compact") != std::string::npos;
  Track track = MakeTrack({"", compact ? Sizes::Compact16 : Sizes::Table, false, 64}, 500, 23);
  GetParam().apply(track);
  mp4tag::TMemoryStream stream(track.bytes);
  std::string why;
  // Only refusal and a non-empty reason are checked, not the reason's wording.
  EXPECT_FALSE(SampleTables::Open(stream, track.boxes, why, 64));
  EXPECT_FALSE(why.empty());
}

// Each case is named after its flaw.
INSTANTIATE_TEST_SUITE_P(Flaws, MalformedTablesTest, ::testing::ValuesIn(kFlaws),
                         [](const ::testing::TestParamInfo<Flaw>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentova::audio::testing
