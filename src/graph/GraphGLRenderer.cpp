#include "graph/GraphGLRenderer.h"

#include <QEvent>

namespace zentova::graph {

// Keeps the surface's container as large as the panel it covers.
class TGraphDisplayGLRenderer::TFitter : public QObject {
 public:
  TFitter(QWidget& panel, QWidget& container) : FPanel(panel), FContainer(container) {
    FPanel.installEventFilter(this);
    FContainer.setGeometry(FPanel.rect());
  }
  ~TFitter() override { FPanel.removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &FPanel && event->type() == QEvent::Resize) FContainer.setGeometry(FPanel.rect());
    return false;
  }

 private:
  QWidget& FPanel;
  QWidget& FContainer;
};

TGraphDisplayGLRenderer::TGraphDisplayGLRenderer() = default;

TGraphDisplayGLRenderer::~TGraphDisplayGLRenderer() { DetachSurface(); }

void TGraphDisplayGLRenderer::AttachSurface(QWidget& panel, int samples, std::function<void()> needsFrame) {
  DetachSurface();
  FSamples = samples;
  auto surface = std::make_unique<render::TRenderSurface>();
  surface->OnNeedsFrame = std::move(needsFrame);
  FSurface = surface.get();
  // The container takes the window over. It lets the mouse through to the panel, as the window
  // itself lets real input through (it is transparent for input).
  FContainer = QWidget::createWindowContainer(surface.release(), &panel);
  FContainer->setAttribute(Qt::WA_TransparentForMouseEvents);
  FContainer->setFocusPolicy(Qt::NoFocus);
  FFitter = std::make_unique<TFitter>(panel, *FContainer);
  FContainer->show();
  // The render thread makes its context current on the native window: it must exist first.
  FSurface->create();
}

void TGraphDisplayGLRenderer::DetachSurface() {
  FFitter.reset();
  FSurface = nullptr;
  delete FContainer.data();
}

void TGraphDisplayGLRenderer::StartDevice(render::TFailureLog& failures) {
  if (!FSurface) throw render::ERendererError("Failed to initialize OpenGL 3.3!");
  FDrawer = std::make_unique<render::TFrameDrawer>(*FSurface, FSamples, failures);
  FDevice = true;
}

void TGraphDisplayGLRenderer::StopDevice() {
  FDevice = false;
  FDrawer.reset();
}

void TGraphDisplayGLRenderer::DrawFrame(const render::TFrame& frame) {
  if (FDrawer) FDrawer->Draw(frame);
}

bool TGraphDisplayGLRenderer::CanShow() const { return FSurface && FSurface->IsExposedNow(); }

}  // namespace zentova::graph
