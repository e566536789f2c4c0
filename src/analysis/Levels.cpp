// The level histogram and its two modes.
//
// The modes are found on the histogram smoothed over a few dB: its local maxima, each with its
// prominence (how far it rises above the higher of the two lowest points that separate it from
// a higher maximum, or from the ends). The speech level is the loudest maximum that stands out
// and holds a share of the windows; the noise floor is the most prominent maximum well below it.
// Two such modes with a clear valley between them make a threshold; anything else falls back.
#include "analysis/Levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "analysis/SilenceIndex.h"

namespace zentova {

namespace {

// How far below the speech level the threshold goes, in dB, when the noise allows it: low
// enough that the quiet ends of words count as speech.
constexpr double kBelowSpeechDb = 27;
// How far above the noise floor it stays at least: the noise's peaks over a whole pause lie a
// few dB above the peaks of its short windows.
constexpr double kAboveNoiseDb = 9;
// The least distance between the two modes, and the least depth of the valley between them
// (the valley's lowest point at most this share of the lower mode's height).
constexpr double kLeastGapDb = 12;
constexpr double kValleyShare = 0.5;
// A mode stands out when its prominence is at least this share of the histogram's highest
// point; the speech mode holds at least this share of the windows around it.
constexpr double kLeastProminence = 0.05;
constexpr double kLeastSpeechShare = 0.05;
// With windows as long as the minimum silence, whose noise mode is narrow: the least distance
// between the modes, and how far above the pauses' peaks the threshold goes.
constexpr double kLeastPauseGapDb = 4;
constexpr double kAbovePausesDb = 2;
// Fewer windows than this (about 5 s) tell nothing.
constexpr std::int64_t kLeastWindows = 100;

double Db(double magnitude) { return 20 * std::log10(magnitude); }

// `raw` smoothed with a Gaussian of `sigma` bins (the ends weigh only what lies inside).
std::vector<double> Smoothed(const std::vector<double>& raw, double sigma) {
  const int reach = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel;
  for (int d = -reach; d <= reach; ++d) kernel.push_back(std::exp(-0.5 * d * d / (sigma * sigma)));
  std::vector<double> out(raw.size(), 0.0);
  const int n = static_cast<int>(raw.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0, weight = 0;
    for (int d = -reach; d <= reach; ++d) {
      const int j = i + d;
      if (j < 0 || j >= n) continue;
      sum += raw[static_cast<std::size_t>(j)] * kernel[static_cast<std::size_t>(d + reach)];
      weight += kernel[static_cast<std::size_t>(d + reach)];
    }
    out[static_cast<std::size_t>(i)] = sum / weight;
  }
  return out;
}

struct Mode {
  std::size_t at = 0;       // index in the joined array
  double height = 0;
  double prominence = 0;
  std::size_t from = 0, to = 0;  // the mode's basin: [from, to)
};

std::vector<Mode> Modes(const std::vector<double>& s) {
  std::vector<Mode> modes;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A maximum, or the middle of a flat top.
    if (i > 0 && s[i - 1] >= s[i]) continue;
    std::size_t end = i;
    while (end + 1 < n && s[end + 1] == s[i]) ++end;
    if (end + 1 < n && s[end + 1] > s[i]) continue;
    if (s[i] <= 0) continue;
    Mode m;
    m.at = (i + end) / 2;
    m.height = s[i];
    // The lowest point on each side before a higher point (or the end).
    double leftLow = s[i];
    std::size_t l = i;
    while (l > 0 && s[l - 1] <= s[i]) leftLow = std::min(leftLow, s[--l]);
    const bool leftHigher = l > 0;
    double rightLow = s[i];
    std::size_t r = end;
    while (r + 1 < n && s[r + 1] <= s[i]) rightLow = std::min(rightLow, s[++r]);
    const bool rightHigher = r + 1 < n;
    double base = 0;
    if (leftHigher && rightHigher) base = std::max(leftLow, rightLow);
    else if (leftHigher) base = leftLow;
    else if (rightHigher) base = rightLow;
    else base = std::min(leftLow, rightLow);
    m.prominence = s[i] - base;
    // The basin: out to the lowest points on either side, within the reach above.
    std::size_t from = i;
    for (std::size_t k = i; k-- > l;)
      if (s[k] < s[from]) from = k;
    std::size_t to = end;
    for (std::size_t k = end; k <= r; ++k)
      if (s[k] < s[to]) to = k;
    m.from = from;
    m.to = to + 1;
    modes.push_back(m);
    i = end;
  }
  return modes;
}

// Counts a window whose largest sample magnitude is `peak`.
void CountWindow(TLevelHistogram& h, float peak) {
  static const double lowest = std::pow(10.0, TLevelHistogram::kLowestDb / 20);
  if (!(peak >= lowest)) {
    ++h.silentWindows;
    return;
  }
  const double bin = std::floor((Db(peak) - TLevelHistogram::kLowestDb) / TLevelHistogram::kBinDb);
  ++h.counts[static_cast<std::size_t>(std::clamp(bin, 0.0, static_cast<double>(h.counts.size() - 1)))];
}

}  // namespace

std::int64_t TLevelHistogram::Windows() const {
  std::int64_t total = silentWindows;
  for (std::int64_t c : counts) total += c;
  return total;
}

std::int64_t WindowBlocks(std::int64_t blockFrames, int sampleRate) {
  if (blockFrames <= 0 || sampleRate <= 0) return 1;
  const auto least = static_cast<std::int64_t>(std::ceil(0.04 * sampleRate));
  return std::max<std::int64_t>(1, (least + blockFrames - 1) / blockFrames);
}

TLevelHistogram LevelHistogramOf(std::span<const float> blockPeaks, std::int64_t blockFrames, int sampleRate) {
  TLevelHistogram h;
  h.counts.assign(TLevelHistogram::Bins(), 0);
  if (blockPeaks.empty() || blockFrames <= 0 || sampleRate <= 0) return h;
  const std::int64_t w = WindowBlocks(blockFrames, sampleRate);
  h.windowSeconds = static_cast<double>(w * blockFrames) / sampleRate;
  for (std::size_t at = 0; at < blockPeaks.size(); at += static_cast<std::size_t>(w)) {
    const std::size_t end = std::min(blockPeaks.size(), at + static_cast<std::size_t>(w));
    float peak = 0;
    for (std::size_t j = at; j < end; ++j) peak = std::max(peak, blockPeaks[j]);
    CountWindow(h, peak);
  }
  return h;
}

TLevelHistogram LevelHistogramOf(const TSilenceIndex& index) { return index.LevelHistogram(); }

std::int64_t PauseWindowBlocks(std::int64_t blockFrames, int sampleRate, double minSilence) {
  if (blockFrames <= 0 || sampleRate <= 0 || !(minSilence > 0)) return 1;
  // A silence of n blocks' length, not aligned to them, holds n - 1 whole ones.
  const auto frames = static_cast<std::int64_t>(std::floor(minSilence * sampleRate));
  return std::max<std::int64_t>(1, frames / blockFrames - 1);
}

TLevelHistogram PauseLevelHistogramOf(std::span<const float> blockPeaks, std::int64_t blockFrames, int sampleRate,
                                      double minSilence) {
  TLevelHistogram h;
  h.counts.assign(TLevelHistogram::Bins(), 0);
  if (blockPeaks.empty() || blockFrames <= 0 || sampleRate <= 0) return h;
  const auto w = static_cast<std::size_t>(PauseWindowBlocks(blockFrames, sampleRate, minSilence));
  h.windowSeconds = static_cast<double>(static_cast<std::int64_t>(w) * blockFrames) / sampleRate;
  const auto count = [&h](float peak) { CountWindow(h, peak); };
  if (blockPeaks.size() <= w) {
    count(*std::max_element(blockPeaks.begin(), blockPeaks.end()));
    return h;
  }
  // The running maximum of every w consecutive blocks: a queue of the blocks that may still be
  // the largest of a window, their peaks falling.
  std::vector<std::size_t> queue(blockPeaks.size());
  std::size_t head = 0, tail = 0;
  for (std::size_t i = 0; i < blockPeaks.size(); ++i) {
    while (tail > head && blockPeaks[queue[tail - 1]] <= blockPeaks[i]) --tail;
    queue[tail++] = i;
    if (queue[head] + w <= i) ++head;
    if (i + 1 >= w) count(blockPeaks[queue[head]]);
  }
  return h;
}

namespace {

// The two modes of a histogram, as indices into its joined array (0: the silent windows, k + 1:
// bin k), or the reason there are none.
struct TwoModes {
  std::optional<std::size_t> noise, speech;
  std::string note;
};

double JoinedLevel(std::size_t i) {
  return i == 0 ? TLevelHistogram::kLowestDb - TLevelHistogram::kBinDb : TLevelHistogram::BinCentre(i - 1);
}

TwoModes FindTwoModes(const TLevelHistogram& histogram, double smoothingDb, double leastGapDb) {
  TwoModes found;
  std::vector<double> raw(histogram.counts.size() + 1);
  raw[0] = static_cast<double>(histogram.silentWindows);
  for (std::size_t k = 0; k < histogram.counts.size(); ++k) raw[k + 1] = static_cast<double>(histogram.counts[k]);
  const std::vector<double> s = Smoothed(raw, smoothingDb / TLevelHistogram::kBinDb);
  const double highest = *std::max_element(s.begin(), s.end());
  std::vector<Mode> modes = Modes(s);
  std::erase_if(modes, [&](const Mode& m) { return m.prominence < kLeastProminence * highest; });
  double total = 0;
  for (double v : s) total += v;
  // The speech level: the loudest mode that holds a share of the windows.
  const Mode* speech = nullptr;
  for (const Mode& m : modes) {
    double mass = 0;
    for (std::size_t k = m.from; k < m.to; ++k) mass += s[k];
    if (mass >= kLeastSpeechShare * total) speech = &m;
  }
  // The noise floor: the most prominent mode well below it, with a valley between.
  const Mode* noise = nullptr;
  if (speech) {
    for (const Mode& m : modes) {
      if (JoinedLevel(m.at) > JoinedLevel(speech->at) - leastGapDb) continue;
      double valley = m.height;
      for (std::size_t k = m.at; k <= speech->at; ++k) valley = std::min(valley, s[k]);
      if (valley > kValleyShare * m.height) continue;
      if (!noise || m.prominence > noise->prominence) noise = &m;
    }
  }
  if (!noise) {
    found.note = speech ? "no quiet mode: no pauses quieter than its loud parts" : "no level stands out";
    return found;
  }
  found.noise = noise->at;
  found.speech = speech->at;
  return found;
}

TLevelAnalysis Fallback(std::string note, TLevelHistogram histogram) {
  TLevelAnalysis a;
  a.threshold = kFallbackThreshold;
  a.thresholdDb = Db(kFallbackThreshold);
  a.histogram = std::move(histogram);
  a.note = std::move(note);
  return a;
}

TLevelAnalysis WithThreshold(TLevelAnalysis a, double thresholdDb) {
  a.threshold = RoundedPercent(std::pow(10.0, thresholdDb / 20)) / 100;
  a.thresholdDb = Db(a.threshold);
  return a;
}

TLevelAnalysis AnalysisOf(const TLevelHistogram& histogram, const TwoModes& modes, bool pauseWindows) {
  TLevelAnalysis a;
  a.twoModes = true;
  a.pauseWindows = pauseWindows;
  a.digitalSilence = *modes.noise == 0;
  a.noiseFloorDb = JoinedLevel(*modes.noise);
  a.speechLevelDb = JoinedLevel(*modes.speech);
  a.histogram = histogram;
  return a;
}

}  // namespace

TLevelAnalysis AnalyseLevels(const TLevelHistogram& histogram) {
  if (histogram.Windows() < kLeastWindows) return Fallback("too short to tell its noise from its loud parts", histogram);
  const TwoModes modes = FindTwoModes(histogram, 1.5, kLeastGapDb);
  if (!modes.noise) return Fallback(modes.note, histogram);
  TLevelAnalysis a = AnalysisOf(histogram, modes, false);
  // As far below the speech level as the noise allows; pushed up by loud noise, but never past
  // halfway between the modes.
  const double low = a.noiseFloorDb + kAboveNoiseDb;
  const double high = a.speechLevelDb - kBelowSpeechDb;
  const double middle = (a.noiseFloorDb + a.speechLevelDb) / 2;
  return WithThreshold(std::move(a), high >= low ? high : std::min(low, middle));
}

namespace {

// Whether the short windows' analysis `first` leaves room for a second look: two modes were not
// found, though the file is long enough to tell.
bool LooksAgain(const TLevelAnalysis& first) { return !first.twoModes && first.histogram.Windows() >= kLeastWindows; }

TLevelAnalysis LookAgain(TLevelAnalysis first, const TLevelHistogram& pauseWindows) {
  if (pauseWindows.Windows() < kLeastWindows) return first;
  // Noise close to the speech: in short windows the peaks of the noise reach the quiet syllables.
  // A window as long as the minimum silence tells them apart: in a pause it peaks at the noise's
  // highest, which varies little from pause to pause, while in speech it holds a loud syllable.
  // The threshold goes just above the pauses' peaks, so that every pause of the minimum length
  // counts and as little of the quiet ends of words as possible is lost under it.
  const TwoModes modes = FindTwoModes(pauseWindows, 1.0, kLeastPauseGapDb);
  if (!modes.noise) return first;
  TLevelAnalysis a = AnalysisOf(pauseWindows, modes, true);
  const double middle = (a.noiseFloorDb + a.speechLevelDb) / 2;
  const double t = std::max(a.speechLevelDb - kBelowSpeechDb, std::min(a.noiseFloorDb + kAbovePausesDb, middle));
  return WithThreshold(std::move(a), t);
}

}  // namespace

TLevelAnalysis AnalyseLevels(const TLevelHistogram& shortWindows, const TLevelHistogram& pauseWindows) {
  TLevelAnalysis first = AnalyseLevels(shortWindows);
  return LooksAgain(first) ? LookAgain(std::move(first), pauseWindows) : first;
}

TLevelAnalysis AnalyseLevels(const TSilenceIndex& index, double minSilence) {
  TLevelAnalysis first = AnalyseLevels(index.LevelHistogram());
  if (!LooksAgain(first)) return first;
  return LookAgain(std::move(first), index.PauseLevelHistogram(minSilence));
}

double RoundedPercent(double threshold) {
  const double percent = threshold * 100;
  if (!(percent > 0)) return 0;
  if (percent >= 10) return std::round(percent * 10) / 10;
  // Two significant digits.
  const double scale = std::pow(10.0, 1 - std::floor(std::log10(percent)));
  return std::round(percent * scale) / scale;
}

std::string FormatPercent(double threshold) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", RoundedPercent(threshold));
  return text;
}

}  // namespace zentova
