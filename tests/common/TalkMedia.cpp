/*
 * Builds a synthetic talk as float samples at 44.1 kHz, notes where each paragraph sounds,
 * normalises it, optionally adds pink noise and passes it to EncodePcm for caching. The speech
 * buffer also serves as the time cursor: its size is where the next word or pause starts. All
 * speech draws come from one generator seeded with spec.seed, in a fixed order. The noise uses a
 * second generator, so changing the levels or adding noise leaves the words, their timing and the
 * paragraph spans unchanged.
 */
#include "TalkMedia.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "TestMedia.h"

namespace zentova::testing {

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// A small generator of our own, so that the same seed makes the same talk everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Keeps the top 53 bits of Next() and scales them by 2^-53, which gives a double in [0, 1), then
  // maps it onto [low, high).
  double Uniform(double low, double high) { return low + (high - low) * static_cast<double>(Next() >> 11) * 0x1p-53; }
  double Gaussian() {
    // Box–Muller: u is clamped above 0 so that log(u) stays finite, and each call uses two
    // uniforms for one standard normal value.
    const double u = std::max(Uniform(0, 1), 1e-300), v = Uniform(0, 1);
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
  }

 private:
  std::uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  std::uint64_t state_;
};

// One word: a harmonic tone at `pitch` with a syllable's envelope (12 ms rise, 20 ms fall, a
// 4 Hz swell), peaking near `amplitude`.
void AddWord(std::vector<float>& out, std::size_t at, double seconds, double pitch, double amplitude, Random& random) {
  // The word length in samples is truncated, so 0.2 s gives 8820. The buffer grows to fit the
  // word, and samples are added rather than written, so they sum with anything already there.
  const auto n = static_cast<std::size_t>(seconds * kRate);
  if (out.size() < at + n) out.resize(at + n, 0.0f);
  double phases[8];
  for (double& p : phases) p = random.Uniform(0, 2 * kPi);
  const double rise = 0.012 * kRate, fall = 0.020 * kRate;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double env = 1;
    // Raised-cosine ramps: the first 12 ms (about 529 samples) rise from 0 to 1 and the last 20 ms
    // (882 samples) fall to 0. The 4 Hz swell then scales the result between 0.5 and 1.
    if (static_cast<double>(i) < rise) env = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / rise);
    const double left = static_cast<double>(n - i);
    if (left < fall) env = std::min(env, 0.5 - 0.5 * std::cos(kPi * left / fall));
    env *= 0.75 + 0.25 * std::sin(2 * kPi * 4 * t);
    double v = 0;
    for (int k = 1; k <= 8; ++k) v += std::sin(2 * kPi * pitch * k * t + phases[k - 1]) / k;
    out[at + i] += static_cast<float>(amplitude * env * v / 2.2);
  }
}

}  // namespace

TalkRecording MakeTalkRecording(const TalkSpec& spec) {
  Random random(spec.seed);
  TalkRecording talk;
  std::vector<float> speech(static_cast<std::size_t>(0.6 * kRate), 0.0f);
  // The `<=` runs one paragraph more than there are pauses, so three pauses give four paragraphs.
  for (std::size_t p = 0; p <= spec.pauses.size(); ++p) {
    const std::size_t first = speech.size();
    for (int s = 0; s < spec.sentencesPerParagraph; ++s) {
      // 4, 5 or 6 words, because Uniform(0, 3) truncates to 0, 1 or 2.
      const int words = 4 + static_cast<int>(random.Uniform(0, 3));
      for (int w = 0; w < words; ++w) {
        const bool edge = (s == 0 && w == 0) || (s + 1 == spec.sentencesPerParagraph && w + 1 == words);
        // The first and last word of each paragraph play at full level, so a paragraph's edges are
        // always loud. The other words fall 0 to 9 dB below that.
        const double level = edge ? 1.0 : std::pow(10, random.Uniform(-9, 0) / 20);
        const double seconds = random.Uniform(0.12, 0.40);
        AddWord(speech, speech.size(), seconds, random.Uniform(110, 200), level, random);
        if (w + 1 < words) speech.resize(speech.size() + static_cast<std::size_t>(random.Uniform(0.04, 0.15) * kRate), 0.0f);
      }
      if (s + 1 < spec.sentencesPerParagraph) speech.resize(speech.size() + static_cast<std::size_t>(0.3 * kRate), 0.0f);
    }
    talk.paragraphs.emplace_back(static_cast<double>(first) / kRate, static_cast<double>(speech.size()) / kRate);
    const double pause = p < spec.pauses.size() ? spec.pauses[p] : 0.8;
    speech.resize(speech.size() + static_cast<std::size_t>(pause * kRate), 0.0f);
  }
  float peak = 0;
  for (float v : speech) peak = std::max(peak, std::abs(v));
  // Scales the loudest sample to speechPeakDb; the default -1 dB puts it at about 0.891. The level
  // only changes this gain, never the random draws.
  const double gain = std::pow(10, spec.speechPeakDb / 20) / peak;
  Pcm pcm;
  pcm.channels = 1;
  pcm.sampleRate = kRate;
  pcm.samples.resize(speech.size());
  for (std::size_t i = 0; i < speech.size(); ++i) pcm.samples[i] = static_cast<float>(speech[i] * gain);
  if (spec.noiseRmsDb) {
    // Pink noise (Paul Kellet's economy filter), scaled to the RMS asked for.
    Random noiseRandom(spec.seed + 1000);
    std::vector<double> noise(speech.size());
    double b0 = 0, b1 = 0, b2 = 0, energy = 0;
    for (double& v : noise) {
      const double w = noiseRandom.Gaussian();
      b0 = 0.99765 * b0 + w * 0.0990460;
      b1 = 0.96300 * b1 + w * 0.2965164;
      b2 = 0.57000 * b2 + w * 1.0526913;
      v = b0 + b1 + b2 + w * 0.1848;
      energy += v * v;
    }
    // The target RMS comes from the dB value (-40 gives 0.01) and is divided by the measured RMS
    // of the unscaled noise.
    const double scale = std::pow(10, *spec.noiseRmsDb / 20) / std::sqrt(energy / static_cast<double>(noise.size()));
    for (std::size_t i = 0; i < noise.size(); ++i) pcm.samples[i] += static_cast<float>(noise[i] * scale);
  }
  talk.length = static_cast<double>(speech.size()) / kRate;
  std::ostringstream key;
  // With 17 digits every double in the key round-trips, so specs that differ in any listed field
  // give different cache files.
  key.precision(17);
  key << "talk-1|" << spec.speechPeakDb << '|' << (spec.noiseRmsDb ? *spec.noiseRmsDb : 1.0) << '|'
      << spec.sentencesPerParagraph << '|' << spec.seed;
  for (double p : spec.pauses) key << '|' << p;
  talk.file = EncodePcm(pcm, key.str());
  return talk;
}

TalkSpec NoiseCloseToTheVoice() {
  TalkSpec spec;
  spec.speechPeakDb = -20;
  spec.noiseRmsDb = -40;
  spec.pauses = {1.6, 2.2, 1.8};
  return spec;
}

}  // namespace zentova::testing
