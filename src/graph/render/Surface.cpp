#include "graph/render/Surface.h"

#include <QExposeEvent>
#include <QResizeEvent>

namespace zentova::graph::render {

QSurfaceFormat DisplayGLFormat(int samples) {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(8);
  format.setSamples(samples > 1 ? samples : 0);
  format.setSwapInterval(0);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

TRenderSurface::TRenderSurface(int samples) {
  setSurfaceType(QSurface::OpenGLSurface);
  setFormat(DisplayGLFormat(samples));
  setFlag(Qt::WindowTransparentForInput, true);
}

void TRenderSurface::exposeEvent(QExposeEvent* event) {
  FExposed = isExposed();
  QWindow::exposeEvent(event);
  if (OnNeedsFrame) OnNeedsFrame();
}

void TRenderSurface::resizeEvent(QResizeEvent* event) {
  QWindow::resizeEvent(event);
  if (OnNeedsFrame) OnNeedsFrame();
}

}  // namespace zentova::graph::render
