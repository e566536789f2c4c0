#pragma once
// Writes a planned output movie as an MP4 file laid out for the tag writer that runs next:
//
//   ftyp (the source's, as it stands)
//   moov (rebuilt: new timing, edit lists and sample tables; everything else as in the source but
//         the movie extends box: an output of a fragmented source is an ordinary file)
//   free (a few KiB, so that the tags can be rewritten in place)
//   mdat (the samples, copied byte for byte in large blocks, in the source's order)
//
// Chunk offsets are 32-bit while they fit, 64-bit (co64) for a track whose offsets do not.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "mp4cut/cutter/Plan.h"

namespace zentova::cutter {

inline constexpr std::uint32_t kPaddingAfterMovieBox = 4096;  // the free box after moov, header included

struct WrittenFile {
  std::int64_t fileSize = 0;
  std::int64_t mediaBytes = 0;  // the payload of mdat
  std::int64_t copies = 0;      // contiguous source ranges copied
};

struct WriteOptions {
  // Chunk offsets above this are written as 64-bit (co64) for the whole track. Lowered only by
  // tests, which cannot afford outputs of 4 GiB.
  std::uint64_t largest32BitOffset = 0xFFFFFFFF;
};

// Writes `movie` into `output` through a temporary file beside it, renamed at the end, so that
// `output` exists only when complete. `inputs` are the movies the samples come from
// (OutputSample::input indexes them). Throws CutError.
WrittenFile WriteMovie(const OutputMovie& movie, std::span<const SourceMovie> inputs,
                       const std::filesystem::path& output, const WriteOptions& options = {});

}  // namespace zentova::cutter
