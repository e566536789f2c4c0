/*
 * A self-painted scroll bar widget. Setters check and store each property, then relayout:
 * RebuildGeometry places the two arrow buttons and their triangles, and RebuildScroller places the
 * thumb and the two track pieces from Min, Max, Position and PageSize. All layout is worked out
 * along one axis and mapped to x or y by Kind, so horizontal and vertical bars share the code.
 * Mouse handlers keep a cold, hot or down state per area, turn a thumb drag into a Position, and
 * start a QTimer whose ticks step Position while an arrow or track piece stays held. Every style
 * change reaches update().
 */
#include "graph/fatscrollbar/FatScrollBar.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

namespace zentova::graph {

namespace {

// Pixel arithmetic truncates like the rest of the layout; values far outside the screen
// (a huge page size over a tiny range) are held to a range an int can carry.
int TruncPixels(double value) {
  // NaN becomes 0, and the clamp comes before the cast because an out-of-range double cast to int
  // is undefined. The cast truncates toward zero, so 12.9 gives 12 and -0.5 gives 0.
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(value, -1.0e9, 1.0e9));
}

// nearbyint in the default rounding mode sends halves to the even neighbour: 44.5 gives 44 and
// 45.5 gives 46.
int RoundPixels(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::nearbyint(std::clamp(value, -1.0e9, 1.0e9)));
}

// The thumb and saNone never auto-repeat.
bool IsRepeatArea(TScrollbarArea area) {
  return area == saArrowDown || area == saArrowUp || area == saTrackDown || area == saTrackUp;
}

// This order decides the painting order, later areas over earlier ones. It also decides which area
// AreaAt reports where rectangles overlap.
constexpr std::array<TScrollbarArea, 5> kPaintedAreas{saArrowDown, saArrowUp, saTrackDown, saTrackUp, saScroller};

}  // namespace

void TStateStyleProperty::Changed() {
  if (OnChange) OnChange();
}

void TStateStyleProperty::SetColor(TAreaState state, TColor value) {
  // An equal value returns early, so no repaint is requested.
  if (FColor[state] == value) return;
  FColor[state] = value;
  Changed();
}

void TStateStyleProperty::SetStyle(TAreaState state, Qt::BrushStyle value) {
  if (FStyle[state] == value) return;
  FStyle[state] = value;
  Changed();
}

void TStateStyleProperty::SetPattern(TAreaState state, const QPixmap& value) {
  // Patterns are not compared, so every call fires Changed.
  FPattern[state] = value;
  Changed();
}

// Each SetColor fires on its own, so one call can fire up to three times.
void TStateStyleProperty::SetColors(TColor cold, TColor hot, TColor down) {
  SetColor(asCold, cold);
  SetColor(asHot, hot);
  SetColor(asDown, down);
}

TStyleProperty::TStyleProperty() {
  // The lambda reads OnChange when it runs, so a handler set later, as WireStyle does, is still
  // reached. It captures this, which is why copying is deleted.
  Border.OnChange = [this] {
    if (OnChange) OnChange();
  };
  // Fill shares the same forwarding lambda, so a change to either part reaches the single
  // OnChange.
  Fill.OnChange = Border.OnChange;
}

TFatScrollBar::TFatScrollBar(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  // These run before WireStyle, while OnChange is still empty, so they request no repaint.
  StyleArrow.Border.SetColors(clWindowText, clWindow, clWindow);
  StyleArrow.Fill.SetColors(clWindowText, clWindow, clWindow);
  StyleArrowButton.Border.SetColors(clBtnShadow, clBtnShadow, clWindow);
  StyleArrowButton.Fill.SetColors(clBtnFace, clBtnShadow, clWindowText);
  StyleTrack.Border.SetColors(clBtnShadow, clBtnShadow, clWindow);
  StyleTrack.Fill.SetColors(clWindow, clBtnShadow, clWindowText);
  StyleScroller.Border.SetColors(clBtnShadow, clBtnShadow, clWindow);
  StyleScroller.Fill.SetColors(clBtnFace, clBtnShadow, clWindowText);
  for (TStyleProperty* style : {&StyleArrow, &StyleArrowButton, &StyleScroller, &StyleTrack}) WireStyle(*style);

  // The timer is configured here but only StartRepeat starts it.
  FScrollTimer.setInterval(static_cast<int>(FScrollInterval));
  connect(&FScrollTimer, &QTimer::timeout, this, &TFatScrollBar::ScrollTimerTick);
  // A widget that is not yet shown gets its resize event only when it is shown, so the layout is
  // built here explicitly.
  resize(150, 18);
  RebuildGeometry();
}

TFatScrollBar::~TFatScrollBar() = default;

void TFatScrollBar::WireStyle(TStyleProperty& style) {
  style.OnChange = [this] { update(); };
}

// --- properties ---------------------------------------------------------------------

void TFatScrollBar::SetKind(TScrollBarKind value) {
  // There is no equality check, so every call relayouts.
  FKind = value;
  RebuildGeometry();
}

void TFatScrollBar::SetMin(double value) {
  // Negated comparisons also reject NaN, because every comparison with NaN is false.
  if (value == FMin || !(value >= 0) || !(value <= FMax)) return;
  FMin = value;
  RebuildScroller();
}

void TFatScrollBar::SetMax(double value) {
  if (value == FMax || !(value >= 0) || !(value >= FMin)) return;
  FMax = value;
  RebuildScroller();
}

void TFatScrollBar::SetPosition(double value) {
  // OnChange fires after the relayout, so a handler sees the new thumb rectangle.
  if (value == FPosition || !(value >= FMin) || !(value <= FMax)) return;
  FPosition = value;
  RebuildScroller();
  if (OnChange) OnChange();
}

void TFatScrollBar::SetPageSize(double value) {
  FPageSize = value;
  RebuildScroller();
}

void TFatScrollBar::SetLargeChange(double value) {
  // LargeChange must stay at least SmallChange. With SmallChange 1, a value of 0.5 is ignored.
  if (value == FLargeChange || !(value > 0) || !(value >= FSmallChange)) return;
  FLargeChange = value;
}

void TFatScrollBar::SetSmallChange(double value) {
  // SmallChange must stay strictly below LargeChange. With LargeChange 5, a value of 5 is ignored.
  if (value == FSmallChange || !(value > 0) || !(value < FLargeChange)) return;
  FSmallChange = value;
}

void TFatScrollBar::SetArrowWidth(int value) {
  // The limit uses the current length. A 150-pixel bar caps the value at 75, and std::max applied
  // last still gives 2 on a bar under 4 pixels.
  FArrowWidth = std::max(2, std::min(value, LengthAlong() / 2));
  RebuildGeometry();
}

void TFatScrollBar::SetArrowStretch(int value) {
  // A value of 0 gives 1, and 250 gives 100.
  FArrowStretch = value <= 0 ? 1 : std::min(value, 100);
  RebuildGeometry();
}

void TFatScrollBar::SetScrollerWidth(int value) {
  // With length 150 and arrows of 18, the cap is 150 - 36 - 1 = 113.
  FScrollerWidth = std::max(2, std::min(value, LengthAlong() - 2 * FArrowWidth - 1));
  RebuildScroller();
}

void TFatScrollBar::SetScrollInterval(double value) {
  if (!(value > 0) || !(value < 10000)) return;
  // The value is truncated, so 49.7 becomes 49 ms.
  FScrollInterval = std::trunc(value);
  FScrollTimer.setInterval(static_cast<int>(FScrollInterval));
}

// --- geometry -----------------------------------------------------------------------

int TFatScrollBar::LengthAlong() const { return FKind == sbHorizontal ? width() : height(); }
int TFatScrollBar::LengthAcross() const { return FKind == sbHorizontal ? height() : width(); }
int TFatScrollBar::Along(QPoint point) const { return FKind == sbHorizontal ? point.x() : point.y(); }

// For a vertical bar the along and across coordinates swap places.
QPoint TFatScrollBar::MakePoint(int along, int across) const {
  return FKind == sbHorizontal ? QPoint(along, across) : QPoint(across, along);
}

// A reversed or equal pair gives an empty rectangle, which PaintArea skips and contains never
// matches.
QRect TFatScrollBar::MakeRect(int alongFrom, int alongTo) const {
  const int across = LengthAcross();
  return FKind == sbHorizontal ? QRect(alongFrom, 0, alongTo - alongFrom, across)
                               : QRect(0, alongFrom, across, alongTo - alongFrom);
}

// Trace on the default 150x18 bar, arrow 18, stretch 35: tip 6, base 11, mid 9, side1 6, side2 11.
// The first triangle is (6,9),(11,6),(11,11), pointing toward 0. With shift 132 the second is
// (143,9),(138,6),(138,11), pointing toward the far end.
void TFatScrollBar::RebuildGeometry() {
  const int length = LengthAlong();
  const int across = LengthAcross();
  const int aw = FArrowWidth;
  const double s = FArrowStretch / 100.0;
  const int tip = TruncPixels(aw * s);
  const int base = TruncPixels(aw * (1 - s));
  const int mid = TruncPixels(across * 0.5);
  const int side1 = TruncPixels(across * s);
  const int side2 = TruncPixels(across * (1 - s));

  FAreaRect[saArrowDown] = MakeRect(0, aw);
  FArrowPoly[0] = QPolygon({MakePoint(tip, mid), MakePoint(base, side1), MakePoint(base, side2)});
  const int shift = length - aw;
  FAreaRect[saArrowUp] = MakeRect(shift, length);
  FArrowPoly[1] = QPolygon({MakePoint(shift + base, mid), MakePoint(shift + tip, side1), MakePoint(shift + tip, side2)});
  // An empty rectangle never contains a point, so saNone is never hit.
  FAreaRect[saNone] = QRect();
  RebuildScroller();
}

// Trace with length 150, arrow 18, PageSize 10, Max 100, Position 50. The track is 114 and the
// thumb is trunc(11.4) = 11, raised to 25. Travel is 89, so left = 18 + round(44.5) = 62. The
// thumb spans 62..87, the lower track 18..62 and the upper track 87..132.
void TFatScrollBar::RebuildScroller() {
  const int length = LengthAlong();
  const int aw = FArrowWidth;
  const int track = length - 2 * aw;
  // Max must be positive for the proportions; without it the thumb covers the track.
  int thumb = FMax > 0 ? TruncPixels(track * FPageSize / FMax) : track;
  thumb = std::max(thumb, 25);
  // The computed length replaces any ScrollerWidth set earlier; mouseMoveEvent uses it for the
  // drag range.
  FScrollerWidth = thumb;
  const int travel = (length - aw) - aw - thumb;
  // Position 0 puts the thumb against the first arrow, and Position equal to Max puts its end at
  // length - aw. The fraction is taken from 0, not from Min.
  const int left = aw + (FMax > 0 ? RoundPixels(FPosition / FMax * 100 * travel / 100) : 0);
  FAreaRect[saScroller] = MakeRect(left, left + thumb);
  FAreaRect[saTrackDown] = MakeRect(aw, left);
  FAreaRect[saTrackUp] = MakeRect(left + thumb, length - aw);
  update();
}

// The first area in kPaintedAreas that contains the point wins.
TScrollbarArea TFatScrollBar::AreaAt(QPoint point) const {
  for (TScrollbarArea area : kPaintedAreas) {
    if (FAreaRect[area].contains(point)) return area;
  }
  return saNone;
}

void TFatScrollBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RebuildGeometry();
}

// --- painting -----------------------------------------------------------------------

namespace {

// A non-null pattern takes precedence over the colour and the brush style.
QBrush StateBrush(const TStateStyleProperty& style, TAreaState state, const QPalette& palette) {
  if (!style.Pattern(state).isNull()) return QBrush(style.Pattern(state));
  return QBrush(QColorFromTColor(style.Color(state), palette), style.Style(state));
}

}  // namespace

void TFatScrollBar::PaintArea(QPainter& painter, TScrollbarArea area) const {
  const QRect rect = FAreaRect[area];
  // A track piece of zero length, for example when the thumb touches an arrow, has an empty
  // rectangle and is skipped.
  if (rect.isEmpty()) return;
  const TAreaState state = FAreaState[area];
  const bool arrow = area == saArrowDown || area == saArrowUp;
  const TStyleProperty& style = arrow ? StyleArrowButton : area == saScroller ? StyleScroller : StyleTrack;
  const QPalette& pal = palette();

  painter.fillRect(rect, StateBrush(style.Fill, state, pal));
  // One-pixel outline inside the rectangle.
  const QBrush border = StateBrush(style.Border, state, pal);
  // right() and bottom() are the last pixel inside the rectangle, so all four one-pixel lines stay
  // within it.
  painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), border);
  painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), border);
  painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), border);
  painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), border);

  if (arrow) {
    painter.setBrush(StateBrush(StyleArrow.Fill, state, pal));
    // The glyph outline uses only the border colour; its pattern and brush style play no part.
    painter.setPen(QColorFromTColor(StyleArrow.Border.Color(state), pal));
    painter.drawPolygon(FArrowPoly[area == saArrowUp ? 1 : 0]);
  }
}

void TFatScrollBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Every area is painted on each event, whatever region was invalidated.
  for (TScrollbarArea area : kPaintedAreas) PaintArea(painter, area);
}

// --- mouse --------------------------------------------------------------------------

void TFatScrollBar::SetAreaStates(QPoint point, bool leftDown, bool pressing) {
  // The hit area turns down when the left button is held and this is the press itself or the area
  // the press began in; otherwise it turns hot. All other areas turn cold. Only areas that change
  // are repainted, each through its own rectangle.
  const TScrollbarArea hit = AreaAt(point);
  for (TScrollbarArea area : kPaintedAreas) {
    TAreaState state = asCold;
    if (area == hit) state = leftDown && (pressing || area == FDownAt) ? asDown : asHot;
    if (state != FAreaState[area]) {
      FAreaState[area] = state;
      update(FAreaRect[area]);
    }
  }
}

// If the timer is already running it is only retargeted, not restarted. The first step therefore
// comes one interval after the press.
void TFatScrollBar::StartRepeat(TScrollbarArea area) {
  FScrollArea = area;
  if (!FScrollTimer.isActive()) FScrollTimer.start();
}

void TFatScrollBar::mousePressEvent(QMouseEvent* event) {
  // The point and buttons are stored so that timer ticks, which get no event, can read the latest
  // mouse state.
  FMousePoint = event->position().toPoint();
  FMouseButtons = event->buttons();
  FMouseModifiers = event->modifiers();
  const bool left = event->button() == Qt::LeftButton;
  SetAreaStates(FMousePoint, left, true);
  if (!left) return;  // only the left button scrolls
  // Only a left press records where it began.
  FDownAt = AreaAt(FMousePoint);
  if (IsRepeatArea(FDownAt)) {
    StartRepeat(FDownAt);
  } else if (FDownAt == saScroller) {
    FScrolling = true;
    FScrollPos = FMousePoint;
    // The grab offset keeps the thumb's grab point under the pointer while dragging.
    FScrollOffset = FMousePoint - FAreaRect[saScroller].topLeft();
  }
}

void TFatScrollBar::mouseMoveEvent(QMouseEvent* event) {
  FMousePoint = event->position().toPoint();
  FMouseButtons = event->buttons();
  FMouseModifiers = event->modifiers();
  const bool left = FMouseButtons.testFlag(Qt::LeftButton);
  if (left && FDownAt == saScroller) {
    const double free = LengthAlong() - 2 * FArrowWidth - FScrollerWidth;
    if (free <= 0) return;  // the thumb fills the track: nothing to drag
    const int offset = FKind == sbHorizontal ? FScrollOffset.x() : FScrollOffset.y();
    // Trace with free = 89 and a grab 5 pixels in, pointer at 67: c = 44 / 89 * 100 ≈ 49.4, so
    // Position ≈ 49.4. SetPosition ignores values above Max, so a pointer past the far end leaves
    // Position at its last accepted value.
    const double c = (Along(FMousePoint) - FArrowWidth - offset) / free * 100;
    SetPosition(std::max(0.0, c * FMax / 100));
    return;
  }
  SetAreaStates(FMousePoint, left, false);
  const TScrollbarArea hit = AreaAt(FMousePoint);
  // A tick stops the timer when the pointer leaves the held area, and moving back over it restarts
  // the repeat.
  if (left && hit == FDownAt && IsRepeatArea(hit)) StartRepeat(hit);
}

void TFatScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  FMousePoint = event->position().toPoint();
  FMouseButtons = event->buttons();
  FMouseModifiers = event->modifiers();
  if (event->button() == Qt::LeftButton) {
    // Releasing the left button ends any auto-repeat.
    FScrollTimer.stop();
    if (AreaAt(FMousePoint) == FDownAt) {
      FScrolling = false;
      FDownAt = saNone;
    }
  }
  SetAreaStates(FMousePoint, false, false);
}

void TFatScrollBar::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (OnMouseIn) OnMouseIn();
}

void TFatScrollBar::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // (-1,-1) lies outside every area, so every area goes cold.
  FMousePoint = QPoint(-1, -1);
  FMouseButtons = Qt::NoButton;
  SetAreaStates(FMousePoint, false, false);
  if (OnMouseOut) OnMouseOut();
}

void TFatScrollBar::ScrollTimerTick() {
  // The repeat steps only while the pointer stays over the held area. Holding the lower track, the
  // thumb moves toward the pointer until it covers it; then this test fails and the timer stops.
  if (FScrollArea != saNone && FScrollArea == FDownAt && FAreaRect[FScrollArea].contains(FMousePoint)) {
    double value = FPosition;
    switch (FScrollArea) {
      // Each step is truncated to a whole number, so 7.6 - 1 gives 6.
      case saArrowDown: value = std::trunc(FPosition - FSmallChange); break;
      case saArrowUp: value = std::trunc(FPosition + FSmallChange); break;
      case saTrackDown: value = std::trunc(FPosition - FLargeChange); break;
      case saTrackUp: value = std::trunc(FPosition + FLargeChange); break;
      default: break;
    }
    // Values are clamped to whole-numbered Min..Max: Position 98 plus LargeChange 5 gives 103,
    // clamped to 100.
    value = std::max(std::trunc(FMin), std::min(value, std::trunc(FMax)));
    // At the limit the value is unchanged, so SetPosition ignores it and OnChange does not fire.
    SetPosition(value);
    return;
  }
  // The pointer left the held area or the button was released, so the timer stops and the states
  // are refreshed from the last known buttons.
  FScrollTimer.stop();
  SetAreaStates(FMousePoint, FMouseButtons.testFlag(Qt::LeftButton), false);
}

}  // namespace zentova::graph
