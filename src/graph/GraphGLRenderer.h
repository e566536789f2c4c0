#pragma once
// TGraphDisplayGLRenderer: the display's OpenGL renderer. Its surface is a native child window
// (render::TRenderSurface) laid over the sample panel; its device is a render::TFrameDrawer that
// the render thread creates, uses and destroys.
//
// Thread rules: as TGraphDisplayRenderer.

#include <atomic>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "graph/GraphDisplayRenderer.h"
#include "graph/render/FrameDrawer.h"
#include "graph/render/Surface.h"

namespace zentova::graph {

class TGraphDisplayGLRenderer : public TGraphDisplayRenderer {
 public:
  TGraphDisplayGLRenderer();
  ~TGraphDisplayGLRenderer() override;

  bool HasDevice() const override { return FDevice.load(); }
  void AttachSurface(QWidget& panel, int samples, std::function<void()> needsFrame) override;
  void DetachSurface() override;
  void StartDevice(render::TFailureLog& failures) override;
  void StopDevice() override;
  void DrawFrame(const render::TFrame& frame) override;
  bool CanShow() const override;

  // The surface window (nullptr while detached), for tests that read back what it shows.
  render::TRenderSurface* Surface() const { return FSurface; }
  // Render thread only: the device, for benchmarks and tests (nullptr without one).
  render::TFrameDrawer* Drawer() const { return FDrawer.get(); }

 private:
  class TFitter;
  QPointer<QWidget> FContainer;
  render::TRenderSurface* FSurface = nullptr;  // owned by FContainer
  std::unique_ptr<TFitter> FFitter;
  int FSamples = 1;
  std::unique_ptr<render::TFrameDrawer> FDrawer;
  std::atomic<bool> FDevice{false};
};

}  // namespace zentova::graph
