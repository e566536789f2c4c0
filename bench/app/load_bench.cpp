// zentova-load-bench FILE [RUNS]: loading FILE into the window's display (LoadAudioFile: the
// playback stream and the one decoding pass, in lanes on every core, that yields the display's
// lanes and the silence index) against a decode-only pass of the same file on one thread through
// the same library with the same read size, in one process, RUNS times each (default 3),
// alternating. Prints the best wall and CPU time of each and their ratios (the target: a load
// in at most 0.7 x the decode-only pass's wall time), a scan of the loaded file with other
// parameters (answered from the index), how much the peak resident memory grew during each,
// and the size of the lanes and of the index.
//
// Runs without a screen (Qt's offscreen platform, the display's drawing left out: see
// NullRenderer) and without sound (SDL's dummy driver); settings go to a fresh folder.
#include <QApplication>
#include <QSpinBox>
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
#include "analysis/SilenceIndex.h"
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
  double cpu = std::numeric_limits<double>::infinity();   // best of the runs, seconds
  double wall = std::numeric_limits<double>::infinity();  // best of the runs, seconds
  long growthKiB = 0;                                     // largest rise of the peak over the start
};

// Runs `work` once; the peak resident size is reset to the current one first.
void Run(Measure& m, const std::function<void()>& work) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKiB("VmRSS");
  const double cpu = CpuSeconds();
  const double wall = bench::WallSeconds();
  work();
  m.cpu = std::min(m.cpu, CpuSeconds() - cpu);
  m.wall = std::min(m.wall, bench::WallSeconds() - wall);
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
  Measure decode, load, rescan;
  int threshold = 10;
  for (int i = 0; i < runs; ++i) {
    Run(decode, [&] { DecodeOnly(file); });
    Run(load, [&] {
      form.LoadAudioFile(QString::fromStdString(file));
      bench::WaitUntilIdle(form);
    });
    // A scan with other parameters, as the parameter fields ask for one.
    Run(rescan, [&] {
      form.SpinEditMaxSilenceVolume->setValue(++threshold);
      form.onScanClicked();
      bench::WaitUntilIdle(form);
    });
    if (i + 1 < runs) form.onCloseClicked();
  }
  // What the last load kept.
  const graph::TGraphDisplayItem* item = form.graphDisplay->Items.GetItem(0);
  const std::int64_t budget = form.graphDisplay->MaximumVertexCount;
  const std::int64_t values = item->GraphItems[0]->SampleCount();
  const double lanesMiB = static_cast<double>(values) * 4 * probe.Channels() / 1048576.0;
  const double indexMiB =
      form.LoadedSilenceIndex() ? static_cast<double>(form.LoadedSilenceIndex()->MemoryBytes()) / 1048576.0 : 0;
  const double hours = static_cast<double>(probe.Frames()) / 44100.0 / 3600.0;
  // The display builds one vertex per value of every lane (Initialize).
  const double verticesMiB =
      static_cast<double>(values) * probe.Channels() * sizeof(graph::render::TDXVertex) / 1048576.0;

  std::printf("file: %s (%d channel(s), %lld frames)\n", file.c_str(), probe.Channels(),
              static_cast<long long>(probe.Frames()));
  if (drawn.frames == 0) std::fprintf(stderr, "zentova-load-bench: the display drew no frame\n");
  std::printf("per-lane budget %lld, %lld values per lane, %zu segments found\n", static_cast<long long>(budget),
              static_cast<long long>(values), form.ScannedAudioSegments.size());
  std::printf("decode-only pass, one thread   wall %7.3f s   CPU %7.3f s   peak memory growth %8.1f MiB\n",
              decode.wall, decode.cpu, decode.growthKiB / 1024.0);
  std::printf("load: lanes and index          wall %7.3f s   CPU %7.3f s   peak memory growth %8.1f MiB\n", load.wall,
              load.cpu, load.growthKiB / 1024.0);
  std::printf("scan with new parameters       wall %7.3f s   CPU %7.3f s\n", rescan.wall, rescan.cpu);
  std::printf("load / decode-only             wall %.3f  (target <= 0.70)   CPU %.3f\n", load.wall / decode.wall,
              load.cpu / decode.cpu);
  std::printf("scan / decode-only             wall %.3f\n", rescan.wall / decode.wall);
  std::printf("lanes %.1f MiB; silence index %.2f MiB (%.2f MiB per hour); the display's vertices %.1f MiB\n",
              lanesMiB, indexMiB, hours > 0 ? indexMiB / hours : 0.0, verticesMiB);
  app::SetInteraction(nullptr);
  return 0;
}
