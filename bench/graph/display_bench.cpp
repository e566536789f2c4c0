// The graph display's costs with the lanes of a one-hour stereo recording, as the window loads
// it at the default budget (500,000 vertices: 249,622 per lane), under the X server it finds
// (display_bench.sh runs it under Xvfb, whose OpenGL is Mesa's software renderer):
//   - vertex generation (Initialize's vertices of both lanes);
//   - frame time at 1280 x 720 for zoom and scroll steps, drawn with min-max columns and with
//     every vertex of the strips (the full strip), and their ratio;
//   - the process's CPU use while the display shows the recording and nothing moves, against
//     drawing a frame every 10 ms as a display that redraws in a loop does.
//
// Usage: zentova_graph_bench [--quick] [--samples N]   (--quick: fewer frames and a 3 s idle
// window; --samples: multisampling of the surface, 4 by default as the display's)

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "graph/GraphDisplay3D.h"
#include "graph/GraphGLRenderer.h"

using namespace zentova::graph;

namespace {

constexpr int kPanelWidth = 1280;
constexpr int kPanelHeight = 720;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One hour of stereo speech-like audio at 44.1 kHz, thinned as the window thins it: every
// 636th frame (the default budget over two lanes).
void FillLanes(TGraphDisplayItem& item) {
  const std::int64_t frames = 3600LL * 44100;
  const std::int64_t step = 636;
  const std::int64_t taken = frames / step;
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 0.25f);
  for (int lane = 0; lane < 2; ++lane) {
    TGraphDisplayGraphItem* graph = item.GraphItems.Add();
    graph->Color = 0x227722;
    graph->BottomColor = 0x00FF00;
    graph->Group = lane;
    graph->SetSamplesLength(taken);
    auto records = graph->Records<TGDGISample>();
    for (std::int64_t i = 0; i < taken; ++i) {
      const double seconds = static_cast<double>(i * step) / 44100;
      // Phrases of a few seconds with pauses between them.
      const double phrase = std::sin(seconds * 0.9 + lane) > -0.3 ? 1.0 : 0.02;
      records[static_cast<std::size_t>(i)].Value = std::clamp(noise(random) * static_cast<float>(phrase), -1.0f, 1.0f);
    }
  }
  item.SetLength(static_cast<double>(frames) * 2 * 4);  // bytes of decoded float samples
}

struct FrameTimes {
  double median = 0;  // wall time, ms
  double worst = 0;
  double cpu = 0;     // median CPU time of the whole process (all its threads), ms
};

// Frames of a series of zoom and scroll steps, each drawn on the render thread and timed from
// asking to having presented it.
FrameTimes TimeFrames(TGraphDisplay3D& display, TGraphDisplayItem& item, int rounds) {
  std::vector<double> times;
  std::vector<double> cpus;
  const double zooms[] = {1, 1.25, 2, 4, 16, 100, 1000};
  for (int round = 0; round < rounds; ++round) {
    for (double zoom : zooms) {
      item.SetZoom(zoom);
      item.SetPosition(item.Length() * (0.1 + 0.05 * round) * (1 - 1 / zoom));
      const double cpu = CpuSeconds();
      QElapsedTimer timer;
      timer.start();
      display.Render();
      times.push_back(timer.nsecsElapsed() / 1e6);
      cpus.push_back((CpuSeconds() - cpu) * 1000);
    }
  }
  return {Median(times), *std::max_element(times.begin(), times.end()), Median(cpus)};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool quick = false;
  int samples = 4;  // the display's default multisampling
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) samples = std::atoi(argv[++i]);
  }

  TGraphDisplay3D display;
  display.Animate = false;
  display.MaximumVertexCount = 250000;  // per lane: the default 500,000 over two channels
  display.Antialiasing = static_cast<std::uint32_t>(samples);
  display.resize(kPanelWidth + 3, kPanelHeight + 3 + 14);
  display.show();
  if (!QTest::qWaitForWindowExposed(&display)) {
    std::fprintf(stderr, "the display was not shown\n");
    return 1;
  }
  TGraphDisplayItem& item = *display.Items.Add();
  item.DisplayType = gdtMulti;
  item.MultiCount = 2;
  item.Axis.AxisY.RangeType = gdiartCustom;
  item.Axis.AxisY.GridCount = 4;
  item.Axis.AxisX.Visible = false;  // the view keeps the whole 1280 x 720
  item.Axis.AxisY.Visible = false;
  FillLanes(item);

  display.Initialize(0);
  auto& gl = static_cast<TGraphDisplayGLRenderer&>(*display.Renderer());
  if (!QTest::qWaitFor([&] { return gl.Surface() && gl.Surface()->IsExposedNow(); }, 5000)) {
    std::fprintf(stderr, "the surface was not shown\n");
    return 1;
  }
  std::printf("surface %d x %d, %d samples per lane, %lld vertices per lane\n", display.PanelSample()->width(),
              display.PanelSample()->height(), static_cast<int>(item.GraphItems[0]->SampleCount()),
              static_cast<long long>(item.GraphItems[0]->VertexCountSamples));

  // Vertex generation: both lanes, as Initialize builds them.
  std::vector<double> generation;
  std::vector<double> generationCpu;
  for (int i = 0; i < (quick ? 3 : 9); ++i) {
    const double cpu = ThreadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    display.RenderLoop().InitializeGeometries(0);
    generation.push_back(timer.nsecsElapsed() / 1e6);
    generationCpu.push_back((ThreadCpuSeconds() - cpu) * 1000);
  }
  std::printf("vertex generation (2 lanes)        median %8.2f ms, CPU %8.2f ms   (target < 50 ms)\n",
              Median(generation), Median(generationCpu));
  display.StartRendering();

  // Frames.
  const int rounds = quick ? 2 : 6;
  display.Render();  // the first frame uploads the lanes
  // (read after a frame: the render thread has made the device by then)
  std::printf("%s renderer, %d samples per pixel asked for, %d drawn with\n",
              gl.Drawer()->Renderer().IsSoftware() ? "software" : "hardware", samples,
              gl.Drawer()->Renderer().Samples());
  auto showLanes = [&](bool visible) {
    std::lock_guard lock(display.CriticalSection());
    for (int g = 0; g < item.GraphItems.Count(); ++g) item.GraphItems[g]->Visible = visible;
  };
  showLanes(false);
  const FrameTimes bare = TimeFrames(display, item, rounds);
  showLanes(true);
  display.StripDrawing = render::TStripDrawing::Columns;
  const FrameTimes columns = TimeFrames(display, item, rounds);
  display.StripDrawing = render::TStripDrawing::Visible;
  const FrameTimes visible = TimeFrames(display, item, rounds);
  display.StripDrawing = render::TStripDrawing::Whole;
  const FrameTimes whole = TimeFrames(display, item, quick ? 1 : 2);
  display.StripDrawing = render::TStripDrawing::Columns;
  auto line = [](const char* name, const FrameTimes& t, const char* note) {
    std::printf("%-34s median %8.2f ms, CPU %8.2f ms   worst %8.2f ms%s\n", name, t.median, t.cpu, t.worst, note);
  };
  line("frame without the lanes", bare, "");
  line("frame, min-max columns", columns, "   (target < 33 ms)");
  line("frame, the strips' part in view", visible, "");
  line("frame, every vertex (full strip)", whole, "");
  std::printf("full strip / columns               %8.1f x wall, %.1f x CPU (medians)\n", whole.median / columns.median,
              whole.cpu / columns.cpu);

  // Idle: nothing moves; the render thread only looks now and then.
  item.SetZoom(1);
  item.SetPosition(0);
  display.Render();
  QTest::qWait(500);
  const double idleSeconds = quick ? 3 : 10;
  const std::uint64_t framesBefore = display.RenderLoop().FramesDrawn();
  const double cpuBefore = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  QTest::qWait(static_cast<int>(idleSeconds * 1000));
  const double idleCpu = (CpuSeconds() - cpuBefore) / (wall.nsecsElapsed() / 1e9) * 100;
  std::printf("idle CPU over %2.0f s                  %7.2f %% of one core, %llu frames drawn   (target < 2 %%)\n",
              idleSeconds, idleCpu, static_cast<unsigned long long>(display.RenderLoop().FramesDrawn() - framesBefore));

  // The same view redrawn every 10 ms, as a display drawing in a loop would.
  const double loopSeconds = quick ? 1 : 3;
  const double loopCpuBefore = CpuSeconds();
  QElapsedTimer loop;
  loop.start();
  int loopFrames = 0;
  while (loop.nsecsElapsed() < loopSeconds * 1e9) {
    display.Render();
    ++loopFrames;
    QTest::qWait(10);
  }
  const double loopCpu = (CpuSeconds() - loopCpuBefore) / (loop.nsecsElapsed() / 1e9) * 100;
  std::printf("drawing every 10 ms                %7.2f %% of one core (%d frames in %.0f s)\n", loopCpu, loopFrames,
              loopSeconds);
  std::printf("loop / idle CPU                    %7.1f x\n", idleCpu > 0 ? loopCpu / idleCpu : 0.0);
  display.StopRendering();
  return 0;
}
