// The level distribution and the automatic threshold: on block peaks made in memory (windows,
// gain, the fallbacks) and on recordings of talk at several speech levels and noise floors, where
// the threshold it chooses cuts at the same places.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "TalkMedia.h"
#include "analysis/DecodeOnce.h"
#include "analysis/Levels.h"
#include "analysis/ScanPlan.h"
#include "analysis/SilenceIndex.h"

namespace zentova {
namespace {

constexpr int kRate = 44100;
constexpr std::int64_t kBlock = 1024;  // two blocks make a window at 44.1 kHz

float FromDb(double db) { return static_cast<float>(std::pow(10.0, db / 20)); }

TEST(LevelHistogram, WindowsOfWholeBlocksCountTheirLargestPeak) {
  EXPECT_EQ(WindowBlocks(1024, 44100), 2);
  EXPECT_EQ(WindowBlocks(64, 44100), 28);
  EXPECT_EQ(WindowBlocks(2048, 48000), 1);
  // Windows: {-10.5, -60} -> -10.5; {0, 0} -> silent; {1e-6, -29.5} -> -29.5; {-2.5} (a last,
  // shorter one).
  const std::vector<float> peaks{FromDb(-10.5), FromDb(-60), 0, 0, 1e-6f, FromDb(-29.5), FromDb(-2.5)};
  const TLevelHistogram h = LevelHistogramOf(peaks, kBlock, kRate);
  EXPECT_NEAR(h.windowSeconds, 2048.0 / kRate, 1e-12);
  EXPECT_EQ(h.Windows(), 4);
  EXPECT_EQ(h.silentWindows, 1);
  EXPECT_EQ(h.counts[79], 1);  // -10.5 dBFS lies in [-11, -10)
  EXPECT_EQ(h.counts[60], 1);  // -29.5 dBFS
  EXPECT_EQ(h.counts[87], 1);  // -2.5 dBFS
  // Above full scale: the last bin.
  EXPECT_EQ(LevelHistogramOf(std::vector<float>{4.0f, 4.0f}, kBlock, kRate).counts.back(), 1);
}

// Windows as long as a minimum silence, one starting at every block: each counts the largest
// peak in it, as a direct maximum over the same blocks does.
TEST(LevelHistogram, PauseWindowsCountTheRunningPeak) {
  EXPECT_EQ(PauseWindowBlocks(1024, 44100, 1.0), 42);  // 43 blocks last 1 s; an unaligned second holds 42
  EXPECT_EQ(PauseWindowBlocks(1024, 44100, 0.05), 1);
  EXPECT_EQ(PauseWindowBlocks(1024, 44100, 0.01), 1);
  std::mt19937 random(3);
  std::vector<float> peaks(3000);
  for (float& p : peaks) p = random() % 10 == 0 ? 0.0f : FromDb(-85 + (random() % 8500) / 100.0);
  for (double minSilence : {0.01, 0.1, 0.5, 1.0, 3.0, 1000.0}) {
    SCOPED_TRACE(minSilence);
    const TLevelHistogram h = PauseLevelHistogramOf(peaks, kBlock, kRate, minSilence);
    const auto w = std::min<std::size_t>(peaks.size(), PauseWindowBlocks(kBlock, kRate, minSilence));
    EXPECT_NEAR(h.windowSeconds, static_cast<double>(PauseWindowBlocks(kBlock, kRate, minSilence) * kBlock) / kRate, 1e-12);
    TLevelHistogram direct;
    direct.counts.assign(TLevelHistogram::Bins(), 0);
    for (std::size_t at = 0; at + w <= peaks.size(); ++at) {
      const float peak = *std::max_element(peaks.begin() + static_cast<std::ptrdiff_t>(at),
                                           peaks.begin() + static_cast<std::ptrdiff_t>(at + w));
      if (peak == 0) {
        ++direct.silentWindows;
        continue;
      }
      ++direct.counts[static_cast<std::size_t>(std::floor(20 * std::log10(static_cast<double>(peak)) - TLevelHistogram::kLowestDb))];
    }
    EXPECT_EQ(h.silentWindows, direct.silentWindows);
    EXPECT_EQ(h.counts, direct.counts);
  }
}

// Block peaks of talk: words of 0.1 to 0.5 s peaking 0 to 20 dB below `speechDb`, with gaps of
// 0.05 to 0.2 s and pauses of 1 to 2 s, over noise whose block peaks lie around `noiseDb`
// (none: digital silence).
std::vector<float> TalkPeaks(double speechDb, std::optional<double> noiseDb, double seconds = 120) {
  std::mt19937 random(11);
  auto uniform = [&](double a, double b) { return a + (b - a) * (random() % 100000) / 100000.0; };
  const double block = static_cast<double>(kBlock) / kRate;
  std::vector<float> peaks;
  auto quiet = [&](double length) {
    for (double t = 0; t < length; t += block)
      peaks.push_back(noiseDb ? FromDb(*noiseDb + uniform(-2, 2)) : 0.0f);
  };
  while (static_cast<double>(peaks.size()) * block < seconds) {
    for (int w = 0; w < 12; ++w) {
      const double level = speechDb - uniform(0, 20);
      for (double t = 0; t < uniform(0.1, 0.5); t += block) peaks.push_back(FromDb(level - uniform(0, 6)));
      quiet(uniform(0.05, 0.2));
    }
    quiet(uniform(1, 2));
  }
  peaks.resize(static_cast<std::size_t>(seconds / block));
  return peaks;
}

std::vector<float> Scaled(std::vector<float> peaks, double gainDb) {
  for (float& p : peaks) p *= FromDb(gainDb);
  return peaks;
}

TEST(AutomaticThreshold, FollowsTheRecordingsGain) {
  const std::vector<float> talk = TalkPeaks(-3, -65);
  const TLevelAnalysis reference = AnalyseLevels(LevelHistogramOf(talk, kBlock, kRate));
  ASSERT_TRUE(reference.twoModes) << reference.note;
  EXPECT_NEAR(reference.noiseFloorDb, -64, 2);
  EXPECT_LT(reference.speechLevelDb, -3);
  EXPECT_GT(reference.speechLevelDb, -30);
  for (double gain : {-6.0, -12.0, -18.0, -24.0}) {
    SCOPED_TRACE(gain);
    const TLevelAnalysis a = AnalyseLevels(LevelHistogramOf(Scaled(talk, gain), kBlock, kRate));
    ASSERT_TRUE(a.twoModes) << a.note;
    EXPECT_DOUBLE_EQ(a.noiseFloorDb, reference.noiseFloorDb + gain);
    EXPECT_DOUBLE_EQ(a.speechLevelDb, reference.speechLevelDb + gain);
    // The percent shown has two significant digits: within 0.5 dB.
    EXPECT_NEAR(a.thresholdDb, reference.thresholdDb + gain, 0.5);
  }
}

TEST(AutomaticThreshold, StaysBetweenTheSpeechAndTheNoiseWhereverTheNoiseLies) {
  for (double noise : {-90.0, -75.0, -60.0, -50.0, -40.0}) {
    SCOPED_TRACE(noise);
    const TLevelAnalysis a = AnalyseLevels(LevelHistogramOf(TalkPeaks(-3, noise), kBlock, kRate));
    ASSERT_TRUE(a.twoModes) << a.note;
    EXPECT_NEAR(a.noiseFloorDb, noise, 2);
    // At least 9 dB above the noise's windows where the speech leaves room, halfway otherwise;
    // never above the speech level.
    const double margin = std::min(9.0, (a.speechLevelDb - a.noiseFloorDb) / 2);
    EXPECT_GE(a.thresholdDb, a.noiseFloorDb + margin - 0.5);
    EXPECT_LT(a.thresholdDb, a.speechLevelDb);
  }
  const TLevelAnalysis silent = AnalyseLevels(LevelHistogramOf(TalkPeaks(-3, std::nullopt), kBlock, kRate));
  ASSERT_TRUE(silent.twoModes) << silent.note;
  EXPECT_TRUE(silent.digitalSilence);
  EXPECT_GE(silent.threshold, std::pow(2.0, -15));  // what the silence index answers by itself
}

TEST(AutomaticThreshold, FallsBackToTenPercentWithoutAQuietMode) {
  std::mt19937 random(5);
  auto uniform = [&](double a, double b) { return a + (b - a) * (random() % 100000) / 100000.0; };
  std::vector<float> noise, music;
  for (int i = 0; i < 5000; ++i) noise.push_back(FromDb(-50 + uniform(-2, 2)));
  // Music without pauses: a phrase's level wanders slowly over 20 dB.
  for (int i = 0; i < 5000; ++i) music.push_back(FromDb(-14 + 8 * std::sin(i / 300.0) + uniform(-3, 3)));
  const std::pair<const char*, std::vector<float>> cases[] = {
      {"noise", noise}, {"music", music}, {"tooShort", TalkPeaks(-3, -60, 3)}, {"empty", {}}};
  for (const auto& [name, peaks] : cases) {
    SCOPED_TRACE(name);
    for (double minSilence : {0.5, 2.0}) {
      SCOPED_TRACE(minSilence);
      // Nor do windows as long as the minimum silence show one.
      const TLevelAnalysis a = AnalyseLevels(LevelHistogramOf(peaks, kBlock, kRate),
                                             PauseLevelHistogramOf(peaks, kBlock, kRate, minSilence));
      EXPECT_FALSE(a.twoModes);
      EXPECT_EQ(a.threshold, kFallbackThreshold);
      EXPECT_FALSE(a.note.empty());
    }
  }
}

TEST(AutomaticThreshold, PercentsAsPeopleReadThem) {
  EXPECT_EQ(FormatPercent(0.0034567), "0.35");
  EXPECT_EQ(FormatPercent(0.1), "10");
  EXPECT_EQ(FormatPercent(0.1234), "12.3");
  EXPECT_EQ(FormatPercent(0.0000123), "0.0012");
  EXPECT_DOUBLE_EQ(RoundedPercent(0.094), 9.4);
}

// Talk at three speech levels over no noise and over room noise: the threshold chosen for each
// recording finds the same stretches, one per paragraph, within 20 ms of each other; and no
// fixed threshold finds them on every recording.
TEST(AutomaticThreshold, TalkAtEveryLevelAndNoiseFloorIsCutAtTheSamePlaces) {
  struct Cell {
    double speechPeakDb;
    std::optional<double> noiseRmsDb;
  };
  std::vector<Cell> cells;
  for (double speech : {-1.0, -16.0, -31.0})
    for (std::optional<double> noise : {std::optional<double>(), std::optional(-85.0), std::optional(-70.0)})
      cells.push_back({speech, noise});
  cells.push_back({-1, -55.0});
  cells.push_back({-16, -60.0});
  const double fixedPercents[] = {0.5, 1, 2, 5, 10};
  std::vector<int> fixedFound(std::size(fixedPercents), 0);
  TScanParameters p;
  p.AutomaticThreshold = true;
  std::optional<TAudioSegments> reference;
  for (const Cell& c : cells) {
    SCOPED_TRACE(::testing::Message() << "speech " << c.speechPeakDb << " dBFS, noise "
                                      << (c.noiseRmsDb ? std::to_string(*c.noiseRmsDb) : "none"));
    testing::TalkSpec spec;
    spec.speechPeakDb = c.speechPeakDb;
    spec.noiseRmsDb = c.noiseRmsDb;
    const testing::TalkRecording talk = testing::MakeTalkRecording(spec);
    const TDecodedFile decoded = DecodeFileOnce(talk.file, 0);
    ASSERT_TRUE(decoded.index);
    const TScanOutcome out = ScanIndexWithParameters(*decoded.index, p);
    ASSERT_TRUE(out.report.levels && out.report.levels->twoModes) << out.report.levels->note;
    ASSERT_EQ(out.segments.size(), talk.paragraphs.size()) << "threshold " << FormatPercent(out.report.threshold) << " %";
    for (std::size_t i = 0; i < talk.paragraphs.size(); ++i) {
      // Each stretch begins the prepend length before its paragraph and ends in the pause after it.
      EXPECT_NEAR(out.segments[i].StartPosition, talk.paragraphs[i].first - 0.1, 0.02) << i;
      const double end = out.segments[i].StartPosition + out.segments[i].Duration;
      EXPECT_NEAR(end, talk.paragraphs[i].second + 0.5 - 0.1, 0.03) << i;
    }
    for (std::size_t k = 0; k < std::size(fixedPercents); ++k)
      fixedFound[k] += decoded.index->Scan(0.5, fixedPercents[k] / 100, 0.1, -0.1).size() == talk.paragraphs.size();
    if (!reference) {
      reference = out.segments;
      continue;
    }
    for (std::size_t i = 0; i < reference->size(); ++i) {
      EXPECT_NEAR(out.segments[i].StartPosition, (*reference)[i].StartPosition, 0.02) << i;
      EXPECT_NEAR(out.segments[i].StartPosition + out.segments[i].Duration,
                  (*reference)[i].StartPosition + (*reference)[i].Duration, 0.02)
          << i;
    }
  }
  for (std::size_t k = 0; k < std::size(fixedPercents); ++k)
    EXPECT_LT(fixedFound[k], static_cast<int>(cells.size())) << fixedPercents[k] << " % finds every paragraph";
}

// Talk over room noise close to the voice: in short windows the noise's peaks reach the quiet
// words and the two modes run together. Windows as long as the minimum silence tell the pauses
// from the words: auto finds every pause between the paragraphs and cuts nowhere else. Where the
// noise peaks as high as the loudest words, nothing can, and auto falls back.
TEST(AutomaticThreshold, FindsThePausesWhereTheNoiseComesCloseToTheVoice) {
  testing::TalkSpec spec = testing::NoiseCloseToTheVoice();
  const testing::TalkRecording talk = testing::MakeTalkRecording(spec);
  const TDecodedFile decoded = DecodeFileOnce(talk.file, 0);
  ASSERT_TRUE(decoded.index);
  EXPECT_FALSE(AnalyseLevels(decoded.index->LevelHistogram()).twoModes) << "the short windows alone tell them apart";
  TScanParameters p;
  p.AutomaticThreshold = true;
  p.MinSilenceLength = 1.0;
  p.PrependLength = 0;
  p.AppendLength = 0;
  const TScanOutcome out = ScanIndexWithParameters(*decoded.index, p);
  ASSERT_TRUE(out.report.levels);
  const TLevelAnalysis& a = *out.report.levels;
  ASSERT_TRUE(a.twoModes) << a.note;
  EXPECT_TRUE(a.pauseWindows);
  EXPECT_NEAR(a.histogram.windowSeconds, 42.0 * decoded.index->BlockFrames() / decoded.info.sampleRate, 1e-9);
  EXPECT_EQ(a.histogram.counts, PauseLevelHistogramOf(decoded.index->BlockPeaks(), decoded.index->BlockFrames(),
                                                      decoded.info.sampleRate, 1.0).counts);
  EXPECT_GT(a.thresholdDb, a.noiseFloorDb);
  EXPECT_LT(a.thresholdDb, a.speechLevelDb);
  ASSERT_EQ(out.segments.size(), talk.paragraphs.size()) << "threshold " << FormatPercent(out.report.threshold) << " %";
  for (std::size_t i = 0; i < talk.paragraphs.size(); ++i) {
    SCOPED_TRACE(i);
    const double start = out.segments[i].StartPosition, end = start + out.segments[i].Duration;
    // Each stretch holds its paragraph's loud middle and ends in the pauses around it.
    const auto [from, to] = talk.paragraphs[i];
    EXPECT_LT(start, (from + to) / 2);
    EXPECT_GT(end, (from + to) / 2);
    if (i > 0) {
      EXPECT_GT(start, talk.paragraphs[i - 1].second);
    }
    if (i + 1 < talk.paragraphs.size()) {
      EXPECT_LT(end, talk.paragraphs[i + 1].first);
    }
  }

  spec.speechPeakDb = -30;
  const testing::TalkRecording drowned = testing::MakeTalkRecording(spec);
  const TDecodedFile noisy = DecodeFileOnce(drowned.file, 0);
  ASSERT_TRUE(noisy.index);
  const TLevelAnalysis fallback = AnalyseLevels(*noisy.index, 1.0);
  EXPECT_FALSE(fallback.twoModes);
  EXPECT_EQ(fallback.threshold, kFallbackThreshold);
  EXPECT_FALSE(fallback.note.empty());
}

// The index keeps the pause histograms it makes: every thread gets what PauseLevelHistogramOf
// makes, for more window lengths at once than it keeps.
TEST(LevelHistogram, TheIndexKeepsPauseHistogramsForAnyThread) {
  const testing::TalkRecording talk = testing::MakeTalkRecording({});
  const TDecodedFile decoded = DecodeFileOnce(talk.file, 0);
  ASSERT_TRUE(decoded.index);
  const TSilenceIndex& index = *decoded.index;
  std::vector<TLevelHistogram> expected;
  for (int k = 0; k < 12; ++k)
    expected.push_back(PauseLevelHistogramOf(index.BlockPeaks(), index.BlockFrames(), decoded.info.sampleRate, 0.1 * (k + 1)));
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round)
          for (int k = 0; k < 12; ++k) {
            const int at = (k + 3 * t) % 12;
            const TLevelHistogram h = index.PauseLevelHistogram(0.1 * (at + 1));
            if (h.counts != expected[at].counts || h.silentWindows != expected[at].silentWindows) ++wrong;
          }
      });
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zentova
