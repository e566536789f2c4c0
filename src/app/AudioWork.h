#pragma once
// What the window's worker threads do with audio files: load a file for the display (its
// playback stream, and from one decoding pass the lanes of the waveform and the silence index),
// scan the loaded file (answered from its index), and read the playing time of a file for the
// list. No widget is touched here; everything comes back as values that the window shows on
// its own thread.
//
// Errors: nothing here raises for a file that cannot be read; the results say so (`opened`,
// `error`). Only a failing allocation raises.
//
// Thread rules: any thread. Every call opens and frees the streams it reads; the playback
// stream of a load is handed over in the result (TOwnedStream), and freed with it when
// nobody takes it. The silence index is immutable and shared by every scan of the file. A
// stop token ends a load or a scan within a read: the call returns soon with `stopped` set
// and keeps nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "analysis/DetectSilence.h"
#include "analysis/SegmentListFile.h"
#include "analysis/Levels.h"
#include "analysis/ScanPlan.h"
#include "analysis/SilenceIndex.h"
#include "audio/AudioLibrary.h"
#include "mp4cut/Batch.h"

namespace zentova::app {

// A stream handle of the audio library, freed with the object unless taken with Release.
class TOwnedStream {
 public:
  TOwnedStream() = default;
  explicit TOwnedStream(audio::HSTREAM handle) : handle_(handle) {}
  ~TOwnedStream() { Reset(); }
  TOwnedStream(TOwnedStream&& other) noexcept : handle_(other.Release()) {}
  TOwnedStream& operator=(TOwnedStream&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }
  audio::HSTREAM Get() const { return handle_; }
  audio::HSTREAM Release() { return std::exchange(handle_, 0); }
  explicit operator bool() const { return handle_ != 0; }

 private:
  void Reset() {
    if (handle_ != 0) audio::StreamFree(std::exchange(handle_, 0));
  }
  audio::HSTREAM handle_ = 0;
};

// Progress in percent (0..100), called on the working thread.
using TPercentCallback = std::function<void(int percent)>;

// A file loaded for the display.
struct TLoadedAudio {
  bool stopped = false;
  TOwnedStream channel;             // the playback stream; empty when the file cannot be played
  int channels = 0;
  std::uint32_t perLaneBudget = 0;  // the display's MaximumVertexCount for this file
  bool sampled = false;             // the lanes were read (a file that plays may still fail here)
  std::int64_t length = 0;          // bytes of the decoded float data
  std::vector<std::vector<float>> lanes;  // one per channel: the peaks of every decimation step
  std::shared_ptr<const TSilenceIndex> index;  // answers every scan of the file; null when not read
  TLevelHistogram levels;                      // what "Auto" read the levels from; empty without an index
  double automaticThreshold = kFallbackThreshold;  // what "Auto" chooses from them
  // The parts the file's chapters make (ChapterParts), each titled; empty when it has none or
  // they cannot be read.
  std::vector<TSegmentListEntry> chapters;
};

// Opens `file` for playback and decodes it once (DecodeFileOnce), in lanes on the machine's
// threads: the peaks of its waveform for a display whose vertex budget is `budgetPosition` x
// 250000 (see analysis/WaveformSampling.h), and its silence index, with the threshold "Auto"
// chooses for scans with a minimum silence of `minSilence` seconds.
TLoadedAudio LoadAudioForDisplay(const std::filesystem::path& file, int budgetPosition, double minSilence,
                                 std::stop_token stop,
                                 const TPercentCallback& progress);

// A scan of the loaded file.
struct TScanOutcome {
  bool stopped = false;
  TAudioSegments segments;
  TScanFileInfo info;  // info.opened false: the file could not be read (info.error says why)
  TScanReport report;  // the threshold used (chosen, with an automatic one) and notes on parts
};

// Exactly ScanWithParameters for the loaded file: from `index` (which decodes only where it
// cannot decide by itself), or by decoding `file` when there is no index.
TScanOutcome ScanLoadedAudio(const std::filesystem::path& file, const std::shared_ptr<const TSilenceIndex>& index,
                             const TScanParameters& parameters, std::stop_token stop,
                             const TPercentCallback& progress);

// The playing time of a file for the list, or why it has none.
struct TFileLength {
  bool listed = false;  // the file can be listed
  double seconds = 0;
  std::string error;    // why not: the file is missing, not a file, or cannot be decoded
};

TFileLength ReadAudioFileLength(const std::filesystem::path& file);

}  // namespace zentova::app
