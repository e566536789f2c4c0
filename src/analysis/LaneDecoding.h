#pragma once
// Decoding a file in lanes: consecutive ranges of frames, each read by a stream of its own that
// starts at the lane's first frame, on the threads a budget lends. What the scan and the one
// decoding pass of the window share; callers outside the analysis library use those.
//
// Errors: opening reports the library's reason in TScanFileInfo::error; reading reports how it
// ended (TLaneOutcome).
// Thread rules: DecodeLanes calls `sink` on the lanes' threads (the calling thread is one of
// them), one lane on one thread at a time, the reads of a lane in order; it calls `progress`
// only on the calling thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "analysis/DetectSilence.h"
#include "analysis/WaveformSampling.h"
#include "analysis/Workers.h"
#include "audio/AudioLibrary.h"

namespace zentova {

struct TFileShape {
  int channels = 0;
  int sampleRate = 0;
  std::int64_t frames = 0;  // the stream's length
  bool seeksDirectly = false;
};

// Learns the shape of the file `stream` opened; false (with `info.error` set) when it cannot
// be decoded.
bool OpenForLanes(const TDecodingStream& stream, TFileShape& shape, TScanFileInfo& info);

// The lanes' first frames: `requested` (or the default for the file when empty) with 0 added
// and frames outside the file left out, ascending and distinct.
std::vector<std::int64_t> LaneStartsFor(const TFileShape& shape, std::vector<std::int64_t> requested);

enum class TLaneOutcome {
  complete,  // every lane was read to its end
  failed,    // some lane's stream could not be placed or stopped delivering before its end
  aborted,   // `abort` was set
};

// Called with the next whole frames of lane `lane`, which begin at frame `first` of the file.
using TLaneSink = std::function<void(std::size_t lane, std::int64_t first, std::span<const float> samples)>;

// Reads lanes [starts[i], starts[i + 1]) (the last one to the end of the file) into `sink`;
// `first` is the stream already open at the file's start, which the first lane reads (it reads
// the file's first frame on its own, as the scan always has). A failed lane stops the others
// from starting. `progress` gets the percentage of the file's frames read so far.
TLaneOutcome DecodeLanes(const std::filesystem::path& file, audio::HSTREAM first, const TFileShape& shape,
                         std::span<const std::int64_t> starts, TThreadBudget& budget,
                         const TScanProgressCallback& progress, const std::atomic<bool>* abort,
                         const TLaneSink& sink);

}  // namespace zentova
