#pragma once
// TRenderSurface: the native window the render thread draws into. It only shows pictures: it is
// transparent for input, so the mouse and the wheel reach the widget below it (the display's
// sample panel) as if the window were not there.
//
// Thread rules: created, shown, moved and destroyed on the interface thread. The render thread
// makes its GL context current on it and presents into it; IsExposed may be read on any thread.

#include <atomic>
#include <functional>

#include <QSurfaceFormat>
#include <QWindow>

namespace zentova::graph::render {

// The GL format of the surface: OpenGL 3.3 core, colour only, no wait for the vertical blank.
QSurfaceFormat DisplayGLFormat();

class TRenderSurface : public QWindow {
 public:
  TRenderSurface();
  bool IsExposedNow() const { return FExposed.load(); }
  // Called on the interface thread whenever the window was exposed or resized: it needs a frame.
  std::function<void()> OnNeedsFrame;

 protected:
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::atomic<bool> FExposed{false};
};

}  // namespace zentova::graph::render
