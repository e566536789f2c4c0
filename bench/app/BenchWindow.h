#pragma once
// What the window benchmarks share: the window without a screen (Qt's offscreen platform, a
// display renderer that draws nothing), without sound (SDL's dummy driver), with settings in
// a fresh folder and message boxes printed instead of shown; and a wait for the window's work.
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <functional>

#include "app/FormMain.h"
#include "app/Interaction.h"
#include "graph/GraphDisplayRenderer.h"

namespace zentova::bench {

inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

inline double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// A GPU side that accepts every frame and draws nothing: the window is measured with everything
// the display does on the processor (the vertices of the lanes, the frames the render thread
// prepares), but not with drawing, which a graphics card does and Mesa's software rasteriser
// (all there is without a screen) would do many times slower on the processor.
class NullRenderer : public graph::TGraphDisplayRenderer {
 public:
  bool HasDevice() const override { return device_; }
  void AttachSurface(QWidget&, int, std::function<void()>) override {}
  void DetachSurface() override {}
  void StartDevice(graph::render::TFailureLog&) override { device_ = true; }
  void StopDevice() override { device_ = false; }
  void DrawFrame(const graph::render::TFrame&) override { ++frames; }
  std::atomic<int> frames{0};

 private:
  std::atomic<bool> device_{false};
};

// Message boxes go to standard error: nobody is there to close them.
class PrintingInteraction : public app::Interaction {
 public:
  void ShowMessage(QWidget*, app::MessageKind, const QString& text, app::MessageButton) override {
    std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
  }
  bool Ask(QWidget*, const QString&) override { return true; }
  QStringList ChooseFiles(QWidget*, const QStringList&) override { return {}; }
  void OpenDocument(const QString&) override {}
};

// The environment of a window benchmark; made before the QApplication.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    qputenv("XDG_DATA_HOME", settings_.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  }

 private:
  QTemporaryDir settings_;
};

// Runs the window's event loop until its work has ended.
inline void WaitUntilIdle(app::TFormMain& form) {
  QEventLoop loop;
  QObject::connect(&form, &app::TFormMain::workDone, &loop, [&] {
    if (form.Idle()) loop.quit();
  });
  if (!form.Idle()) loop.exec();
}

}  // namespace zentova::bench
