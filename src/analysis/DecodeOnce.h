#pragma once
// One decoding pass over a file that yields everything the window keeps of it: the waveform's
// peak lanes (one per channel, as TPeakSampler makes them) and the silence index, from which
// every later scan of the file is answered (analysis/SilenceIndex.h).
//
// The file is decoded in the lanes the parallel scan uses (DefaultLaneStarts, or
// `work.laneStarts`), on the threads `work` lends, so that every sample is the one the scan
// decodes; the lanes' peaks and index parts are joined into exactly what one pass over the same
// samples makes. A lane that cannot be read to its end makes the pass start again in one lane,
// as the scan does.
//
// Errors: a file that cannot be opened gives `info.opened` false with the reason in
// `info.error`, no lanes and no index; nothing throws but std::bad_alloc.
// Thread rules: may run on any thread (the window runs it on a worker). `progress` is called on
// the calling thread only: with the percentage of frames decoded, at least every 50 ms while
// the lanes run, and with 0 at the end. The lanes' threads check `work.abort` after every read
// and the calling thread between progress calls: once it is set, the pass stops within a read
// and returns `aborted` with no lanes and no index.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "analysis/DetectSilence.h"
#include "analysis/SilenceIndex.h"

namespace zentova {

struct TDecodedFile {
  TScanFileInfo info;              // as the scan reports it (length in seconds, channels, rate)
  std::int64_t frames = 0;         // the file's length in frames
  std::int64_t byteLength = 0;     // its length in bytes of float samples: frames x 4 x channels
  std::int64_t step = 1;           // the decimation step of the peak lanes (DecimationStep)
  // Per channel, the peak of every `step` frames with its sign (TPeakSampler's rule), as many
  // values as whole steps were decoded; empty when no budget was given.
  std::vector<std::vector<float>> peaks;
  std::shared_ptr<const TSilenceIndex> index;  // null when the file could not be opened or on abort
  bool aborted = false;
};

// Decodes `file` once. `perLaneVertexBudget` sizes the peak lanes as the window's vertex budget
// does (see PerLaneVertexBudget and DecimationStep); 0 makes no lanes (an index alone, as the
// command line's sweeps need).
TDecodedFile DecodeFileOnce(const std::filesystem::path& file, std::uint32_t perLaneVertexBudget,
                            const TScanProgressCallback& progress = {}, const TScanWork& work = {},
                            const TSilenceIndexOptions& options = {});

}  // namespace zentova
