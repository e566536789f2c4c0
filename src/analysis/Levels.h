#pragma once
// The level distribution of a file and the threshold it suggests.
//
// The distribution is a histogram, in dBFS, of the peaks of short windows (whole blocks of the
// silence index, about 45 ms): each window counts with the largest sample magnitude in it. Read
// speech gives two modes: the pauses, whose windows all peak near the room's noise (the noise
// floor), and the words, whose windows peak over a broad range below the loudest syllables (the
// speech level). The threshold goes between them, measured from the speech level, so that the
// same speech recorded louder or softer is cut at the same places; it keeps a margin above the
// noise floor, so that the noise of a pause never reaches it. Where there is no quiet mode
// (music without pauses, noise alone, a file too short to tell) the threshold is 10 %, and the
// analysis says so.
//
// Where the noise lies close to the speech, the short windows of the pauses peak as high as the
// quiet syllables and the two modes run together. A second look then takes windows as long as
// the scan's minimum silence, one starting at every block: in a pause such a window peaks at the
// noise's highest, which varies little from pause to pause, so the pauses make a narrow mode of
// their own; in speech it holds a loud syllable. The threshold goes just above that mode. Where
// the pauses are too few to make a mode of that length, the fallback stands.
//
// Digital silence (windows below -90 dBFS, which the index does not resolve) counts in a bin of
// its own below the lowest; a file whose pauses are digital silence has its noise floor there.
//
// Errors: none; an empty file gives an empty histogram and the fallback.
// Thread rules: plain values and pure functions.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zentova {

class TSilenceIndex;

struct TLevelHistogram {
  static constexpr double kLowestDb = -90;  // the lower edge of bin 0
  static constexpr double kHighestDb = 6;   // the upper edge of the last bin (floats may pass full scale)
  static constexpr double kBinDb = 1;

  double windowSeconds = 0;           // the length of one window
  std::int64_t silentWindows = 0;     // windows below kLowestDb: digital silence and near it
  std::vector<std::int64_t> counts;   // bin k: peaks in [kLowestDb + k, kLowestDb + k + 1) dBFS

  std::int64_t Windows() const;
  // The level in dBFS at the middle of bin k.
  static double BinCentre(std::size_t k) { return kLowestDb + (static_cast<double>(k) + 0.5) * kBinDb; }
  static std::size_t Bins() { return static_cast<std::size_t>((kHighestDb - kLowestDb) / kBinDb); }
};

// The windows are `windowBlocks` consecutive blocks (the last window may be shorter).
TLevelHistogram LevelHistogramOf(std::span<const float> blockPeaks, std::int64_t blockFrames, int sampleRate);
TLevelHistogram LevelHistogramOf(const TSilenceIndex& index);
// How many blocks of `blockFrames` frames make one window at `sampleRate`: the fewest that last
// at least 40 ms.
std::int64_t WindowBlocks(std::int64_t blockFrames, int sampleRate);
// The histogram of windows as long as a minimum silence of `minSilence` seconds: the whole
// blocks any such silence holds (at least one), a window starting at every block.
TLevelHistogram PauseLevelHistogramOf(std::span<const float> blockPeaks, std::int64_t blockFrames, int sampleRate,
                                      double minSilence);
std::int64_t PauseWindowBlocks(std::int64_t blockFrames, int sampleRate, double minSilence);

struct TLevelAnalysis {
  bool twoModes = false;        // a noise floor and a speech level were found
  bool digitalSilence = false;  // the noise floor is digital silence (below -90 dBFS)
  double noiseFloorDb = 0;      // dBFS (the lowest bin's level for digital silence); valid with twoModes
  double speechLevelDb = 0;     // dBFS; valid with twoModes
  double thresholdDb = -20;     // dBFS
  double threshold = 0.1;       // fraction of full scale, as the scan takes it
  std::string note;             // why the fallback was taken; empty with twoModes
  bool pauseWindows = false;    // the levels are those of windows as long as the minimum silence
  TLevelHistogram histogram;    // the distribution they were read from (with its window length)
};

// The threshold the fallback takes: 10 % of full scale.
inline constexpr double kFallbackThreshold = 0.1;

// From the short windows alone.
TLevelAnalysis AnalyseLevels(const TLevelHistogram& histogram);
// From the short windows, and where they show no quiet mode, from windows as long as the
// minimum silence (PauseLevelHistogramOf).
TLevelAnalysis AnalyseLevels(const TLevelHistogram& shortWindows, const TLevelHistogram& pauseWindows);
// The same for a scan of the index with a minimum silence of `minSilence` seconds.
TLevelAnalysis AnalyseLevels(const TSilenceIndex& index, double minSilence);

// A threshold in percent of full scale as people read it: two significant digits below 10 %
// ("0.35"), one decimal above ("12.5"), without trailing zeros.
std::string FormatPercent(double threshold);
// The percent value FormatPercent shows, as a number: what a user would type in to get the same.
double RoundedPercent(double threshold);

}  // namespace zentova
