#include "graph/render/Surface.h"

#include <QExposeEvent>
#include <QResizeEvent>

namespace zentova::graph::render {

QSurfaceFormat DisplayGLFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  // No depth or stencil: nothing the display draws tests either. Multisampling happens in a
  // frame buffer of the renderer's, so that it can be left out where it costs too much.
  format.setDepthBufferSize(0);
  format.setStencilBufferSize(0);
  format.setSamples(0);
  format.setSwapInterval(0);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

TRenderSurface::TRenderSurface() {
  setSurfaceType(QSurface::OpenGLSurface);
  setFormat(DisplayGLFormat());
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
