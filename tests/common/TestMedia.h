#pragma once
// Test recordings and helpers shared by every test suite.
//
// Recordings are made by the `ffmpeg` program on first use and cached on disk (in
// $ZENTOVA_MEDIA_CACHE, which CTest points into the build folder), keyed by everything
// that describes them, so the suites of one run share them. Creation writes a temporary
// name and renames it, so parallel test processes never see half-written files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mp4cut/Process.h"

namespace zentova::testing {

// One loud stretch of a recording: a sine tone from `start` to `end` seconds (frames
// round(start * rate) up to but excluding round(end * rate)); silence (digital zero) elsewhere.
struct Tone {
  double start = 0;
  double end = 0;
  double amplitude = 0.5;   // peak, in fractions of full scale
  double frequency = 440;   // Hz; channel c plays frequency * (1 + c / 4.0) so channels differ
  int channel = -1;         // -1: every channel; otherwise only this one
};

struct RecordingSpec {
  std::string codec = "aac";     // "aac" or "alac"
  int channels = 2;              // 1, 2 or 6 (5.1)
  int sampleRate = 44100;
  double duration = 10.0;        // seconds
  std::vector<Tone> tones;
  std::string extension = ".m4a";  // ".m4a", ".m4b", ".mp4", ".m4v"
  bool withVideo = false;        // adds a small mpeg4 video track (before the audio track)
  std::string aacBitrate = "128k";
  std::string alacSampleFormat;  // "" (encoder default s16p) or "s32p"
  std::vector<std::pair<std::string, std::string>> metadata;  // ffmpeg -metadata key=value
  std::vector<std::string> extraArgs;  // more ffmpeg output options (e.g. "-movflags", "+faststart")
};

// The cached recording for `spec`, made now if needed. Throws std::runtime_error when
// ffmpeg fails.
std::filesystem::path MakeRecording(const RecordingSpec& spec);

// A few recordings every suite can use, all with the same pattern:
// 10 s; tones 1.0–3.0 s, 4.0–4.5 s, 6.0–9.0 s at amplitude 0.5; silence elsewhere.
RecordingSpec StandardSpec(const std::string& codec, int channels, const std::string& extension);
std::vector<Tone> StandardTones();

// Decoded PCM as FFmpeg (the program) decodes it: interleaved 32-bit floats, clamped to the
// stream's duration (FFmpeg decodes the padding of the last AAC frame).
struct Pcm {
  int channels = 0;
  int sampleRate = 0;
  std::vector<float> samples;  // frames * channels values
  std::int64_t frames() const { return channels ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
};
Pcm DecodeWithFfmpeg(const std::filesystem::path& file);

// The cached recording of `pcm` encoded by ffmpeg as AAC (`bitrate`) in an .m4a file, made now
// if needed; `key` tells the PCM apart from any other (how it was made). Throws
// std::runtime_error when ffmpeg fails.
std::filesystem::path EncodePcm(const Pcm& pcm, const std::string& key, const std::string& bitrate = "96k");

// What ffprobe says of a file, as its JSON text (-show_format -show_streams).
std::string ProbeJson(const std::filesystem::path& file);

// The recording remuxed into an .m4b with these chapters (start seconds and titles), the last
// ending at `duration`: ffmpeg writes a chapter text track and a chapter list in the user data.
std::filesystem::path WithChapters(const std::filesystem::path& recording,
                                   const std::vector<std::pair<double, std::string>>& chapters, double duration,
                                   const std::filesystem::path& folder);

// A fresh, empty folder for one test, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The folder that holds the project's executables (zentova-cli, GPAC/mp4box, ...).
std::filesystem::path BinDir();
// The project's source folder (for committed fixtures).
std::filesystem::path SourceDir();

// Runs a program from an argument vector (never through a shell) and captures its output.
inline ProcessResult Run(const std::vector<std::string>& argv) { return RunProcess(argv); }

// "file:" + path, so that ffmpeg and ffprobe never read a path with ':' as a protocol.
std::string FfmpegPath(const std::filesystem::path& file);

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

}  // namespace zentova::testing
