// zentova-index-bench FILE [RUNS]: the one decoding pass of a loaded file and the scans its
// silence index answers, against our own baselines in one process, RUNS times each (default 3),
// alternating; the best wall time of each counts.
//  - decode only: the file read from start to end on one thread, in the scan's reads, samples
//    not looked at (the baseline the figures are given against);
//  - scan: ScanAudioForLoudParts with the window's defaults, on the machine's threads;
//  - load: DecodeFileOnce with the window's default vertex budget (peak lanes and index), on the
//    machine's threads;
//  - rescan: the index answering a scan with other parameters (the mean over several);
//  - sweep: an index made for the sweep and 12 combinations answered from it.
// Prints the times, their ratios with the targets, and the index's memory (per hour of audio).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/DecodeOnce.h"
#include "analysis/WaveformSampling.h"
#include "audio/AudioLibrary.h"

namespace {

using namespace zentova;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Measure {
  double wall = std::numeric_limits<double>::infinity();  // best of the runs, seconds
  double cpu = std::numeric_limits<double>::infinity();
};

void Run(Measure& m, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds();
  work();
  m.cpu = std::min(m.cpu, CpuSeconds() - cpu);
  m.wall = std::min(m.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Reads the whole file in the scan's reads without looking at the samples.
void DecodeOnly(const std::string& file) {
  const TDecodingStream stream(file);
  std::vector<float> buffer(409600 / 4);
  while (audio::ChannelIsActive(stream.Handle()) != audio::casStopped)
    if (audio::ChannelGetData(stream.Handle(), buffer.data(), 409600) <= 0) break;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Parameters other than the defaults, as someone trying thresholds and silences would ask.
struct Parameters {
  double minSilence, threshold, prepend, append;
};
const Parameters kRescans[] = {{0.3, 0.05, 0.1, -0.1}, {1.0, 0.2, 0.1, -0.1}, {0.5, 0.02, 0.0, 0.0},
                               {2.0, 0.1, 0.2, 0.1},   {0.2, 0.3, 0.1, -0.1}, {0.7, 0.08, 0.1, -0.1}};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zentova-index-bench FILE [RUNS]\n");
    return 2;
  }
  const std::string file = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const TDecodingStream probe(file);
  if (!probe.IsOpen()) {
    std::fprintf(stderr, "zentova-index-bench: %s\n", audio::ErrorGetText().c_str());
    return 1;
  }
  const double hours = static_cast<double>(probe.Frames()) / 44100.0 / 3600.0;
  // The window's default vertex budget: position 2 of the settings' slider.
  const std::uint32_t budget = PerLaneVertexBudget(2, probe.Channels());
  std::vector<Parameters> sweep;
  for (double minSilence : {0.3, 0.5, 1.0})
    for (double threshold : {0.02, 0.05, 0.1, 0.2}) sweep.push_back({minSilence, threshold, 0.1, -0.1});

  const double loadBefore = LoadAverage();
  Measure decode, scan, load, rescan, sweeping, indexOnly;
  std::size_t indexBytes = 0, segments = 0;
  int undecided = 0, sweepUndecided = 0;
  for (int i = 0; i < runs; ++i) {
    Run(decode, [&] { DecodeOnly(file); });
    Run(scan, [&] { segments = ScanAudioForLoudParts(file, 0.5, 0.1, 0.1, -0.1).size(); });
    TDecodedFile loaded;
    Run(load, [&] { loaded = DecodeFileOnce(file, budget); });
    indexBytes = loaded.index->MemoryBytes();
    Measure each;
    undecided = 0;
    for (const Parameters& p : kRescans) {
      Measure one;
      Run(one, [&] { loaded.index->Scan(p.minSilence, p.threshold, p.prepend, p.append); });
      each.wall = std::isinf(each.wall) ? one.wall : each.wall + one.wall;
      each.cpu = std::isinf(each.cpu) ? one.cpu : each.cpu + one.cpu;
      undecided += !loaded.index->Spans(p.minSilence, p.threshold).has_value();
    }
    rescan.wall = std::min(rescan.wall, each.wall / std::size(kRescans));
    rescan.cpu = std::min(rescan.cpu, each.cpu / std::size(kRescans));
    Run(sweeping, [&] {
      TSilenceIndexOptions options;
      options.shortestMinSilence = 0.3;
      const TDecodedFile once = DecodeFileOnce(file, 0, {}, {}, options);
      sweepUndecided = 0;
      for (const Parameters& p : sweep) {
        once.index->Scan(p.minSilence, p.threshold, p.prepend, p.append);
        sweepUndecided += !once.index->Spans(p.minSilence, p.threshold).has_value();
      }
    });
    Run(indexOnly, [&] { DecodeFileOnce(file, 0); });
  }
  const double loadAfter = LoadAverage();

  std::printf("file: %s (%d channel(s), %lld frames, %.2f h), %d run(s), load average %.1f before, %.1f after\n",
              file.c_str(), probe.Channels(), static_cast<long long>(probe.Frames()), hours, runs, loadBefore,
              loadAfter);
  auto line = [](const char* name, const Measure& m) {
    std::printf("%-36s wall %8.4f s   CPU %8.4f s\n", name, m.wall, m.cpu);
  };
  line("decode only, one thread", decode);
  line("scan (default parameters)", scan);
  line("load: peak lanes and index", load);
  line("rescan from the index (mean of 6)", rescan);
  line("sweep: one pass and 12 scans", sweeping);
  line("index alone (no peak lanes)", indexOnly);
  std::printf("scan found %zu stretches; %d of the 6 rescans and %d of the 12 sweep scans needed a decode\n",
              segments, undecided, sweepUndecided);
  std::printf("rescan / decode only      %.4f  (target <= 0.05)\n", rescan.wall / decode.wall);
  std::printf("sweep of 12 / one scan    %.3f  (target <= 1.3)\n", sweeping.wall / scan.wall);
  std::printf("load / decode only        %.3f  (target <= 0.7, wall time)\n", load.wall / decode.wall);
  std::printf("index memory %.2f MB, %.2f MB per hour of audio\n", indexBytes / 1e6, indexBytes / 1e6 / hours);
  return 0;
}
