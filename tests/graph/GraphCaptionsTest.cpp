// The value captions around the view: where they stand, what they read, how they follow the view.

#include <QFontMetrics>
#include <QLabel>

#include "GraphTestSupport.h"

namespace zentova::graph::testing {
namespace {

using CaptionsTest = DisplayTest;

QStringList Texts(const std::vector<QPointer<QLabel>>& labels) {
  QStringList texts;
  for (const QPointer<QLabel>& label : labels) texts << (label ? label->text() : QStringLiteral("<gone>"));
  return texts;
}

TEST_F(CaptionsTest, HorizontalCaptionsReadTheViewAtTheGridLines) {
  TGraphDisplayItem* item = AddItem(1000);
  item->Axis.AxisY.Visible = false;
  item->Axis.AxisX.Position = gdiapxBottom;
  display->Initialize(0);
  item->SetZoom(2);  // 500 of 1000 shown
  display->Captions().UpdateCaptions();
  EXPECT_TRUE(display->PanelCaptionsBottom()->isVisible());
  EXPECT_FALSE(display->PanelCaptionsTop()->isVisible());
  EXPECT_FALSE(display->PanelCaptionsLeft()->isVisible());
  // Nine captions at W/10 .. 9W/10: Position + Length / Zoom / 10 x q.
  const auto& labels = display->Captions().CaptionLabelsX();
  EXPECT_EQ(Texts(labels), (QStringList{"50", "100", "150", "200", "250", "300", "350", "400", "450"}));
  const int width = display->PanelSample()->width();
  const QFontMetrics metrics(item->Axis.AxisX.Font.Font);
  for (int q = 1; q <= 9; ++q) {
    const QLabel& label = *labels[static_cast<std::size_t>(q - 1)];
    EXPECT_EQ(label.x(), width * q / 10 - metrics.horizontalAdvance(label.text()) / 2) << q;
    EXPECT_EQ(label.parentWidget(), display->PanelCaptionsBottom());
  }
  // The bottom panel takes the font's height (plus 2) from the view.
  EXPECT_EQ(display->Captions().MarginVertical(), metrics.height() + 2);

  // Scrolling re-texts the same labels on the caption timer.
  const std::vector<QPointer<QLabel>> before = labels;
  item->SetPosition(250);
  EXPECT_TRUE(QTest::qWaitFor([&] { return labels[0]->text() == QStringLiteral("300"); }, 2000));
  EXPECT_EQ(Texts(labels).back(), QStringLiteral("700"));
  EXPECT_EQ(labels, before);

  // The host's texts; an empty one leaves its grid line without a caption, and the texts that
  // follow move up to the labels before.
  display->OnNeedAxisXText = [](QObject*, TGraphDisplayItem*, double value) {
    return value < 400 ? QString() : QString::number(value) + QStringLiteral(" s");
  };
  display->Captions().UpdateCaptions(*item, false, true, false);
  EXPECT_EQ(Texts(labels).first(), QStringLiteral("400 s"));
  EXPECT_EQ(Texts(labels)[6], QStringLiteral("700 s"));
  display->Captions().UpdateCaptions(*item, true, true, false);
  EXPECT_EQ(labels.size(), 7u);
}

TEST_F(CaptionsTest, VerticalCaptionsOfTwoLanesAsTheWindowSetsThem) {
  TGraphDisplayItem* item = AddItem(1000);
  item->DisplayType = gdtMulti;
  item->MultiCount = 2;
  item->Axis.AxisY.RangeType = gdiartCustom;
  item->Axis.AxisY.GridCount = 4;
  item->Axis.AxisX.Visible = false;
  item->GraphItems.Add();
  item->GraphItems.Add();
  display->Initialize(0);
  // Left and right of the view, per lane above and below its centre.
  const QStringList lane{"+0.25", "+0.5", "+0.75", "+1", "-0.25", "-0.5", "-0.75", "-1"};
  QStringList left;
  QStringList right;
  for (const QPointer<QLabel>& label : display->Captions().CaptionLabelsY()) {
    (label->parentWidget() == display->PanelCaptionsLeft() ? left : right) << label->text();
  }
  EXPECT_EQ(left, lane + lane);
  EXPECT_EQ(right, lane + lane);
  // "+1" of the upper lane sits next to its top grid line: the lane's middle less 0.9 of a half lane.
  const double h = display->PanelSample()->height();
  const double size = item->Axis.AxisY.Font.Font.pointSizeF();
  const double c = (h - (h / 2) * -0.62) / 2 / 2 * 0.78 + (h / 2) * -0.05;
  const double middle = (h / 2 - c) * 0.965;
  const QLabel& top = *display->Captions().CaptionLabelsY()[6];  // the left "+1" of lane 1
  ASSERT_EQ(top.text(), QStringLiteral("+1"));
  EXPECT_EQ(top.y(), static_cast<int>(middle - h / 4 / 4 * 4 * 0.9 - size / 2) - 3);
  // The side panels take "QÛÍYy0" (MarginWidthChars 6) plus 4.
  EXPECT_EQ(display->Captions().MarginHorizontal(),
            QFontMetrics(item->Axis.AxisY.Font.Font).horizontalAdvance(QStringLiteral("QÛÍYy0")) + 4);
  EXPECT_EQ(display->PanelSample()->x(), display->Captions().MarginHorizontal() - 1);
}

TEST_F(CaptionsTest, WithoutVisibleAxesNothingIsCaptioned) {
  TGraphDisplayItem* item = AddItem(1000);
  item->Axis.AxisX.Visible = false;
  item->Axis.AxisY.Visible = false;
  display->Initialize(0);
  item->SetPosition(10);
  display->Captions().UpdateCaptions(*item, true, true, true);
  EXPECT_TRUE(display->Captions().CaptionLabelsX().empty());
  EXPECT_TRUE(display->Captions().CaptionLabelsY().empty());
  EXPECT_FALSE(display->Captions().CaptionsXNeedUpdating());
}

}  // namespace
}  // namespace zentova::graph::testing
