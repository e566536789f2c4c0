// TGraphDisplay3D: construction, child controls, properties, rendering hooks.
// The view arithmetic is in GraphView.cpp, the mouse and keys in GraphInteraction.cpp.

#include "graph/GraphDisplay3D.h"
#include "graph/render/FailureLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <QCoreApplication>
#include <QResizeEvent>
#include <QWheelEvent>

#include "graph/GraphGLRenderer.h"
#include "graph/GraphMath.h"

namespace zentova::graph {

namespace {
// Set as the text of both the container panel and the sample panel.
const QString kDisplayText = QStringLiteral("Vantrel's TGraphDisplay3D");
// The height, in pixels, that the constructor gives both scroll bars.
constexpr int kDefaultScrollBarHeight = 14;
}  // namespace

// The event owns the packet it carries; event() moves the packet out when the event is handled.
TScrollBarPositionEvent::TScrollBarPositionEvent(std::unique_ptr<TScrollBarPositionPacket> packet)
    : QEvent(static_cast<QEvent::Type>(WM_GD3D_SCROLLBARPOSITION)), Packet(std::move(packet)) {}

// FHostLock and FSettings share one critical section, and each is given a callback that requests a
// frame. The item collection reports its changes to this display as its model observer.
TGraphDisplay3D::TGraphDisplay3D(QWidget* parent)
    : QWidget(parent),
      FHostLock(FCriticalSection, [this] { RequestFrame(); }),
      FSettings(FCriticalSection, [this] { RequestFrame(); }),
      Items(static_cast<TGraphDisplayModelObserver&>(*this)),
      FRenderer(std::make_unique<TGraphDisplayGLRenderer>()),
      FViewport(*this),
      FCaptions(*this),
      FRenderLoop(*this) {
  // Steady-clock milliseconds as a double; the value never jumps when the wall clock is changed.
  AnimationClock = [] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  setAutoFillBackground(true);

  // The controls panel starts hidden at zero size; LayoutPanels gives it its top strip only once
  // it is shown.
  FPanelControls = std::make_unique<TGraphDisplay3DPanelControls>(this, PanelHost());
  FPanelControls->resize(0, 0);
  FPanelControls->hide();

  FPanelGraph = std::make_unique<TGraphPanel>(this);
  // The four caption panels are children of the graph panel and stay hidden until AdjustPanels
  // shows the ones the axes ask for.
  for (auto* slot : {&FPanelCaptionsTop, &FPanelCaptionsLeft, &FPanelCaptionsBottom, &FPanelCaptionsRight}) {
    *slot = std::make_unique<TGraphPanel>(FPanelGraph.get());
    (*slot)->resize(0, 0);
    (*slot)->hide();
  }
  // The container holds the sample panel and stays hidden until UpdateSamplePanelVisibility finds
  // a device.
  FPanelContainer = std::make_unique<TGraphPanel>(FPanelGraph.get());
  FPanelContainer->SetText(kDisplayText);
  FPanelContainer->hide();
  FPanelSample = std::make_unique<TPanelSample>(FPanelContainer.get(), PanelHost());
  FPanelSample->SetText(kDisplayText);
  FPanelSample->SetTextColor(Qt::white);

  // With a range of 0 .. 1000 and a page size of 1000, the whole range starts as a single page.
  // Both bars report their changes to the viewport, passing the bar that moved.
  FScrollBarSample = std::make_unique<TSampleScrollBar>(this, PanelHost());
  FScrollBarSample->SetMin(0);
  FScrollBarSample->SetMax(1000);
  FScrollBarSample->SetPageSize(1000);
  FScrollBarSample->SetLargeChange(1000);
  FScrollBarSample->SetSmallChange(500);
  FScrollBarSample->SetPosition(0);
  FScrollBarSample->hide();
  connect(FScrollBarSample.get(), &QScrollBar::valueChanged, this,
          [this](int) { FViewport.OnScrollBarChange(FScrollBarSample.get()); });

  FFlatScrollBarSample = std::make_unique<TSampleFlatScrollBar>(this, PanelHost());
  FFlatScrollBarSample->SetMin(0);
  FFlatScrollBarSample->SetMax(1000);
  FFlatScrollBarSample->SetPageSize(1000);
  FFlatScrollBarSample->SetLargeChange(1000);
  FFlatScrollBarSample->SetSmallChange(500);
  FFlatScrollBarSample->SetPosition(0);
  FFlatScrollBarSample->hide();
  FFlatScrollBarSample->OnChange = [this] { FViewport.OnScrollBarChange(FFlatScrollBarSample.get()); };

  FPicture = std::make_unique<TSamplePicture>(this, PanelHost());
  FPicture->hide();
  // LayoutPanels returns early until FPicture exists, so the layout first runs here.
  // SetScrollBarType below also reads the picture's visibility.
  SetScrollBarHeight(kDefaultScrollBarHeight);

  // The first GPU failure of each kind goes to the host, on this thread.
  FRenderLoop.Failures().OnFirstReport = [this](const std::string&, const std::string& what, render::TFailureKind kind) {
    // Only GPU failures reach the host; failures of any other kind end here.
    if (kind != render::TFailureKind::Gpu) return;
    // The report may come from the render thread, so the call is queued onto the display's thread
    // with its own copy of the message.
    QMetaObject::invokeMethod(
        this,
        [this, message = QString::fromStdString(what)] {
          // SuppressErrors and the handler are checked when the queued call runs, not when the
          // failure was reported.
          if (!SuppressErrors && OnGPUError) OnGPUError(this, message);
        },
        Qt::QueuedConnection);
  };

  SetBackgroundColor(clBlack);
  // The default bar kind is shown from the start.
  SetScrollBarType(FScrollBarType);
}

TGraphDisplay3D::~TGraphDisplay3D() {
  // The render thread is stopped and ended before the renderer is freed, so nothing still draws
  // with it. Child panels are freed before their parents (sample before container, caption panels
  // before the graph panel), so Qt does not delete them a second time.
  StopRendering();
  FRenderLoop.EndRenderThread();
  FRenderer.reset();
  FCaptions.CaptionTimer().stop();
  FPanelSample.reset();
  FPanelContainer.reset();
  Items.Clear();
  FScrollBarSample.reset();
  FFlatScrollBarSample.reset();
  FPanelCaptionsTop.reset();
  FPanelCaptionsLeft.reset();
  FPanelCaptionsBottom.reset();
  FPanelCaptionsRight.reset();
  FPicture.reset();
  FPanelGraph.reset();
  FPanelControls.reset();
}

// --- object model glue ------------------------------------------------------------------------

void TGraphDisplay3D::ModelChanged() { RequestFrame(); }

void TGraphDisplay3D::ItemAdded(TGraphDisplayItem&) {
  // The first item added becomes the active item.
  if (FActiveIndex == -1) SetActiveIndex(0);
}

void TGraphDisplay3D::ItemsClearing() {
  // Both indices are reset before the items go, so nothing points at a removed item.
  FActiveIndex = -1;
  FActiveMarker = -1;
}

void TGraphDisplay3D::ViewMoved(TGraphDisplayItem&) {
  // A moved view changes only the horizontal values, so only the X captions are flagged; the
  // caption timer refreshes their texts.
  FCaptions.SetCaptionsXNeedUpdating();
  RequestFrame();
}

void TGraphDisplay3D::LengthChanged(TGraphDisplayItem&) { RequestFrame(); }

void TGraphDisplay3D::MarkersRemoved(TGraphDisplayItem& Item) {
  // The hovered marker's index means nothing once markers of the shown item are gone.
  if (ActiveItem() == &Item) FActiveMarker = -1;
}

bool TGraphDisplay3D::AllowMarkerChange(TGraphDisplayItem& Item, TGraphDisplayMarker& Marker,
                                        TGraphDisplayMarkerChangeType Change) {
  bool allow = true;
  // The host can veto a change by setting allow to false; without a handler every change is
  // allowed.
  if (OnMarkerChange) OnMarkerChange(this, &Item, &Marker, Change, allow);
  return allow;
}

void TGraphDisplay3D::GraphSelectionChanged(TGraphDisplayGraphItem& Graph) {
  RequestFrame();
  // The host receives the active item, together with the graph whose selection changed.
  if (OnSelection) OnSelection(this, ActiveItem(), &Graph);
}

void TGraphDisplay3D::ZoomToGraphSelection(TGraphDisplayGraphItem& Graph) {
  FViewport.ZoomToRange(Graph.SelectionStart, Graph.SelectionEnd, false);
}

TGraphDisplayItem* TGraphDisplay3D::ActiveItem() const {
  // Any invalid index, including -1, gives nullptr.
  return ValidIndex(FActiveIndex) ? Items.GetItem(FActiveIndex) : nullptr;
}

int TGraphDisplay3D::FindItem(const QString& Name) const {
  // An empty name never matches; otherwise the first item with that name wins.
  if (Name.isEmpty()) return -1;
  for (int i = 0; i < Items.Count(); ++i) {
    if (Items.GetItem(i)->Name == Name) return i;
  }
  return -1;
}

// --- properties ---------------------------------------------------------------------------------

void TGraphDisplay3D::SetScrollBarType(TGraphDisplayScrollBarType Value) {
  FScrollBarType = Value;
  // While the picture is shown, both bars are hidden whatever the type. Otherwise only the bar of
  // the chosen type is shown, and a type other than these two hides both.
  if (!FPicture->isHidden()) {
    FScrollBarSample->hide();
    FFlatScrollBarSample->hide();
  } else {
    FScrollBarSample->setVisible(Value == gdsbtWindows);
    FFlatScrollBarSample->setVisible(Value == gdsbtFlat);
  }
  LayoutPanels();
}

// The height is read from one bar only; SetScrollBarHeight always sets both to the same value.
int TGraphDisplay3D::ScrollBarHeight() const { return FScrollBarSample->height(); }

void TGraphDisplay3D::SetScrollBarHeight(int Value) {
  FScrollBarSample->setFixedHeight(Value);
  FFlatScrollBarSample->setFixedHeight(Value);
  LayoutPanels();
}

// Read back from the sample panel, one of the six panels that SetBackgroundColor colours.
TColor TGraphDisplay3D::BackgroundColor() const { return FPanelSample->Color(); }

void TGraphDisplay3D::SetBackgroundColor(TColor Value) {
  FRenderLoop.SetBackground(Value);
  RequestFrame();
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColorFromTColor(Value));
  setPalette(pal);
  for (TGraphPanel* panel : {static_cast<TGraphPanel*>(FPanelSample.get()), FPanelContainer.get(), FPanelCaptionsTop.get(),
                             FPanelCaptionsLeft.get(), FPanelCaptionsBottom.get(), FPanelCaptionsRight.get()}) {
    panel->SetColor(Value);
  }
}

QString TGraphDisplay3D::Caption() const { return FPanelSample->Text(); }
void TGraphDisplay3D::SetCaption(const QString& Value) { FPanelSample->SetText(Value); }

const TGraphFont& TGraphDisplay3D::ControlsFont() const { return FPanelControls->ControlsFont; }
void TGraphDisplay3D::SetControlsFont(const TGraphFont& Value) { FPanelControls->ControlsFont = Value; }

QPixmap TGraphDisplay3D::Panel3DPicture() const { return FPicture->pixmap(); }
void TGraphDisplay3D::SetPanel3DPicture(const QPixmap& Value) { FPicture->setPixmap(Value); }

bool TGraphDisplay3D::Panel3DPictureVisible() const { return !FPicture->isHidden(); }

void TGraphDisplay3D::SetPanel3DPictureVisible(bool Value) {
  FPicture->setVisible(Value);
  // Raising puts the picture above the display's other children.
  if (Value) FPicture->raise();
}

// --- layout -------------------------------------------------------------------------------------

void TGraphDisplay3D::LayoutPanels() {
  if (!FPicture) return;  // still being built
  const int w = width();
  const int h = height();
  int top = 0;
  if (!FPanelControls->isHidden()) {
    FPanelControls->setGeometry(0, 0, w, FPanelControls->height());
    top = FPanelControls->height();
  }
  int bottom = h;
  // Each shown bar is stacked upward from the bottom edge.
  for (QWidget* bar : {static_cast<QWidget*>(FScrollBarSample.get()), static_cast<QWidget*>(FFlatScrollBarSample.get())}) {
    if (bar->isHidden()) continue;
    bottom -= bar->height();
    bar->setGeometry(0, bottom, w, bar->height());
  }
  // The graph panel fills the space between the controls and the bars, clamped so its height never
  // goes negative.
  FPanelGraph->setGeometry(0, top, w, std::max(0, bottom - top));
  const int gw = FPanelGraph->width();
  const int gh = FPanelGraph->height();
  FPanelContainer->setGeometry(0, 0, gw, gh);
  // The caption panels frame the sample panel (their margins come from AdjustPanels).
  const int mh = std::max(FCaptions.MarginHorizontal() - 2, 0);
  FPanelCaptionsLeft->setGeometry(1, 1, mh, std::max(gh - 2, 0));
  FPanelCaptionsRight->setGeometry(gw - FCaptions.MarginHorizontal() + 1, 1, mh, std::max(gh - 2, 0));
  FPanelCaptionsBottom->setGeometry(1, gh - FCaptions.MarginVertical(), std::max(gw - 2, 0), FCaptions.MarginVertical());
  FPanelCaptionsTop->setGeometry(1, 1, std::max(gw - 2, 0), FCaptions.MarginVertical());
  auto shownWidth = [](const QWidget* panel) { return panel->isHidden() ? 0 : panel->width(); };
  auto shownHeight = [](const QWidget* panel) { return panel->isHidden() ? 0 : panel->height(); };
  const int left = shownWidth(FPanelCaptionsLeft.get());
  const int right = shownWidth(FPanelCaptionsRight.get());
  const int upper = shownHeight(FPanelCaptionsTop.get());
  const int lower = shownHeight(FPanelCaptionsBottom.get());
  // The sample panel sits 1 pixel inside the shown caption panels and is 3 pixels smaller in each
  // direction. For gw = 800 with both side panels 38 pixels wide, it is 800 - 76 - 3 = 721 pixels
  // wide.
  FPanelSample->setGeometry(left + 1, upper + 1, std::max(0, gw - right - left - 3), std::max(0, gh - upper - lower - 3));
  FPicture->setGeometry(rect());
  // The render surface always matches the sample panel's size.
  FRenderLoop.SetSurfaceSize(FPanelSample->width(), FPanelSample->height());
  RequestFrame();
}

void TGraphDisplay3D::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The surface follows the sample panel; the next frame is drawn at the new size. The captions
  // sit at fractions of the panel's size: they are placed again.
  LayoutPanels();
  // Captions are rebuilt only while the display is active.
  if (FActive) FCaptions.UpdateCaptions();
}

void TGraphDisplay3D::UpdateSamplePanelVisibility() {
  // The sample panel is shown only when the renderer has a device, and showing it hides the
  // picture.
  const bool shown = FRenderer && FRenderer->HasDevice();
  FPanelContainer->setVisible(shown);
  FPanelSample->setVisible(shown);
  if (shown) FPicture->hide();
  LayoutPanels();
}

void TGraphDisplay3D::ShowLogo() {
  FPanelContainer->hide();
  FPicture->show();
  FPicture->raise();
  for (TGraphPanel* panel : {FPanelCaptionsTop.get(), FPanelCaptionsLeft.get(), FPanelCaptionsBottom.get(), FPanelCaptionsRight.get()}) {
    panel->hide();
  }
  // The labels are deleted, so the next AdjustPanels or UpdateCaptions builds them anew.
  FCaptions.DeleteAllCaptionLabelsX();
  FCaptions.DeleteAllCaptionLabelsY();
}


// --- the scroll position posted by the render thread ----------------------------------------------

void TGraphDisplay3D::PostScrollBarPosition(double Position) {
  auto packet = std::make_unique<TScrollBarPositionPacket>();
  packet->Position = Position;
  // Qt takes the event over (and frees it, with its packet, also when the display is gone).
  QCoreApplication::postEvent(this, std::make_unique<TScrollBarPositionEvent>(std::move(packet)).release());
}

bool TGraphDisplay3D::event(QEvent* event) {
  if (event->type() == static_cast<QEvent::Type>(WM_GD3D_SCROLLBARPOSITION)) {
    // The packet is freed on every path.
    const std::unique_ptr<TScrollBarPositionPacket> packet = std::move(static_cast<TScrollBarPositionEvent*>(event)->Packet);
    try {
      if (packet) {
        // Position is a fraction of the bar's maximum, and the page is centred on it. For a
        // maximum of 1000, a page size of 100 and Position 0.5, the bar goes to 500 - 50 = 450.
        FViewport.SetScrollBarPosition(std::trunc(FViewport.GetScrollBarMax() * packet->Position) - FViewport.GetScrollBarPageSize() / 2);
      }
    } catch (...) {
      // Exceptions do not leave the event handler; they are reported, and the event still counts
      // as handled.
      ReportDroppedException(__func__);
    }
    return true;
  }
  return QWidget::event(event);
}

namespace {
// The vertical wheel as the display's handler takes it; 0 for a horizontal wheel.
std::int16_t WheelDelta(const QWheelEvent& event) {
  return static_cast<std::int16_t>(std::clamp(event.angleDelta().y(), -32768, 32767));
}
}  // namespace

bool TGraphDisplay3D::ZoomByWheel(const QWheelEvent& event) {
  const std::int16_t delta = WheelDelta(event);
  // A zero delta is left unaccepted, so a wheel event passes on to the parent.
  if (delta == 0) return false;
  try {
    return FViewport.WMMouseWheel(delta);
  } catch (...) {
    ReportDroppedException(__func__);
    return false;
  }
}

void TGraphDisplay3D::wheelEvent(QWheelEvent* event) {
  // A wheel turned over the display itself (or handed to it by the host); passed on to the
  // parent when nothing took it.
  event->setAccepted(ZoomByWheel(*event));
}

void TGraphDisplay3D::WheelFromChild(QWheelEvent& event) {
  // The zoom result is ignored; an event handed over from a child is always accepted.
  ZoomByWheel(event);
  event.accept();
}

// --- play state -----------------------------------------------------------------------------------

bool TGraphDisplay3D::IsPlaying() {
  // Without a handler the display never counts as playing.
  return OnNeedPlayStatus && OnNeedPlayStatus(this, ActiveItem()) == gdpsPlaying;
}

bool TGraphDisplay3D::PauseStream(int Index) {
  // True only means the handler was called, and false means no handler is set.
  if (!OnPause) return false;
  OnPause(this, Items.GetItem(Index));
  return true;
}

}  // namespace zentova::graph
