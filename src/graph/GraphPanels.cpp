#include "graph/GraphPanels.h"

#include <algorithm>
#include <utility>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "graph/GraphDisplay3D.h"
#include "graph/render/FailureLog.h"

namespace zentova::graph {

namespace {

// The interaction core takes unsigned coordinates: a drag that leaves the panel to the left
// or top counts as the edge.
QPoint CorePoint(const QPoint& point) { return {std::max(point.x(), 0), std::max(point.y(), 0)}; }

bool ToDisplayButton(Qt::MouseButton button, TMouseButton& result) {
  switch (button) {
    case Qt::LeftButton: result = mbLeft; return true;
    case Qt::RightButton: result = mbRight; return true;
    case Qt::MiddleButton: result = mbMiddle; return true;
    default: return false;
  }
}

// The host's view of the buttons, the same from the view and from the logo: a press is
// OnMouseDown then OnClick, a release OnMouseUp, a left double-click OnDblClick.
void ReportPress(TGraphDisplay3D& display, TMouseButton button, QPoint point) {
  if (display.OnMouseDown) display.OnMouseDown(&display, button, point.x(), point.y());
  if (display.OnClick) display.OnClick(&display);
}

void ReportRelease(TGraphDisplay3D& display, TMouseButton button, QPoint point) {
  if (display.OnMouseUp) display.OnMouseUp(&display, button, point.x(), point.y());
}

void ReportDoubleClick(TGraphDisplay3D& display, QPoint point, TGraphDisplayItem* item, TGraphDisplayMarker* marker) {
  if (display.OnDblClick) display.OnDblClick(&display, point.x(), point.y(), item, marker);
}

// Hands a key of a sample scroll bar to the display; true when the bar's own handling should
// follow (no exception, key code left as it was).
bool ForwardScrollBarKey(TGraphDisplay3D& display, QObject* bar, const QKeyEvent& event) {
  try {
    std::uint16_t code = VirtualKeyCode(event.key(), event.modifiers());
    const std::uint16_t original = code;
    display.SampleScrollBarKeyDown(bar, code);
    return code == original;
  } catch (...) {
    render::ReportDroppedException(__func__);
    return false;
  }
}

}  // namespace

std::uint16_t VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<std::uint16_t>(qtKey);  // 'A'..'Z'
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
    return static_cast<std::uint16_t>(keypad ? 96 + (qtKey - Qt::Key_0) : qtKey);  // numpad 0..9: 96..105
  }
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<std::uint16_t>(112 + (qtKey - Qt::Key_F1));
  static constexpr std::pair<int, std::uint16_t> kKeys[] = {
      {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},     {Qt::Key_Return, 13},  {Qt::Key_Enter, 13},
      {Qt::Key_Shift, 16},    {Qt::Key_Control, 17}, {Qt::Key_Alt, 18},     {Qt::Key_Pause, 19},
      {Qt::Key_Escape, 27},   {Qt::Key_Space, 32},   {Qt::Key_PageUp, 33},  {Qt::Key_PageDown, 34},
      {Qt::Key_End, 35},      {Qt::Key_Home, 36},    {Qt::Key_Left, 37},    {Qt::Key_Up, 38},
      {Qt::Key_Right, 39},    {Qt::Key_Down, 40},    {Qt::Key_Insert, 45},  {Qt::Key_Delete, 46},
  };
  for (const auto& [key, code] : kKeys) {
    if (key == qtKey) return code;
  }
  switch (qtKey) {
    case Qt::Key_Plus: return keypad ? 107 : 187;
    case Qt::Key_Minus: return keypad ? 109 : 189;
    case Qt::Key_Asterisk: return keypad ? 106 : 0;
    case Qt::Key_Slash: return keypad ? 111 : 191;
    case Qt::Key_Period: return keypad ? 110 : 190;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Equal: return 187;
    default: return 0;
  }
}

// --- TGraphPanel --------------------------------------------------------------------------------

TGraphPanel::TGraphPanel(QWidget* parent) : QWidget(parent) {}

void TGraphPanel::SetColor(TColor value) {
  FColor = value;
  update();
}

void TGraphPanel::SetText(const QString& value) {
  FText = value;
  update();
}

void TGraphPanel::SetTextColor(const QColor& value) {
  FTextColor = value;
  update();
}

void TGraphPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColorFromTColor(FColor, palette()));
  if (!FText.isEmpty()) {
    painter.setPen(FTextColor);
    painter.drawText(rect(), Qt::AlignCenter, FText);
  }
}

// --- TPanelSample -------------------------------------------------------------------------------

TPanelSample::TPanelSample(QWidget* parent, TGraphDisplay3D& contentParent)
    : TGraphPanel(parent), ContentParent(contentParent) {
  setMouseTracking(true);
}

void TPanelSample::mouseMoveEvent(QMouseEvent* event) {
  TGraphDisplay3D& display = ContentParent;
  const QPoint raw = event->position().toPoint();
  const QPoint point = CorePoint(raw);
  try {
    if (display.FRenderer && display.FRenderer->HasDevice()) display.SampleMouseMove(point.x(), point.y());
    if (display.OnMouseMove) display.OnMouseMove(&display, raw.x(), raw.y());
    if (display.ShowControls && display.OnCursorPositionTextNeeded) {
      QString text;
      display.OnCursorPositionTextNeeded(&display, display.ActiveItem(), nullptr, display.MousePosition2XValue(point.x()),
                                         text);
      display.PanelControls()->SetPositionText(text);
    }
    if (display.CaptureMouseOnHover) display.ScrollBarSample()->setFocus();
  } catch (...) {
    render::ReportDroppedException(__func__);
  }
  event->accept();
}

void TPanelSample::mousePressEvent(QMouseEvent* event) {
  TGraphDisplay3D& display = ContentParent;
  TMouseButton button;
  if (!ToDisplayButton(event->button(), button)) {
    TGraphPanel::mousePressEvent(event);
    return;
  }
  const QPoint raw = event->position().toPoint();
  const QPoint point = CorePoint(raw);
  try {
    ReportPress(display, button, raw);
    display.SampleMouseDown(button, point.x(), point.y());
  } catch (...) {
    render::ReportDroppedException(__func__);
  }
  event->accept();
}

void TPanelSample::mouseReleaseEvent(QMouseEvent* event) {
  TGraphDisplay3D& display = ContentParent;
  TMouseButton button;
  if (!ToDisplayButton(event->button(), button) || button == mbMiddle) {
    TGraphPanel::mouseReleaseEvent(event);
    return;
  }
  FMovingMarker = false;
  FMovingSelection = false;
  (button == mbLeft ? FMouseButtonLeft : FMouseButtonRight) = false;
  const QPoint raw = event->position().toPoint();
  try {
    ReportRelease(display, button, raw);
  } catch (...) {
    render::ReportDroppedException(__func__);
  }
  event->accept();
}

void TPanelSample::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // Fast clicks of the other buttons count as presses.
    mousePressEvent(event);
    return;
  }
  TGraphDisplay3D& display = ContentParent;
  const QPoint raw = event->position().toPoint();
  try {
    TGraphDisplayItem* item = display.ActiveItem();
    TGraphDisplayMarker* marker = nullptr;
    if (item && display.FActiveMarker >= 0) marker = item->Markers.GetItem(static_cast<int>(display.FActiveMarker));
    ReportDoubleClick(display, raw, item, marker);
  } catch (...) {
    render::ReportDroppedException(__func__);
  }
  event->accept();
}

void TPanelSample::wheelEvent(QWheelEvent* event) { ContentParent.WheelEventFromChild(event); }

void TPanelSample::leaveEvent(QEvent* event) {
  FMovingMarker = false;
  FMovingSelection = false;
  FMouseButtonLeft = false;
  FMouseButtonRight = false;
  FMouseButtonMiddle = false;
  if (ContentParent.FActiveMarker != -1) ContentParent.RequestFrame();
  ContentParent.FActiveMarker = -1;
  TGraphPanel::leaveEvent(event);
}

// --- TSampleScrollBar ---------------------------------------------------------------------------

TSampleScrollBar::TSampleScrollBar(QWidget* parent, TGraphDisplay3D& display)
    : QScrollBar(Qt::Horizontal, parent), FDisplay(display) {
  setInvertedControls(false);  // the right arrow key moves towards the end
  ApplyRange();
}

void TSampleScrollBar::ApplyRange() {
  setRange(FMin, std::max(FMin, FMax - FPageSize));
  setPageStep(FPageSize);
}

void TSampleScrollBar::SetMin(int value) {
  FMin = value;
  ApplyRange();
}

void TSampleScrollBar::SetMax(int value) {
  FMax = value;
  ApplyRange();
}

void TSampleScrollBar::SetPageSize(int value) {
  FPageSize = value;
  ApplyRange();
}

void TSampleScrollBar::keyPressEvent(QKeyEvent* event) {
  if (ForwardScrollBarKey(FDisplay, this, *event)) {
    QScrollBar::keyPressEvent(event);
  } else {
    event->accept();
  }
}

void TSampleScrollBar::wheelEvent(QWheelEvent* event) { FDisplay.WheelEventFromChild(event); }

// --- TSampleFlatScrollBar -----------------------------------------------------------------------

TSampleFlatScrollBar::TSampleFlatScrollBar(QWidget* parent, TGraphDisplay3D& display)
    : TFatScrollBar(parent), FDisplay(display) {
  setFocusPolicy(Qt::ClickFocus);
  StyleArrow.Border.SetColors(0x00FF00, 0, 0x00FFFF);
  StyleArrow.Fill.SetColors(0x00FF00, 0, 0);
  StyleArrowButton.Border.SetColors(0, 0, 0);
  StyleArrowButton.Fill.SetColors(0, 0x00FFFF, 0x00FFFF);
  StyleScroller.Border.SetColors(0, 0, 0);
  StyleScroller.Fill.SetColors(0x00FF00, 0x00FFFF, 0x00FFFF);
  StyleTrack.Border.SetColors(0, 0, 0);
  StyleTrack.Fill.SetColors(0, 0, 0);
}

void TSampleFlatScrollBar::wheelEvent(QWheelEvent* event) { FDisplay.WheelEventFromChild(event); }

void TSampleFlatScrollBar::keyPressEvent(QKeyEvent* event) {
  if (ForwardScrollBarKey(FDisplay, this, *event)) {
    TFatScrollBar::keyPressEvent(event);
  } else {
    event->accept();
  }
}

// --- TSamplePicture -----------------------------------------------------------------------------

TSamplePicture::TSamplePicture(QWidget* parent, TGraphDisplay3D& display) : QLabel(parent), FDisplay(display) {
  setScaledContents(true);
  setMouseTracking(true);
}

void TSamplePicture::keyPressEvent(QKeyEvent* event) {
  try {
    std::uint16_t code = VirtualKeyCode(event->key(), event->modifiers());
    if (FDisplay.OnKeyDown) FDisplay.OnKeyDown(&FDisplay, code);
  } catch (...) {
    render::ReportDroppedException(__func__);
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

void TSamplePicture::mousePressEvent(QMouseEvent* event) {
  TMouseButton button;
  if (ToDisplayButton(event->button(), button)) {
    try {
      ReportPress(FDisplay, button, event->position().toPoint());
    } catch (...) {
      render::ReportDroppedException(__func__);
    }
  }
  event->accept();
}

void TSamplePicture::mouseReleaseEvent(QMouseEvent* event) {
  TMouseButton button;
  if (ToDisplayButton(event->button(), button) && button != mbMiddle) {
    try {
      ReportRelease(FDisplay, button, event->position().toPoint());
    } catch (...) {
      render::ReportDroppedException(__func__);
    }
  }
  event->accept();
}

void TSamplePicture::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    mousePressEvent(event);
    return;
  }
  try {
    ReportDoubleClick(FDisplay, event->position().toPoint(), nullptr, nullptr);
  } catch (...) {
    render::ReportDroppedException(__func__);
  }
  event->accept();
}

void TSamplePicture::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  try {
    if (FDisplay.OnMouseMove) FDisplay.OnMouseMove(&FDisplay, point.x(), point.y());
  } catch (...) {
    render::ReportDroppedException(__func__);
  }
  event->accept();
}

void TSamplePicture::wheelEvent(QWheelEvent* event) {
  try {
    std::int16_t delta = static_cast<std::int16_t>(std::clamp(event->angleDelta().y(), -32768, 32767));
    if (FDisplay.OnMouseWheel) FDisplay.OnMouseWheel(&FDisplay, delta);
  } catch (...) {
    render::ReportDroppedException(__func__);
  }
  event->accept();
}

}  // namespace zentova::graph
