// TGraphCaptions: the axis captions around the sample panel and the caption panels' layout.

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>

#include "graph/GraphCaptions.h"

#include "graph/GraphDisplay3D.h"
#include "graph/GraphMath.h"

namespace zentova::graph {

namespace {

// The text whose first MarginWidthChars characters measure the caption margins.
const QString kMarginText = QStringLiteral("QÛÍYy00000000000000000000");
const QString kMarginTextWithoutItem = QStringLiteral("QÛÍYy");

// A "both" position counts for each side, so that axis gets captions on both of its panels.
bool OnLeft(TGraphDisplayItemAxisYPosition position) { return position == gdiapyLeft || position == gdiapyBoth; }
bool OnRight(TGraphDisplayItemAxisYPosition position) { return position == gdiapyRight || position == gdiapyBoth; }
bool OnTop(TGraphDisplayItemAxisXPosition position) { return position == gdiapxTop || position == gdiapxBoth; }
bool OnBottom(TGraphDisplayItemAxisXPosition position) { return position == gdiapxBottom || position == gdiapxBoth; }

// The font's size in points as captions are placed by it (pixel-sized fonts: their pixels).
double FontSize(const QFont& font) { return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize(); }

// A hidden caption panel takes no room.
int ShownWidth(const QWidget& panel) { return panel.isHidden() ? 0 : panel.width(); }
int ShownHeight(const QWidget& panel) { return panel.isHidden() ? 0 : panel.height(); }

// One vertical-axis caption: its value and its row before truncation.
struct TYCaption {
  // value is the axis value the caption shows. y is its row in the sample panel, in pixels, before
  // YCaptionTop shifts it and before it is truncated to an integer.
  double value;
  double y;
};

// The vertical-axis captions of an item of `type` with G = `grid` lines per half lane, the top
// value `top` (d), a sample panel `height` (H) pixels high and a caption font of `size` (S):
// for each group (lane half) from the top, q = 1 .. G.
std::vector<TYCaption> YCaptions(const TGraphDisplayItem& item, double top, int grid, double height, double size) {
  std::vector<TYCaption> captions;
  const double h = height;
  const double g = grid;
  // Pushes G captions, for q = 1 .. G, taking each value and row from the two lambdas. Because q
  // starts at 1, no caption is placed on a lane's base or middle line.
  auto group = [&](auto value, auto row) {
    for (int q = 1; q <= grid; ++q) captions.push_back({value(q), row(q)});
  };
  switch (item.DisplayType) {
    case gdtPositive:
    case gdtSonogramMono: {
      const TGraphDisplayItemAxisY& axis = item.Axis.AxisY;
      const double base =
          axis.RangeType == gdiartAutomaticMaximumMinimum ? item.MinimumAmplitudeValue() : axis.CustomRangeMinimum;
      // Rows climb from near the bottom of the panel, and base adds the range minimum to each
      // value. For H = 400, G = 4, S = 10: q = 1 gives 400 - 11 - 94.5 - 5 = 289.5, and q = 4
      // gives 400 - 11 - 378 - 5 = 6.
      group([&](int q) { return top / g * q + base; }, [&](int q) { return h - 0.0275 * h - 0.945 * h / g * q - size / 2; });
      break;
    }
    case gdtMono:
      group([&](int q) { return top / g * q; }, [&](int q) { return h / 2 - 0.945 * (h / 2) / g * q - size / 2; });
      group([&](int q) { return -top / g * q; }, [&](int q) { return h / 2 + 0.945 * (h / 2) / g * q - size / 2; });
      break;
    case gdtStereo: {
      // There are two lanes, each with its middle at a fixed multiple of e = H / 4, and each half
      // spans 0.93 e. For H = 400 the middles are at 103.5 and 297.
      const double e = h / 4;
      for (const double middle : {1.035 * e, 2.97 * e}) {
        group([&](int q) { return top / g * q; }, [&](int q) { return middle - 0.93 * e / g * q - size / 2; });
        group([&](int q) { return -top / g * q; }, [&](int q) { return middle + 0.93 * e / g * q - size / 2; });
      }
      break;
    }
    case gdtMulti: {
      const int lanes = item.MultiCount;
      // With no lanes there are no captions, and n is never zero below.
      if (lanes < 1) break;
      const double n = lanes;
      // c and f give every lane's middle as (H / n * k - c) * f. For two lanes and H = 400: c =
      // 524 / 4 * 0.78 - 10 = 92.18, so the middles are (200 - 92.18) * 0.965 = 104.05 and (400 -
      // 92.18) * 0.965 = 297.05.
      const double c = (h - (h / n) * (-0.62)) / n / 2 * 0.78 + (h / n) * (-0.05);
      const double f = lanes == 1 ? 1.195 : 0.965;
      for (int k = 1; k <= lanes; ++k) {
        const double middle = (h / n * k - c) * f;
        group([&](int q) { return top / g * q; }, [&](int q) { return middle - h / (2 * n) / g * q * 0.9 - size / 2; });
        group([&](int q) { return -top / g * q; }, [&](int q) { return middle + h / (2 * n) / g * q * 0.9 - size / 2; });
      }
      break;
    }
    // An item of type gdtAsParent, or of any type not listed, gets no vertical-axis captions.
    case gdtAsParent:
    default: break;
  }
  return captions;
}

// d: the value of the outermost vertical-axis caption.
double TopValue(const TGraphDisplayItem& item) {
  // Each result is an amplitude divided by SampleAmplitude. For a custom range the top value is
  // the span, maximum minus minimum; YCaptions adds the minimum back only for gdtPositive and
  // gdtSonogramMono items.
  const TGraphDisplayItemAxisY& axis = item.Axis.AxisY;
  switch (axis.RangeType) {
    case gdiartAutomaticMinimum: return item.MinimumAmplitude() / item.SampleAmplitude;
    case gdiartCustom: return (axis.CustomRangeMaximum - axis.CustomRangeMinimum) / item.SampleAmplitude;
    case gdiartAutomaticMaximum:
    case gdiartAutomaticMaximumMinimum:
    default: return item.MaximumAmplitude() / item.SampleAmplitude;
  }
}

}  // namespace

TGraphCaptions::TGraphCaptions(TGraphDisplay3D& display) : FDisplay(display) {
  // The timer itself is the connection's context, so the lambda lives only as long as the timer.
  FCaptionTimer.setInterval(50);
  QObject::connect(&FCaptionTimer, &QTimer::timeout, &FCaptionTimer, [this] { CaptionTimerTick(); });
}

TGraphCaptions::~TGraphCaptions() { FCaptionTimer.stop(); }

namespace {
void DeleteLabels(std::vector<QPointer<QLabel>>& labels) {
  // The QPointer entries hold null for labels that Qt has already deleted, for example with their
  // panel, and deleting null does nothing.
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) delete it->data();
  labels.clear();
}
}  // namespace

void TGraphCaptions::DeleteAllCaptionLabelsX() { DeleteLabels(FCaptionLabelsX); }
void TGraphCaptions::DeleteAllCaptionLabelsY() { DeleteLabels(FCaptionLabelsY); }

QRect TGraphCaptions::DrawCaptionCalcTextRect(const QString& Text, const QFont& Font) {
  const QFontMetrics metrics(Font);
  return {0, 0, metrics.horizontalAdvance(Text), metrics.height()};
}

void TGraphCaptions::AdjustPanels() {
  TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (item) {
    const TGraphFont& fontY = item->Axis.AxisY.Font;
    const TGraphFont& fontX = item->Axis.AxisX.Font;
    // The horizontal margin is the width of the first MarginWidthChars characters plus 4 pixels.
    // The vertical margin is the font's line height plus 2, so its character count barely matters.
    FMarginHorizontal = DrawCaptionCalcTextRect(kMarginText.left(item->Axis.AxisY.MarginWidthChars), fontY.Font).width() + 4;
    FMarginVertical = DrawCaptionCalcTextRect(kMarginText.left(item->Axis.AxisX.MarginWidthChars), fontX.Font).height() + 2;
  } else {
    // With no active item, the whole short text is measured in the display's own font.
    const QRect text = DrawCaptionCalcTextRect(kMarginTextWithoutItem, FDisplay.font());
    FMarginHorizontal = text.width() + 4;
    FMarginVertical = text.height() + 2;
  }
  if (item) {
    // A panel is shown only when a device exists, its axis is visible and the axis position
    // includes that side. Without an item, the panels keep the visibility they had.
    const bool device = FDisplay.HasDevice();
    const TGraphDisplayItemAxisY& axisY = item->Axis.AxisY;
    const TGraphDisplayItemAxisX& axisX = item->Axis.AxisX;
    FDisplay.FPanelCaptionsLeft->setVisible(device && axisY.Visible && OnLeft(axisY.Position));
    FDisplay.FPanelCaptionsRight->setVisible(device && axisY.Visible && OnRight(axisY.Position));
    FDisplay.FPanelCaptionsTop->setVisible(device && axisX.Visible && OnTop(axisX.Position));
    FDisplay.FPanelCaptionsBottom->setVisible(device && axisX.Visible && OnBottom(axisX.Position));
  }
  // The view and its surface behind the caption panels.
  FDisplay.FPanelContainer->lower();
  // LayoutPanels reads the margins and panel visibility set above, so it must run after them.
  FDisplay.LayoutPanels();
  // An item of zero length keeps its old captions.
  if (item && item->Length() != 0) UpdateCaptions(*item, true, true, true);
}

void TGraphCaptions::UpdateCaptions() {
  if (TGraphDisplayItem* item = FDisplay.ActiveItem()) UpdateCaptions(*item, true, true, true);
}

void TGraphCaptions::UpdateCaptions(TGraphDisplayItem& Item, bool ReCreate, bool X, bool Y) {
  // The flags are cleared before anything else, so an update requested while this runs survives
  // for the next timer tick. They are cleared even when the early return follows.
  FCaptionsXNeedUpdating = false;
  FCaptionsYNeedUpdating = false;
  const TGraphDisplayItemAxisY& axisY = Item.Axis.AxisY;
  const TGraphDisplayItemAxisX& axisX = Item.Axis.AxisX;
  if (!axisX.Visible && !axisY.Visible) return;
  // While this call runs, the DrawCaption methods use this item instead of the active one; it is
  // reset at the end.
  FCaptionItem = &Item;
  FReCreatingCaptions = ReCreate;
  // Refreshing re-texts the labels in the order they were built, so it counts on the same captions
  // coming in the same order.
  FCaptionIndexX = 0;
  FCaptionIndexY = 0;
  if (ReCreate && X) DeleteAllCaptionLabelsX();
  if (ReCreate && Y) DeleteAllCaptionLabelsY();
  const QLocale locale;

  if (Y && axisY.Visible) {
    const double size = FontSize(axisY.Font.Font);
    for (const TYCaption& caption :
         YCaptions(Item, TopValue(Item), axisY.GridCount, FDisplay.FPanelSample->height(), size)) {
      QString text;
      if (FDisplay.OnNeedAxisYText) {
        text = FDisplay.OnNeedAxisYText(&FDisplay, &Item, caption.value);
      } else {
        // Zero gets a "+" prefix, and the number itself is always formatted from the absolute
        // value.
        text = (caption.value < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
               math::FloatToStrF(std::abs(caption.value), axisY.FloatFormat, axisY.Precision, axisY.Digits, locale);
      }
      const QRect at(3, math::TruncToInt(caption.y), 0, 0);
      if (OnLeft(axisY.Position)) DrawCaptionYLeft(text, at);
      // With both positions set, every caption is placed twice, left then right, and each
      // placement uses up one refresh index.
      if (OnRight(axisY.Position)) DrawCaptionYRight(text, at);
    }
  }

  if (X && axisX.Visible) {
    const int grid = axisX.GridCount;
    const double width = FDisplay.FPanelSample->width();
    // Runs q = 1 .. G-1, so no captions sit at the panel's edges, and G of 0 or 1 gives none. For
    // P = 1000, L = 48000, Z = 2, G = 4, the first caption is 1000 + 6000 = 7000.
    for (int q = 1; q < grid; ++q) {
      const double value = Item.Position() + Item.Length() / Item.Zoom() / grid * q;
      const QString text = FDisplay.OnNeedAxisXText
                               ? FDisplay.OnNeedAxisXText(&FDisplay, &Item, value)
                               : math::FloatToStrF(value, axisX.FloatFormat, axisX.Precision, axisX.Digits, locale);
      const int x = math::TruncToInt(width / grid * q);
      // The text is centred on its grid line's x by subtracting half its measured width.
      const QRect at(x - DrawCaptionCalcTextRect(text, axisX.Font.Font).width() / 2, 1, 0, 0);
      if (OnBottom(axisX.Position)) DrawCaptionXBottom(text, at);
      if (OnTop(axisX.Position)) DrawCaptionXTop(text, at);
    }
  }
  FCaptionItem = nullptr;
}

void TGraphCaptions::PlaceCaption(bool Horizontal, TGraphPanel& Panel, const QString& Text, QPoint At) {
  if (Text.isEmpty()) return;
  std::vector<QPointer<QLabel>>& labels = Horizontal ? FCaptionLabelsX : FCaptionLabelsY;
  if (!FReCreatingCaptions) {
    // Refreshing: the next label takes the text; where it stands and its font stay.
    std::size_t& index = Horizontal ? FCaptionIndexX : FCaptionIndexY;
    // A missing or already deleted label is skipped, but the index still advances, so the labels
    // after it keep their pairing.
    if (index < labels.size() && labels[index]) {
      labels[index]->setText(Text);
      labels[index]->adjustSize();
    }
    ++index;
    return;
  }
  // Outside UpdateCaptions the active item's fonts are used; with no item, nothing is placed.
  TGraphDisplayItem* item = FCaptionItem ? FCaptionItem : FDisplay.ActiveItem();
  if (!item) return;
  const TGraphFont& font = Horizontal ? item->Axis.AxisX.Font : item->Axis.AxisY.Font;
  auto* label = new QLabel(Text, &Panel);  // owned by the panel; the list only points at it
  label->setFont(font.Font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, font.Color);
  label->setPalette(palette);
  label->setAutoFillBackground(false);
  // The label is sized to its text before it is moved, so At becomes its top left corner.
  label->adjustSize();
  label->move(At);
  label->show();
  labels.emplace_back(label);
}

void TGraphCaptions::DrawCaptionXTop(const QString& Text, const QRect& DrawRect) {
  TGraphDisplayItem* item = FCaptionItem ? FCaptionItem : FDisplay.ActiveItem();
  // The top and bottom panels start at x = 1 across the full width. Shifting by the shown left
  // panel's width lines their captions up with the sample panel's grid lines.
  const int shift = item && OnLeft(item->Axis.AxisY.Position) ? ShownWidth(*FDisplay.FPanelCaptionsLeft) : 0;
  PlaceCaption(true, *FDisplay.FPanelCaptionsTop, Text, {DrawRect.left() + shift, DrawRect.top()});
}

void TGraphCaptions::DrawCaptionXBottom(const QString& Text, const QRect& DrawRect) {
  TGraphDisplayItem* item = FCaptionItem ? FCaptionItem : FDisplay.ActiveItem();
  const int shift = item && OnLeft(item->Axis.AxisY.Position) ? ShownWidth(*FDisplay.FPanelCaptionsLeft) : 0;
  PlaceCaption(true, *FDisplay.FPanelCaptionsBottom, Text, {DrawRect.left() + shift, DrawRect.top()});
}

namespace {
// A vertical-axis caption's top in its panel: below the top caption panel when there is one.
int YCaptionTop(const TGraphDisplayItem* item, int top, int topPanelHeight) {
  // The side panels start at the graph panel's top, while sample panel rows begin below the top
  // caption panel. For example, a row of 100 with a 16-pixel top panel lands at 113.
  return item && OnTop(item->Axis.AxisX.Position) ? top + topPanelHeight - 3 : top - 3;
}
}  // namespace

void TGraphCaptions::DrawCaptionYLeft(const QString& Text, const QRect& DrawRect) {
  TGraphDisplayItem* item = FCaptionItem ? FCaptionItem : FDisplay.ActiveItem();
  PlaceCaption(false, *FDisplay.FPanelCaptionsLeft, Text,
               {DrawRect.left(), YCaptionTop(item, DrawRect.top(), ShownHeight(*FDisplay.FPanelCaptionsTop))});
}

void TGraphCaptions::DrawCaptionYRight(const QString& Text, const QRect& DrawRect) {
  TGraphDisplayItem* item = FCaptionItem ? FCaptionItem : FDisplay.ActiveItem();
  // Right-side captions always stand at x = 2 in their panel; DrawRect's left is not used.
  PlaceCaption(false, *FDisplay.FPanelCaptionsRight, Text, {2, YCaptionTop(item, DrawRect.top(), ShownHeight(*FDisplay.FPanelCaptionsTop))});
}

void TGraphCaptions::CaptionTimerTick() {
  TGraphDisplayItem* item = FDisplay.ActiveItem();
  if (item && (FCaptionsXNeedUpdating || FCaptionsYNeedUpdating)) {
    // Only the flagged axes are refreshed, and their existing labels keep their positions.
    UpdateCaptions(*item, false, FCaptionsXNeedUpdating, FCaptionsYNeedUpdating);
  }
  // The play/pause label is refreshed on every tick while the controls are shown, whether or not
  // any captions changed.
  if (FDisplay.ShowControls) FDisplay.FPanelControls->SetPlayPauseLabel();
}

}  // namespace zentova::graph
