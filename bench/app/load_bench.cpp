// zentova-load-bench FILE [RUNS]: loading FILE into the window's display (LoadAudioFile: the
// playback stream, the lanes, the decoding pass that fills them) against a decode-only pass of
// the same file through the same library with the same read size, in one process, RUNS times
// each (default 3), alternating. Prints the best CPU time of each, their ratio, and how much
// the peak resident memory grew during each, next to the size of the lanes and of one read
// buffer.
//
// Runs without a screen (Qt's offscreen platform, the display's drawing left out: see
// NullRenderer) and without sound (SDL's dummy driver); settings go to a fresh folder.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BenchWindow.h"
#include "app/FormMain.h"
#include "app/Interaction.h"
#include "app/Scaling.h"
#include "analysis/WaveformSampling.h"
#include "audio/AudioLibrary.h"
#include "graph/render/Vertex.h"

namespace {

using namespace zentova;
using bench::CpuSeconds;

// A field of /proc/self/status in KiB.
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

struct Measure {
  double cpu = std::numeric_limits<double>::infinity();  // best of the runs, seconds
  long growthKiB = 0;                                    // largest rise of the peak over the start
};

// Runs `work` once; the peak resident size is reset to the current one first.
void Run(Measure& m, const std::function<void()>& work) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKiB("VmRSS");
  const double start = CpuSeconds();
  work();
  m.cpu = std::min(m.cpu, CpuSeconds() - start);
  m.growthKiB = std::max(m.growthKiB, StatusKiB("VmHWM") - before);
}

// Reads the whole file as the window's sampling pass does, without looking at the samples.
void DecodeOnly(const std::string& file) {
  const TDecodingStream stream(file);
  std::vector<float> buffer(static_cast<std::size_t>(stream.Channels()) * 1048576);
  const auto bytes = static_cast<std::uint32_t>(buffer.size() * 4);
  while (audio::ChannelIsActive(stream.Handle()) != audio::casStopped)
    if (audio::ChannelGetData(stream.Handle(), buffer.data(), bytes) <= 0) break;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zentova-load-bench FILE [RUNS]\n");
    return 2;
  }
  const std::string file = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bench::BenchEnvironment environment;
  QApplication application(argc, argv);
  app::ScalingDPI = 96;
  bench::PrintingInteraction interaction;
  app::SetInteraction(&interaction);

  const TDecodingStream probe(file);
  if (!probe.IsOpen()) {
    std::fprintf(stderr, "zentova-load-bench: %s\n", audio::ErrorGetText().c_str());
    return 1;
  }
  app::TFormMain form(96);
  auto renderer = std::make_unique<bench::NullRenderer>();
  const bench::NullRenderer& drawn = *renderer;
  form.graphDisplay->SetRenderer(std::move(renderer));
  form.show();  // the display makes its device only for a sample panel that has an area
  QApplication::processEvents();
  bench::WaitUntilIdle(form);  // the first activation's list of the last run (none)
  Measure decode, load;
  for (int i = 0; i < runs; ++i) {
    Run(decode, [&] { DecodeOnly(file); });
    Run(load, [&] {
      form.LoadAudioFile(QString::fromStdString(file));
      bench::WaitUntilIdle(form);
    });
    form.onCloseClicked();
  }
  // What the last load kept: the lanes at the room they had while they were filled.
  form.LoadAudioFile(QString::fromStdString(file));
  bench::WaitUntilIdle(form);
  const graph::TGraphDisplayItem* item = form.graphDisplay->Items.GetItem(0);
  const std::int64_t budget = form.graphDisplay->MaximumVertexCount;
  const std::int64_t step = DecimationStep(probe.Frames(), static_cast<std::uint32_t>(budget));
  const double lanesMiB =
      static_cast<double>(PreallocatedLaneLength(probe.Frames(), step)) * 4 * probe.Channels() / 1048576.0;
  const double bufferMiB = probe.Channels() * 4.0;
  // The display then builds one vertex per value of every lane (Initialize), after the read
  // buffer is gone: the load's peak is the larger of the two phases.
  const double verticesMiB = static_cast<double>(item->GraphItems[0]->SampleCount()) * probe.Channels() *
                             sizeof(graph::render::TDXVertex) / 1048576.0;

  std::printf("file: %s (%d channel(s), %lld frames)\n", file.c_str(), probe.Channels(),
              static_cast<long long>(probe.Frames()));
  if (drawn.frames == 0) std::fprintf(stderr, "zentova-load-bench: the display drew no frame\n");
  std::printf("per-lane budget %lld, step %lld, %lld values per lane\n", static_cast<long long>(budget),
              static_cast<long long>(step), static_cast<long long>(item->GraphItems[0]->SampleCount()));
  std::printf("decode-only pass     CPU %7.3f s   peak memory growth %8.1f MiB\n", decode.cpu,
              decode.growthKiB / 1024.0);
  std::printf("load into display    CPU %7.3f s   peak memory growth %8.1f MiB\n", load.cpu, load.growthKiB / 1024.0);
  std::printf("load / decode-only   %.3f  (target <= 1.20)\n", load.cpu / decode.cpu);
  std::printf(
      "lanes %.1f MiB + one read buffer %.1f MiB = %.1f MiB; load grew %.1f MiB (%.1f MiB over the "
      "decode-only pass, which holds the same buffer)\n",
      lanesMiB, bufferMiB, lanesMiB + bufferMiB, load.growthKiB / 1024.0, (load.growthKiB - decode.growthKiB) / 1024.0);
  std::printf("then the display's vertices %.1f MiB (one %zu-byte vertex per value) beside the lanes: %.1f MiB\n",
              verticesMiB, sizeof(graph::render::TDXVertex), lanesMiB + verticesMiB);
  app::SetInteraction(nullptr);
  return 0;
}
