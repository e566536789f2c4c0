#pragma once
// The child controls of the graph display that receive input: the sample panel (the view
// itself), the two kinds of sample scroll bar and the logo picture. Each turns Qt events into
// calls on the display (TGraphDisplay3D), swallowing any exception a handler raises; default
// handling follows only when none was raised.
//
// Thread rules: widgets; interface thread only.

#include <cstdint>

#include <QLabel>
#include <QScrollBar>
#include <QWidget>

#include "graph/GraphTypes.h"
#include "graph/fatscrollbar/FatScrollBar.h"

namespace zentova::graph {

class TGraphDisplay3D;

// A plain panel: a background colour and an optional centred text.
class TGraphPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TGraphPanel(QWidget* parent);
  TColor Color() const { return FColor; }
  void SetColor(TColor value);
  QString Text() const { return FText; }
  void SetText(const QString& value);
  QColor TextColor() const { return FTextColor; }
  void SetTextColor(const QColor& value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TColor FColor = clBlack;
  QString FText;
  QColor FTextColor = Qt::black;
};

// The view: all mouse input of the display arrives here.
class TPanelSample : public TGraphPanel {
  Q_OBJECT

 public:
  TPanelSample(QWidget* parent, TGraphDisplay3D& contentParent);

  TGraphDisplay3D& ContentParent;
  // Interaction state: a button is held, a drag of a selection edge or of a marker runs.
  // FMouseButtonMiddle is only ever cleared (on leave).
  bool FMovingMarker = false;
  bool FMovingSelection = false;
  bool FMouseButtonLeft = false;
  bool FMouseButtonRight = false;
  bool FMouseButtonMiddle = false;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;  // the display's wheel zoom
};

// The Windows-style sample scroll bar: integer Min, Max, PageSize and Position where the
// position runs over Min .. Max - PageSize, and a Tag. Its change notification, keys and the
// wheel go to the display.
class TSampleScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  TSampleScrollBar(QWidget* parent, TGraphDisplay3D& display);

  int Min() const { return FMin; }
  void SetMin(int value);
  int Max() const { return FMax; }
  void SetMax(int value);
  int PageSize() const { return FPageSize; }
  void SetPageSize(int value);
  int Position() const { return value(); }
  void SetPosition(int value) { setValue(value); }
  int LargeChange() const { return FLargeChange; }
  void SetLargeChange(int value) { FLargeChange = value; }
  int SmallChange() const { return singleStep(); }
  void SetSmallChange(int value) { setSingleStep(value); }
  int Tag = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void ApplyRange();

  TGraphDisplay3D& FDisplay;
  int FMin = 0;
  int FMax = 100;
  int FPageSize = 0;
  int FLargeChange = 1;
};

// The flat sample scroll bar: a TFatScrollBar in the display's green-on-black scheme, with a
// Tag; keys and the wheel go to the display.
class TSampleFlatScrollBar : public TFatScrollBar {
  Q_OBJECT

 public:
  TSampleFlatScrollBar(QWidget* parent, TGraphDisplay3D& display);
  int Tag = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TGraphDisplay3D& FDisplay;
};

// The logo picture shown instead of the view while there is no renderer. It has no
// interaction of its own and hands its input to the display's events.
class TSamplePicture : public QLabel {
  Q_OBJECT

 public:
  TSamplePicture(QWidget* parent, TGraphDisplay3D& display);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TGraphDisplay3D& FDisplay;
};

// The key code a key event stands for, as the display's OnKeyDown reports it (Windows virtual
// key numbers: 32 space, 107 keypad plus, 109 keypad minus, 65.. letters, ...); 0 for keys
// without one.
std::uint16_t VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);

}  // namespace zentova::graph
