// Loading and saving tags at 1 MB, 10 MB and 1 GB. Loading reads only the boxes it needs and
// an in-place save writes only the moov box, so both should take about as long at 1 GB as at
// 1 MB; a rewrite moves all the media data once.
//
// The files are made from a short ffmpeg recording (moov first) with its media data grown by
// filler bytes (BigFile.h), in a temporary folder removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "BigFile.h"
#include "mp4cut/MP4StreamFunctions.h"
#include "mp4cut/Process.h"
#include "mp4tag/MP4Tag.h"

namespace {

namespace fs = std::filesystem;
using namespace zentova::mp4tag;

fs::path Folder() {
  static const fs::path folder = fs::temp_directory_path() / ("zentova-tag-bench-" + std::to_string(::getpid()));
  return folder;
}

fs::path Source() {
  static const fs::path source = [] {
    fs::create_directories(Folder());
    const fs::path path = Folder() / "source.m4a";
    const auto r = zentova::RunProcess(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=20", "-c:a", "aac",
         "-metadata", "title=Benchmark", "-metadata", "artist=Zentova", "-movflags", "+faststart",
         "file:" + path.string()});
    if (!r.succeeded()) throw std::runtime_error("ffmpeg failed: " + r.standardError);
    return path;
  }();
  return source;
}

// The file of that many MB (made once), or a fresh copy of it.
fs::path File(std::int64_t megabytes, const std::string& copy = {}) {
  static std::map<std::int64_t, fs::path> made;
  auto& path = made[megabytes];
  if (path.empty()) {
    path = Folder() / (std::to_string(megabytes) + "MB.m4a");
    zentova::bench::MakeBigFile(Source(), path, static_cast<std::uint64_t>(megabytes) << 20);
  }
  if (copy.empty()) return path;
  const fs::path target = Folder() / (copy + "-" + std::to_string(megabytes) + "MB.m4a");
  fs::copy_file(path, target, fs::copy_options::overwrite_existing);
  return target;
}

void FillTag(TMP4Tag& tag) {
  tag.SetText("©nam", "Benchmark title");
  tag.SetText("©ART", "Benchmark artist");
  tag.SetTrack(3, 12);
  TMP4AtomData* cover = tag.AddAtom("covr")->AddData();
  cover->DataType = 13;
  cover->Data.Assign(std::vector<std::uint8_t>(200000, 0xD8));
  tag.SetTextXtra("WM/Publisher", "House", false);
}

void BM_Load(benchmark::State& state) {
  const fs::path file = File(state.range(0));
  for (auto _ : state) {
    TMP4Tag tag;
    benchmark::DoNotOptimize(tag.LoadFromFile(file));
  }
  state.SetLabel(std::to_string(state.range(0)) + " MB");
}

void BM_SaveInPlace(benchmark::State& state) {
  const fs::path file = File(state.range(0), "inplace");
  TMP4Tag tag;
  FillTag(tag);
  tag.SaveToFile(file, true, zentova::kCutTagMemoryLimit);  // the first save makes room
  for (auto _ : state) {
    if (tag.SaveToFile(file, true, zentova::kCutTagMemoryLimit) != mp4rSuccess || !tag.LastSaveReport().InPlace)
      state.SkipWithError("not saved in place");
  }
  state.SetLabel(std::to_string(state.range(0)) + " MB");
}

// Every save moves the media data: the padding changes between 4096 and 8192 bytes.
void BM_Rewrite(benchmark::State& state) {
  const fs::path file = File(state.range(0), "rewrite");
  TMP4Tag tag;
  FillTag(tag);
  std::int64_t moved = 0;
  for (auto _ : state) {
    tag.PaddingToWrite = tag.PaddingToWrite == 4096 ? 8192 : 4096;
    if (tag.SaveToFile(file, false, zentova::kCutTagMemoryLimit) != mp4rSuccess) state.SkipWithError("save failed");
    moved += tag.LastSaveReport().BytesMoved;
  }
  state.SetBytesProcessed(moved);
  state.SetLabel(std::to_string(state.range(0)) + " MB");
}

BENCHMARK(BM_Load)->Arg(10)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveInPlace)->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rewrite)->Arg(1)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Folder(), ec);
  return 0;
}
