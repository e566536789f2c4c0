// Zoom, show-all, wheel zoom, the scroll bars and the view, following playback, and the
// selection operations.

#include <chrono>
#include <string>
#include <thread>

#include <QThread>
#include <QTimer>

#include "GraphTestSupport.h"
#include "graph/GraphMath.h"

namespace zentova::graph::testing {
namespace {

// One OnZoom call: the item's position read inside the handler, so it shows where the item already
// stands when the event fires, and the zoom the event passes.
struct ZoomRecord {
  double position;
  double zoom;
};

// Adds event recording to the display fixture. Only items made through ItemWithEvents install the
// handlers that fill zoomSteps, zoomAfter and scrolls; tests that use AddItem alone record
// nothing.
class ViewTest : public DisplayTest {
 protected:
  // An item of length 1000 with zoom events recorded.
  TGraphDisplayItem* ItemWithEvents(double length = 1000) {
    TGraphDisplayItem* item = AddItem(length);
    // The handlers are set on the display, not on the item, so they record events for every item.
    // ItemWithEvents replaces any handlers a test set earlier.
    display->OnZoom = [this](QObject* sender, TGraphDisplayItem* zoomed, double zoom) {
      EXPECT_EQ(sender, display.get());
      zoomSteps.push_back({zoomed->Position(), zoom});
    };
    display->OnZoomAfter = [this](QObject*, TGraphDisplayItem*, double zoom) { zoomAfter.push_back(zoom); };
    display->OnScroll = [this](QObject*) { ++scrolls; };
    return item;
  }

  // The selection is written under the display's lock, and the lock is released before Zoom runs.
  void ZoomTo(TGraphDisplayItem* item, double start, double end) {
    {
      std::lock_guard lock(display->CriticalSection());  // a render thread may be reading them
      item->SelectionStart = start;
      item->SelectionEnd = end;
    }
    display->Zoom();
  }

  // The view as the bar shows it agrees with the item within a bar unit or two (the bar holds
  // whole units).
  void ExpectBarMatchesView(const TGraphDisplayItem* item) {
    // Without a bar there is no bar view to compare.
    if (display->ScrollBarType() == gdsbtNone) return;
    // One bar unit in item lengths. The bar max is 1000 times the zoom, so at zoom 10 on a length
    // of 1000 a unit is 1000 / 10000 = 0.1, and the check allows 0.2.
    const double unit = item->Length() / display->Viewport().GetScrollBarMax();
    EXPECT_NEAR(display->VisiblePosition(), item->Position(), 2 * unit);
  }

  // One entry per OnZoom, in call order.
  std::vector<ZoomRecord> zoomSteps;
  // Zoom values passed to OnZoomAfter, which the tests expect only after a zoom has finished,
  // including its animation.
  std::vector<double> zoomAfter;
  // Count of OnScroll calls. Tests reset it after their setup zoom so that only later scrolling
  // counts.
  int scrolls = 0;
};

// --- zoom to the selection ------------------------------------------------------------------------

class ZoomPerBarTest : public ViewTest, public ::testing::WithParamInterface<TGraphDisplayScrollBarType> {};

// Selection 200..300 of 1000 gives zoom 1000 / 100 = 10, with the view starting at 200 and 100
// long.
TEST_P(ZoomPerBarTest, ZoomShowsExactlyTheSelection) {
  display->SetScrollBarType(GetParam());
  TGraphDisplayItem* item = ItemWithEvents();
  ZoomTo(item, 200, 300);
  EXPECT_DOUBLE_EQ(item->Zoom(), 10);
  EXPECT_DOUBLE_EQ(item->Position(), 200);
  EXPECT_DOUBLE_EQ(display->VisibleLength(), 100);
  ASSERT_EQ(zoomSteps.size(), 1u);
  EXPECT_DOUBLE_EQ(zoomSteps[0].zoom, 10);
  EXPECT_EQ(zoomAfter, std::vector<double>{10});
  // With Animate off, the display has already finished and fires OnZoomAfter before Zoom returns.
  EXPECT_FALSE(display->Viewport().ViewAnimating());
  ExpectBarMatchesView(item);
  if (GetParam() == gdsbtWindows) {
    // The bar holds 1000 × zoom = 10000 units, and 200 of 1000 puts the thumb at 2000.
    EXPECT_EQ(display->ScrollBarSample()->Max(), 10000);
    EXPECT_EQ(display->ScrollBarSample()->Position(), 2000);
  }
  if (GetParam() == gdsbtFlat) {
    EXPECT_DOUBLE_EQ(display->FlatScrollBarSample()->Max(), 10000);
  }
}

// Runs the same check with each bar type, including none.
INSTANTIATE_TEST_SUITE_P(Bars, ZoomPerBarTest, ::testing::Values(gdsbtWindows, gdsbtFlat, gdsbtNone));

// position0 and zoom0 give the view before the zoom. start and end give the selection to zoom to,
// on an item of length 1000.
struct AnimatedZoomCase {
  const char* name;
  double position0, zoom0, start, end;
};

class AnimatedZoomTest : public ViewTest, public ::testing::WithParamInterface<AnimatedZoomCase> {};

TEST_P(AnimatedZoomTest, EndsExactlyOnTheSelectionKeepingTheAnchorInPlace) {
  const AnimatedZoomCase& c = GetParam();
  TGraphDisplayItem* item = ItemWithEvents();
  // The bar is set up after the zoom and before the position, so that the bar range matches the
  // new zoom when the position is pushed into it.
  item->SetZoom(c.zoom0);
  display->Viewport().SetScrollBar();
  item->SetPosition(c.position0);
  display->Viewport().UpdateScrollBarPosition();
  // The anchor is worked out from the view before the zoom, whose length is 1000 / zoom0.
  const math::ZoomAnchor anchor = math::ZoomToRangeAnchor(c.start, c.end, 1000, c.position0, 1000 / c.zoom0);

  display->Animate = true;
  ZoomTo(item, c.start, c.end);

  // The item, the bar and OnZoom are at the end at once; the way there is shown over time.
  ASSERT_EQ(zoomSteps.size(), 1u);
  // OnZoom reports the final zoom, not a step of the way.
  EXPECT_DOUBLE_EQ(zoomSteps[0].zoom, 1000 / (c.end - c.start));
  // OnZoomAfter waits until the animation ends.
  EXPECT_TRUE(zoomAfter.empty());
  EXPECT_DOUBLE_EQ(item->Position(), c.start);
  EXPECT_NEAR(display->VisibleLength(), c.end - c.start, 1e-9);
  ExpectBarMatchesView(item);
  EXPECT_TRUE(display->Viewport().ViewAnimating());

  const double target = 1000 / (c.end - c.start);
  // The fixture clock stands still until `now` changes, so each sample sets exactly where in the
  // animation ShownView is read.
  const double start = now;
  const int samples = 16;
  double previousZoom = c.zoom0;
  double previousPosition = c.position0;
  // Seventeen samples from the start to exactly the full duration, both ends included.
  for (int i = 0; i <= samples; ++i) {
    now = start + display->AnimationDuration * i / samples;
    const math::TView shown = display->Viewport().ShownView();
    // The zoom moves towards the target without overshooting.
    EXPECT_GE((shown.zoom - previousZoom) * (target - c.zoom0), 0);
    // The remaining distance never changes sign; the small tolerance covers rounding at the last
    // sample.
    EXPECT_GE((target - shown.zoom) * (target - c.zoom0), -1e-9);
    previousZoom = shown.zoom;
    if (anchor.defined) {
      // With an anchor, that position stays at the same fraction of the shown view throughout, so
      // the zoom appears to pivot on it.
      EXPECT_NEAR(math::ViewFraction(anchor.anchor, 1000, shown.position, 1000 / shown.zoom), anchor.place, 1e-9);
    } else {
      // No fixed point: the view slides straight to the target.
      EXPECT_GE((shown.position - previousPosition) * (c.start - c.position0), 0);
      previousPosition = shown.position;
    }
  }
  // At exactly the full duration the shown view is already the target, though the display may not
  // have ended the animation yet.
  EXPECT_DOUBLE_EQ(display->Viewport().ShownView().position, c.start);
  EXPECT_DOUBLE_EQ(display->Viewport().ShownView().zoom, target);
  // Only once the clock passes the duration and the display ends the animation does OnZoomAfter
  // fire, once, with the target zoom.
  FinishViewAnimation();
  EXPECT_EQ(zoomAfter, std::vector<double>{target});
}

// Views 0..1000 → 200..300, 600..850 → 100..150, 500..600 → 100..700 (zoom out), and 0..250 →
// 500..750. In the last case both views are 250 long, so no position can keep the same fraction of
// both while the view moves.
INSTANTIATE_TEST_SUITE_P(Cases, AnimatedZoomTest,
                         ::testing::Values(AnimatedZoomCase{"InFromTheWholeView", 0, 1, 200, 300},
                                           AnimatedZoomCase{"InLeftOfTheView", 600, 4, 100, 150},
                                           AnimatedZoomCase{"OutToAWiderRange", 500, 10, 100, 700},
                                           AnimatedZoomCase{"SameLengthElsewhere", 0, 4, 500, 750}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both a selection of the whole item and an empty one are ignored: no zoom, no events, no
// animation, even with Animate on.
TEST_F(ViewTest, ZoomNeedsASelectionThatIsNeitherEmptyNorEverything) {
  TGraphDisplayItem* item = ItemWithEvents();
  display->Animate = true;
  ZoomTo(item, 0, 1000);
  ZoomTo(item, 400, 400);
  EXPECT_DOUBLE_EQ(item->Zoom(), 1);
  EXPECT_TRUE(zoomSteps.empty());
  EXPECT_TRUE(zoomAfter.empty());
  EXPECT_FALSE(display->Viewport().ViewAnimating());
}

TEST_F(ViewTest, ZoomTooShortToAnimateStillZooms) {
  TGraphDisplayItem* item = ItemWithEvents();
  display->Animate = true;
  display->AnimationDuration = 20;  // no whole animation step
  ZoomTo(item, 200, 300);
  EXPECT_DOUBLE_EQ(item->Zoom(), 10);
  EXPECT_DOUBLE_EQ(item->Position(), 200);
}

// A selection one long in 1e10 would need zoom 1e10. The default bar's max of 1000 × zoom must fit
// an int, so the zoom stops at 2147483 and the view is 1e10 / 2147483 ≈ 4657 long.
TEST_F(ViewTest, ZoomBeyondTheIntegerBarIsCappedOnlyForIt) {
  TGraphDisplayItem* item = ItemWithEvents(1.0e10);
  ZoomTo(item, 5.0e9, 5.0e9 + 1);
  EXPECT_DOUBLE_EQ(item->Zoom(), 2147483);
  EXPECT_EQ(display->ScrollBarSample()->Max(), 2147483000);
  EXPECT_DOUBLE_EQ(item->Position(), 5.0e9);
  EXPECT_GT(display->VisibleLength(), 1);  // slightly more than the selection

  // The flat bar's max is a double, so it takes the full zoom. ShowAll first puts the view back at
  // zoom 1.
  display->SetScrollBarType(gdsbtFlat);
  display->ShowAll();
  ZoomTo(item, 5.0e9, 5.0e9 + 1);
  EXPECT_DOUBLE_EQ(item->Zoom(), 1.0e10);
  EXPECT_DOUBLE_EQ(item->Position(), 5.0e9);
}

TEST_F(ViewTest, AnimatedZoomLeavesTheInterfaceThreadFreeAndEndsAsAnUnanimatedOne) {
  TGraphDisplayItem* item = ItemWithEvents();
  // The first zoom records the view and bar position an unanimated zoom ends on. ShowAll then
  // returns to the whole view for the animated run.
  ZoomTo(item, 230, 310);  // unanimated, for comparison
  const math::TView still{item->Position(), item->Zoom()};
  const int barStill = display->ScrollBarSample()->Position();
  display->ShowAll();

  // From here frames are drawn by the render thread, so the animation runs without the test moving
  // the clock.
  display->Initialize(0);
  display->StartRendering();
  std::vector<std::string> events;
  display->OnZoom = [&](QObject*, TGraphDisplayItem*, double) {
    // Both events must be delivered on the interface thread, even though the animation advances on
    // the render thread.
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    events.emplace_back("zoom");
  };
  display->OnZoomAfter = [&](QObject*, TGraphDisplayItem*, double) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    events.emplace_back("after");
  };
  {
    // The clock function is swapped under the display's lock because the render thread calls it
    // while drawing.
    std::lock_guard lock(display->CriticalSection());  // the render thread reads the clock
    display->AnimationClock = [] {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
  display->Animate = true;
  display->AnimationDuration = 400;
  // The timer is queued before ZoomTo. It can only fire if ZoomTo returns and the event loop runs
  // while the animation is still going.
  QTimer::singleShot(20, [&] { events.emplace_back("timer"); });
  ZoomTo(item, 230, 310);
  const int framesBefore = renderer->frameCount;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !display->Viewport().ViewAnimating(); }, 5000));
  // The timer fired while the view was on its way; the render thread drew the way there.
  EXPECT_EQ(events, (std::vector<std::string>{"zoom", "timer", "after"}));
  // More than two frames drawn during the animation shows the way there was drawn, not only its
  // end.
  EXPECT_GT(renderer->frameCount - framesBefore, 2);
  // The animated zoom ends on the same view, item state and bar position as the unanimated one.
  EXPECT_EQ(display->Viewport().ShownView(), still);
  EXPECT_EQ((math::TView{item->Position(), item->Zoom()}), still);
  EXPECT_EQ(display->ScrollBarSample()->Position(), barStill);
}

// --- show all -------------------------------------------------------------------------------------

struct ShowAllCase {
  // Whether ShowAll animates.
  bool animate;
  // With OnNeedPlayStatus returning playing, this makes the view follow playback.
  bool following;  // following playback while playing
};

class ShowAllTest : public ViewTest, public ::testing::WithParamInterface<ShowAllCase> {};

TEST_P(ShowAllTest, EndsAtZoomOneAndPositionZero) {
  TGraphDisplayItem* item = ItemWithEvents();
  // 620..700 gives zoom 12.5. The records are cleared so only what ShowAll fires is checked.
  ZoomTo(item, 620, 700);
  zoomSteps.clear();
  zoomAfter.clear();
  display->Animate = GetParam().animate;
  display->SampleScroll = GetParam().following;
  display->OnNeedPlayStatus = [](QObject*, TGraphDisplayItem*) { return gdpsPlaying; };
  display->ShowAll();
  EXPECT_DOUBLE_EQ(item->Zoom(), 1);
  EXPECT_DOUBLE_EQ(item->Position(), 0);
  EXPECT_EQ(display->ScrollBarSample()->Position(), 0);
  // At zoom 1 the bar spans 1000 units.
  EXPECT_EQ(display->ScrollBarSample()->Max(), 1000);
  // ShowAll fires neither OnZoom nor OnZoomAfter, not even when its animation ends.
  EXPECT_TRUE(zoomSteps.empty());
  EXPECT_TRUE(zoomAfter.empty());
  EXPECT_EQ(display->Viewport().ViewAnimating(), GetParam().animate);
  if (GetParam().animate) FinishViewAnimation();
  EXPECT_TRUE(zoomAfter.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ShowAllTest,
                         ::testing::Values(ShowAllCase{false, false}, ShowAllCase{true, false}, ShowAllCase{false, true},
                                           ShowAllCase{true, true}));

// Already at zoom 1 and position 0, ShowAll starts no animation.
TEST_F(ViewTest, ShowAllOfTheWholeViewDoesNothing) {
  AddItem(1000);
  display->Animate = true;
  display->ShowAll();
  EXPECT_FALSE(display->Viewport().ViewAnimating());
}

// --- wheel zoom -----------------------------------------------------------------------------------

struct WheelCase {
  TGraphDisplayScrollBarType bar;
  bool animate;
};

// Indexes kBars by the bar type's value, so the names assume gdsbtWindows, gdsbtFlat and gdsbtNone
// count 0, 1, 2 in that order.
std::string WheelCaseName(const WheelCase& c) {
  static const char* const kBars[] = {"WindowsBar", "FlatBar", "NoBar"};
  return std::string(kBars[c.bar]) + (c.animate ? "Animated" : "");
}

class WheelZoomTest : public ViewTest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(WheelZoomTest, KeepsThePositionUnderTheMouse) {
  display->SetScrollBarType(GetParam().bar);
  display->Animate = GetParam().animate;
  // A long item, 8e8, keeps pixel rounding small against the view length.
  TGraphDisplayItem* item = ItemWithEvents(8.0e8);
  const QPoint mouse(517, 60);
  MoveTo(mouse);

  // Each notch away from the user multiplies the zoom by 1.25: 1.25, then 1.5625, then 1.953125.
  const double zooms[] = {1.25, 1.5625, 1.953125};
  for (double expected : zooms) {
    // The position under the mouse before the notch, which the zoom must keep under the mouse.
    const double under = display->Viewport().MousePosition2XValue(mouse.x());
    Wheel(120, mouse);
    EXPECT_EQ(display->Viewport().ViewAnimating(), GetParam().animate);
    EXPECT_DOUBLE_EQ(item->Zoom(), expected);
    // Within a few pixels (the view spans W - 2 pixels, the anchor uses W) and one bar unit.
    const double slack = 3 * PixelLength() + display->VisibleLength() / 1000;
    EXPECT_NEAR(display->Viewport().MousePosition2XValue(mouse.x()), under, slack) << expected;
    ExpectBarMatchesView(item);
  }
  // One OnZoom per notch; a notch ends the animation of the one before (OnZoomAfter).
  EXPECT_EQ(zoomSteps.size(), 3u);
  if (GetParam().animate) {
    // With animation, each notch after the first ends the running animation, firing OnZoomAfter
    // for it. Three notches give two events, and FinishViewAnimation gives the third.
    EXPECT_EQ(zoomAfter.size(), 2u);
    FinishViewAnimation();
  }
  EXPECT_EQ(zoomAfter.size(), 3u);

  // Back out: 1.953125 * 0.75 = 1.46..., then 1.098..., then 0.82 which is raised to 1.
  for (int i = 0; i < 3; ++i) Wheel(-120, mouse);
  EXPECT_DOUBLE_EQ(item->Zoom(), 1);
  // Raising the zoom to 1 also puts the view back at the start.
  EXPECT_DOUBLE_EQ(item->Position(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WheelZoomTest,
                         ::testing::Values(WheelCase{gdsbtWindows, false}, WheelCase{gdsbtWindows, true},
                                           WheelCase{gdsbtFlat, false}, WheelCase{gdsbtFlat, true},
                                           WheelCase{gdsbtNone, false}, WheelCase{gdsbtNone, true}),
                         [](const auto& info) { return WheelCaseName(info.param); });

TEST_F(ViewTest, WheelTowardsTheUserNearZoomOneEndsAtOne) {
  TGraphDisplayItem* item = ItemWithEvents();
  // 1.2 × 0.75 = 0.9, below 1, so the zoom is raised to 1 and the position to 0.
  item->SetZoom(1.2);
  display->Viewport().SetScrollBar();
  MoveTo({300, 40});
  Wheel(-120, {300, 40});
  EXPECT_DOUBLE_EQ(item->Zoom(), 1);
  EXPECT_DOUBLE_EQ(item->Position(), 0);
}

TEST_F(ViewTest, WheelHandlerSeesAndMayChangeTheDelta) {
  TGraphDisplayItem* item = ItemWithEvents();
  item->SetZoom(2);
  display->Viewport().SetScrollBar();
  std::vector<int> deltas;
  // The delta is passed by reference, and the zoom uses the value the handler leaves in it.
  display->OnMouseWheel = [&](QObject*, std::int16_t& delta) {
    deltas.push_back(delta);
    delta = static_cast<std::int16_t>(-delta);
  };
  Wheel(120, {100, 40});
  // 120 turned into -120 zooms out: 2 × 0.75 = 1.5.
  EXPECT_DOUBLE_EQ(item->Zoom(), 1.5);  // zoomed out instead of in
  // With wheel zoom off, the handler still runs (two deltas recorded) but the zoom stays.
  display->AllowWheelZoom = false;
  Wheel(120, {100, 40});
  EXPECT_DOUBLE_EQ(item->Zoom(), 1.5);
  EXPECT_EQ(deltas, (std::vector<int>{120, 120}));
}

TEST_F(ViewTest, WheelOverTheScrollBarZoomsTheView) {
  TGraphDisplayItem* item = ItemWithEvents();
  // The mouse is placed on the sample panel before the wheel event is sent to the bar.
  MoveTo({400, 40});
  Wheel(120, {50, 5}, display->ScrollBarSample());
  EXPECT_DOUBLE_EQ(item->Zoom(), 1.25);
  ExpectBarMatchesView(item);
}

TEST_F(ViewTest, WheelWithoutAnItemDoesNothing) {
  int wheels = 0;
  display->OnMouseWheel = [&](QObject*, std::int16_t&) { ++wheels; };
  // Fails the test if any zoom completes.
  display->OnZoomAfter = [&](QObject*, TGraphDisplayItem*, double) { ADD_FAILURE(); };
  // Sent to the display itself, with no item. The handler still sees the wheel once.
  Wheel(120, {100, 40}, display.get());
  EXPECT_EQ(wheels, 1);
}

// --- scroll bars and the view -----------------------------------------------------------------------

TEST_F(ViewTest, KeysOnTheWindowsBarScrollTheView) {
  // Zoom 10 gives a bar of 10000 units with the thumb at 2000 and a view 100 long.
  TGraphDisplayItem* item = ItemWithEvents();
  ZoomTo(item, 200, 300);
  scrolls = 0;
  std::vector<int> keys;
  display->OnKeyDown = [&](QObject*, std::uint16_t& key) { keys.push_back(key); };
  // Half a view is 500 units: the bar goes to 2500 and the item to 250 of 1000.
  QTest::keyClick(display->ScrollBarSample(), Qt::Key_Right);  // one small change: half a view
  EXPECT_EQ(display->ScrollBarSample()->Position(), 2500);
  EXPECT_DOUBLE_EQ(item->Position(), 250);
  EXPECT_EQ(scrolls, 1);
  // OnKeyDown gets the key as 39 for this key press.
  EXPECT_EQ(keys, std::vector<int>{39});
  QTest::keyClick(display->ScrollBarSample(), Qt::Key_End);
  // End puts the view's start at 1000 - 100 = 900, so the view ends at the item's end.
  EXPECT_DOUBLE_EQ(item->Position(), 900);
  ExpectBarMatchesView(item);
}

TEST_F(ViewTest, DraggingTheFlatBarScrollsTheView) {
  display->SetScrollBarType(gdsbtFlat);
  TGraphDisplayItem* item = ItemWithEvents();
  ZoomTo(item, 200, 300);
  scrolls = 0;
  TSampleFlatScrollBar* bar = display->FlatScrollBarSample();
  // Drags the thumb from its centre 120 pixels to the right. The test only checks the direction,
  // not the distance.
  const QPoint thumb = bar->AreaRect(saScroller).center();
  QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
  QTest::mouseMove(bar, thumb + QPoint(120, 0));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb + QPoint(120, 0));
  EXPECT_GT(item->Position(), 200);
  EXPECT_GT(scrolls, 0);
  ExpectBarMatchesView(item);
}

TEST_F(ViewTest, NoUpdateGuardHoldsTheView) {
  TGraphDisplayItem* item = ItemWithEvents();
  ZoomTo(item, 200, 300);
  // Between ScrollBarNoUpdate and ScrollBarUpdate, moving the bar does not move the item.
  display->Viewport().ScrollBarNoUpdate();
  display->Viewport().SetScrollBarPosition(5000);
  EXPECT_DOUBLE_EQ(item->Position(), 200);
  display->Viewport().ScrollBarUpdate();
  display->Viewport().SetScrollBarPosition(6000);
  // 6000 of 10000 units is 600 of 1000.
  EXPECT_DOUBLE_EQ(item->Position(), 600);
}

TEST_F(ViewTest, BarFollowsAViewMovedByTheHost) {
  for (auto bar : {gdsbtWindows, gdsbtFlat}) {
    // Each pass starts with a fresh item, so the zoom and the bar range are set up from scratch
    // for each bar type.
    display->Items.Clear();
    display->SetScrollBarType(bar);
    TGraphDisplayItem* item = ItemWithEvents();
    ZoomTo(item, 200, 300);
    scrolls = 0;
    item->SetPosition(450);
    display->Viewport().UpdateScrollBarPosition();
    // A position set by the host reaches the bar as 450 / 1000 × 10000 = 4500, without firing
    // OnScroll.
    EXPECT_NEAR(display->Viewport().GetScrollBarPosition(), 4500, 1e-6) << bar;
    EXPECT_DOUBLE_EQ(item->Position(), 450) << bar;
    EXPECT_EQ(scrolls, 0) << bar;
    EXPECT_EQ(display->Viewport().GetScrollBarTag(), 0);
  }
}

TEST_F(ViewTest, SwitchingItemsTakesTheirZoomToTheBar) {
  TGraphDisplayItem* first = ItemWithEvents();
  TGraphDisplayItem* second = AddItem(500);
  ZoomTo(first, 0, 250);
  // Zoom 4 gives 4000 units.
  EXPECT_EQ(display->ScrollBarSample()->Max(), 4000);
  display->SetActiveIndex(1);
  // The second item is at zoom 1. Its bar is 1000 units although it is 500 long, since the max
  // follows the zoom, not the length.
  EXPECT_EQ(display->ScrollBarSample()->Max(), 1000);
  EXPECT_FALSE(second->StartupAnim);
  display->Animate = true;
  display->SetActiveIndex(0);
  EXPECT_EQ(display->ScrollBarSample()->Max(), 4000);
  // Switching items starts the item's startup animation only when Animate is on.
  EXPECT_TRUE(first->StartupAnim);
}

TEST_F(ViewTest, WithoutAnItemOrBarTheViewReadsZero) {
  // With no item, the view and mouse mapping read zero rather than failing.
  EXPECT_DOUBLE_EQ(display->VisibleLength(), 0);
  EXPECT_DOUBLE_EQ(display->VisiblePosition(), 0);
  EXPECT_DOUBLE_EQ(display->Viewport().MousePosition2XValue(100), 0);
  TGraphDisplayItem* item = ItemWithEvents();
  ZoomTo(item, 200, 300);
  display->SetScrollBarType(gdsbtNone);
  // Without a bar, VisiblePosition and the bar max read 0 while VisibleLength still comes from the
  // item: 1000 / 10 = 100.
  EXPECT_DOUBLE_EQ(display->VisiblePosition(), 0);
  EXPECT_DOUBLE_EQ(display->Viewport().GetScrollBarMax(), 0);
  EXPECT_DOUBLE_EQ(display->VisibleLength(), 100);
}

TEST_F(ViewTest, PerFrameGraphsMapTheMouseOverOneMoreSample) {
  TGraphDisplayItem* item = ItemWithEvents();
  TGraphDisplayGraphItem* graph = item->GraphItems.Add();
  // 101 samples over a length of 1000 put neighbours 1000 / 100 = 10 apart.
  ASSERT_TRUE(graph->SetSamplesLength(101));  // neighbours 10 apart
  ZoomTo(item, 200, 450);                      // Z = 4
  const double plain = display->Viewport().MousePosition2XValue(400);
  EXPECT_FALSE(display->Viewport().GraphIsInDynamicMode(0, 0));

  // Drawn from per-frame windows: the window holds one more sample than the view.
  display->SamplesVertexBufferUsageType = gdsvbutDynamic;
  graph->SamplesVertexBufferUsageType = gdsvbutDynamic;
  // Dynamic mode needs the setting on the display and on the graph, and both are set here.
  EXPECT_TRUE(display->Viewport().GraphIsInDynamicMode(0, 0));
  EXPECT_FALSE(display->Viewport().GraphIsInDynamicAlwaysMode(0, 0));
  EXPECT_DOUBLE_EQ(display->Viewport().SampleLength(0, 0), 10);
  // In dynamic mode, offsets from the view start grow by (1000 + 10) / 1000. A plain mapping of
  // 300 becomes 200 + 100 × 1.01 = 301.
  EXPECT_DOUBLE_EQ(display->Viewport().MousePosition2XValue(400) - 200, (plain - 200) * 1010 / 1000);
  display->SamplesVertexBufferUsageType = gdsvbutDynamicAlways;
  EXPECT_TRUE(display->Viewport().GraphIsInDynamicAlwaysMode(0, 0));
  graph->D3DVertexType = kTopologyTriangleList;  // only line strips are windowed
  EXPECT_FALSE(display->Viewport().GraphIsInDynamicAlwaysMode(0, 0));
  // Once the graph is no longer windowed, the mouse maps as if no graph were dynamic.
  EXPECT_DOUBLE_EQ(display->Viewport().MousePosition2XValue(400), plain);

  EXPECT_DOUBLE_EQ(display->Viewport().SampleLength(0, 1), 0);  // no such graph
  EXPECT_DOUBLE_EQ(display->Viewport().SampleLength(3, 0), 0);  // no such item
  item->SelectionSnapDisplayValue = 25;
  // With a display snap of 25, 137 becomes 125, a multiple of 25. The plain snap on the next line
  // is unaffected.
  EXPECT_DOUBLE_EQ(display->Viewport().SelectionPositionSnapDisplay(0, 137), 125);
  EXPECT_DOUBLE_EQ(display->Viewport().SelectionPositionSnap(0, 137), 137);
  // 0.2625 of 1000 is 262.5. In the view 200..450 that is (262.5 - 200) / 250 = 0.25.
  EXPECT_DOUBLE_EQ(display->Viewport().XPercentValue2ViewPercent(0.2625), 0.25);
}

// --- following playback -------------------------------------------------------------------------

TEST_F(ViewTest, PostedScrollPositionCentresTheBar) {
  TGraphDisplayItem* item = ItemWithEvents();
  // Zoom 4: bar of 4000 units, view 250 long, which is 1000 units.
  ZoomTo(item, 0, 250);
  ASSERT_EQ(display->ScrollBarSample()->Max(), 4000);
  // The position arrives as a posted event and only takes effect when posted events are delivered.
  display->PostScrollBarPosition(0.5);
  QCoreApplication::sendPostedEvents(display.get());
  // Centring on half the item: 0.5 × 4000 - 500 (half a view in units) = 1500, which is 375 of
  // 1000, so the view shows 375..625.
  EXPECT_EQ(display->ScrollBarSample()->Position(), 1500);
  EXPECT_DOUBLE_EQ(item->Position(), 375);
}

struct FollowCase {
  // The playback position OnNeedPlaybackPosition returns.
  double playback;
  TGraphDisplayPlayStatus status;
  bool sampleScroll;
  // Whether the view is expected to recentre on the playback position.
  bool moves;
};

class FollowPlaybackTest : public ViewTest, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(FollowPlaybackTest, RenderThreadRecentresTheViewAndTheBarFollows) {
  const FollowCase& c = GetParam();
  TGraphDisplayItem* item = ItemWithEvents();
  ZoomTo(item, 0, 250);  // Z = 4
  display->SampleScroll = c.sampleScroll;
  // A default thread id means the playback position was never asked for.
  std::thread::id asked;
  display->OnNeedPlayStatus = [&](QObject*, TGraphDisplayItem*) { return c.status; };
  display->OnNeedPlaybackPosition = [&](QObject*, TGraphDisplayItem*) {
    asked = std::this_thread::get_id();
    return c.playback;
  };
  display->Initialize(0);  // the render thread starts; frames are drawn on it
  // Render is called from another thread to show that neither the request nor the move depends on
  // the thread that asked for the frame.
  std::thread caller([&] { display->Render(); });
  caller.join();
  EXPECT_EQ(renderer->Frames().size(), 1u);
  if (!c.moves) {
    QCoreApplication::sendPostedEvents(display.get());
    EXPECT_DOUBLE_EQ(item->Position(), 0);
    EXPECT_EQ(display->ScrollBarSample()->Position(), 0);
    return;
  }
  EXPECT_NE(asked, std::thread::id());
  EXPECT_NE(asked, std::this_thread::get_id());
  // The item moves at once, to playback - half the view (250 / 2). For 612.5 that is 487.5.
  EXPECT_DOUBLE_EQ(item->Position(), c.playback - 125);  // moved by the render thread
  // The bar only follows once its posted event is delivered on this thread.
  QCoreApplication::sendPostedEvents(display.get());     // the bar follows on this thread
  // For 612.5: trunc(4000 × 0.6125) - 500 = 2450 - 500 = 1950.
  EXPECT_EQ(display->ScrollBarSample()->Position(), math::TruncToInt(4000 * c.playback / 1000) - 500);
  EXPECT_DOUBLE_EQ(item->Position(), c.playback - 125);
}

// The last two cases do not move: playback is paused, or following is off.
INSTANTIATE_TEST_SUITE_P(Cases, FollowPlaybackTest,
                         ::testing::Values(FollowCase{500, gdpsPlaying, true, true},
                                           FollowCase{612.5, gdpsPlaying, true, true},
                                           FollowCase{900, gdpsPlaying, true, false},  // less than half a view left
                                           FollowCase{500, gdpsPaused, true, false},
                                           FollowCase{500, gdpsPlaying, false, false}));

// --- selection operations -----------------------------------------------------------------------

TEST_F(ViewTest, SelectionCommandsSetTheEdgesAndReport) {
  std::vector<std::pair<TGraphDisplayItem*, TGraphDisplayGraphItem*>> reports;
  display->OnSelection = [&](QObject*, TGraphDisplayItem* item, TGraphDisplayGraphItem* graph) {
    reports.emplace_back(item, graph);
  };
  // With no item, SelectAll changes nothing and reports nothing.
  display->SelectAll();  // no item: nothing
  EXPECT_TRUE(reports.empty());

  TGraphDisplayItem* item = AddItem(1000);
  item->SelectionStart = 300;
  item->SelectionEnd = 400;
  // Only the start moves: the end stays 400.
  display->SelectFromBeginning();
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 400);
  item->SelectionStart = 300;
  // The end goes to the item length, 1000.
  display->SelectToEnd();
  EXPECT_DOUBLE_EQ(item->SelectionStart, 300);
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 1000);
  item->SelectionEnd = 400;
  display->SelectAll();
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 1000);
  // One report per command on an item. Each names the item and no graph.
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& [reported, graph] : reports) {
    EXPECT_EQ(reported, item);
    EXPECT_EQ(graph, nullptr);
  }
}

TEST_F(ViewTest, SetSelectionStoresWhatItIsGivenWithoutEvents) {
  TGraphDisplayItem* first = AddItem(1000);
  TGraphDisplayItem* second = AddItem(2000);
  // SetSelection must not fire OnSelection.
  display->OnSelection = [](QObject*, TGraphDisplayItem*, TGraphDisplayGraphItem*) { ADD_FAILURE(); };
  // No item has index 2, so nothing changes. AddItem left each SelectionEnd at the item's length.
  display->SetSelection(2, 1, 2, true);  // no such item
  EXPECT_DOUBLE_EQ(first->SelectionEnd, 1000);
  EXPECT_DOUBLE_EQ(second->SelectionEnd, 2000);
  // With the last argument false, only item 1 changes, and start may exceed end.
  display->SetSelection(1, 700, 300, false);  // kept in the given order
  EXPECT_DOUBLE_EQ(second->SelectionStart, 700);
  EXPECT_DOUBLE_EQ(second->SelectionEnd, 300);
  EXPECT_DOUBLE_EQ(first->SelectionEnd, 1000);
  // With the last argument true, both items take 10..20 although index 0 was given.
  display->SetSelection(0, 10, 20, true);
  for (TGraphDisplayItem* item : {first, second}) {
    EXPECT_DOUBLE_EQ(item->SelectionStart, 10);
    EXPECT_DOUBLE_EQ(item->SelectionEnd, 20);
  }
}

TEST_F(ViewTest, GraphSelectionCommandsHonourTheLink) {
  TGraphDisplayItem* item = ItemWithEvents();
  TGraphDisplayGraphItem* a = item->GraphItems.Add();
  TGraphDisplayGraphItem* b = item->GraphItems.Add();
  for (auto* graph : {a, b}) {
    graph->SelectionStart = 300;
    graph->SelectionEnd = 400;
  }
  std::vector<TGraphDisplayGraphItem*> reported;
  display->OnSelection = [&](QObject*, TGraphDisplayItem*, TGraphDisplayGraphItem* graph) { reported.push_back(graph); };
  // Not linked yet: only b's end moves, to the item length.
  b->SelectToEnd();
  EXPECT_DOUBLE_EQ(b->SelectionEnd, 1000);
  EXPECT_DOUBLE_EQ(a->SelectionEnd, 400);
  // Once linked, a selection command on one graph sets the same edges on every graph of the item.
  item->SelectionMultiLinked = true;
  b->SelectFromBeginning();
  EXPECT_DOUBLE_EQ(a->SelectionStart, 0);
  EXPECT_DOUBLE_EQ(b->SelectionStart, 0);
  a->SelectAll();
  EXPECT_DOUBLE_EQ(b->SelectionEnd, 1000);
  // One report per command, naming the graph it was called on, not each graph it changed.
  EXPECT_EQ(reported, (std::vector<TGraphDisplayGraphItem*>{b, b, a}));

  // A graph's own zoom zooms the view to its selection, without zoom events.
  a->SelectionStart = 100;
  a->SelectionEnd = 300;
  // 100..300 of 1000 gives zoom 1000 / 200 = 5, with the view starting at 100.
  a->Zoom();
  EXPECT_DOUBLE_EQ(item->Zoom(), 5);
  EXPECT_DOUBLE_EQ(item->Position(), 100);
  EXPECT_TRUE(zoomSteps.empty());
  EXPECT_TRUE(zoomAfter.empty());
}

}  // namespace
}  // namespace zentova::graph::testing
