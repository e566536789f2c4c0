// Decoding speed of the audio library on a ten-minute stereo recording made by ffmpeg:
// the decode-only pass the silence scan makes (409600-byte blocks), a pass after a seek to
// the middle, and opening a file only for its length (as the file list does); the pass and
// the opening also with our MPEG-4 demuxer and with libavformat's, side by side.
//
// The recordings are made on first use in $ZENTOVA_BENCH_MEDIA (default: the system's
// temporary folder) and kept there.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/AudioLibrary.h"
#include "audio/Decoder.h"
#include "mp4cut/Process.h"

namespace {

namespace fs = std::filesystem;
namespace audio = zentova::audio;

// Returns the ten-minute recording for the codec, making it on first use; the folder is
// $ZENTOVA_BENCH_MEDIA, or the temporary folder's zentova-bench-media when the variable is unset
// or empty.
fs::path Recording(const std::string& codec) {
  const char* folder = std::getenv("ZENTOVA_BENCH_MEDIA");
  const fs::path dir = folder && *folder ? fs::path(folder) : fs::temp_directory_path() / "zentova-bench-media";
  fs::create_directories(dir);
  const fs::path file = dir / ("ten-minutes-" + codec + ".m4a");
  // A file already at the final name is taken as it is, without checking its content.
  if (fs::exists(file)) return file;
  const fs::path partial = dir / ("ten-minutes-" + codec + ".partial.m4a");
  // Speech-like: stretches of tone with pauses.
  const std::string expr = "0.4*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*3*t))*lt(mod(t,7.3),5.7)";
  // Ten minutes (d=600) of stereo at 44100 Hz, the right channel being the left at 0.8; the
  // "file:" prefix makes ffmpeg read the argument as a plain path.
  const auto r = zentova::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "aevalsrc=exprs='" + expr + "|" + expr + "*0.8':s=44100:c=stereo:d=600",
                                      "-c:a", codec, "file:" + partial.string()});
  if (!r.succeeded()) throw std::runtime_error("ffmpeg failed: " + r.standardError);
  // The rename comes only after ffmpeg succeeded, so a run cut short leaves just the partial name,
  // which the next call overwrites (-y) instead of reusing.
  fs::rename(partial, file);
  return file;
}

// Reads until the stream stops or a read returns zero or less; the streams here are stereo floats,
// so 8 bytes make a frame: one full 409600-byte block is 51200 frames.
void ReadAll(benchmark::State& state, audio::HSTREAM stream, std::vector<float>& block) {
  std::int64_t bytes = 0;
  while (audio::ChannelIsActive(stream) != audio::casStopped) {
    const std::int64_t n = audio::ChannelGetData(stream, block.data(), 409600);
    if (n <= 0) break;
    bytes += n;
  }
  // Both counters are set again on every iteration with the last pass's totals; as
  // iteration-invariant rates they are scaled by the iterations and divided by the time, and
  // dividing frames by 44100 turns frames per second into seconds of audio per second.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(bytes / 8), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x realtime"] = benchmark::Counter(static_cast<double>(bytes / 8) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void DecodePass(benchmark::State& state, const std::string& codec) {
  const fs::path file = Recording(codec);
  // 409600 bytes as floats: 102400 values.
  std::vector<float> block(409600 / sizeof(float));
  for (auto _ : state) {
    // The stream is opened inside the loop, so the opening and its prescan are timed with the
    // pass.
    const audio::HSTREAM stream = audio::StreamCreateFile(file, audio::sfDecode | audio::sfFloat | audio::sfPrescan);
    // A failed open marks the benchmark skipped and ends it.
    if (!stream) return state.SkipWithError(audio::ErrorGetText().c_str());
    ReadAll(state, stream, block);
    audio::StreamFree(stream);
  }
}
BENCHMARK_CAPTURE(DecodePass, aac, std::string("aac"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodePass, alac, std::string("alac"))->Unit(benchmark::kMillisecond);

void SeekAndDecodeSecondHalf(benchmark::State& state) {
  const fs::path file = Recording("aac");
  std::vector<float> block(409600 / sizeof(float));
  for (auto _ : state) {
    const audio::HSTREAM stream = audio::StreamCreateFile(file, audio::sfDecode | audio::sfFloat | audio::sfPrescan);
    if (!stream) return state.SkipWithError(audio::ErrorGetText().c_str());
    // Half the length rounded down to a whole 8-byte frame: a length of 100 bytes gives 50, then
    // 48.
    audio::ChannelSetPosition(stream, audio::ChannelGetLength(stream) / 2 / 8 * 8);
    ReadAll(state, stream, block);
    audio::StreamFree(stream);
  }
}
BENCHMARK(SeekAndDecodeSecondHalf)->Unit(benchmark::kMillisecond);

void OpenForLength(benchmark::State& state) {
  const fs::path file = Recording("aac");
  for (auto _ : state) {
    // Without sfFloat; only the length is asked for, and DoNotOptimize keeps the compiler from
    // dropping the call.
    const audio::HSTREAM stream = audio::StreamCreateFile(file, audio::sfDecode | audio::sfPrescan);
    if (!stream) return state.SkipWithError(audio::ErrorGetText().c_str());
    benchmark::DoNotOptimize(audio::ChannelBytes2Seconds(stream, audio::ChannelGetLength(stream)));
    audio::StreamFree(stream);
  }
}
BENCHMARK(OpenForLength)->Unit(benchmark::kMicrosecond);

using audio::detail::Decoder;
using audio::detail::Demuxer;

// Returns null after marking the benchmark skipped, so callers only need to return.
std::unique_ptr<Decoder> OpenWith(benchmark::State& state, const fs::path& file, Demuxer demuxer) {
  audio::detail::Failure failure;
  auto decoder = Decoder::Open(file, audio::detail::SampleType::Float32, failure, demuxer);
  if (!decoder) state.SkipWithError(failure.text.c_str());
  return decoder;
}

void DecodePassWith(benchmark::State& state, const std::string& codec, Demuxer demuxer) {
  const fs::path file = Recording(codec);
  std::vector<std::byte> block(409600);
  for (auto _ : state) {
    auto decoder = OpenWith(state, file, demuxer);
    if (!decoder) return;
    std::int64_t frames = 0;
    // Read's results are summed as frames until it returns zero or less; the sum over the sample
    // rate gives the seconds of audio read.
    for (std::int64_t n; (n = decoder->Read(block)) > 0;) frames += n;
    state.counters["x realtime"] = benchmark::Counter(static_cast<double>(frames) / decoder->sampleRate(),
                                                      benchmark::Counter::kIsIterationInvariantRate);
  }
}
BENCHMARK_CAPTURE(DecodePassWith, aac_our_demuxer, std::string("aac"), Demuxer::Mp4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodePassWith, aac_libavformat, std::string("aac"), Demuxer::Ffmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodePassWith, alac_our_demuxer, std::string("alac"), Demuxer::Mp4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodePassWith, alac_libavformat, std::string("alac"), Demuxer::Ffmpeg)->Unit(benchmark::kMillisecond);

// Opening reads the whole sample tables either way: libavformat to index every sample, ours
// to find where the complete data end.
void OpenWithDemuxer(benchmark::State& state, Demuxer demuxer) {
  // Only the opening and the length are timed; the decoder is freed at the end of each iteration.
  const fs::path file = Recording("aac");
  for (auto _ : state) {
    auto decoder = OpenWith(state, file, demuxer);
    if (!decoder) return;
    benchmark::DoNotOptimize(decoder->lengthFrames());
  }
}
BENCHMARK_CAPTURE(OpenWithDemuxer, our_demuxer, Demuxer::Mp4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OpenWithDemuxer, libavformat, Demuxer::Ffmpeg)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
