/*
 * Creates test media by running ffmpeg and caches each result in the media cache folder under a
 * name hashed from its full description. Every new file is first written under a name unique to
 * the process and call, then renamed onto the target, so a target name only ever holds a finished
 * file. Decoding asks ffprobe for the first audio stream's layout and has ffmpeg write raw floats
 * to standard output. The remaining helpers cover per-test temporary folders, chapter remuxing and
 * whole-file reads and writes.
 */
#include "TestMedia.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace zentova::testing {
namespace fs = std::filesystem;

namespace {

// An environment variable that is set but empty counts as unset, so the built-in default applies.
std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// 64-bit FNV-1a over the bytes. It names cache files and does nothing else, so only stability
// across runs matters.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The classic locale keeps '.' as the decimal point whatever the process locale is. With 17
// digits, cache keys and ffmpeg expressions stay stable and exact.
std::string Fixed(double v) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s.precision(17);
  s << v;
  return s.str();
}

std::string Layout(int channels) {
  switch (channels) {
    case 1: return "mono";
    case 2: return "stereo";
    case 6: return "5.1";
    default: throw std::runtime_error("test recordings have 1, 2 or 6 channels, not " + std::to_string(channels));
  }
}

// Builds one aevalsrc expression per channel as a sum of gated sines. For example, a 1.0–3.0 s
// tone at 44100 Hz becomes between(n\,44100\,132299)*0.5*sin(...). The commas are escaped because
// a bare comma would split the filter graph.
std::string ChannelExpression(const RecordingSpec& spec, int channel) {
  std::string expr;
  for (const Tone& t : spec.tones) {
    if (t.channel >= 0 && t.channel != channel) continue;
    const long long first = std::llround(t.start * spec.sampleRate);
    const long long last = std::llround(t.end * spec.sampleRate) - 1;
    // A tone shorter than one frame after rounding adds nothing.
    if (last < first) continue;
    // Channel 1 of a 440 Hz tone plays 550 Hz and channel 5 plays 990 Hz.
    const double frequency = t.frequency * (1.0 + channel / 4.0);
    if (!expr.empty()) expr += "+";
    expr += "between(n\\," + std::to_string(first) + "\\," + std::to_string(last) + ")*" + Fixed(t.amplitude) +
            "*sin(2*PI*" + Fixed(frequency) + "*n/" + std::to_string(spec.sampleRate) + ")";
  }
  // A channel with no tones gets the constant 0, which is digital silence.
  return expr.empty() ? "0" : expr;
}

// Lists every field that shapes the output file, in a fixed order, so that any change to the spec
// changes the hash and therefore the file name.
std::string Describe(const RecordingSpec& spec) {
  std::ostringstream d;
  d << spec.codec << '|' << spec.channels << '|' << spec.sampleRate << '|' << Fixed(spec.duration) << '|'
    << spec.extension << '|' << spec.withVideo << '|' << spec.aacBitrate << '|' << spec.alacSampleFormat;
  for (const Tone& t : spec.tones)
    d << "|t" << Fixed(t.start) << ',' << Fixed(t.end) << ',' << Fixed(t.amplitude) << ',' << Fixed(t.frequency) << ','
      << t.channel;
  for (const auto& [k, v] : spec.metadata) d << "|m" << k << '=' << v;
  for (const auto& a : spec.extraArgs) d << "|x" << a;
  return d.str();
}

// Combines the pid, a per-process atomic counter and a random_device value, so concurrent
// processes and threads pick different temporary names.
std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd());
}

// The message carries the exit code, the signal and both error texts, so a failing ffmpeg run can
// be diagnosed from the test log.
void RequireSuccess(const ProcessResult& r, const std::string& what) {
  if (!r.succeeded())
    throw std::runtime_error(what + " failed (exit " + std::to_string(r.exitCode) + ", signal " +
                             std::to_string(r.signal) + "): " + r.error + r.standardError);
}

}  // namespace

std::string FfmpegPath(const fs::path& file) { return "file:" + file.string(); }

fs::path BinDir() { return Env("ZENTOVA_BIN_DIR", ZENTOVA_BIN_DIR_DEFAULT); }
fs::path SourceDir() { return Env("ZENTOVA_SOURCE_DIR", ZENTOVA_SOURCE_DIR_DEFAULT); }

std::vector<Tone> StandardTones() { return {{1.0, 3.0}, {4.0, 4.5}, {6.0, 9.0}}; }

RecordingSpec StandardSpec(const std::string& codec, int channels, const std::string& extension) {
  RecordingSpec spec;
  spec.codec = codec;
  spec.channels = channels;
  spec.extension = extension;
  spec.tones = StandardTones();
  return spec;
}

fs::path MakeRecording(const RecordingSpec& spec) {
  const fs::path dir = Env("ZENTOVA_MEDIA_CACHE", ZENTOVA_MEDIA_CACHE_DEFAULT);
  fs::create_directories(dir);
  char name[64];
  // The hash gives exactly 16 hex digits, so the name, for example rec-0123456789abcdef-, always
  // fits in the buffer.
  std::snprintf(name, sizeof name, "rec-%016llx-", static_cast<unsigned long long>(Fnv1a(Describe(spec))));
  const std::string base = std::string(name) + spec.codec + "-" + std::to_string(spec.channels) + "ch";
  const fs::path target = dir / (base + spec.extension);
  // An existing file is trusted as complete without checking it, because only a finished encode is
  // ever renamed to this name.
  if (fs::exists(target)) return target;

  std::string exprs;
  for (int c = 0; c < spec.channels; ++c) {
    // aevalsrc separates the channel expressions with '|', in channel order.
    if (c) exprs += "|";
    exprs += ChannelExpression(spec, c);
  }
  const std::string audio = "aevalsrc=exprs='" + exprs + "':s=" + std::to_string(spec.sampleRate) +
                            ":c=" + Layout(spec.channels) + ":d=" + Fixed(spec.duration);

  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "lavfi", "-i", audio};
  if (spec.withVideo) {
    // The video input is input 1, but it is mapped first, so the video track comes before the
    // audio track.
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:d=" + Fixed(spec.duration),
                             "-map", "1:v", "-map", "0:a", "-c:v", "mpeg4", "-q:v", "8"});
  }
  if (spec.codec == "aac") {
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", spec.aacBitrate});
  } else if (spec.codec == "alac") {
    argv.insert(argv.end(), {"-c:a", "alac"});
    if (!spec.alacSampleFormat.empty()) argv.insert(argv.end(), {"-sample_fmt", spec.alacSampleFormat});
  } else {
    throw std::runtime_error("unknown test codec " + spec.codec);
  }
  for (const auto& [k, v] : spec.metadata) argv.insert(argv.end(), {"-metadata", k + "=" + v});
  // Extra arguments come after the codec and metadata options and just before the output path, so
  // they act as output options.
  argv.insert(argv.end(), spec.extraArgs.begin(), spec.extraArgs.end());
  // The temporary file sits in the same folder as the target, so the rename never crosses file
  // systems. If another process renamed first, its file is replaced by an equivalent one.
  const fs::path temp = dir / (base + ".partial-" + UniqueSuffix() + spec.extension);
  argv.push_back(FfmpegPath(temp));
  ProcessResult r = RunProcess(argv);
  if (!r.succeeded()) {
    std::error_code ec;
    fs::remove(temp, ec);
    // RequireSuccess always throws at this point; the partial file has already been removed.
    RequireSuccess(r, "ffmpeg making " + target.filename().string());
  }
  fs::rename(temp, target);
  return target;
}

fs::path EncodePcm(const Pcm& pcm, const std::string& key, const std::string& bitrate) {
  const fs::path dir = Env("ZENTOVA_MEDIA_CACHE", ZENTOVA_MEDIA_CACHE_DEFAULT);
  fs::create_directories(dir);
  char name[64];
  // The bitrate is hashed together with the caller's key, so one PCM at two bitrates gives two
  // files.
  std::snprintf(name, sizeof name, "pcm-%016llx", static_cast<unsigned long long>(Fnv1a(key + '|' + bitrate)));
  const fs::path target = dir / (std::string(name) + ".m4a");
  if (fs::exists(target)) return target;
  const std::string suffix = UniqueSuffix();
  const fs::path raw = dir / (std::string(name) + ".partial-" + suffix + ".f32");
  const fs::path temp = dir / (std::string(name) + ".partial-" + suffix + ".m4a");
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pcm.samples.data()),
              static_cast<std::streamsize>(pcm.samples.size() * sizeof(float)));
    // The stream is checked after the write, so a short or failed write throws before ffmpeg reads
    // the raw file.
    if (!out) throw std::runtime_error("cannot write " + raw.string());
  }
  ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "f32le",
                                "-ar", std::to_string(pcm.sampleRate), "-ac", std::to_string(pcm.channels), "-i",
                                FfmpegPath(raw), "-c:a", "aac", "-b:a", bitrate, FfmpegPath(temp)});
  std::error_code ec;
  // The raw float file is removed whether or not the encode succeeded.
  fs::remove(raw, ec);
  if (!r.succeeded()) {
    fs::remove(temp, ec);
    RequireSuccess(r, "ffmpeg making " + target.filename().string());
  }
  fs::rename(temp, target);
  return target;
}

std::string ProbeJson(const fs::path& file) {
  ProcessResult r = RunProcess({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json",
                                FfmpegPath(file)});
  RequireSuccess(r, "ffprobe " + file.string());
  return r.standardOutput;
}

fs::path WithChapters(const fs::path& recording, const std::vector<std::pair<double, std::string>>& chapters,
                      double duration, const fs::path& folder) {
  const fs::path metadata = folder / "chapters.txt";
  {
    std::ofstream out(metadata);
    out << ";FFMETADATA1\n";
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      // Each chapter ends where the next one starts, and the last ends at duration. For example,
      // starts 0 and 4.5 with duration 10 give 0–4500 ms and 4500–10000 ms.
      const double end = i + 1 < chapters.size() ? chapters[i + 1].first : duration;
      out << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" << std::llround(chapters[i].first * 1000)
          << "\nEND=" << std::llround(end * 1000) << "\ntitle=" << chapters[i].second << "\n";
    }
  }
  // The result is not cached: each call rewrites chapters.txt and the .m4b in folder.
  const fs::path target = folder / (recording.stem().string() + "-chapters.m4b");
  const ProcessResult r = Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", FfmpegPath(recording), "-i",
                               FfmpegPath(metadata), "-map", "0", "-map_chapters", "1", "-c", "copy", FfmpegPath(target)});
  if (!r.succeeded()) throw std::runtime_error("ffmpeg adding chapters: " + r.standardError);
  return target;
}

Pcm DecodeWithFfmpeg(const fs::path& file) {
  ProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=channels,sample_rate,duration", "-of", "json", FfmpegPath(file)});
  RequireSuccess(probe, "ffprobe " + file.string());
  const auto info = nlohmann::json::parse(probe.standardOutput);
  if (info["streams"].empty()) throw std::runtime_error("no audio stream in " + file.string());
  const auto& stream = info["streams"][0];
  Pcm pcm;
  pcm.channels = stream["channels"].get<int>();
  // ffprobe's JSON gives sample_rate as a string but channels as a number, hence the different
  // conversions.
  pcm.sampleRate = std::stoi(stream["sample_rate"].get<std::string>());

  ProcessResult decode = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", FfmpegPath(file), "-map", "0:a:0",
                                     "-f", "f32le", "-c:a", "pcm_f32le", "-"});
  RequireSuccess(decode, "ffmpeg decoding " + file.string());
  // Any trailing bytes that do not make up a whole float are dropped.
  pcm.samples.resize(decode.standardOutput.size() / sizeof(float));
  std::memcpy(pcm.samples.data(), decode.standardOutput.data(), pcm.samples.size() * sizeof(float));
  if (stream.contains("duration")) {
    const double seconds = std::stod(stream["duration"].get<std::string>());
    const auto frames = static_cast<std::int64_t>(std::llround(seconds * pcm.sampleRate));
    // Only shortens the samples, never lengthens them. A 10 s AAC stream at 44100 Hz keeps 441000
    // frames and loses its decoded padding; a negative or longer duration leaves the samples as
    // decoded.
    if (frames >= 0 && frames < pcm.frames()) pcm.samples.resize(static_cast<size_t>(frames * pcm.channels));
  }
  return pcm;
}

TempDir::TempDir() {
  // The unique suffix keeps tests running in parallel from sharing a folder.
  path_ = fs::temp_directory_path() / ("zentova-test-" + UniqueSuffix());
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Uses the error_code overload so that a failed removal never throws from the destructor.
  fs::remove_all(path_, ec);
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  // trunc replaces any earlier content, so the file ends up holding exactly these bytes.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace zentova::testing
