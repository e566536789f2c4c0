#pragma once
// Recordings of talk with known pauses, for tests of the threshold chooser and the part
// planner: paragraphs of speech-like words (harmonic tones of a voice's pitch with a syllable's
// envelope, at varied loudness) joined by pauses of known lengths, at a chosen speech level,
// over pink room noise at a chosen level (or digital silence), encoded as 44.1 kHz mono AAC and
// cached like every test recording. The same seed gives the same words at every level.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace zentova::testing {

struct TalkSpec {
  double speechPeakDb = -1;          // the loudest sample of the talk, dBFS
  std::optional<double> noiseRmsDb;  // pink room noise under the whole recording; none: silence
  std::vector<double> pauses{1.3, 0.9, 1.6};  // between the paragraphs (one paragraph more)
  int sentencesPerParagraph = 2;
  unsigned seed = 7;
};

struct TalkRecording {
  std::filesystem::path file;
  // The paragraphs' sounding spans in seconds: from the first word's first sample to just after
  // the last word's last one.
  std::vector<std::pair<double, double>> paragraphs;
  double length = 0;
};

TalkRecording MakeTalkRecording(const TalkSpec& spec);

// Talk over room noise close to the voice (its loudest words 20 dB over the noise's RMS), with
// pauses of 1.6 s and more between the paragraphs: in short windows the noise's peaks reach the
// quiet words, windows of 1 s tell the pauses from the words.
TalkSpec NoiseCloseToTheVoice();

}  // namespace zentova::testing
