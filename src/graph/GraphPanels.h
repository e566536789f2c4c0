#pragma once
// The child controls of the graph display that receive input: the sample panel (the view
// itself), the two kinds of sample scroll bar and the logo picture. Each turns Qt events into
// calls on its host (TGraphPanelHost, which the display implements), swallowing any exception a
// handler raises (and saying on standard error what it dropped); default handling follows only
// when none was raised.
//
// Thread rules: widgets; interface thread only.

#include <cstdint>
#include <optional>

#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include "graph/GraphTypes.h"
#include "graph/fatscrollbar/FatScrollBar.h"

namespace zentova::graph {

// What the panels (and the control panel above the view) ask of the display they belong to.
class TGraphPanelHost {
 public:
  // The sample panel's input. `raw` is where the event happened, `core` the same held to the
  // panel's top left (a drag that leaves the panel there counts as its edge).
  virtual void SampleMouseMoved(QPoint raw, QPoint core) = 0;
  virtual void SampleMousePressed(TMouseButton button, QPoint raw, QPoint core) = 0;
  virtual void SampleMouseReleased(TMouseButton button, QPoint raw) = 0;
  virtual void SampleDoubleClicked(QPoint raw) = 0;
  virtual void SampleLeft() = 0;
  // A wheel over the sample panel or a scroll bar: it zooms and goes no further.
  virtual void WheelFromChild(QWheelEvent& event) = 0;
  // A key on a sample scroll bar; the host may change `code`.
  virtual void ScrollBarKeyDown(QObject* bar, std::uint16_t& code) = 0;
  // The logo picture's input, which only reaches the host's events.
  virtual void PictureKeyDown(std::uint16_t& code) = 0;
  virtual void PictureMousePressed(TMouseButton button, QPoint point) = 0;
  virtual void PictureMouseReleased(TMouseButton button, QPoint point) = 0;
  virtual void PictureDoubleClicked(QPoint point) = 0;
  virtual void PictureMouseMoved(QPoint point) = 0;
  virtual void PictureWheel(std::int16_t& delta) = 0;

  // The control panel above the view.
  enum class TCommand { SelectAll, SelectFromBeginning, SelectToEnd, Zoom, ShowAll, PlayPause };
  virtual void ControlCommand(TCommand command) = 0;
  virtual void CustomControlClicked(int index) = 0;
  // Following the playback position (SampleScroll).
  virtual bool FollowsPlayback() = 0;
  virtual void SetFollowsPlayback(bool on) = 0;
  // The host's play state for the active item; nothing without one.
  virtual std::optional<TGraphDisplayPlayStatus> PlayStatus() = 0;
  // The control panel changed its height.
  virtual void ControlsResized() = 0;

 protected:
  ~TGraphPanelHost() = default;
};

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
  TPanelSample(QWidget* parent, TGraphPanelHost& contentParent);

  TGraphPanelHost& ContentParent;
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
  TSampleScrollBar(QWidget* parent, TGraphPanelHost& display);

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

  TGraphPanelHost& FDisplay;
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
  TSampleFlatScrollBar(QWidget* parent, TGraphPanelHost& display);
  int Tag = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TGraphPanelHost& FDisplay;
};

// The logo picture shown instead of the view while there is no renderer. It has no
// interaction of its own and hands its input to the display's events.
class TSamplePicture : public QLabel {
  Q_OBJECT

 public:
  TSamplePicture(QWidget* parent, TGraphPanelHost& display);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TGraphPanelHost& FDisplay;
};

// The key code a key event stands for, as the display's OnKeyDown reports it (Windows virtual
// key numbers: 32 space, 107 keypad plus, 109 keypad minus, 65.. letters, ...); 0 for keys
// without one.
std::uint16_t VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);

}  // namespace zentova::graph
