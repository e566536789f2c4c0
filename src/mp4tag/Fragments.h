#pragma once
// The movie fragments of an MP4 file: the `moof` boxes that follow the `moov` box of a
// fragmented file, each with track fragments (`traf`) whose track runs (`trun`) list samples
// stored in the file's `mdat` boxes.
//
// ReadTrackRuns resolves every run against the defaults it inherits (the track fragment header
// `tfhd`, the movie's track extends box `trex`) and against the rules for where its data lies:
// an absolute base data offset, the `moof` box as base, or the end of the previous track
// fragment's data. It checks every count and field against the box that holds it, and throws
// TMP4Error (naming the box and where it starts) for a fragment that contradicts itself. The
// per-sample records of a run are not kept: ReadRunSample reads one from the bytes of the file.
//
// Times are in the track's media timescale; positions and offsets are file positions.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mp4tag/Boxes.h"
#include "mp4tag/Stream.h"

namespace zentova::mp4tag {

// Sample flags (in `trex`, `tfhd` and `trun`): the sample is not a sync sample.
inline constexpr std::uint32_t kSampleIsNonSync = 0x00010000;

// The defaults of one track's fragments (a `trex` box), and the decode time its fragments
// start from when they do not say (`tfdt`): the length of the samples in its `moov` tables.
struct TFragmentedTrack {
  std::uint32_t TrackId = 0;
  std::uint32_t DescriptionIndex = 1;
  std::uint32_t DefaultDuration = 0;
  std::uint32_t DefaultSize = 0;
  std::uint32_t DefaultFlags = 0;
  std::int64_t StartTime = 0;
};

// The `trex` boxes of moov/mvex (StartTime 0), in file order; nothing when the movie has no
// `mvex` box, that is, when it is not fragmented. Moov is the `moov` box's header.
std::vector<TFragmentedTrack> ReadTrackExtends(TStream& Stream, const TBoxHeader& Moov);

// One track run, resolved.
struct TTrackRun {
  std::uint32_t TrackId = 0;
  std::int64_t MoofPosition = 0;
  std::int64_t EntriesPosition = 0;  // the first per-sample record
  std::uint32_t EntryFlags = 0;      // the `trun` flags: which fields each record holds
  std::uint8_t Version = 0;          // version 1: signed composition offsets
  std::uint32_t SampleCount = 0;
  std::uint64_t DataOffset = 0;      // the first sample's first byte
  std::uint64_t DataSize = 0;        // the bytes of all its samples, which follow one another
  std::int64_t DecodeTime = 0;       // of its first sample
  std::int64_t Duration = 0;         // of all its samples
  std::uint32_t DescriptionIndex = 1;
  std::uint32_t DefaultDuration = 0;
  std::uint32_t DefaultSize = 0;
  std::uint32_t DefaultFlags = 0;
  std::optional<std::uint32_t> FirstSampleFlags;

  // Bytes of one per-sample record (0 when the records hold nothing and the defaults apply).
  std::uint32_t EntryBytes() const;
  // The records give each sample its own duration, its own size.
  bool SampleDurations() const { return (EntryFlags & 0x000100) != 0; }
  bool SampleSizes() const { return (EntryFlags & 0x000200) != 0; }
  bool SampleFlags() const { return (EntryFlags & 0x000400) != 0; }
  std::int64_t EndTime() const { return DecodeTime + Duration; }
};

// One sample of a run.
struct TRunSample {
  std::uint32_t Duration = 0;
  std::uint32_t Size = 0;
  std::uint32_t Flags = 0;
  std::int32_t CompositionOffset = 0;
  bool IsSync() const { return (Flags & kSampleIsNonSync) == 0; }
};

// Sample `Index` of `Run`, from its record (EntryBytes() bytes; ignored when that is 0).
TRunSample ReadRunSample(const TTrackRun& Run, std::uint32_t Index, const std::uint8_t* Record);

// Every run of the listed tracks in the top-level `moof` boxes, in file order (runs of other
// tracks are passed over). Decode times follow `tfdt` where a track fragment has one, and
// otherwise go on from the end of the track's previous run (its StartTime for the first).
// Durations and sizes come from the records when they hold them, which are then read once.
std::vector<TTrackRun> ReadTrackRuns(TStream& Stream, std::span<const TFragmentedTrack> Tracks);

}  // namespace zentova::mp4tag
