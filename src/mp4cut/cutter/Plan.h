#pragma once
// What an output holds, worked out from one or more sources before a byte is written: for every
// track the samples to copy (in decode order) with their timing, and the edit list that
// presents exactly the wanted span of them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mp4cut/cutter/Movie.h"
#include "mp4cut/cutter/TimeMath.h"

namespace zentova::cutter {

struct OutputSample : Sample {
  std::uint32_t input = 0;  // which source file holds the bytes
};

struct OutputTrack {
  const SourceTrack* source = nullptr;  // the track whose boxes the output track copies
  std::vector<OutputSample> samples;
  std::vector<Edit> edits;  // media timescale; normal edits point into `samples`' media timeline
  bool compositionOffsets = false;
  std::uint8_t compositionOffsetVersion = 0;
  std::vector<std::uint8_t> dependencies;  // one per sample, or empty
  std::vector<SampleGroup> groups;         // indexes aligned with `samples`
  std::vector<RawBox> groupDescriptions;

  std::int64_t MediaDuration() const;
  std::int64_t PresentationDuration() const;
};

struct OutputMovie {
  const SourceMovie* source = nullptr;  // ftyp, mvhd and the other boxes of moov come from here
  std::uint32_t timescale = 0;          // of the output movie
  // No track presents longer than this (units of `timescale`): the cut range, so that tracks
  // whose own timescales cannot express the range exactly do not outlast it.
  std::optional<std::int64_t> duration;
  std::vector<OutputTrack> tracks;      // in the source's track order; tracks left out are missing
  std::optional<ChapterList> chapters;  // replaces the source's chapter list when set
};

// The range [start, end) of one source. Every track is cut to it: audio sample-exact (with the
// samples its decoder needs before the start, skipped by the edit list), video from the sync
// sample at or before the start, other tracks by time. An end past the source's end is clipped.
// Throws CutError when the range starts at or past the end of the source, holds no sample, or
// holds more than kMaxSamplesPerCut samples of one track (about 50 hours of AAC at 48 kHz, 38 of
// video at 60 frames a second): a cut lists its samples in memory, 72 bytes each.
inline constexpr std::size_t kMaxSamplesPerCut = std::size_t{1} << 23;
OutputMovie PlanCut(const SourceMovie& movie, Nanoseconds start, Nanoseconds end);

// The sources one after the other. They must have the same tracks with the same timescales and
// sample descriptions; otherwise CutError.
OutputMovie PlanConcatenation(std::span<const SourceMovie> movies);

}  // namespace zentova::cutter
