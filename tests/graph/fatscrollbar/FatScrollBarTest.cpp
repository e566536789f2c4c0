// The fat scroll bar on screen: property rules, layout, thumb drag, track and arrow repeat,
// the three colour states, and its painting.

#include "graph/fatscrollbar/FatScrollBar.h"

#include <cmath>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace zentova::graph {
namespace {

// A bar 150 x 18 (its size after construction) on a window, counting OnChange.
class FatScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(200, 40);
    bar = std::make_unique<TFatScrollBar>(window.get());
    bar->move(10, 10);
    bar->OnChange = [this] { changes.push_back(bar->Position()); };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_EQ(bar->width(), 150);
    ASSERT_EQ(bar->height(), 18);
    // Start with the mouse beside the bar (a move to where the mouse already is is dropped).
    QTest::mouseMove(window.get(), {2, 2});
  }

  QPoint CenterOf(TScrollbarArea area) const { return bar->AreaRect(area).center(); }
  void Press(QPoint point) { QTest::mousePress(bar.get(), Qt::LeftButton, {}, point); }
  void Release(QPoint point) { QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, point); }
  void Move(QPoint point) { QTest::mouseMove(bar.get(), point); }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<TFatScrollBar> bar;  // destroyed before its window
  std::vector<double> changes;
};

// --- properties -----------------------------------------------------------------------------------

TEST_F(FatScrollBarTest, PositionOutsideTheRangeIsIgnored) {
  bar->SetPosition(150);  // Max is 100
  bar->SetPosition(-1);
  bar->SetPosition(std::nan(""));
  EXPECT_DOUBLE_EQ(bar->Position(), 0);
  bar->SetPosition(42.5);
  bar->SetPosition(42.5);  // the same value: no second change
  bar->SetPosition(100);
  EXPECT_EQ(changes, (std::vector<double>{42.5, 100}));
}

TEST_F(FatScrollBarTest, RangeAndStepRules) {
  bar->SetMin(120);  // above Max
  EXPECT_DOUBLE_EQ(bar->Min(), 0);
  bar->SetMin(-1);
  EXPECT_DOUBLE_EQ(bar->Min(), 0);
  bar->SetMin(10);
  EXPECT_DOUBLE_EQ(bar->Min(), 10);
  bar->SetMax(5);  // below Min
  EXPECT_DOUBLE_EQ(bar->Max(), 100);
  bar->SetPosition(90);
  bar->SetMax(50);  // accepted; the position is left where it was
  EXPECT_DOUBLE_EQ(bar->Max(), 50);
  EXPECT_DOUBLE_EQ(bar->Position(), 90);

  bar->SetSmallChange(5);  // not below LargeChange (5)
  EXPECT_DOUBLE_EQ(bar->SmallChange(), 1);
  bar->SetLargeChange(0.5);  // below SmallChange
  EXPECT_DOUBLE_EQ(bar->LargeChange(), 5);
  bar->SetLargeChange(1000);
  bar->SetSmallChange(500);
  EXPECT_DOUBLE_EQ(bar->LargeChange(), 1000);
  EXPECT_DOUBLE_EQ(bar->SmallChange(), 500);
  bar->SetSmallChange(0);
  EXPECT_DOUBLE_EQ(bar->SmallChange(), 500);

  bar->SetScrollInterval(0);
  bar->SetScrollInterval(10000);
  EXPECT_DOUBLE_EQ(bar->ScrollInterval(), 50);
  bar->SetScrollInterval(75.9);
  EXPECT_DOUBLE_EQ(bar->ScrollInterval(), 75);
}

TEST_F(FatScrollBarTest, ArrowSizesAreClamped) {
  struct Case {
    int stretch, expected;
  };
  for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{250, 100}, Case{35, 35}}) {
    bar->SetArrowStretch(c.stretch);
    EXPECT_EQ(bar->ArrowStretch(), c.expected) << c.stretch;
  }
  bar->SetArrowWidth(1);
  EXPECT_EQ(bar->ArrowWidth(), 2);
  bar->SetArrowWidth(500);
  EXPECT_EQ(bar->ArrowWidth(), 75);  // half the width
  bar->SetArrowWidth(18);
  bar->SetScrollerWidth(60);  // recomputed from the page size
  EXPECT_EQ(bar->ScrollerWidth(), 25);
}

// --- layout ---------------------------------------------------------------------------------------

TEST_F(FatScrollBarTest, AreasTileTheBarAndTheThumbFollowsThePage) {
  struct Case {
    double pageSize, position;
    int thumb;
  };
  // Track 150 - 2 * 18 = 114 pixels: a page of 10 in 100 would be 11, raised to 25.
  for (const Case& c : {Case{10, 0, 25}, Case{10, 50, 25}, Case{10, 100, 25}, Case{50, 30, 57}, Case{100, 0, 114}}) {
    bar->SetPageSize(c.pageSize);
    bar->SetPosition(c.position);
    EXPECT_EQ(bar->AreaRect(saScroller).width(), c.thumb) << c.pageSize;
    // Arrow, track, thumb, track, arrow: edge to edge from 0 to the width.
    int x = 0;
    for (TScrollbarArea area : {saArrowDown, saTrackDown, saScroller, saTrackUp, saArrowUp}) {
      EXPECT_EQ(bar->AreaRect(area).left(), x) << area;
      x += bar->AreaRect(area).width();
      EXPECT_EQ(bar->AreaRect(area).height(), 18);
    }
    EXPECT_EQ(x, 150);
    // The thumb's travel is proportional to the position.
    const int travel = 150 - 36 - c.thumb;
    EXPECT_EQ(bar->AreaRect(saScroller).left(), 18 + static_cast<int>(std::nearbyint(c.position / 100 * travel)));
  }
}

TEST_F(FatScrollBarTest, ArrowTrianglesPointOutwards) {
  const QPolygon down = bar->ArrowPoly(saArrowDown);
  const QPolygon up = bar->ArrowPoly(saArrowUp);
  ASSERT_EQ(down.size(), 3);
  ASSERT_EQ(up.size(), 3);
  EXPECT_LT(down[0].x(), down[1].x());  // tip on the left
  EXPECT_GT(up[0].x(), up[1].x());      // tip on the right
  for (const QPoint& p : down) EXPECT_TRUE(bar->AreaRect(saArrowDown).contains(p));
  for (const QPoint& p : up) EXPECT_TRUE(bar->AreaRect(saArrowUp).contains(p));
}

TEST_F(FatScrollBarTest, VerticalBarLaysOutAlongTheHeight) {
  bar->resize(18, 200);
  bar->SetKind(sbVertical);
  EXPECT_EQ(bar->AreaRect(saArrowDown), QRect(0, 0, 18, 18));
  EXPECT_EQ(bar->AreaRect(saArrowUp), QRect(0, 182, 18, 18));
  EXPECT_EQ(bar->AreaRect(saScroller).width(), 18);
  EXPECT_EQ(bar->AreaRect(saScroller).height(), std::max(25, (200 - 36) * 10 / 100));
  EXPECT_LT(bar->ArrowPoly(saArrowDown)[0].y(), bar->ArrowPoly(saArrowDown)[1].y());  // tip at the top
}

TEST_F(FatScrollBarTest, ZeroMaxLeavesTheThumbOnTheTrack) {
  bar->SetMax(0);
  EXPECT_EQ(bar->AreaRect(saScroller).left(), 18);
  EXPECT_EQ(bar->AreaRect(saScroller).width(), 114);
  bar->grab();  // paints without trouble
}

// --- mouse --------------------------------------------------------------------------------------

TEST_F(FatScrollBarTest, DraggingTheThumbSetsThePosition) {
  const QRect thumb = bar->AreaRect(saScroller);
  const QPoint grip = thumb.center();
  Press(grip);
  EXPECT_TRUE(bar->Scrolling());
  EXPECT_EQ(bar->AreaState(saScroller), asDown);
  Move(grip + QPoint(40, 0));
  // The thumb's left edge follows the mouse: 40 of 89 pixels of travel.
  EXPECT_NEAR(bar->Position(), 40.0 / 89 * 100, 1e-9);
  EXPECT_EQ(bar->AreaRect(saScroller).left(), thumb.left() + 40);
  Move(grip + QPoint(400, 0));  // past the end: a value above Max is ignored
  EXPECT_NEAR(bar->Position(), 40.0 / 89 * 100, 1e-9);
  Move(grip + QPoint(-400, 0));  // before the start: 0
  EXPECT_DOUBLE_EQ(bar->Position(), 0);
  Release(bar->AreaRect(saScroller).center());
  EXPECT_FALSE(bar->Scrolling());
  EXPECT_EQ(bar->DownAt(), saNone);
  EXPECT_EQ(changes.size(), 2u);
}

TEST_F(FatScrollBarTest, AThumbAsLongAsTheTrackCannotMove) {
  bar->SetPageSize(100);
  Press(CenterOf(saScroller));
  Move(CenterOf(saScroller) + QPoint(30, 0));
  Release(CenterOf(saScroller) + QPoint(30, 0));
  EXPECT_DOUBLE_EQ(bar->Position(), 0);
  EXPECT_TRUE(changes.empty());
}

TEST_F(FatScrollBarTest, HoldingTheTrackStepsByLargeChangeUntilTheThumbArrives) {
  bar->SetPosition(10);
  changes.clear();
  const QPoint track(140 - 20, 9);  // right of the thumb, left of the arrow
  ASSERT_EQ(bar->AreaAt(track), saTrackUp);
  Press(track);
  EXPECT_TRUE(bar->AutoRepeatActive());
  EXPECT_TRUE(changes.empty());  // the first step comes after one interval
  for (int i = 0; i < 40 && bar->AutoRepeatActive(); ++i) bar->ScrollTimerTick();
  // It stopped once the thumb reached the mouse.
  EXPECT_FALSE(bar->AutoRepeatActive());
  EXPECT_EQ(bar->AreaAt(track), saScroller);
  for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_DOUBLE_EQ(changes[i] - changes[i - 1], 5);
  Release(track);
}

TEST_F(FatScrollBarTest, ArrowRepeatLandsOnWholeNumbersAndStopsAtMax) {
  bar->SetPosition(98.6);
  changes.clear();
  Press(CenterOf(saArrowUp));
  EXPECT_EQ(bar->AreaState(saArrowUp), asDown);
  bar->ScrollTimerTick();
  bar->ScrollTimerTick();
  bar->ScrollTimerTick();
  EXPECT_EQ(changes, (std::vector<double>{99, 100}));
  Release(CenterOf(saArrowUp));
  EXPECT_FALSE(bar->AutoRepeatActive());
  EXPECT_EQ(bar->AreaState(saArrowUp), asHot);

  Press(CenterOf(saArrowDown));
  bar->ScrollTimerTick();
  Release(CenterOf(saArrowDown));
  EXPECT_DOUBLE_EQ(bar->Position(), 99);
}

TEST_F(FatScrollBarTest, LeavingTheHeldArrowPausesTheRepeatAndComingBackResumesIt) {
  bar->SetPosition(50);
  Press(CenterOf(saArrowUp));
  bar->ScrollTimerTick();
  EXPECT_DOUBLE_EQ(bar->Position(), 51);
  Move(CenterOf(saTrackUp));  // still pressed, off the arrow
  EXPECT_EQ(bar->AreaState(saArrowUp), asCold);
  EXPECT_EQ(bar->AreaState(saTrackUp), asHot);
  bar->ScrollTimerTick();  // notices and stops
  EXPECT_FALSE(bar->AutoRepeatActive());
  EXPECT_DOUBLE_EQ(bar->Position(), 51);
  Move(CenterOf(saArrowUp));
  EXPECT_TRUE(bar->AutoRepeatActive());
  EXPECT_EQ(bar->AreaState(saArrowUp), asDown);
  bar->ScrollTimerTick();
  EXPECT_DOUBLE_EQ(bar->Position(), 52);
  Release(CenterOf(saArrowUp));
}

TEST_F(FatScrollBarTest, OnlyTheLeftButtonScrolls) {
  QTest::mousePress(bar.get(), Qt::RightButton, {}, CenterOf(saArrowUp));
  EXPECT_FALSE(bar->AutoRepeatActive());
  EXPECT_EQ(bar->AreaState(saArrowUp), asHot);
  QTest::mouseRelease(bar.get(), Qt::RightButton, {}, CenterOf(saArrowUp));
  EXPECT_TRUE(changes.empty());
}

TEST_F(FatScrollBarTest, StatesFollowTheMouseInAndOut) {
  int ins = 0;
  int outs = 0;
  bar->OnMouseIn = [&] { ++ins; };
  bar->OnMouseOut = [&] { ++outs; };
  Move(CenterOf(saTrackUp));
  EXPECT_EQ(bar->AreaState(saTrackUp), asHot);
  EXPECT_EQ(bar->AreaState(saScroller), asCold);
  Move(CenterOf(saScroller));
  EXPECT_EQ(bar->AreaState(saTrackUp), asCold);
  EXPECT_EQ(bar->AreaState(saScroller), asHot);
  QTest::mouseMove(window.get(), {5, 35});  // off the bar
  for (TScrollbarArea area : {saArrowDown, saArrowUp, saTrackDown, saTrackUp, saScroller}) {
    EXPECT_EQ(bar->AreaState(area), asCold);
  }
  EXPECT_EQ(outs, 1);
  EXPECT_EQ(ins, 1);
}

// --- styles and painting ------------------------------------------------------------------------

TEST_F(FatScrollBarTest, StyleChangesAreReportedOnlyWhenTheyChangeSomething) {
  TStateStyleProperty style;
  int changed = 0;
  style.OnChange = [&] { ++changed; };
  style.SetColorHot(0x123456);
  style.SetColorHot(0x123456);
  style.SetStyleDown(Qt::Dense4Pattern);
  style.SetStyleDown(Qt::Dense4Pattern);
  QPixmap pattern(4, 4);
  pattern.fill(Qt::blue);
  style.SetPatternCold(pattern);
  style.SetPatternCold(pattern);  // patterns always report
  EXPECT_EQ(changed, 4);
  EXPECT_EQ(style.ColorHot(), 0x123456u);
}

TEST_F(FatScrollBarTest, PaintsEachPartInTheColourOfItsState) {
  bar->StyleScroller.Fill.SetColors(0x0000FF, 0x00FF00, 0xFF0000);  // red, green, blue (0x00BBGGRR)
  bar->StyleTrack.Fill.SetColors(0x000000, 0x000000, 0x000000);
  auto pixelAt = [&](QPoint point) { return bar->grab().toImage().pixelColor(point); };
  const QPoint thumb = CenterOf(saScroller);
  EXPECT_EQ(pixelAt(thumb), QColor(255, 0, 0));
  EXPECT_EQ(pixelAt(CenterOf(saTrackUp)), QColor(0, 0, 0));
  Move(thumb);
  EXPECT_EQ(pixelAt(thumb), QColor(0, 255, 0));
  Press(thumb);
  EXPECT_EQ(pixelAt(thumb), QColor(0, 0, 255));
  Release(thumb);
  // A pattern replaces the fill colour.
  QPixmap pattern(8, 8);
  pattern.fill(QColor(10, 20, 30));
  bar->StyleScroller.Fill.SetPatternHot(pattern);
  EXPECT_EQ(pixelAt(thumb), QColor(10, 20, 30));
}

}  // namespace
}  // namespace zentova::graph
