#pragma once
// TGraphDisplay3DPanelControls: the strip of clickable text labels above the graph (shown when
// the display's ShowControls is set): follow-playback toggle, selection and zoom commands,
// play/pause, host-defined labels, and on the right read-outs of the cursor position and the
// selection whose texts come from the host.
//
// The labels are created the first time the panel is displayed (DisplayControls) and live as
// long as the panel; later changes of ControlsCustom, ShowControlsPositions or ControlsFont do
// not rebuild them.
//
// Thread rules: a widget; interface thread only, except SetPositionText and
// SetSelectionTexts, which may be called from the render thread (they are then carried out on
// the interface thread).

#include <functional>
#include <vector>

#include <QLabel>
#include <QStringList>
#include <QWidget>

#include "graph/GraphPanels.h"
#include "graph/GraphTypes.h"

namespace zentova::graph {

// A label with a click, a Tag and enter/leave notifications.
class TGraphDisplay3DControlLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TGraphDisplay3DControlLabel(QWidget* parent);
  int Tag = 0;
  std::function<void(TGraphDisplay3DControlLabel*)> OnClick;
  std::function<void(TGraphDisplay3DControlLabel*)> OnMouseEnter;
  std::function<void(TGraphDisplay3DControlLabel*)> OnMouseLeave;
  // The text colour.
  QColor FontColor() const;
  void SetFontColor(const QColor& color);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool FPressed = false;
};

class TGraphDisplay3DPanelControls : public QWidget {
  Q_OBJECT

 public:
  TGraphDisplay3DPanelControls(QWidget* parent, TGraphPanelHost& display);

  TGraphPanelHost& ParentGraphDisplay3D;
  QStringList ControlsCustom;       // captions of host-defined labels, one per line
  QStringList ControlsCustomHints;  // their hints, by the same index
  bool ShowControlsPositions = true;
  TGraphFont ControlsFont;                 // 8 pt, lime
  TColor ControlsFontHotColor = clYellow;  // label colour under the mouse
  int ControlsSpacing = 18;                // gap between labels, pixels

  // Command labels and read-outs; nullptr until the panel is first displayed.
  TGraphDisplay3DControlLabel* LabelScrollCheck = nullptr;
  TGraphDisplay3DControlLabel* LabelScroll = nullptr;
  TGraphDisplay3DControlLabel* LabelSelectAll = nullptr;
  TGraphDisplay3DControlLabel* LabelSelectFromStart = nullptr;
  TGraphDisplay3DControlLabel* LabelSelectToEnd = nullptr;
  TGraphDisplay3DControlLabel* LabelZoom = nullptr;
  TGraphDisplay3DControlLabel* LabelShowAll = nullptr;
  TGraphDisplay3DControlLabel* LabelPlayPause = nullptr;
  TGraphDisplay3DControlLabel* LabelPosition = nullptr;
  TGraphDisplay3DControlLabel* LabelSelection = nullptr;
  TGraphDisplay3DControlLabel* LabelStart = nullptr;
  TGraphDisplay3DControlLabel* LabelEnd = nullptr;
  TGraphDisplay3DControlLabel* LabelTotal = nullptr;
  std::vector<TGraphDisplay3DControlLabel*> LabelsCustom;

  // Shows the panel; the first time also creates and lays out the labels.
  void DisplayControls();
  // Brings the play/pause label in line with the host's play state.
  void SetPlayPauseLabel();

  // Read-outs (the host's texts replace the whole captions).
  void SetPositionText(const QString& text);
  void SetSelectionTexts(const QString& start, const QString& end, const QString& length, const QString& total);

  // Label handlers.
  void LabelMouseEnter(TGraphDisplay3DControlLabel* Sender);
  void LabelMouseLeave(TGraphDisplay3DControlLabel* Sender);
  void LabelScrollMouseEnter(TGraphDisplay3DControlLabel* Sender);
  void LabelScrollMouseLeave(TGraphDisplay3DControlLabel* Sender);
  void LabelScrollClick(TGraphDisplay3DControlLabel* Sender);
  void LabelSelectAllClick(TGraphDisplay3DControlLabel* Sender);
  void LabelSelectFromStartClick(TGraphDisplay3DControlLabel* Sender);
  void LabelSelectToEndClick(TGraphDisplay3DControlLabel* Sender);
  void LabelZoomClick(TGraphDisplay3DControlLabel* Sender);
  void LabelShowAllClick(TGraphDisplay3DControlLabel* Sender);
  void LabelPlayPauseClick(TGraphDisplay3DControlLabel* Sender);
  void LabelCustomClick(TGraphDisplay3DControlLabel* Sender);

  // The captions the panel uses.
  static const QString kPlayCaption;        // "▶"
  static const QString kPauseCaption;       // "⏸"
  static const QString kScrollOnCaption;    // "✔"
  static const QString kScrollOffCaption;   // three blanks

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  using Handler = void (TGraphDisplay3DPanelControls::*)(TGraphDisplay3DControlLabel*);
  TGraphDisplay3DControlLabel* MakeLabel(const QString& caption, const QString& hint, Handler click, bool scrollPair);
  int FontSizePoints(const QFont& font) const;
  bool OnInterfaceThread() const;
};

}  // namespace zentova::graph
