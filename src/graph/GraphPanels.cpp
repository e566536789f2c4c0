/*
 * Turns Qt input events of the display's child controls (the sample panel, both sample scroll bars
 * and the logo picture) into calls on their TGraphPanelHost. Each handler's exceptions are caught
 * and reported through ReportDroppedException, and the event is still accepted. VirtualKeyCode
 * maps Qt keys to Windows virtual key numbers before keys reach the host's key handlers. On a
 * scroll bar the host can change that code, and the bar's own key handling runs only when the code
 * comes back unchanged. The sample panel clears its drag and button flags on release and on leave
 * before it tells the host.
 */
#include "graph/GraphPanels.h"

#include <algorithm>
#include <utility>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "graph/GraphErrors.h"

namespace zentova::graph {

namespace {

// The interaction core takes unsigned coordinates: a drag that leaves the panel to the left
// or top counts as the edge.
QPoint CorePoint(const QPoint& point) { return {std::max(point.x(), 0), std::max(point.y(), 0)}; }

// Only left, right and middle map to a display button. For any other button this returns false, so
// the sample panel passes the event to QWidget's default handling and the picture just accepts it.
bool ToDisplayButton(Qt::MouseButton button, TMouseButton& result) {
  switch (button) {
    case Qt::LeftButton: result = mbLeft; return true;
    case Qt::RightButton: result = mbRight; return true;
    case Qt::MiddleButton: result = mbMiddle; return true;
    default: return false;
  }
}

// Hands a key of a sample scroll bar to the display; true when the bar's own handling should
// follow (no exception, key code left as it was).
bool ForwardScrollBarKey(TGraphPanelHost& display, QObject* bar, const QKeyEvent& event) {
  // The host signals that it consumed a key by changing `code`, for example to 0. The caller then
  // accepts the event without the bar's own handling. An exception also returns false, so the key
  // is swallowed.
  try {
    std::uint16_t code = VirtualKeyCode(event.key(), event.modifiers());
    const std::uint16_t original = code;
    display.ScrollBarKeyDown(bar, code);
    return code == original;
  } catch (...) {
    ReportDroppedException(__func__);
    return false;
  }
}

}  // namespace

std::uint16_t VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  // Qt's letter and digit key values equal the ASCII codes, which are also the virtual key
  // numbers, so they pass through unchanged.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<std::uint16_t>(qtKey);  // 'A'..'Z'
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
    // Keypad digits get their own range, so keypad 3 gives 96 + 3 = 99 while the main-row 3 stays
    // at its ASCII code.
    return static_cast<std::uint16_t>(keypad ? 96 + (qtKey - Qt::Key_0) : qtKey);  // numpad 0..9: 96..105
  }
  // Function keys are contiguous in both numberings, so F1 gives 112 and F5 gives 116.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<std::uint16_t>(112 + (qtKey - Qt::Key_F1));
  // Return and Enter both report 13, so the host cannot tell them apart.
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
  // These codes depend on the keypad modifier: '+' gives 107 from the keypad and 187 from the main
  // row. Plus and Equal share 187, and a non-keypad asterisk has no code (0).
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
  // Each setter only stores its value and schedules a repaint; paintEvent reads all three fields.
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

TPanelSample::TPanelSample(QWidget* parent, TGraphPanelHost& contentParent)
    : TGraphPanel(parent), ContentParent(contentParent) {
  // Without tracking, moves arrive only while a button is held; with it, SampleMouseMoved also
  // runs for plain hovering.
  setMouseTracking(true);
}

void TPanelSample::mouseMoveEvent(QMouseEvent* event) {
  const QPoint raw = event->position().toPoint();
  try {
    // The host receives both points. For a drag at raw (-5, 12), core becomes (0, 12).
    ContentParent.SampleMouseMoved(raw, CorePoint(raw));
  } catch (...) {
    ReportDroppedException(__func__);
  }
  event->accept();
}

void TPanelSample::mousePressEvent(QMouseEvent* event) {
  TMouseButton button;
  if (!ToDisplayButton(event->button(), button)) {
    TGraphPanel::mousePressEvent(event);
    return;
  }
  const QPoint raw = event->position().toPoint();
  try {
    ContentParent.SampleMousePressed(button, raw, CorePoint(raw));
  } catch (...) {
    ReportDroppedException(__func__);
  }
  event->accept();
}

void TPanelSample::mouseReleaseEvent(QMouseEvent* event) {
  TMouseButton button;
  // A middle-button release is not reported to the host and goes to default handling, so the host
  // only sees middle presses.
  if (!ToDisplayButton(event->button(), button) || button == mbMiddle) {
    TGraphPanel::mouseReleaseEvent(event);
    return;
  }
  // Any left or right release ends a marker or selection drag, and these flags are cleared before
  // the host runs.
  FMovingMarker = false;
  FMovingSelection = false;
  (button == mbLeft ? FMouseButtonLeft : FMouseButtonRight) = false;
  try {
    ContentParent.SampleMouseReleased(button, event->position().toPoint());
  } catch (...) {
    ReportDroppedException(__func__);
  }
  event->accept();
}

void TPanelSample::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt delivers a double click in place of the second press. For non-left buttons it is replayed
  // as a press, so the host never sees their double clicks; a left double click produces no second
  // press call.
  if (event->button() != Qt::LeftButton) {
    // Fast clicks of the other buttons count as presses.
    mousePressEvent(event);
    return;
  }
  try {
    ContentParent.SampleDoubleClicked(event->position().toPoint());
  } catch (...) {
    ReportDroppedException(__func__);
  }
  event->accept();
}

void TPanelSample::wheelEvent(QWheelEvent* event) { ContentParent.WheelFromChild(*event); }

// Leaving clears every flag, including FMouseButtonMiddle, which nothing else clears. This keeps a
// button released outside the panel from leaving a drag running.
void TPanelSample::leaveEvent(QEvent* event) {
  FMovingMarker = false;
  FMovingSelection = false;
  FMouseButtonLeft = false;
  FMouseButtonRight = false;
  FMouseButtonMiddle = false;
  ContentParent.SampleLeft();
  TGraphPanel::leaveEvent(event);
}

// --- TSampleScrollBar ---------------------------------------------------------------------------

TSampleScrollBar::TSampleScrollBar(QWidget* parent, TGraphPanelHost& display)
    : QScrollBar(Qt::Horizontal, parent), FDisplay(display) {
  setInvertedControls(false);  // the right arrow key moves towards the end
  ApplyRange();
}

void TSampleScrollBar::ApplyRange() {
  // QScrollBar's range is the range of positions, so the top is FMax - FPageSize, held at FMin or
  // above. For example, Min 0, Max 5000 and PageSize 1000 give positions 0..4000 and a page step
  // of 1000. A page larger than Max - Min collapses the range to Min..Min.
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

void TSampleScrollBar::wheelEvent(QWheelEvent* event) { FDisplay.WheelFromChild(*event); }

// --- TSampleFlatScrollBar -----------------------------------------------------------------------

TSampleFlatScrollBar::TSampleFlatScrollBar(QWidget* parent, TGraphPanelHost& display)
    : TFatScrollBar(parent), FDisplay(display) {
  // Click focus lets the bar receive keys after a click while Tab focus passes it by.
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

void TSampleFlatScrollBar::wheelEvent(QWheelEvent* event) { FDisplay.WheelFromChild(*event); }

void TSampleFlatScrollBar::keyPressEvent(QKeyEvent* event) {
  if (ForwardScrollBarKey(FDisplay, this, *event)) {
    TFatScrollBar::keyPressEvent(event);
  } else {
    event->accept();
  }
}

// --- TSamplePicture -----------------------------------------------------------------------------

TSamplePicture::TSamplePicture(QWidget* parent, TGraphPanelHost& display) : QLabel(parent), FDisplay(display) {
  // Scaled contents stretch the logo to the label's size.
  setScaledContents(true);
  setMouseTracking(true);
}

void TSamplePicture::keyPressEvent(QKeyEvent* event) {
  try {
    // Unlike the scroll bars, the label's own key handling follows whatever the host does with
    // `code`. Only an exception skips it.
    std::uint16_t code = VirtualKeyCode(event->key(), event->modifiers());
    FDisplay.PictureKeyDown(code);
  } catch (...) {
    ReportDroppedException(__func__);
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

void TSamplePicture::mousePressEvent(QMouseEvent* event) {
  TMouseButton button;
  // Unmapped buttons are accepted with nothing forwarded, so the picture never passes a click on
  // to its parent.
  if (ToDisplayButton(event->button(), button)) {
    try {
      FDisplay.PictureMousePressed(button, event->position().toPoint());
    } catch (...) {
      ReportDroppedException(__func__);
    }
  }
  event->accept();
}

void TSamplePicture::mouseReleaseEvent(QMouseEvent* event) {
  TMouseButton button;
  if (ToDisplayButton(event->button(), button) && button != mbMiddle) {
    try {
      FDisplay.PictureMouseReleased(button, event->position().toPoint());
    } catch (...) {
      ReportDroppedException(__func__);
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
    FDisplay.PictureDoubleClicked(event->position().toPoint());
  } catch (...) {
    ReportDroppedException(__func__);
  }
  event->accept();
}

void TSamplePicture::mouseMoveEvent(QMouseEvent* event) {
  try {
    FDisplay.PictureMouseMoved(event->position().toPoint());
  } catch (...) {
    ReportDroppedException(__func__);
  }
  event->accept();
}

void TSamplePicture::wheelEvent(QWheelEvent* event) {
  try {
    // Only the vertical wheel delta is forwarded, clamped to the 16-bit range, so 40000 becomes
    // 32767. Changes the host makes to `delta` are not read back.
    std::int16_t delta = static_cast<std::int16_t>(std::clamp(event->angleDelta().y(), -32768, 32767));
    FDisplay.PictureWheel(delta);
  } catch (...) {
    ReportDroppedException(__func__);
  }
  event->accept();
}

}  // namespace zentova::graph
