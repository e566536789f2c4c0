/*
 * Finds the top-level `moof` boxes, then each `traf` in them, and resolves every `trun` into a
 * TTrackRun. Its data position comes from the tfhd base rules, its defaults from `trex` and then
 * `tfhd`, and its decode time from `tfdt` or the track's running end. Two pieces of state link one
 * track fragment to the next: a vector of end times indexed like the Tracks span, and a
 * TrafContext for each `moof`. Fragments must therefore be read in file order. Each time, size and
 * offset is kept within kMaxTime, so later sums cannot overflow.
 */
#include "mp4tag/Fragments.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "mp4tag/BoxFields.h"

namespace zentova::mp4tag {

namespace {

// Times and sums of sizes stay below this, so that adding one more never overflows.
constexpr std::int64_t kMaxTime = std::int64_t{1} << 62;

// trun flags.
constexpr std::uint32_t kDataOffsetPresent = 0x000001;
constexpr std::uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr std::uint32_t kDurationPresent = 0x000100;
constexpr std::uint32_t kSizePresent = 0x000200;
constexpr std::uint32_t kFlagsPresent = 0x000400;
constexpr std::uint32_t kCompositionOffsetPresent = 0x000800;
// tfhd flags.
constexpr std::uint32_t kBaseDataOffsetPresent = 0x000001;
constexpr std::uint32_t kDescriptionIndexPresent = 0x000002;
constexpr std::uint32_t kDefaultDurationPresent = 0x000008;
constexpr std::uint32_t kDefaultSizePresent = 0x000010;
constexpr std::uint32_t kDefaultFlagsPresent = 0x000020;
// With this flag and no explicit base, a later track fragment of a moof also takes the moof's
// position as its base, not the previous fragment's data end.
constexpr std::uint32_t kDefaultBaseIsMoof = 0x020000;

// Returns a pointer into `tracks` itself, so ReadTrackFragment can turn it back into an index into
// trackEnds.
const TFragmentedTrack* FindTrack(std::span<const TFragmentedTrack> tracks, std::uint32_t id) {
  for (const TFragmentedTrack& t : tracks)
    if (t.TrackId == id) return &t;
  return nullptr;
}

// Adds b to a, or throws for the box when the sum leaves [0, kMaxTime].
std::int64_t CheckedSum(std::int64_t a, std::int64_t b, const TBoxHeader& box) {
  std::int64_t sum = 0;
  // Also rejects negative sums: a data offset of -16 added to a base of 8 gives -8 and throws.
  if (__builtin_add_overflow(a, b, &sum) || sum < 0 || sum > kMaxTime) RaiseCorruptedBox(box.Type, box.Position);
  return sum;
}

// count × each, or throws for the box when that exceeds kMaxTime.
std::int64_t CheckedProduct(std::uint32_t count, std::uint32_t each, const TBoxHeader& box) {
  const std::uint64_t product = std::uint64_t{count} * each;  // below 2^64
  if (product > static_cast<std::uint64_t>(kMaxTime)) RaiseCorruptedBox(box.Type, box.Position);
  return static_cast<std::int64_t>(product);
}

// A sample of a fragment lasts at most 2^31 - 1 ticks, as the time-to-sample table allows, so
// that the tables a cut writes from it read back. Throws for the box otherwise.
void CheckSampleDuration(std::uint32_t duration, const TBoxHeader& box) {
  if (duration > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    RaiseCorruptedBox(box.Type, box.Position);
}

// The duration and data size of a run whose records hold durations or sizes, read in blocks.
void SumRecords(TStream& stream, TTrackRun& run, const TBoxHeader& trun) {
  const std::uint32_t entryBytes = run.EntryBytes();
  // Reading in blocks bounds memory by the block, not the run: with all four record fields
  // present, a block is 4096 × 16 = 65536 bytes.
  constexpr std::uint32_t kBlockRecords = 4096;
  std::vector<std::uint8_t> block;
  std::int64_t duration = 0;
  std::int64_t size = 0;
  for (std::uint32_t done = 0; done < run.SampleCount;) {
    const std::uint32_t n = std::min(run.SampleCount - done, kBlockRecords);
    block.resize(static_cast<std::size_t>(n) * entryBytes);
    stream.SetPosition(run.EntriesPosition + static_cast<std::int64_t>(done) * entryBytes);
    stream.ReadBuffer(block.data(), block.size());
    for (std::uint32_t i = 0; i < n; ++i) {
      // Fields a record lacks come from the run's defaults. With only sizes present, this sums
      // DefaultDuration for each sample, and the caller then replaces that duration with the
      // checked product.
      const TRunSample s = ReadRunSample(run, done + i, block.data() + static_cast<std::size_t>(i) * entryBytes);
      CheckSampleDuration(s.Duration, trun);
      duration += s.Duration;  // at most 2^32 records of 2^32 each: no overflow in 64 bits
      size += s.Size;
    }
    // Checking once per block is enough, because one block adds less than 4096 × 2^32 to either
    // sum.
    if (duration > kMaxTime || size > kMaxTime) RaiseCorruptedBox(trun.Type, trun.Position);
    done += n;
  }
  run.Duration = duration;
  run.DataSize = static_cast<std::uint64_t>(size);
}

// A fresh one is made for each moof, so a track fragment's default base never reaches back into a
// previous moof.
struct TrafContext {
  std::int64_t moofPosition = 0;
  std::int64_t previousDataEnd = 0;  // where the data of the previous track fragment ended
  bool first = true;                 // the first track fragment of its moof
};

// One track fragment: its runs, appended to `runs` when its track is listed.
void ReadTrackFragment(TStream& stream, const TBoxHeader& traf, std::span<const TFragmentedTrack> tracks,
                       std::vector<std::int64_t>& trackEnds, TrafContext& context, std::vector<TTrackRun>& runs) {
  // Only the first tfhd and the first tfdt count, while every trun is kept, in file order.
  std::optional<TBoxHeader> tfhd, tfdt;
  std::vector<TBoxHeader> truns;
  ForEachBox(stream, traf.PayloadPosition(), traf.End(), [&](const TBoxHeader& box) {
    if (box.Is("tfhd") && !tfhd) tfhd = box;
    else if (box.Is("tfdt") && !tfdt) tfdt = box;
    else if (box.Is("trun")) truns.push_back(box);
    return true;
  });
  if (!tfhd) RaiseCorruptedBox(traf.Type, traf.Position);

  const std::vector<std::uint8_t> headerBytes = ReadBoxPayload(stream, *tfhd, 40);
  TFieldReader header(headerBytes, *tfhd);
  header.U8();
  const std::uint32_t flags = header.U24();
  const std::uint32_t trackId = header.U32();
  // A fragment of an unlisted track is still parsed so that its data end becomes the base of the
  // next track fragment; only its runs are dropped.
  const TFragmentedTrack* track = FindTrack(tracks, trackId);
  TTrackRun defaults;
  defaults.TrackId = trackId;
  defaults.MoofPosition = context.moofPosition;
  if (track) {
    defaults.DescriptionIndex = track->DescriptionIndex;
    defaults.DefaultDuration = track->DefaultDuration;
    defaults.DefaultSize = track->DefaultSize;
    defaults.DefaultFlags = track->DefaultFlags;
  }
  // For example, a moof at 5000 whose first track fragment's data ends at 5800 gives the next
  // track fragment, without base flags, a base of 5800.
  std::uint64_t base = static_cast<std::uint64_t>(context.first ? context.moofPosition : context.previousDataEnd);
  // The optional fields follow in flag order and TFieldReader reads sequentially, so these reads
  // must keep this order.
  if (flags & kBaseDataOffsetPresent) base = header.U64();
  else if (flags & kDefaultBaseIsMoof) base = static_cast<std::uint64_t>(context.moofPosition);
  if (base > static_cast<std::uint64_t>(kMaxTime)) RaiseCorruptedBox(tfhd->Type, tfhd->Position);
  if (flags & kDescriptionIndexPresent) defaults.DescriptionIndex = header.U32();
  if (flags & kDefaultDurationPresent) defaults.DefaultDuration = header.U32();
  if (flags & kDefaultSizePresent) defaults.DefaultSize = header.U32();
  if (flags & kDefaultFlagsPresent) defaults.DefaultFlags = header.U32();

  // Slot 0 for an unlisted track is never used, since each use of slot checks track first.
  const std::size_t slot = track ? static_cast<std::size_t>(track - tracks.data()) : 0;
  std::int64_t time = track ? trackEnds[slot] : 0;
  if (tfdt) {
    const std::vector<std::uint8_t> bytes = ReadBoxPayload(stream, *tfdt, 12);
    TFieldReader t(bytes, *tfdt);
    const std::uint32_t version = t.U8();
    t.U24();
    const std::uint64_t decodeTime = version == 1 ? t.U64() : t.U32();
    if (decodeTime > static_cast<std::uint64_t>(kMaxTime)) RaiseCorruptedBox(tfdt->Type, tfdt->Position);
    // Decode times never go backwards: a fragment that says so starts where the last one ended.
    time = std::max(time, static_cast<std::int64_t>(decodeTime));
  }

  auto dataEnd = static_cast<std::int64_t>(base);
  for (const TBoxHeader& box : truns) {
    TTrackRun run = defaults;
    const std::vector<std::uint8_t> bytes = ReadBoxPayload(stream, box, 20);
    TFieldReader p(bytes, box);
    run.Version = static_cast<std::uint8_t>(p.U8());
    run.EntryFlags = p.U24();
    run.SampleCount = p.U32();
    // A run without its own offset starts where the previous run of this track fragment ended.
    std::int64_t start = dataEnd;
    if (run.EntryFlags & kDataOffsetPresent)
      start = CheckedSum(static_cast<std::int64_t>(base), static_cast<std::int32_t>(p.U32()), box);
    if (run.EntryFlags & kFirstSampleFlagsPresent) run.FirstSampleFlags = p.U32();
    // p.Position() counts the bytes read so far: 8 for version, flags and count, plus 4 each for
    // the optional offset and the first-sample flags.
    run.EntriesPosition = box.PayloadPosition() + static_cast<std::int64_t>(p.Position());
    const std::uint32_t entryBytes = run.EntryBytes();
    // This is checked before SumRecords reads anything, so the records never run past the trun
    // box.
    if (static_cast<std::uint64_t>(run.SampleCount) * entryBytes >
        static_cast<std::uint64_t>(box.End() - run.EntriesPosition))
      RaiseCorruptedBox(box.Type, box.Position);
    run.DataOffset = static_cast<std::uint64_t>(start);
    run.DecodeTime = time;
    if (run.EntryFlags & (kDurationPresent | kSizePresent)) SumRecords(stream, run, box);
    if (!(run.EntryFlags & kDurationPresent)) {
      // An empty run is accepted whatever its default duration.
      if (run.SampleCount > 0) CheckSampleDuration(run.DefaultDuration, box);
      run.Duration = CheckedProduct(run.SampleCount, run.DefaultDuration, box);
    }
    if (!(run.EntryFlags & kSizePresent))
      run.DataSize = static_cast<std::uint64_t>(CheckedProduct(run.SampleCount, run.DefaultSize, box));
    time = CheckedSum(time, run.Duration, box);
    // Clamping to kMaxTime + 1 keeps the cast from turning a huge size negative; the sum then
    // exceeds kMaxTime and throws.
    dataEnd = CheckedSum(start, static_cast<std::int64_t>(std::min<std::uint64_t>(run.DataSize, kMaxTime + 1ull)), box);
    // Runs with no samples are dropped, but they have still moved time and dataEnd.
    if (track && run.SampleCount > 0) runs.push_back(run);
  }
  if (track) trackEnds[slot] = time;
  context.previousDataEnd = dataEnd;
  context.first = false;
}

}  // namespace

// Each present field adds four bytes: durations, sizes and composition offsets give 12.
std::uint32_t TTrackRun::EntryBytes() const {
  std::uint32_t bytes = 0;
  for (std::uint32_t flag : {kDurationPresent, kSizePresent, kFlagsPresent, kCompositionOffsetPresent})
    if (EntryFlags & flag) bytes += 4;
  return bytes;
}

TRunSample ReadRunSample(const TTrackRun& Run, std::uint32_t Index, const std::uint8_t* Record) {
  TRunSample s;
  s.Duration = Run.DefaultDuration;
  s.Size = Run.DefaultSize;
  s.Flags = Index == 0 && Run.FirstSampleFlags ? *Run.FirstSampleFlags : Run.DefaultFlags;
  const std::uint8_t* p = Record;
  if (Run.EntryFlags & kDurationPresent) s.Duration = GetUInt32BE(p), p += 4;
  if (Run.EntryFlags & kSizePresent) s.Size = GetUInt32BE(p), p += 4;
  if (Run.EntryFlags & kFlagsPresent) {
    const std::uint32_t flags = GetUInt32BE(p);
    p += 4;
    // When FirstSampleFlags overrides it, the record's flags field is still consumed, so the
    // composition offset after it is read from the right place.
    if (!(Index == 0 && Run.FirstSampleFlags)) s.Flags = flags;
  }
  if (Run.EntryFlags & kCompositionOffsetPresent) {
    // Version 0 stores an unsigned offset; writers that need negative ones use version 1, and
    // offsets beyond 2^31 do not occur, so both read as signed.
    s.CompositionOffset = static_cast<std::int32_t>(GetUInt32BE(p));
  }
  return s;
}

// Where two trex boxes name one track, the first one wins.
std::vector<TFragmentedTrack> ReadTrackExtends(TStream& Stream, const TBoxHeader& Moov) {
  std::vector<TFragmentedTrack> tracks;
  const auto mvex = FindBox(Stream, Moov.PayloadPosition(), Moov.End(), "mvex");
  if (!mvex) return tracks;
  std::vector<TBoxHeader> trexes;
  ForEachBox(Stream, mvex->PayloadPosition(), mvex->End(), [&](const TBoxHeader& box) {
    if (box.Is("trex")) trexes.push_back(box);
    return true;
  });
  for (const TBoxHeader& box : trexes) {
    const std::vector<std::uint8_t> bytes = ReadBoxPayload(Stream, box, 24);
    TFieldReader p(bytes, box);
    p.U8();
    p.U24();
    TFragmentedTrack t;
    t.TrackId = p.U32();
    t.DescriptionIndex = p.U32();
    t.DefaultDuration = p.U32();
    t.DefaultSize = p.U32();
    t.DefaultFlags = p.U32();
    if (!FindTrack(tracks, t.TrackId)) tracks.push_back(t);
  }
  return tracks;
}

std::vector<TTrackRun> ReadTrackRuns(TStream& Stream, std::span<const TFragmentedTrack> Tracks) {
  std::vector<TTrackRun> runs;
  std::vector<std::int64_t> trackEnds;
  // Clamping keeps the first run's decode time within the range CheckedSum allows.
  for (const TFragmentedTrack& t : Tracks) trackEnds.push_back(std::clamp<std::int64_t>(t.StartTime, 0, kMaxTime));
  // The top level, up to a box that runs past the end of the file (a file cut short): the
  // fragments before it are whole.
  const std::int64_t size = Stream.Size();
  std::vector<TBoxHeader> moofs;
  for (std::int64_t position = 0;;) {
    Stream.SetPosition(position);
    TBoxHeader box;
    try {
      if (!ReadBoxHeaderWithin(Stream, size, box, true)) break;
    } catch (const TMP4Error&) {
      break;
    }
    if (box.Is("moof")) moofs.push_back(box);
    position = box.End();
  }
  for (const TBoxHeader& moof : moofs) {
    TrafContext context;
    context.moofPosition = moof.Position;
    std::vector<TBoxHeader> trafs;
    ForEachBox(Stream, moof.PayloadPosition(), moof.End(), [&](const TBoxHeader& box) {
      if (box.Is("traf")) trafs.push_back(box);
      return true;
    });
    // Track fragments are read in file order, since the shared context and trackEnds carry state
    // from each one to the next.
    for (const TBoxHeader& traf : trafs) ReadTrackFragment(Stream, traf, Tracks, trackEnds, context, runs);
  }
  return runs;
}

}  // namespace zentova::mp4tag
