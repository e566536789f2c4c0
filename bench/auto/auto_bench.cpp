// zentova-auto-bench FILE [RUNS]: what choosing the threshold from the file's levels costs, in
// one process, RUNS times each (default 3), alternating; the best time of each counts.
//  - from a decode: ScanWithParameters with --max-volume auto against the same with a fixed 10 %
//    (the command line's scan, split and chapters);
//  - from an index: ScanIndexWithParameters on the loaded file's silence index, auto against a
//    fixed 10 % (the window's rescans), each the mean of many calls.
// Prints the times and the ratios with the target (auto <= 1.05 x fixed).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "analysis/DecodeOnce.h"
#include "analysis/ScanPlan.h"
#include "analysis/SilenceIndex.h"

namespace {

using namespace zentova;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Measure {
  double wall = std::numeric_limits<double>::infinity();  // best of the runs, seconds
  double cpu = std::numeric_limits<double>::infinity();
};

// `repeat` calls of `work`; the times per call.
void Run(Measure& m, int repeat, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds();
  for (int i = 0; i < repeat; ++i) work();
  m.cpu = std::min(m.cpu, (CpuSeconds() - cpu) / repeat);
  m.wall = std::min(m.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeat);
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zentova-auto-bench FILE [RUNS]\n");
    return 2;
  }
  const std::string file = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  TScanParameters fixed;  // the window's defaults: 500 ms, 10 %, 100 ms, -100 ms
  TScanParameters automatic = fixed;
  automatic.AutomaticThreshold = true;

  const TDecodedFile decoded = DecodeFileOnce(file, 0);
  if (!decoded.index) {
    std::fprintf(stderr, "zentova-auto-bench: %s: %s\n", file.c_str(), decoded.info.error.c_str());
    return 1;
  }
  const TSilenceIndex& index = *decoded.index;
  // Enough calls that one measurement of the index's scans lasts about a second.
  const auto probeStart = std::chrono::steady_clock::now();
  ScanIndexWithParameters(index, fixed);
  const double probe = std::chrono::duration<double>(std::chrono::steady_clock::now() - probeStart).count();
  const int repeat = std::clamp(static_cast<int>(1.0 / std::max(probe, 1e-6)), 1, 2000);

  const double loadBefore = LoadAverage();
  Measure decodeFixed, decodeAuto, indexFixed, indexAuto;
  std::size_t fixedStretches = 0, autoStretches = 0;
  double chosen = 0;
  for (int i = 0; i < runs; ++i) {
    Run(decodeFixed, 1, [&] { fixedStretches = ScanWithParameters(file, fixed).segments.size(); });
    Run(decodeAuto, 1, [&] {
      const TScanOutcome out = ScanWithParameters(file, automatic);
      autoStretches = out.segments.size();
      chosen = out.report.threshold;
    });
    Run(indexFixed, repeat, [&] { ScanIndexWithParameters(index, fixed); });
    Run(indexAuto, repeat, [&] { ScanIndexWithParameters(index, automatic); });
  }
  const double loadAfter = LoadAverage();

  std::printf("file: %s (%.1f min), %d run(s), load average %.1f before, %.1f after\n", file.c_str(),
              decoded.info.length / 60, runs, loadBefore, loadAfter);
  std::printf("fixed 10 %%: %zu stretches; auto (%s %%): %zu stretches\n", fixedStretches,
              FormatPercent(chosen).c_str(), autoStretches);
  auto show = [](const char* name, const Measure& m) {
    std::printf("%-28s wall %10.6f s   CPU %10.6f s\n", name, m.wall, m.cpu);
  };
  show("decode + scan, fixed", decodeFixed);
  show("decode + scan, auto", decodeAuto);
  show("index scan, fixed", indexFixed);
  show("index scan, auto", indexAuto);
  std::printf("from a decode: auto / fixed   wall %.3f   CPU %.3f   (target <= 1.05)\n",
              decodeAuto.wall / decodeFixed.wall, decodeAuto.cpu / decodeFixed.cpu);
  std::printf("from an index: auto / fixed   wall %.3f   CPU %.3f   (target <= 1.05)\n",
              indexAuto.wall / indexFixed.wall, indexAuto.cpu / indexFixed.cpu);
  return 0;
}
