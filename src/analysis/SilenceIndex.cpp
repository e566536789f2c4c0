// The silence index: what it keeps, how a scan is answered from it, and how it is made.
//
// Let m(i) be the largest magnitude of frame i over its channels (a NaN sample counts as 0; the
// file's first frame counts with the largest of its signed values, as the scan tests it). For a
// threshold t a frame is loud when m(i) >= t, and the scan's result follows from the loud frames
// alone, except where the first channel is tested by itself (see Answers). The file is cut into
// blocks of B frames (a power of two, about 23 ms), and the index keeps:
//  - the largest m of every block, exactly (BlockPeaks);
//  - per block, its prefix records: the frames whose m is larger than m of every earlier frame
//    of the block and than the largest m of the q = 3 blocks before it, with m and with the
//    first channel's magnitude; and its suffix records: the frames whose m is larger than m of
//    every later frame of the block and than the largest m of the q blocks after it.
// Records below 2^-15 (-90 dBFS) are left out: thresholds that low are scanned by decoding.
//
// Why that is enough for every threshold t >= 2^-15 and every closing run K >= (q + 1) B - 1
// frames: a stretch closes only after a quiet run of K frames, and such a run, between loud
// frames p and n, holds at least q whole blocks, all quiet (their largest m is below t): a run
// that holds fewer is at most (B - 1) + (q - 1) B + (B - 1) < K frames long. So the scan only
// needs, for every run of at least q quiet blocks [a, b), the last loud frame p of block a - 1
// and the first loud frame n of block b. n is the first prefix record of block b with m >= t:
// every frame of block b before n is quiet, and every frame of the q blocks before it too, so n
// beats them all; likewise p is the last suffix record of block a - 1 with m >= t. The stretch
// then closes at c = p + K + 1 if c < n; if c == n, n closes it unless its first channel is loud
// (which its record tells); else it goes on. The first loud frame of the file is found the same
// way (the blocks before it are quiet).
//
// Storage: records as varints, per block, in block order: the prefix records (offset step, m
// step from the one before, the first from the bound) and then the suffix records (from the
// block's end); each list ends with the record whose m equals the block's largest, and a list
// exists exactly when the block's largest m is above its bound, so the lists need no counts.
// Every 16th block's records have their offset noted.
#include "analysis/SilenceIndex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "analysis/SilenceIndexBuilder.h"

namespace zentova {

namespace {

using Bits = std::uint32_t;

constexpr int kQuietBlocks = 3;  // q above
constexpr int kGroupShift = 4;   // a checkpoint every 16 blocks
constexpr Bits kFloorBits = 0x38000000u;  // 2^-15
constexpr Bits kBelowFloor = kFloorBits - 1;

Bits FloatBits(float f) {
  Bits b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float BitsFloat(Bits b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// A sample's magnitude as the bits of a non-negative float (0 for NaN), which compare as the
// magnitudes do.
Bits MagnitudeBits(float v) {
  const Bits b = FloatBits(v) & 0x7fffffffu;
  return b > 0x7f800000u ? 0 : b;
}

// Writes v at `at` (room for ten bytes) and returns the end.
std::uint8_t* PutVarint(std::uint8_t* at, std::uint64_t v) {
  while (v >= 0x80) {
    *at++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *at++ = static_cast<std::uint8_t>(v);
  return at;
}

std::uint64_t GetVarint(const std::uint8_t*& p) {
  std::uint64_t v = 0;
  int shift = 0;
  for (;;) {
    const std::uint8_t byte = *p++;
    v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return v;
    shift += 7;
  }
}

// One record: a frame's offset in its block, its m and its first channel's magnitude.
struct Rec {
  std::uint32_t offset;
  Bits value;
  Bits first;
};

// How a prefix record's first channel stands whenever the record is the block's first loud
// frame (its m reaches the threshold, the record before it does not).
enum FirstChannel : unsigned { fcLoud = 0, fcQuiet = 1, fcStored = 2 };

// Appends a block's lists. `prefix` ascends in offset and m, `suffix` descends in offset and
// ascends in m; only records above their bound are written. `scratch` is room to write them in
// first, kept between calls.
void EncodeLists(std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& scratch, std::span<const Rec> prefix,
                 Bits prefixBound, std::span<const Rec> suffix, Bits suffixBound, std::uint32_t blockFrames) {
  // A prefix record takes at most three varints of 5 bytes (offset and steps are below 2^32),
  // a suffix record two.
  const std::size_t room = 15 * prefix.size() + 10 * suffix.size();
  if (scratch.size() < room) scratch.resize(room);
  std::uint8_t* at = scratch.data();
  std::int64_t offset = -1;
  Bits value = prefixBound;
  for (const Rec& r : prefix) {
    if (r.value <= prefixBound) continue;
    const unsigned state = r.first >= r.value ? fcLoud : r.first <= value ? fcQuiet : fcStored;
    at = PutVarint(at, (static_cast<std::uint64_t>(r.offset - offset - 1) << 2) | state);
    at = PutVarint(at, r.value - value - 1);
    if (state == fcStored) at = PutVarint(at, r.value - r.first);
    offset = r.offset;
    value = r.value;
  }
  offset = blockFrames;
  value = suffixBound;
  for (const Rec& r : suffix) {
    if (r.value <= suffixBound) continue;
    at = PutVarint(at, static_cast<std::uint64_t>(offset - r.offset - 1));
    at = PutVarint(at, r.value - value - 1);
    offset = r.offset;
    value = r.value;
  }
  out.insert(out.end(), scratch.data(), at);
}

// The largest of the block maxima [from, to) within [0, count), and the floor.
Bits BoundOver(std::span<const Bits> maxima, std::int64_t from, std::int64_t to) {
  Bits bound = kBelowFloor;
  for (std::int64_t k = std::max<std::int64_t>(from, 0); k < std::min<std::int64_t>(to, std::ssize(maxima)); ++k)
    bound = std::max(bound, maxima[static_cast<std::size_t>(k)]);
  return bound;
}

}  // namespace

// ------------------------------------------------------------------------------ answering scans

// Walks the records forward, block by block, for one scan.
class TSilenceIndex::Reader {
 public:
  explicit Reader(const TSilenceIndex& index) : index_(index), maxima_(index.blockPeaks_.size()) {
    for (std::size_t j = 0; j < maxima_.size(); ++j) maxima_[j] = FloatBits(index.blockPeaks_[j]);
  }
  Bits Max(std::int64_t j) const { return maxima_[static_cast<std::size_t>(j)]; }
  std::int64_t Blocks() const { return std::ssize(maxima_); }

  // The first frame of block j with m >= t (there is one: the block's largest reaches t, and the
  // q blocks before it are quiet), and whether its first channel is loud.
  std::pair<std::int64_t, bool> FirstLoud(std::int64_t j, Bits t) {
    MoveTo(j);
    std::int64_t offset = -1;
    Bits value = PrefixBound(j);
    for (;;) {
      const std::uint64_t code = GetVarint(at_);
      offset += static_cast<std::int64_t>(code >> 2) + 1;
      value += static_cast<Bits>(GetVarint(at_)) + 1;
      Bits first = value;
      if ((code & 3) == fcQuiet) first = 0;
      if ((code & 3) == fcStored) first = value - static_cast<Bits>(GetVarint(at_));
      if (value >= t) {
        Rewind(j);
        return {(j << index_.blockShift_) + offset, first >= t};
      }
    }
  }

  // The last frame of block j with m >= t (the q blocks after it are quiet, or the file ends).
  std::int64_t LastLoud(std::int64_t j, Bits t) {
    MoveTo(j);
    if (HasPrefix(j)) SkipPrefix(j);
    std::int64_t offset = index_.blockFrames_;
    Bits value = SuffixBound(j);
    for (;;) {
      offset -= static_cast<std::int64_t>(GetVarint(at_)) + 1;
      value += static_cast<Bits>(GetVarint(at_)) + 1;
      if (value >= t) {
        Rewind(j);
        return (j << index_.blockShift_) + offset;
      }
    }
  }

 private:
  Bits PrefixBound(std::int64_t j) const { return BoundOver(maxima_, j - kQuietBlocks, j); }
  Bits SuffixBound(std::int64_t j) const { return BoundOver(maxima_, j + 1, j + 1 + kQuietBlocks); }
  bool HasPrefix(std::int64_t j) const { return Max(j) > PrefixBound(j); }
  bool HasSuffix(std::int64_t j) const { return Max(j) > SuffixBound(j); }

  void SkipPrefix(std::int64_t j) {
    Bits value = PrefixBound(j);
    while (value != Max(j)) {
      const std::uint64_t code = GetVarint(at_);
      value += static_cast<Bits>(GetVarint(at_)) + 1;
      if ((code & 3) == fcStored) GetVarint(at_);
    }
  }
  void SkipSuffix(std::int64_t j) {
    Bits value = SuffixBound(j);
    while (value != Max(j)) {
      GetVarint(at_);
      value += static_cast<Bits>(GetVarint(at_)) + 1;
    }
  }

  // Places the cursor at the start of block j's records (j never goes back by more than the
  // block the cursor last looked at).
  void MoveTo(std::int64_t j) {
    if (j < block_ || (j >> kGroupShift) != (block_ >> kGroupShift)) {
      block_ = (j >> kGroupShift) << kGroupShift;
      at_ = index_.records_.data() + index_.checkpoints_[static_cast<std::size_t>(block_ >> kGroupShift)];
    }
    for (; block_ < j; ++block_) {
      if (HasPrefix(block_)) SkipPrefix(block_);
      if (HasSuffix(block_)) SkipSuffix(block_);
    }
    start_ = at_;
  }
  void Rewind(std::int64_t j) {
    block_ = j;
    at_ = start_;
  }

  const TSilenceIndex& index_;
  std::vector<Bits> maxima_;
  std::int64_t block_ = -1;
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* start_ = nullptr;
};

TSilenceIndex::~TSilenceIndex() = default;

TLevelHistogram TSilenceIndex::PauseLevelHistogram(double minSilence) const {
  const std::int64_t blocks = PauseWindowBlocks(blockFrames_, info_.sampleRate, minSilence);
  {
    const std::lock_guard lock(pauseMutex_);
    for (const auto& [length, histogram] : pauseHistograms_)
      if (length == blocks) return histogram;
  }
  TLevelHistogram made = PauseLevelHistogramOf(blockPeaks_, blockFrames_, info_.sampleRate, minSilence);
  const std::lock_guard lock(pauseMutex_);
  // A few lengths are enough: the window keeps one minimum silence at a time, a sweep a few.
  constexpr std::size_t kKept = 8;
  if (pauseHistograms_.size() >= kKept) pauseHistograms_.erase(pauseHistograms_.begin());
  pauseHistograms_.emplace_back(blocks, made);
  return made;
}

bool TSilenceIndex::Answers(double minSilenceLength, double threshold) const {
  if (blockShift_ == 0 || info_.sampleRate <= 0) return false;
  const float t = ThresholdAsFloat(threshold);
  return t >= BitsFloat(kFloorBits) && ClosingQuietFrames(minSilenceLength, info_.sampleRate) >= shortestClosing_;
}

double TSilenceIndex::ShortestMinSilence() const {
  if (blockShift_ == 0 || info_.sampleRate <= 0) return 0;
  return static_cast<double>(shortestClosing_ - 1) / info_.sampleRate;
}

std::optional<std::vector<TLoudSpan>> TSilenceIndex::Spans(double minSilenceLength, double threshold) const {
  if (!Answers(minSilenceLength, threshold)) return std::nullopt;
  const Bits t = FloatBits(ThresholdAsFloat(threshold));
  // The frame a quiet run after loud frame p closes at, when it gets there.
  const std::int64_t closing = std::min(ClosingQuietFrames(minSilenceLength, info_.sampleRate), frames_);
  Reader reader(*this);
  const std::int64_t blocks = reader.Blocks();
  auto loud = [&](std::int64_t j) { return reader.Max(j) >= t; };

  std::vector<TLoudSpan> spans;
  std::int64_t j = 0;
  while (j < blocks && !loud(j)) ++j;
  if (j == blocks) return spans;
  spans.push_back({reader.FirstLoud(j, t).first, TLoudSpan::kOpen});
  // A stretch is open; blocks j ... are loud.
  for (;;) {
    std::int64_t e = j + 1;
    while (e < blocks && loud(e)) ++e;
    std::int64_t b = e;
    while (b < blocks && !loud(b)) ++b;
    if (b == blocks) {
      const std::int64_t c = reader.LastLoud(e - 1, t) + closing + 1;
      spans.back().end = std::min(c, frames_);
      return spans;
    }
    if (b - e >= kQuietBlocks) {
      const std::int64_t c = reader.LastLoud(e - 1, t) + closing + 1;
      const auto [n, firstChannelLoud] = reader.FirstLoud(b, t);
      if (c < n) {
        spans.back().end = c;
        spans.push_back({n, TLoudSpan::kOpen});
      } else if (c == n && !firstChannelLoud) {
        // n closes the stretch, and a new one opens at the next loud frame, which the records
        // do not tell.
        return std::nullopt;
      }
    }
    j = b;
  }
}

TAudioSegments TSilenceIndex::Scan(double minSilenceLength, double threshold, double prependLength,
                                   double appendLength, const TScanProgressCallback& progress,
                                   const TScanWork& work) const {
  if (const auto spans = Spans(minSilenceLength, threshold)) {
    TAudioSegments result = SegmentsFromSpans(*spans, info_.sampleRate);
    WidenAndClipSegments(result, prependLength, appendLength, info_.length);
    return result;
  }
  TScanWork again = work;
  again.laneStarts = laneStarts_;
  return ScanAudioForLoudParts(file_, minSilenceLength, threshold, prependLength, appendLength, progress, nullptr,
                               again);
}

std::size_t TSilenceIndex::MemoryBytes() const {
  return sizeof *this + laneStarts_.capacity() * sizeof(std::int64_t) + blockPeaks_.capacity() * sizeof(float) +
         records_.capacity() + checkpoints_.capacity() * sizeof(std::uint64_t) + file_.native().capacity() +
         info_.error.capacity() + levelHistogram_.counts.capacity() * sizeof(std::int64_t);
}

// ------------------------------------------------------------------------------ making one

namespace {

// `best`, or the magnitude of v when it is larger: a NaN never is. One vector instruction
// (a maximum whose NaN operand loses); exact, the magnitudes being finite or infinite and not
// negative.
float LargerMagnitude(float best, float v) {
  const float a = std::fabs(v);
  return a > best ? a : best;
}

// The records are looked for chunk by chunk: a chunk whose largest m does not beat the running
// bound holds none, and is passed over whole.
constexpr int kChunkShift = 4;
constexpr std::uint32_t kChunkFrames = 1u << kChunkShift;

// The magnitude m of one frame of `channels` interleaved samples: the largest over the
// channels, a NaN counting as 0, the same as MagnitudeBits gives.
Bits FrameMagnitude(const float* s, std::size_t channels) {
  float best = 0;
  for (std::size_t c = 0; c < channels; ++c) best = LargerMagnitude(best, s[c]);
  return std::bit_cast<Bits>(best);
}

// The largest m of each of `chunks` whole chunks of interleaved frames: the largest magnitude of
// any of their samples, whatever channel it is in.
void ChunkMaximaPlain(const float* s, std::size_t chunks, std::size_t channels, Bits* maxima) {
  const std::size_t values = kChunkFrames * channels;
  for (std::size_t k = 0; k < chunks; ++k, s += values) {
    float best = 0;
    for (std::size_t i = 0; i < values; ++i) best = LargerMagnitude(best, s[i]);
    maxima[k] = std::bit_cast<Bits>(best);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ZENTOVA_CHUNK_MAXIMA_AVX 1
// The same, eight samples at a time, for processors with AVX. A maximum of magnitudes whose NaN
// operand loses gives exactly the sample by sample one: vmaxps gives its second operand when
// either is NaN, so a NaN sample leaves the maximum be.
__attribute__((target("avx"))) void ChunkMaximaAvx(const float* s, std::size_t chunks, std::size_t channels,
                                                   Bits* maxima) {
  const std::size_t values = kChunkFrames * channels;
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (std::size_t k = 0; k < chunks; ++k, s += values) {
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= values; i += 16) {
      a = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(s + i), magnitude), a);
      b = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(s + i + 8), magnitude), b);
    }
    __m256 m8 = _mm256_max_ps(a, b);
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(m8), _mm256_extractf128_ps(m8, 1));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    maxima[k] = std::bit_cast<Bits>(_mm_cvtss_f32(m));
  }
}
#endif

using ChunkMaximaFunction = void (*)(const float*, std::size_t, std::size_t, Bits*);

// The widest of the two the processor runs.
ChunkMaximaFunction ChooseChunkMaxima() {
#if defined(ZENTOVA_CHUNK_MAXIMA_AVX)
  if (__builtin_cpu_supports("avx")) return ChunkMaximaAvx;
#endif
  return ChunkMaximaPlain;
}

void ChunkMaxima(const float* s, std::size_t chunks, std::size_t channels, Bits* maxima) {
  static const ChunkMaximaFunction chosen = ChooseChunkMaxima();
  chosen(s, chunks, channels, maxima);
}

}  // namespace

void detail::ChunkMaxima(std::span<const float> samples, std::size_t channels, std::span<std::uint32_t> maxima,
                         bool widest) {
  if (samples.size() < maxima.size() * kChunkFrames * channels) return;
  const ChunkMaximaFunction way = widest ? ChooseChunkMaxima() : ChunkMaximaPlain;
  way(samples.data(), maxima.size(), channels, maxima.data());
}

namespace {

// A block not written by its lane: the part of it the lane saw (or, joined, all of it), with
// records above the bounds the lane knew, which are at most the true ones.
struct RawBlock {
  std::int64_t block = 0;
  Bits max = 0;
  std::vector<Rec> prefix, suffix;
};

// Joins the parts of one block that consecutive lanes saw (`later` after `earlier`).
void JoinParts(RawBlock& earlier, RawBlock&& later) {
  for (const Rec& r : later.prefix)
    if (r.value > earlier.max) earlier.prefix.push_back(r);
  std::vector<Rec> suffix = std::move(later.suffix);
  for (const Rec& r : earlier.suffix)
    if (r.value > later.max) suffix.push_back(r);
  earlier.suffix = std::move(suffix);
  earlier.max = std::max(earlier.max, later.max);
}

}  // namespace

// One lane's part: blocks whose bounds lie within the lane are written out as they are done;
// the few at its edges are kept whole for Finish.
struct TSilenceIndexBuilder::Lane {
  // The frames of one block the lane has seen, kept until its suffix records can be made.
  struct Held {
    std::int64_t block = 0;
    std::uint32_t from = 0, count = 0;  // offsets in the block of the frames seen
    std::vector<float> samples;  // the frames seen, interleaved, at their offsets in the block
    std::vector<Bits> chunkMax;  // the largest m of each chunk, over the frames seen
    Bits max = 0;                // of the frames seen so far
    Bits run = 0;                // the prefix bound: the largest of the q blocks before and of m so far
    std::vector<Rec> prefix;
  };

  Lane(std::int64_t begin_, std::int64_t end_, int channels_, int shift_)
      : begin(begin_), end(end_), next(begin_), channels(channels_), shift(shift_), blockFrames(std::int64_t{1} << shift_),
        firstBlock(begin_ >> shift_), firstWhole(((begin_ + blockFrames - 1) >> shift_)) {}

  std::int64_t begin, end, next;
  int channels;
  int shift;
  std::int64_t blockFrames;
  std::int64_t firstBlock;  // the first block the lane touches (maybe a part)
  std::int64_t firstWhole;  // the first block it sees whole
  std::vector<Bits> maxima;  // of the blocks from firstBlock on, as far as seen
  std::vector<Held> held;    // the last blocks seen, oldest first; the last one may be filling
  std::vector<Held> spare;   // emptied ones, for reuse
  // Output.
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::int64_t, std::uint64_t>> checkpoints;  // (group, offset in bytes)
  std::int64_t writtenFrom = -1, writtenTo = -1;                  // blocks written to bytes
  std::vector<RawBlock> raw;                                        // in block order
  std::vector<Rec> suffix;                                          // Release's, kept for reuse
  std::vector<std::uint8_t> scratch;                                // EncodeLists'

  Bits KnownBound(std::int64_t from, std::int64_t to) const {
    return BoundOver(maxima, from - firstBlock, to - firstBlock);
  }

  Held& Filling() {
    const std::int64_t block = next >> shift;
    if (held.empty() || held.back().block != block) {
      Held h;
      if (!spare.empty()) {
        h = std::move(spare.back());
        spare.pop_back();
      }
      h.block = block;
      h.from = static_cast<std::uint32_t>(next - (block << shift));
      h.count = 0;
      h.samples.resize(static_cast<std::size_t>(blockFrames) * static_cast<std::size_t>(channels));
      h.chunkMax.assign(static_cast<std::size_t>(blockFrames >> kChunkShift), 0);
      h.max = 0;
      // The blocks before this one are done, so its prefix bound is known from its start.
      h.run = KnownBound(block - kQuietBlocks, block);
      h.prefix.clear();
      held.push_back(std::move(h));
    }
    return held.back();
  }

  void Frames(std::span<const float> samples) {
    const auto c = static_cast<std::size_t>(channels);
    while (!samples.empty() && next < end) {
      Held& h = Filling();
      const std::int64_t blockEnd = std::min(end, (h.block + 1) << shift);
      const std::size_t n = std::min<std::size_t>(samples.size() / c, static_cast<std::size_t>(blockEnd - next));
      const std::size_t at = h.from + h.count;
      std::copy_n(samples.data(), n * c, h.samples.data() + at * c);
      Prefix(h, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + n));
      h.count += static_cast<std::uint32_t>(n);
      next += static_cast<std::int64_t>(n);
      samples = samples.subspan(n * c);
      if (next == ((h.block + 1) << shift) || next == end) BlockDone();
    }
  }

  // The magnitude m of the frame at offset i of block h, whose samples are in.
  Bits M(const Held& h, std::uint32_t i) const {
    const float* s = h.samples.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(channels);
    if (h.block == 0 && i == 0) {
      // The file's first frame is tested on its signed values.
      Bits best = 0;
      for (int k = 0; k < channels; ++k)
        if (s[k] > 0) best = std::max(best, FloatBits(s[k]));
      return best;
    }
    return FrameMagnitude(s, static_cast<std::size_t>(channels));
  }

  // Takes the chunk maxima of offsets [from, to) of block h, whose samples are in, and its prefix
  // records there, with their first channel's magnitude.
  void Prefix(Held& h, std::uint32_t from, std::uint32_t to) {
    const auto c = static_cast<std::size_t>(channels);
    // Whole chunks at once; the part chunks at the ends, and the chunk of the file's first frame
    // (tested on its signed values), frame by frame.
    const std::uint32_t wholeStart = h.block == 0 && from == 0 ? kChunkFrames : (from + kChunkFrames - 1) & ~(kChunkFrames - 1);
    const std::uint32_t wholeFrom = std::min(to, wholeStart);
    const std::uint32_t wholeTo = std::max(wholeFrom, to & ~(kChunkFrames - 1));
    ChunkMaxima(h.samples.data() + wholeFrom * c, (wholeTo - wholeFrom) >> kChunkShift, c,
                h.chunkMax.data() + (wholeFrom >> kChunkShift));
    for (std::uint32_t i = from; i < wholeFrom; ++i) h.chunkMax[i >> kChunkShift] = std::max(h.chunkMax[i >> kChunkShift], M(h, i));
    for (std::uint32_t i = wholeTo; i < to; ++i) h.chunkMax[i >> kChunkShift] = std::max(h.chunkMax[i >> kChunkShift], M(h, i));
    Bits run = h.run;
    for (std::uint32_t k = from >> kChunkShift; k << kChunkShift < to; ++k) {
      h.max = std::max(h.max, h.chunkMax[k]);
      if (h.chunkMax[k] <= run) continue;
      const std::uint32_t end = std::min(to, (k + 1) << kChunkShift);
      for (std::uint32_t i = std::max(from, k << kChunkShift); i < end; ++i)
        if (const Bits m = M(h, i); m > run) {
          run = m;
          h.prefix.push_back({i, run, MagnitudeBits(h.samples[i * c])});
        }
    }
    h.run = run;
  }

  // The block being filled has all the frames the lane will see of it.
  void BlockDone() {
    Held& h = held.back();
    maxima.push_back(h.max);
    if (next == end) {
      while (!held.empty()) Release();
      return;
    }
    // The block q before this one now knows the blocks after it.
    if (held.size() > static_cast<std::size_t>(kQuietBlocks)) Release();
  }

  // Makes the suffix records of the oldest held block with the bounds known now, and writes the
  // block out, or keeps it raw when its bounds reach beyond the lane.
  void Release() {
    Held& h = held.front();
    const Bits bound = KnownBound(h.block + 1, h.block + 1 + kQuietBlocks);
    suffix.clear();
    if (h.max > bound) {
      Bits run = bound;
      const std::uint32_t from = h.from, to = h.from + h.count;
      for (std::uint32_t k = (to - 1) >> kChunkShift; k + 1 > (from >> kChunkShift); --k) {
        if (h.chunkMax[k] <= run) continue;
        const std::uint32_t begin = std::max(from, k << kChunkShift);
        for (std::uint32_t i = std::min(to, (k + 1) << kChunkShift); i-- > begin;)
          if (const Bits m = M(h, i); m > run) {
            run = m;
            suffix.push_back({i, run, 0});
          }
      }
    }
    const bool whole = h.from == 0 && h.count == blockFrames;
    const bool boundsWithin = h.block - kQuietBlocks >= firstWhole && static_cast<std::int64_t>(held.size()) > kQuietBlocks &&
                              ((held[kQuietBlocks].block + 1) << shift) <= next &&
                              held[kQuietBlocks].from + held[kQuietBlocks].count == blockFrames;
    if (whole && boundsWithin) {
      if (writtenFrom < 0) writtenFrom = h.block;
      writtenTo = h.block + 1;
      if ((h.block & ((1 << kGroupShift) - 1)) == 0) checkpoints.emplace_back(h.block >> kGroupShift, bytes.size());
      EncodeLists(bytes, scratch, h.prefix, KnownBound(h.block - kQuietBlocks, h.block), suffix, bound,
                  static_cast<std::uint32_t>(blockFrames));
    } else {
      raw.push_back({h.block, h.max, std::move(h.prefix), suffix});
    }
    spare.push_back(std::move(h));
    held.erase(held.begin());
  }

  // The lane ends where it got to: a block begun there ends as a part, and the blocks still
  // held are released with the bounds the lane knows.
  void Stop() {
    if (held.empty()) return;
    if (std::ssize(maxima) < held.back().block - firstBlock + 1) {
      end = next;
      BlockDone();
    }
    while (!held.empty()) Release();
  }
};

TSilenceIndexBuilder::TSilenceIndexBuilder(int channels, int sampleRate, std::int64_t frames,
                                           std::span<const std::int64_t> laneStarts,
                                           const TSilenceIndexOptions& options)
    : channels_(std::max(channels, 1)), sampleRate_(std::max(sampleRate, 1)), frames_(std::max<std::int64_t>(frames, 0)) {
  // Blocks of a power of two frames, at most 1/40 s, and small enough that (q + 1) blocks fit
  // into the shortest minimum silence asked for; at least 16 frames.
  const std::int64_t closing = ClosingQuietFrames(std::max(options.shortestMinSilence, 0.0), sampleRate_);
  const std::int64_t largest = std::min<std::int64_t>(sampleRate_ / 40, (closing + 1) / (kQuietBlocks + 1));
  blockShift_ = 4;
  while ((std::int64_t{2} << blockShift_) <= largest && blockShift_ < 16) ++blockShift_;
  laneStarts_.assign(laneStarts.begin(), laneStarts.end());
  if (laneStarts_.empty() || laneStarts_.front() != 0) laneStarts_.insert(laneStarts_.begin(), 0);
  for (std::size_t i = 0; i < laneStarts_.size(); ++i) {
    const std::int64_t end = i + 1 < laneStarts_.size() ? laneStarts_[i + 1] : frames_;
    lanes_.push_back(std::make_unique<Lane>(laneStarts_[i], std::max(end, laneStarts_[i]), channels_, blockShift_));
  }
}

TSilenceIndexBuilder::~TSilenceIndexBuilder() = default;

void TSilenceIndexBuilder::Frames(std::size_t lane, std::span<const float> samples) {
  lanes_[lane]->Frames(samples);
}

std::shared_ptr<const TSilenceIndex> TSilenceIndexBuilder::Finish(const std::filesystem::path& file,
                                                                  const TScanFileInfo& info) {
  std::shared_ptr<TSilenceIndex> index(new TSilenceIndex);
  index->file_ = file;
  index->laneStarts_ = laneStarts_;
  index->info_ = info;
  index->blockShift_ = blockShift_;
  index->blockFrames_ = std::int64_t{1} << blockShift_;
  index->shortestClosing_ = (kQuietBlocks + 1) * index->blockFrames_ - 1;

  // The frames fed: every lane up to the first that stopped early.
  std::size_t used = 0;
  std::int64_t frames = 0;
  while (used < lanes_.size()) {
    Lane& lane = *lanes_[used++];
    const bool complete = lane.next == lane.end;
    lane.Stop();
    frames = lane.next;
    if (!complete) break;
  }
  index->frames_ = frames;
  const std::int64_t blocks = (frames + index->blockFrames_ - 1) >> blockShift_;

  std::vector<Bits> maxima(static_cast<std::size_t>(blocks), 0);
  for (std::size_t i = 0; i < used; ++i) {
    const Lane& lane = *lanes_[i];
    for (std::size_t k = 0; k < lane.maxima.size(); ++k) {
      const std::int64_t j = lane.firstBlock + static_cast<std::int64_t>(k);
      if (j < blocks) maxima[static_cast<std::size_t>(j)] = std::max(maxima[static_cast<std::size_t>(j)], lane.maxima[k]);
    }
  }
  index->blockPeaks_.resize(maxima.size());
  for (std::size_t j = 0; j < maxima.size(); ++j) index->blockPeaks_[j] = BitsFloat(maxima[j]);
  index->levelHistogram_ = LevelHistogramOf(index->blockPeaks_, index->blockFrames_, info.sampleRate);

  std::vector<std::uint8_t>& out = index->records_;
  // Room for all of it at once (a raw record takes at most three varints of five bytes).
  std::size_t room = 0;
  for (std::size_t i = 0; i < used; ++i) {
    room += lanes_[i]->bytes.size();
    for (const RawBlock& r : lanes_[i]->raw) room += 15 * (r.prefix.size() + r.suffix.size());
  }
  out.reserve(room);
  index->checkpoints_.assign(static_cast<std::size_t>((blocks >> kGroupShift) + 1), 0);
  std::optional<RawBlock> pending;  // a raw block that the next lane may add a part to
  std::vector<std::uint8_t> scratch;
  auto writeRaw = [&](RawBlock& r) {
    if ((r.block & ((1 << kGroupShift) - 1)) == 0) index->checkpoints_[static_cast<std::size_t>(r.block >> kGroupShift)] = out.size();
    EncodeLists(out, scratch, r.prefix, BoundOver(maxima, r.block - kQuietBlocks, r.block), r.suffix,
                BoundOver(maxima, r.block + 1, r.block + 1 + kQuietBlocks), static_cast<std::uint32_t>(index->blockFrames_));
  };
  auto addRaw = [&](RawBlock&& r) {
    if (r.block >= blocks) return;
    if (pending && pending->block == r.block) {
      JoinParts(*pending, std::move(r));
      return;
    }
    if (pending) writeRaw(*pending);
    pending = std::move(r);
  };
  for (std::size_t i = 0; i < used; ++i) {
    Lane& lane = *lanes_[i];
    std::size_t k = 0;
    for (; k < lane.raw.size() && (lane.writtenFrom < 0 || lane.raw[k].block < lane.writtenFrom); ++k)
      addRaw(std::move(lane.raw[k]));
    if (lane.writtenFrom >= 0) {
      if (pending) writeRaw(*pending);
      pending.reset();
      const std::uint64_t base = out.size();
      for (const auto& [group, offset] : lane.checkpoints) index->checkpoints_[static_cast<std::size_t>(group)] = base + offset;
      out.insert(out.end(), lane.bytes.begin(), lane.bytes.end());
    }
    for (; k < lane.raw.size(); ++k) addRaw(std::move(lane.raw[k]));
    lane.bytes = {};
    lane.raw = {};
  }
  if (pending) writeRaw(*pending);
  return index;
}

}  // namespace zentova
