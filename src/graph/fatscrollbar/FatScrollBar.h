#pragma once
// TFatScrollBar: a self-painted scroll bar with a double-valued range, a thumb ("scroller")
// whose length follows the page size, three colour states per part (cold, hot = under the
// mouse, down = pressed) and auto-repeat while an arrow or the track is held.
//
// Property rules: out-of-range values are ignored or clamped, nothing raises. In particular a
// Position outside Min..Max is ignored (not clamped), so a caller can hand over any value.
// Every accepted Position change fires OnChange.
//
// Thread rules: a widget; every call on the interface thread.

#include <array>
#include <functional>

#include <QPixmap>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include "graph/fatscrollbar/Color.h"

namespace zentova::graph {

enum TScrollbarArea { saArrowDown = 0, saArrowUp = 1, saTrackDown = 2, saTrackUp = 3, saScroller = 4, saNone = 5 };
enum TAreaState { asCold = 0, asHot = 1, asDown = 2 };
enum TScrollBarKind { sbHorizontal = 0, sbVertical = 1 };

// Colour, brush style and pattern for each of the three states of one part.
class TStateStyleProperty {
 public:
  // Colour and style setters fire OnChange only when the value differs; a pattern setter
  // always fires it.
  TColor ColorCold() const { return FColor[asCold]; }
  TColor ColorHot() const { return FColor[asHot]; }
  TColor ColorDown() const { return FColor[asDown]; }
  void SetColorCold(TColor value) { SetColor(asCold, value); }
  void SetColorHot(TColor value) { SetColor(asHot, value); }
  void SetColorDown(TColor value) { SetColor(asDown, value); }

  Qt::BrushStyle StyleCold() const { return FStyle[asCold]; }
  Qt::BrushStyle StyleHot() const { return FStyle[asHot]; }
  Qt::BrushStyle StyleDown() const { return FStyle[asDown]; }
  void SetStyleCold(Qt::BrushStyle value) { SetStyle(asCold, value); }
  void SetStyleHot(Qt::BrushStyle value) { SetStyle(asHot, value); }
  void SetStyleDown(Qt::BrushStyle value) { SetStyle(asDown, value); }

  const QPixmap& PatternCold() const { return FPattern[asCold]; }
  const QPixmap& PatternHot() const { return FPattern[asHot]; }
  const QPixmap& PatternDown() const { return FPattern[asDown]; }
  void SetPatternCold(const QPixmap& value) { SetPattern(asCold, value); }
  void SetPatternHot(const QPixmap& value) { SetPattern(asHot, value); }
  void SetPatternDown(const QPixmap& value) { SetPattern(asDown, value); }

  // By state.
  TColor Color(TAreaState state) const { return FColor[state]; }
  Qt::BrushStyle Style(TAreaState state) const { return FStyle[state]; }
  const QPixmap& Pattern(TAreaState state) const { return FPattern[state]; }
  void SetColor(TAreaState state, TColor value);
  void SetStyle(TAreaState state, Qt::BrushStyle value);
  void SetPattern(TAreaState state, const QPixmap& value);
  // Sets the three colours at once (one OnChange per colour that differs).
  void SetColors(TColor cold, TColor hot, TColor down);

  std::function<void()> OnChange;

 private:
  void Changed();

  std::array<TColor, 3> FColor{clBlack, clBlack, clBlack};
  std::array<Qt::BrushStyle, 3> FStyle{Qt::SolidPattern, Qt::SolidPattern, Qt::SolidPattern};
  std::array<QPixmap, 3> FPattern;
};

// Border and fill of one part of the bar; a change of either fires OnChange.
class TStyleProperty {
 public:
  TStyleProperty();
  TStyleProperty(const TStyleProperty&) = delete;
  TStyleProperty& operator=(const TStyleProperty&) = delete;

  TStateStyleProperty Border;
  TStateStyleProperty Fill;
  std::function<void()> OnChange;
};

class TFatScrollBar : public QWidget {
  Q_OBJECT

 public:
  explicit TFatScrollBar(QWidget* parent = nullptr);
  ~TFatScrollBar() override;

  TScrollBarKind Kind() const { return FKind; }
  void SetKind(TScrollBarKind value);

  double Min() const { return FMin; }
  void SetMin(double value);  // accepted when it differs, is >= 0 and <= Max
  double Max() const { return FMax; }
  void SetMax(double value);  // accepted when it differs, is >= 0 and >= Min; Position stays
  double Position() const { return FPosition; }
  void SetPosition(double value);  // accepted when it differs and lies in Min..Max
  double PageSize() const { return FPageSize; }
  void SetPageSize(double value);  // stored as given
  double LargeChange() const { return FLargeChange; }
  void SetLargeChange(double value);  // accepted when it differs, is > 0 and >= SmallChange
  double SmallChange() const { return FSmallChange; }
  void SetSmallChange(double value);  // accepted when it differs, is > 0 and < LargeChange

  int ArrowWidth() const { return FArrowWidth; }
  void SetArrowWidth(int value);  // clamped to 2 .. half the width (vertical: half the height)
  int ArrowStretch() const { return FArrowStretch; }
  void SetArrowStretch(int value);  // percent; <= 0 gives 1, > 100 gives 100
  int ScrollerWidth() const { return FScrollerWidth; }
  void SetScrollerWidth(int value);  // clamped to 2 .. track length - 1; the layout then
                                     // recomputes it from PageSize
  double ScrollInterval() const { return FScrollInterval; }
  void SetScrollInterval(double value);  // ms; accepted when 0 < value < 10000, truncated

  TStyleProperty StyleArrow;        // the arrow glyphs
  TStyleProperty StyleArrowButton;  // the two arrow buttons
  TStyleProperty StyleScroller;     // the thumb
  TStyleProperty StyleTrack;        // the track on either side of the thumb

  std::function<void()> OnChange;    // every accepted Position change
  std::function<void()> OnMouseIn;   // the mouse entered the bar
  std::function<void()> OnMouseOut;  // the mouse left the bar

  // Layout and state, as painted (read-only views for hosts and tests).
  QRect AreaRect(TScrollbarArea area) const { return FAreaRect[area]; }
  TAreaState AreaState(TScrollbarArea area) const { return FAreaState[area]; }
  QPolygon ArrowPoly(TScrollbarArea arrow) const { return FArrowPoly[arrow == saArrowUp ? 1 : 0]; }
  TScrollbarArea AreaAt(QPoint point) const;
  TScrollbarArea DownAt() const { return FDownAt; }
  bool Scrolling() const { return FScrolling; }
  bool AutoRepeatActive() const { return FScrollTimer.isActive(); }

  // One auto-repeat step, as the repeat timer runs it every ScrollInterval ms while an arrow
  // or the track is held: steps Position by SmallChange (arrows) or LargeChange (track) to a
  // whole number within Min..Max while the mouse is still over the held area; otherwise stops
  // the repeat.
  void ScrollTimerTick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void RebuildGeometry();
  void RebuildScroller();
  int LengthAlong() const;   // width (horizontal) or height (vertical)
  int LengthAcross() const;  // the other one
  QRect MakeRect(int alongFrom, int alongTo) const;
  QPoint MakePoint(int along, int across) const;
  int Along(QPoint point) const;
  void PaintArea(class QPainter& painter, TScrollbarArea area) const;
  void SetAreaStates(QPoint point, bool leftDown, bool pressing);
  void StartRepeat(TScrollbarArea area);
  void WireStyle(TStyleProperty& style);

  TScrollBarKind FKind = sbHorizontal;
  double FMin = 0;
  double FMax = 100;
  double FPosition = 0;
  double FPageSize = 10;
  double FLargeChange = 5;
  double FSmallChange = 1;
  int FArrowWidth = 18;
  int FArrowStretch = 35;
  int FScrollerWidth = 18;
  double FScrollInterval = 50;

  std::array<QRect, 6> FAreaRect;
  std::array<TAreaState, 6> FAreaState{asCold, asCold, asCold, asCold, asCold, asCold};
  std::array<QPolygon, 2> FArrowPoly;
  TScrollbarArea FDownAt = saNone;
  bool FScrolling = false;
  QPoint FScrollPos;
  QPoint FScrollOffset;
  TScrollbarArea FScrollArea = saNone;
  QPoint FMousePoint{-1, -1};
  Qt::MouseButtons FMouseButtons;
  Qt::KeyboardModifiers FMouseModifiers;
  QTimer FScrollTimer;
};

}  // namespace zentova::graph
