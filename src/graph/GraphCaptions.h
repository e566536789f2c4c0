#pragma once
// TGraphCaptions: the value captions of the grid lines, as labels on the four caption panels
// around the sample panel: horizontal-axis captions above and/or below it (texts from the host's
// OnNeedAxisXText, or the value in AxisX's number format), vertical-axis captions left and/or
// right of it (texts from OnNeedAxisYText, or the signed value in AxisY's format). A 50 ms timer
// refreshes their texts after the view moved (CaptionsXNeedUpdating, CaptionsYNeedUpdating) and
// the control panel's play/pause label.
//
// Thread rules: interface thread (labels are widgets); the two "need updating" flags may be set
// from any thread.

#include <atomic>
#include <cstddef>
#include <vector>

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include "graph/GraphItems.h"
#include "graph/GraphPanels.h"

namespace zentova::graph {

class TGraphDisplay3D;

class TGraphCaptions {
 public:
  explicit TGraphCaptions(TGraphDisplay3D& display);
  ~TGraphCaptions();
  TGraphCaptions(const TGraphCaptions&) = delete;
  TGraphCaptions& operator=(const TGraphCaptions&) = delete;

  // Measures the margins from the axis fonts, shows the caption panels the axes ask for, lays
  // out the panels and builds every caption of the active item again.
  void AdjustPanels();
  // Builds (ReCreate: new labels) or refreshes (the existing labels' texts, in order) the
  // horizontal (X) and vertical (Y) captions of Item.
  void UpdateCaptions(TGraphDisplayItem& Item, bool ReCreate, bool X, bool Y);
  // All captions of the active item, built again.
  void UpdateCaptions();
  // Places (or, while refreshing, re-texts) one caption; an empty Text does nothing. DrawRect's
  // top left is the caption's place in its panel.
  void DrawCaptionXTop(const QString& Text, const QRect& DrawRect);
  void DrawCaptionXBottom(const QString& Text, const QRect& DrawRect);
  void DrawCaptionYLeft(const QString& Text, const QRect& DrawRect);
  void DrawCaptionYRight(const QString& Text, const QRect& DrawRect);
  // (0, 0, width, height) of Text in `Font`.
  static QRect DrawCaptionCalcTextRect(const QString& Text, const QFont& Font);
  void DeleteAllCaptionLabelsX();
  void DeleteAllCaptionLabelsY();

  const std::vector<QPointer<QLabel>>& CaptionLabelsX() const { return FCaptionLabelsX; }
  const std::vector<QPointer<QLabel>>& CaptionLabelsY() const { return FCaptionLabelsY; }
  int MarginHorizontal() const { return FMarginHorizontal; }  // width kept for the vertical-axis captions
  int MarginVertical() const { return FMarginVertical; }      // height kept for the horizontal-axis captions
  bool CaptionsXNeedUpdating() const { return FCaptionsXNeedUpdating; }
  bool CaptionsYNeedUpdating() const { return FCaptionsYNeedUpdating; }
  void SetCaptionsXNeedUpdating() { FCaptionsXNeedUpdating = true; }
  void SetCaptionsYNeedUpdating() { FCaptionsYNeedUpdating = true; }
  QTimer& CaptionTimer() { return FCaptionTimer; }

 private:
  void CaptionTimerTick();
  void PlaceCaption(bool Horizontal, TGraphPanel& Panel, const QString& Text, QPoint At);

  TGraphDisplay3D& FDisplay;
  QTimer FCaptionTimer;
  std::vector<QPointer<QLabel>> FCaptionLabelsX;
  std::vector<QPointer<QLabel>> FCaptionLabelsY;
  int FMarginHorizontal = 0;
  int FMarginVertical = 0;
  std::size_t FCaptionIndexX = 0;  // next label to re-text
  std::size_t FCaptionIndexY = 0;
  bool FReCreatingCaptions = false;
  TGraphDisplayItem* FCaptionItem = nullptr;  // the item UpdateCaptions works on
  std::atomic<bool> FCaptionsXNeedUpdating{false};
  std::atomic<bool> FCaptionsYNeedUpdating{false};
};

}  // namespace zentova::graph
