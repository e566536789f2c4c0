#pragma once
// A shown display with a recording renderer, and helpers that drive it as a user would.

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "graph/GraphDisplay3D.h"

namespace zentova::graph::testing {

// Stands in for the GPU side: has a device (unless told otherwise) and records the frames it is
// handed, on whatever thread draws them.
class RecordingRenderer : public TGraphDisplayRenderer {
 public:
  std::atomic<bool> device{true};
  std::atomic<int> frameCount{0};
  std::function<void(const render::TFrame&)> onFrame;  // runs on the drawing thread
  render::TFailureLog* failures = nullptr;  // the display's, once the device is started

  // Whether each frame drawn showed an item (false: only cleared).
  std::vector<bool> Frames() const {
    std::lock_guard lock(FMutex);
    return FFrames;
  }
  render::TFrame LastFrame() const {
    std::lock_guard lock(FMutex);
    return FLast;
  }

  bool HasDevice() const override { return device; }
  void AttachSurface(QWidget&, int, std::function<void()>) override {}
  void DetachSurface() override {}
  void StartDevice(render::TFailureLog& log) override {
    if (!device) throw std::runtime_error("no device here");
    failures = &log;
  }
  void StopDevice() override {}
  void DrawFrame(const render::TFrame& frame) override {
    {
      std::lock_guard lock(FMutex);
      FFrames.push_back(!frame.groups.empty());
      FLast = frame;
    }
    ++frameCount;
    if (onFrame) onFrame(frame);
  }

 private:
  mutable std::mutex FMutex;
  std::vector<bool> FFrames;
  render::TFrame FLast;
};

// The selection band an item or graph item holds: its start and end x (vertices 0 and 2).
struct Band {
  double start = 0;
  double end = 0;
};
inline std::optional<Band> BandOf(const TGraphDisplayBufferPtr& buffer) {
  if (!buffer || buffer->size() != 10) return std::nullopt;
  return Band{(*buffer)[0].x, (*buffer)[2].x};
}

// A display of a fixed size on screen, without animations unless a test turns them on; its
// animation clock stands still until a test moves it (`now`, milliseconds).
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = std::make_unique<TGraphDisplay3D>();
    display->Animate = false;
    display->AnimationClock = [this] { return now.load(); };
    auto recording = std::make_unique<RecordingRenderer>();
    renderer = recording.get();
    display->SetRenderer(std::move(recording));
    display->resize(805, 317);  // a sample panel 802 pixels wide
    display->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(display.get()));
    // Park the mouse on the bottom right corner (off the view): the window system drops a move
    // to where the mouse already is, and the last test may have left it on a point this one
    // moves to first.
    QTest::mouseMove(display.get(), {display->width() - 1, display->height() - 1});
  }

  void TearDown() override {
    display.reset();
    QCoreApplication::processEvents();
  }

  TGraphDisplayItem* AddItem(double length) {
    TGraphDisplayItem* item = display->Items.Add();
    item->SetLength(length);
    return item;
  }

  TGraphDisplayMarker* AddMarker(TGraphDisplayItem* item, double position) {
    TGraphDisplayMarker* marker = item->Markers.Add();
    marker->Position = position;
    return marker;
  }

  QWidget* Panel() const { return display->PanelSample(); }
  int PanelWidth() const { return display->PanelSample()->width(); }

  // The pixel column whose mapped position is nearest `position` in the current view.
  int PixelFor(double position) const {
    const TGraphDisplayItem* item = display->ActiveItem();
    const double perPixel = item->Length() / item->Zoom() / (PanelWidth() - 2);
    return static_cast<int>(std::lround((position - item->Position()) / perPixel));
  }
  QPoint PointFor(double position, int y = 40) const { return {PixelFor(position), y}; }

  // The length of one pixel in the current view.
  double PixelLength() const { return display->VisibleLength() / (PanelWidth() - 2); }

  void MoveTo(QPoint point) { QTest::mouseMove(Panel(), point); }
  void Press(Qt::MouseButton button, QPoint point) { QTest::mousePress(Panel(), button, {}, point); }
  void Release(Qt::MouseButton button, QPoint point) { QTest::mouseRelease(Panel(), button, {}, point); }

  // A wheel notch (120 = away from the user) at `point` of `target` (the sample panel by default).
  void Wheel(int delta, QPoint point = {}, QWidget* target = nullptr) {
    QWidget* widget = target ? target : Panel();
    QWheelEvent event(point, widget->mapToGlobal(point), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
  }

  void Leave() {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Panel(), &leave);
  }

  // Moves the animation clock past the running view animation and lets the display end it.
  void FinishViewAnimation() {
    now = now + display->AnimationDuration + 1;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !display->Viewport().ViewAnimating(); }, 2000));
  }

  std::atomic<double> now{1000};
  std::unique_ptr<TGraphDisplay3D> display;
  RecordingRenderer* renderer = nullptr;
};

}  // namespace zentova::graph::testing
