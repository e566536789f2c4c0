// zentova-ui-latency-bench FILE: how late the window's own thread answers while the window
// works on FILE: adds it to the list 200 times (a large drop), loads it, scans it with
// " Scan audio ", scans it again as the parameter fields change, cuts its segments, and runs a
// batch over it. A timer on the window's thread asks to tick every 5 ms; a tick that comes
// later than that was held up by the window's work. Prints, per phase, the wall time, the
// ticks, the largest and the 99th-percentile lateness and the largest against the target of
// 50 ms. On a busy machine the lateness also counts the time the thread waited for a core;
// so the longest single event the window's thread handled is shown too, in the thread's own
// processor time (what the window's design holds the thread for, whatever the machine does).
//
// Runs without a screen (Qt's offscreen platform, the display's drawing left out: see
// NullRenderer) and without sound (SDL's dummy driver); settings and outputs go to fresh
// folders. The cut and the batch run our cutter, which must be built beside this program
// (GPAC/mp4box); without it those phases are left out.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchWindow.h"
#include "app/FormMain.h"
#include "app/Interaction.h"
#include "app/Scaling.h"
#include "audio/AudioLibrary.h"

namespace {

using namespace zentova;

constexpr int kTickMs = 5;
constexpr double kTargetMs = 50;

// Every event the window's thread handles from its event loop, timed: the longest one of a
// phase, in the thread's processor time and in wall time.
class TimingApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const double cpu = ThreadCpuSeconds();
    const double wall = bench::WallSeconds();
    const bool handled = QApplication::notify(receiver, event);
    longestCpu = std::max(longestCpu, ThreadCpuSeconds() - cpu);
    longestWall = std::max(longestWall, bench::WallSeconds() - wall);
    --depth_;
    return handled;
  }
  double longestCpu = 0;
  double longestWall = 0;

 private:
  static double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  }
  int depth_ = 0;
};

// Notes the gaps between the ticks of a timer on the calling (the window's) thread.
class LatenessProbe {
 public:
  LatenessProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      lateMs_.push_back(std::max(0.0, clock_.nsecsElapsed() / 1e6 - kTickMs));
      clock_.restart();
    });
  }
  void Start() {
    lateMs_.clear();
    clock_.start();
    timer_.start();
  }
  // The wait since the last tick counts too: work that holds the thread up to its end.
  std::vector<double> Stop() {
    timer_.stop();
    lateMs_.push_back(std::max(0.0, clock_.nsecsElapsed() / 1e6 - kTickMs));
    return lateMs_;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  std::vector<double> lateMs_;
};

struct Phase {
  const char* name;
  std::function<void()> start;
};

void Measure(TimingApplication& application, app::TFormMain& form, LatenessProbe& probe, const Phase& phase) {
  application.longestCpu = application.longestWall = 0;
  const double start = bench::WallSeconds();
  probe.Start();
  phase.start();
  bench::WaitUntilIdle(form);
  std::vector<double> late = probe.Stop();
  const double wall = bench::WallSeconds() - start;
  std::sort(late.begin(), late.end());
  const double worst = late.back();
  const double p99 = late[std::min(late.size() - 1, late.size() * 99 / 100)];
  std::printf("%-22s %7.2f %6zu %10.1f %10.1f %9.2f %12.1f %12.1f\n", phase.name, wall, late.size(), worst, p99,
              worst / kTargetMs, application.longestCpu * 1e3, application.longestWall * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zentova-ui-latency-bench FILE\n");
    return 2;
  }
  const QString file = QString::fromStdString(std::filesystem::absolute(argv[1]).string());
  const bench::BenchEnvironment environment;
  TimingApplication application(argc, argv);
  app::ScalingDPI = 96;
  bench::PrintingInteraction interaction;
  app::SetInteraction(&interaction);
  QTemporaryDir outputs;

  app::TFormMain form(96);
  form.graphDisplay->SetRenderer(std::make_unique<bench::NullRenderer>());
  form.show();  // the display makes its device only for a sample panel that has an area
  bench::WaitUntilIdle(form);
  const bool cutter = std::filesystem::exists(form.MP4BoxPath);
  if (!cutter) std::fprintf(stderr, "zentova-ui-latency-bench: no cutter at %s: no cut, no batch\n", form.MP4BoxPath.c_str());

  LatenessProbe probe;
  std::printf("file: %s\n", argv[1]);
  std::printf("%-22s %7s %6s %10s %10s %9s %12s %12s\n", "phase", "wall s", "ticks", "late max", "late p99",
              "max/50ms", "event cpu ms", "event wall ms");
  std::vector<Phase> phases = {
      {"add 200 files", [&] { form.AddAudioFilesToList(QStringList(200, file), app::TFormMain::AddOrigin::User); }},
      {"load", [&] { form.LoadAudioFile(file); }},
      {"scan audio", [&] { form.onScanClicked(); }},
      {"rescan as you type", [&] {
         form.SpinEditMaxSilenceVolume->setValue(5);
         QTimer::singleShot(50, [&] { form.SpinEditMaxSilenceVolume->setValue(6); });
         QTimer::singleShot(100, [&] { form.SpinEditMinSilenceLength->setValue(700); });
       }},
  };
  if (cutter) {
    phases.push_back({"perform the cut", [&] {
                        form.EditOtputFolder->setText(outputs.filePath(QStringLiteral("cut")));
                        form.onPerformCutClicked();
                      }});
    phases.push_back({"process the list (1)", [&] {
                        form.onClearListClicked();
                        form.AddAudioFilesToList({file}, app::TFormMain::AddOrigin::User, [&](QTreeWidgetItem*) {
                          form.EditOtputFolder->setText(outputs.filePath(QStringLiteral("batch")));
                          form.onProcessListClicked();
                        });
                      }});
  }
  for (const Phase& phase : phases) Measure(application, form, probe, phase);
  std::printf("segments found: %zu\n", form.ScannedAudioSegments.size());
  app::SetInteraction(nullptr);
  return 0;
}
