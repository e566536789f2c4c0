#pragma once
// A shown display with a recording renderer, and helpers that drive it as a user would.

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "graph/GraphDisplay3D.h"

namespace zentova::graph::testing {

// Stands in for the GPU side: has a device (unless told otherwise), counts frames and records
// the selection geometry it is asked to build.
class RecordingRenderer : public TGraphDisplayRenderer {
 public:
  struct SelectionCall {
    int index = -1;
    bool window = false;  // built from positions (per-frame windows) rather than vertex units
    double start = 0;
    double end = 0;
    TGraphDisplayGraphItem* graph = nullptr;  // per-graph selection
  };

  bool device = true;
  std::vector<SelectionCall> selections;
  std::vector<int> frames;  // item index of every frame drawn (read it once rendering stopped)
  std::atomic<int> frameCount{0};
  std::function<void()> onFrame;

  bool HasDevice() const override { return device; }
  bool Initialize(int) override { return device; }
  void ReInitialize(int) override {}
  void Free() override {}
  void RenderFrame(int Index) override {
    frames.push_back(Index);
    ++frameCount;
    if (onFrame) onFrame();
  }
  bool InitSelectionGeometry(int Index, float StartX, float EndX) override {
    selections.push_back({Index, false, StartX, EndX, nullptr});
    return true;
  }
  bool InitSelectionGeometry(int Index, double SelectionStart, double SelectionEnd) override {
    selections.push_back({Index, true, SelectionStart, SelectionEnd, nullptr});
    return true;
  }
  bool InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, float StartX, float EndX) override {
    selections.push_back({Index, false, StartX, EndX, &GraphItem});
    return true;
  }
  bool InitSelectionGeometryForItem(int Index, TGraphDisplayGraphItem& GraphItem, double SelectionStart,
                                    double SelectionEnd) override {
    selections.push_back({Index, true, SelectionStart, SelectionEnd, &GraphItem});
    return true;
  }
};

// A display of a fixed size on screen, without animations unless a test turns them on; the
// pause between animation steps is recorded instead of slept.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = std::make_unique<TGraphDisplay3D>();
    display->Animate = false;
    display->AnimationPause = [this](int milliseconds) { pauses.push_back(milliseconds); };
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

  std::unique_ptr<TGraphDisplay3D> display;
  RecordingRenderer* renderer = nullptr;
  std::vector<int> pauses;
};

}  // namespace zentova::graph::testing
