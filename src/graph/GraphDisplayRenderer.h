#pragma once
// TGraphDisplayRenderer: the display's GPU side.
//
// The display keeps the object model, the view, the interaction and the chrome, and builds every
// frame as plain data (render::TFrame); its renderer shows those frames in a surface over the
// sample panel. The display owns one renderer (TGraphDisplay3D::SetRenderer; by default the
// OpenGL one, TGraphDisplayGLRenderer). Without a renderer, or while the renderer has no device,
// the display draws nothing, keeps the sample panel hidden and ignores mouse movement in its
// interaction core (the host's mouse events still fire).
//
// Thread rules:
// - AttachSurface and DetachSurface run on the interface thread: before the display's render
//   thread starts, and after it has ended.
// - StartDevice, DrawFrame and StopDevice run on the render thread, never with the display's
//   lock held: StartDevice first (when it throws there is no device), StopDevice last.
// - HasDevice and CanShow may be called on any thread.

#include <functional>

#include "graph/render/FailureLog.h"
#include "graph/render/Frame.h"

class QWidget;

namespace zentova::graph {

class TGraphDisplayRenderer {
 public:
  virtual ~TGraphDisplayRenderer() = default;

  // True while the device exists (between StartDevice and StopDevice).
  virtual bool HasDevice() const = 0;

  // Places the renderer's surface over `panel`, filling it and following its size, with
  // `samples` samples per pixel. `needsFrame` is called on the interface thread whenever the
  // surface needs a new frame (shown, uncovered, resized).
  virtual void AttachSurface(QWidget& panel, int samples, std::function<void()> needsFrame) = 0;
  virtual void DetachSurface() = 0;

  // Creates the device. Throws std::runtime_error with the text to report when it cannot.
  // Failures of single frames or draws later go to `failures`.
  virtual void StartDevice(render::TFailureLog& failures) = 0;
  virtual void StopDevice() = 0;

  // Draws and shows one frame. Throws when the frame had to be abandoned.
  virtual void DrawFrame(const render::TFrame& frame) = 0;

  // False while a frame drawn now could not be seen (the surface is hidden or covered).
  virtual bool CanShow() const { return true; }
};

}  // namespace zentova::graph
