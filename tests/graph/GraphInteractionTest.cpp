// The sample panel driven with QtTest mouse and key events: selecting, hovering, dragging and
// deleting markers (with and without veto), quick play and the keys of the scroll bars.

#include <cmath>
#include <stdexcept>
#include <thread>

#include "GraphTestSupport.h"

namespace zentova::graph::testing {
namespace {

struct MarkerEvent {
  int index;
  TGraphDisplayMarkerChangeType change;
  double position;  // the marker's position during the call
};

struct PlayEvent {
  QObject* sender;
  bool play;  // false: pause
  double position;
};

// An item 1000 long on a panel 802 pixels wide: 1.25 per pixel, so positions that are
// multiples of 1.25 sit exactly on a pixel.
class InteractionTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    item = AddItem(1000);
    // The 1.25-per-pixel arithmetic used by every position below depends on this width. The view
    // spans width minus 2, so 800 pixels, and 1000 / 800 = 1.25. A different width would make all
    // the exact position checks fail for reasons unrelated to the code under test.
    ASSERT_EQ(PanelWidth(), 802);
    display->OnMarkerChange = [this](QObject*, TGraphDisplayItem*, TGraphDisplayMarker* marker,
                                     TGraphDisplayMarkerChangeType change, bool& allow) {
      // Index and Position are read during the call, so a move event records the new place even
      // when the move is then vetoed and the marker is put back.
      markerEvents.push_back({marker->Index(), change, marker->Position});
      // Only move and hover changes can be vetoed here; leave, delete and add reports are always
      // allowed. Both flags are read on every call, so setting one mid-test affects only later
      // events.
      if (change == gdmctMove && refuseMoves) allow = false;
      if (change == gdmctHover && refuseHover) allow = false;
    };
    // One entry per selection report; the graph is nullptr when the selection belongs to the item
    // rather than to a lane.
    display->OnSelection = [this](QObject*, TGraphDisplayItem*, TGraphDisplayGraphItem* graph) {
      selectionEvents.push_back(graph);
    };
    display->OnPlay = [this](QObject* sender, TGraphDisplayItem*, double position) {
      plays.push_back({sender, true, position});
    };
    // Pauses carry no position; they are stored as 0, and the play flag is what tells the two
    // kinds apart when counting.
    display->OnPause = [this](QObject* sender, TGraphDisplayItem*) { plays.push_back({sender, false, 0}); };
  }

  // Moves the mouse onto the marker (one pixel beside it, well inside the tolerance).
  void HoverMarker(const TGraphDisplayMarker* marker) { MoveTo(PointFor(marker->Position + 1.25)); }

  // Keeps the order of the calls, so index 0 is the first report of that kind.
  std::vector<MarkerEvent> EventsOf(TGraphDisplayMarkerChangeType change) const {
    std::vector<MarkerEvent> result;
    for (const MarkerEvent& e : markerEvents) {
      if (e.change == change) result.push_back(e);
    }
    return result;
  }

  // The single item of length 1000 added in SetUp; the tests read its selection, markers and
  // amplitude directly.
  TGraphDisplayItem* item = nullptr;
  std::vector<MarkerEvent> markerEvents;
  std::vector<TGraphDisplayGraphItem*> selectionEvents;
  std::vector<PlayEvent> plays;
  // Both veto flags start false, so every test allows moves and hovers unless it turns one on.
  bool refuseMoves = false;
  bool refuseHover = false;
};

// --- selecting ------------------------------------------------------------------------------------

struct PressCase {
  const char* name;
  Qt::MouseButton button;
  double position;  // where the press lands
  // This is -1 where the press should land at the mapped value and a fixed edge where that edge
  // should hold the press back.
  double expected;  // the edge it moves; < 0: the mapped position itself
};

// Each PressCase runs with the selection preset to 100..300.
class SelectionPressTest : public InteractionTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(SelectionPressTest, PressMovesOneEdgeNeverPastTheOther) {
  const PressCase& c = GetParam();
  item->SelectionStart = 100;
  item->SelectionEnd = 300;
  const QPoint point = PointFor(c.position);
  // The expected value comes from the same pixel the press uses, so the check does not depend on
  // PointFor round-tripping exactly.
  const double mapped = display->Viewport().MousePosition2XValue(point.x());
  // Press and release land on the same pixel, so no drag happens; only the press sets the edge.
  Press(c.button, point);
  Release(c.button, point);
  const double expected = c.expected < 0 ? mapped : c.expected;
  if (c.button == Qt::LeftButton) {
    EXPECT_DOUBLE_EQ(item->SelectionStart, expected);
    EXPECT_DOUBLE_EQ(item->SelectionEnd, 300);
  } else {
    EXPECT_DOUBLE_EQ(item->SelectionStart, 100);
    EXPECT_DOUBLE_EQ(item->SelectionEnd, expected);
  }
  // Exactly one report, with no graph, because the item is not split into lanes.
  EXPECT_EQ(selectionEvents, std::vector<TGraphDisplayGraphItem*>{nullptr});
  // The band is rebuilt in half-vertex units of the item.
  const auto band = BandOf(item->VertexBufferSelection);
  ASSERT_TRUE(band);
  // The band is rebuilt in half-vertex units of the item. Example: start 200 gives 200 / 1000 *
  // half, a fifth of the half-count.
  const double half = item->MaximumVertexCount() / 2.0;
  EXPECT_FLOAT_EQ(band->start, static_cast<float>(item->SelectionStart / 1000 * half));
  EXPECT_FLOAT_EQ(band->end, static_cast<float>(item->SelectionEnd / 1000 * half));
}

// LeftPastTheEnd presses at 400 with the end at 300, so the start stops at 300.
// RightBeforeTheStart presses at 50, so the end stops at 100. LeftAtTheLeftEdge checks that
// position 0 is reachable.
INSTANTIATE_TEST_SUITE_P(Cases, SelectionPressTest,
                         ::testing::Values(PressCase{"LeftInside", Qt::LeftButton, 200, -1},
                                           PressCase{"LeftPastTheEnd", Qt::LeftButton, 400, 300},
                                           PressCase{"RightInside", Qt::RightButton, 250, -1},
                                           PressCase{"RightBeforeTheStart", Qt::RightButton, 50, 100},
                                           PressCase{"LeftAtTheLeftEdge", Qt::LeftButton, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The press alone does not start a moving selection; only the first move with the button held sets
// FMovingSelection.
TEST_F(InteractionTest, DraggingMovesTheEdgeWithTheMouse) {
  Press(Qt::LeftButton, PointFor(100));
  EXPECT_FALSE(display->PanelSample()->FMovingSelection);
  for (double position : {150.0, 250.0, 350.0}) {
    MoveTo(PointFor(position));
    EXPECT_TRUE(display->PanelSample()->FMovingSelection);
    // The tolerance is tiny because each position is a multiple of 1.25 and so falls exactly on a
    // pixel.
    EXPECT_NEAR(item->SelectionStart, position, 1e-9);
  }
  Release(Qt::LeftButton, PointFor(350));
  EXPECT_FALSE(display->PanelSample()->FMovingSelection);
  EXPECT_FALSE(display->PanelSample()->FMouseButtonLeft);
  MoveTo(PointFor(500));  // no button: nothing moves
  EXPECT_NEAR(item->SelectionStart, 350, 1e-9);

  // The right press at 900 sets the end. The moves then drag it, and the move to 200 is held at
  // the start of 350, so the end equals the start.
  Press(Qt::RightButton, PointFor(900));
  MoveTo(PointFor(700));
  MoveTo(PointFor(200));  // before the start: held at it
  Release(Qt::RightButton, PointFor(200));
  EXPECT_NEAR(item->SelectionStart, 350, 1e-9);
  EXPECT_NEAR(item->SelectionEnd, 350, 1e-9);
  // The left drag reports its press plus three moves (4), and the right drag reports its press
  // plus two moves (3). Releases and the buttonless move report nothing.
  EXPECT_EQ(selectionEvents.size(), 4u + 3u);
}

// With a grid of 50, edges snap towards zero. The drag ends at 461.25, which becomes 450; the
// later right press at 598.75 becomes 550.
TEST_F(InteractionTest, SelectionEdgesSnapToTheGrid) {
  item->SelectionSnapValue = 50;
  Press(Qt::LeftButton, PointFor(337.5));
  MoveTo(PointFor(461.25));
  Release(Qt::LeftButton, PointFor(461.25));
  EXPECT_DOUBLE_EQ(item->SelectionStart, 450);
  Press(Qt::RightButton, PointFor(598.75));
  Release(Qt::RightButton, PointFor(598.75));
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 550);
}

// With per-frame vertex buffers the band is in the display's vertex units. The whole 1000-sample
// view spreads over MaximumVertexCount, so start 250 maps to 250 * perSample.
TEST_F(InteractionTest, PerFrameGraphsGetTheSelectionInPositions) {
  display->SamplesVertexBufferUsageType = gdsvbutDynamicAlways;
  item->GraphItems.Add()->SetSamplesLength(1000);  // one sample per position unit
  // The band is already rebuilt by the press; no release is needed before reading it.
  Press(Qt::LeftButton, PointFor(250));
  // In the window's vertex units: the whole view (1000 samples) spreads over the vertex budget.
  const auto band = BandOf(item->VertexBufferSelection);
  ASSERT_TRUE(band);
  const double perSample = static_cast<double>(display->MaximumVertexCount) / 1000;
  EXPECT_FLOAT_EQ(band->start, static_cast<float>(item->SelectionStart * perSample));
  EXPECT_FLOAT_EQ(band->end, static_cast<float>(item->SelectionEnd * perSample));
}

// With AllowSelect off, presses and drags leave the default 0..1000 selection and send no reports.
TEST_F(InteractionTest, SelectAllowedOnlyWithAllowSelect) {
  display->AllowSelect = false;
  Press(Qt::LeftButton, PointFor(250));
  MoveTo(PointFor(300));
  Release(Qt::LeftButton, PointFor(300));
  Press(Qt::RightButton, PointFor(500));
  Release(Qt::RightButton, PointFor(500));
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 1000);
  EXPECT_TRUE(selectionEvents.empty());
}

// --- lanes (one selection per graph) --------------------------------------------------------------

TEST_F(InteractionTest, PerGraphSelectionFollowsTheLaneUnderTheMouse) {
  // Two lanes in single-selection mode give each graph its own selection, chosen by the lane under
  // the mouse.
  item->DisplayType = gdtMulti;
  item->MultiCount = 2;
  item->SelectionMode = gdismSingle;
  TGraphDisplayGraphItem* upper = item->GraphItems.Add();
  TGraphDisplayGraphItem* lower = item->GraphItems.Add();
  // Set after the graphs are added, so both graphs take the length.
  item->SetLength(1000);
  // Three quarters of the height falls in lane 1, the lower half of a two-lane panel.
  const int lowerY = Panel()->height() * 3 / 4;

  Press(Qt::LeftButton, PointFor(250, lowerY));
  Release(Qt::LeftButton, PointFor(250, lowerY));
  EXPECT_NEAR(lower->SelectionStart, 250, 1e-9);
  EXPECT_DOUBLE_EQ(upper->SelectionStart, 0);
  // The item's own selection is untouched; only the graph in the lane changes.
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);
  EXPECT_EQ(selectionEvents, std::vector<TGraphDisplayGraphItem*>{lower});
  EXPECT_TRUE(BandOf(lower->VertexBufferSelection));
  EXPECT_FALSE(BandOf(upper->VertexBufferSelection));

  // Linked: the lane's edges go to every graph.
  item->SelectionMultiLinked = true;
  // When linked, the right press sets the end to 600 on every graph, and the lower lane's start of
  // 250 is copied to the upper graph as well.
  Press(Qt::RightButton, PointFor(600, lowerY));
  Release(Qt::RightButton, PointFor(600, lowerY));
  for (TGraphDisplayGraphItem* graph : {upper, lower}) {
    EXPECT_NEAR(graph->SelectionStart, 250, 1e-9);
    EXPECT_NEAR(graph->SelectionEnd, 600, 1e-9);
  }
  // A graph that does not allow selecting still takes the edges but reports nothing.
  selectionEvents.clear();
  upper->AllowSelection = false;
  // y = 10 lands in the upper lane, whose graph now has AllowSelection off.
  Press(Qt::LeftButton, PointFor(300, 10));
  Release(Qt::LeftButton, PointFor(300, 10));
  EXPECT_NEAR(upper->SelectionStart, 300, 1e-9);
  EXPECT_TRUE(selectionEvents.empty());
}

// --- hovering -------------------------------------------------------------------------------------

TEST_F(InteractionTest, HoveringAMarkerReportsItAndShowsTheSplitCursor) {
  // Hovering one pixel beside the marker is inside the hit tolerance, so it becomes active and the
  // split cursor appears.
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  HoverMarker(marker);
  EXPECT_EQ(display->ActiveMarker(), 0);
  EXPECT_EQ(Panel()->cursor().shape(), Qt::SplitHCursor);
  ASSERT_EQ(EventsOf(gdmctHover).size(), 1u);
  // 600 is 80 pixels away, far outside the tolerance, so a leave is reported for index 0 and the
  // arrow cursor returns.
  MoveTo(PointFor(600));
  EXPECT_EQ(display->ActiveMarker(), -1);
  EXPECT_EQ(Panel()->cursor().shape(), Qt::ArrowCursor);
  ASSERT_EQ(EventsOf(gdmctLeave).size(), 1u);
  EXPECT_EQ(EventsOf(gdmctLeave)[0].index, 0);

  // A vetoed hover still makes the marker active but withholds the split cursor.
  refuseHover = true;
  HoverMarker(marker);
  EXPECT_EQ(display->ActiveMarker(), 0);  // still the active marker, without the cursor
  EXPECT_EQ(Panel()->cursor().shape(), Qt::ArrowCursor);
}

// The earlier marker at 200 precedes the hovered one in the list. A second move that stays on the
// later marker still reports leave then hover again, and all three events name index 1.
TEST_F(InteractionTest, RestingOnALaterMarkerReportsLeaveAndHoverAgainOnEveryMove) {
  AddMarker(item, 200);
  TGraphDisplayMarker* later = AddMarker(item, 500);
  markerEvents.clear();
  HoverMarker(later);
  MoveTo(PointFor(later->Position));
  ASSERT_EQ(markerEvents.size(), 3u);
  EXPECT_EQ(markerEvents[0].change, gdmctHover);
  EXPECT_EQ(markerEvents[1].change, gdmctLeave);
  EXPECT_EQ(markerEvents[2].change, gdmctHover);
  for (const MarkerEvent& e : markerEvents) EXPECT_EQ(e.index, 1);
}

// The two markers are one pixel apart, so both lie inside the tolerance around 500; the test
// expects index 0 to become active.
TEST_F(InteractionTest, OfTwoCloseMarkersTheEarlierWins) {
  AddMarker(item, 501.25);
  AddMarker(item, 500);
  MoveTo(PointFor(500));
  EXPECT_EQ(display->ActiveMarker(), 0);
}

// With ShowMarkers off, hovering activates nothing and a press on the marker's pixel sets the
// selection start instead.
TEST_F(InteractionTest, MarkersAreIgnoredWhenNotShown) {
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  display->ShowMarkers = false;
  HoverMarker(marker);
  EXPECT_EQ(display->ActiveMarker(), -1);
  Press(Qt::LeftButton, PointFor(500));
  EXPECT_NEAR(item->SelectionStart, 500, 1e-9);
}

// --- dragging markers -----------------------------------------------------------------------------

TEST_F(InteractionTest, DraggingAMarkerReportsEveryMoveWithTheNewPosition) {
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  HoverMarker(marker);
  // A press on the hovered marker takes it for dragging instead of moving the selection start.
  Press(Qt::LeftButton, PointFor(501.25));
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);  // a press on a marker selects nothing
  // Each of the three moves is reported separately, carrying the position it moves to.
  for (double position : {550.0, 600.0, 650.0}) MoveTo(PointFor(position));
  EXPECT_TRUE(display->PanelSample()->FMovingMarker);
  Release(Qt::LeftButton, PointFor(650));
  EXPECT_FALSE(display->PanelSample()->FMovingMarker);

  EXPECT_NEAR(marker->Position, 650, 1e-9);
  const auto moves = EventsOf(gdmctMove);
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_NEAR(moves[0].position, 550, 1e-9);
  EXPECT_NEAR(moves[2].position, 650, 1e-9);
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 1000);
  EXPECT_TRUE(selectionEvents.empty());
}

// While dragging, the drag keeps its own marker even when the mouse passes over the other one. The
// list keeps its order, so the dragged marker stays at index 0.
TEST_F(InteractionTest, ADragKeepsItsMarkerWhenPassingAnother) {
  TGraphDisplayMarker* first = AddMarker(item, 300);
  TGraphDisplayMarker* second = AddMarker(item, 500);
  HoverMarker(first);
  Press(Qt::LeftButton, PointFor(301.25));
  MoveTo(PointFor(500));  // over the second marker
  MoveTo(PointFor(600));
  Release(Qt::LeftButton, PointFor(600));
  EXPECT_NEAR(first->Position, 600, 1e-9);
  EXPECT_DOUBLE_EQ(second->Position, 500);  // markers pass each other and are not re-sorted
  EXPECT_EQ(first->Index(), 0);
}

// Each vetoed move is still reported, with the new position visible during the call, and the
// marker is then returned to 500.
TEST_F(InteractionTest, RefusedMovesKeepTheMarkerInPlace) {
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  refuseMoves = true;
  HoverMarker(marker);
  Press(Qt::LeftButton, PointFor(501.25));
  MoveTo(PointFor(550));
  MoveTo(PointFor(600));
  Release(Qt::LeftButton, PointFor(600));
  EXPECT_DOUBLE_EQ(marker->Position, 500);
  const auto moves = EventsOf(gdmctMove);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_NEAR(moves[1].position, 600, 1e-9);  // reported with the new place, then put back
}

// A marker that cannot be moved ignores moves inside its tolerance. Once the mouse leaves it, the
// held button drags the selection start to 400, and no move is ever reported.
TEST_F(InteractionTest, AnImmovableMarkerStaysAndAFarDragSelectsInstead) {
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  marker->Movable = false;
  HoverMarker(marker);
  Press(Qt::LeftButton, PointFor(501.25));
  MoveTo(PointFor(502.5));  // still within the tolerance
  EXPECT_DOUBLE_EQ(marker->Position, 500);
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);
  MoveTo(PointFor(400));  // away from it: the drag moves the selection start
  Release(Qt::LeftButton, PointFor(400));
  EXPECT_DOUBLE_EQ(marker->Position, 500);
  EXPECT_NEAR(item->SelectionStart, 400, 1e-9);
  EXPECT_TRUE(EventsOf(gdmctMove).empty());
}

// Leaving the panel clears both the drag and the button state and deactivates the marker. The next
// move is therefore an ordinary move, and only the one earlier move was reported.
TEST_F(InteractionTest, LeavingThePanelEndsADrag) {
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  HoverMarker(marker);
  Press(Qt::LeftButton, PointFor(501.25));
  MoveTo(PointFor(550));
  Leave();
  EXPECT_FALSE(display->PanelSample()->FMovingMarker);
  EXPECT_FALSE(display->PanelSample()->FMouseButtonLeft);
  EXPECT_EQ(display->ActiveMarker(), -1);
  MoveTo(PointFor(700));  // an ordinary move now
  EXPECT_NEAR(marker->Position, 550, 1e-9);
  EXPECT_EQ(EventsOf(gdmctMove).size(), 1u);
  // Sent so that the press is balanced by a release.
  Release(Qt::LeftButton, PointFor(700));
}

// --- deleting markers -----------------------------------------------------------------------------

TEST_F(InteractionTest, RightClickDeletesTheHoveredMarkerWithoutSelecting) {
  // A right press on the hovered marker deletes it at once. The delete report carries index 1,
  // read before removal, and the active marker resets to -1.
  TGraphDisplayMarker* kept = AddMarker(item, 200);
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  HoverMarker(marker);
  Press(Qt::RightButton, PointFor(501.25));
  ASSERT_EQ(item->Markers.Count(), 1);
  EXPECT_EQ(item->Markers[0], kept);
  EXPECT_EQ(display->ActiveMarker(), -1);
  ASSERT_EQ(EventsOf(gdmctDelete).size(), 1u);
  EXPECT_EQ(EventsOf(gdmctDelete)[0].index, 1);
  // Even with the right button still down, the delete consumes the press, so no end-of-selection
  // drag follows and the end stays 1000.
  MoveTo(PointFor(700));  // the button is still down, but no end-selection drag follows
  Release(Qt::RightButton, PointFor(700));
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 1000);
}

// A right press on a marker that cannot be deleted changes nothing: there is no delete report and
// no end drag.
TEST_F(InteractionTest, RightClickOnAnUndeletableMarkerChangesNothing) {
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  marker->Deletable = false;
  HoverMarker(marker);
  Press(Qt::RightButton, PointFor(501.25));
  MoveTo(PointFor(800));
  Release(Qt::RightButton, PointFor(800));
  EXPECT_EQ(item->Markers.Count(), 1);
  EXPECT_TRUE(EventsOf(gdmctDelete).empty());
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 1000);
}

TEST_F(InteractionTest, RightClickOnAPairMarkerDeletesThePair) {
  for (double position : {100.0, 200.0, 400.0, 500.0}) AddMarker(item, position);
  // As the host keeps segments: deleting one marker of a pair deletes its partner.
  display->OnMarkerChange = [this](QObject*, TGraphDisplayItem* owner, TGraphDisplayMarker* marker,
                                   TGraphDisplayMarkerChangeType change, bool&) {
    if (change != gdmctDelete) return;
    // Even indices pair with the next marker and odd ones with the previous, so deleting index 2
    // (at 400) also removes index 3 (at 500).
    const int partner = marker->Index() % 2 == 0 ? marker->Index() + 1 : marker->Index() - 1;
    // The handler is taken off while deleting the partner, so the nested delete does not re-enter
    // this lambda and remove a further marker. It is restored afterwards.
    auto saved = std::move(display->OnMarkerChange);
    display->OnMarkerChange = nullptr;
    owner->Markers.Delete(partner);
    display->OnMarkerChange = std::move(saved);
  };
  HoverMarker(item->Markers[2]);
  Press(Qt::RightButton, PointFor(401.25));
  Release(Qt::RightButton, PointFor(401.25));
  // Only 100 and 200 remain, and their indices are renumbered 0 and 1.
  ASSERT_EQ(item->Markers.Count(), 2);
  EXPECT_DOUBLE_EQ(item->Markers[0]->Position, 100);
  EXPECT_DOUBLE_EQ(item->Markers[1]->Position, 200);
  EXPECT_EQ(item->Markers[1]->Index(), 1);
  EXPECT_EQ(display->ActiveMarker(), -1);
}

// A double click reports the hovered marker, and nullptr when no marker is under the mouse.
TEST_F(InteractionTest, DoubleClickReportsTheHoveredMarker) {
  std::vector<TGraphDisplayMarker*> clicked;
  display->OnDblClick = [&](QObject*, int, int, TGraphDisplayItem* owner, TGraphDisplayMarker* marker) {
    EXPECT_EQ(owner, item);
    clicked.push_back(marker);
  };
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  HoverMarker(marker);
  QTest::mouseDClick(Panel(), Qt::LeftButton, {}, PointFor(501.25));
  MoveTo(PointFor(700));
  QTest::mouseDClick(Panel(), Qt::LeftButton, {}, PointFor(700));
  EXPECT_EQ(clicked, (std::vector<TGraphDisplayMarker*>{marker, nullptr}));
}

// --- quick play -----------------------------------------------------------------------------------

TEST_F(InteractionTest, MiddleButtonPlaysFromTheMouseOrTheMarker) {
  std::vector<TMouseButton> downs;
  int clicks = 0;
  display->OnMouseDown = [&](QObject*, TMouseButton button, int, int) { downs.push_back(button); };
  display->OnClick = [&](QObject*) { ++clicks; };
  // The snap grid of 100 would move 437.5 to 400. The expected play position is the unsnapped
  // mapped value, which shows that quick play ignores the grid.
  item->SelectionSnapValue = 100;  // quick play is not snapped
  const QPoint point = PointFor(437.5);
  const double mapped = display->Viewport().MousePosition2XValue(point.x());
  QTest::mouseClick(Panel(), Qt::MiddleButton, {}, point);
  TGraphDisplayMarker* marker = AddMarker(item, 600);
  HoverMarker(marker);
  QTest::mouseClick(Panel(), Qt::MiddleButton, {}, PointFor(601.25));
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_DOUBLE_EQ(plays[0].position, mapped);
  // Over a marker, play starts at the marker's own position rather than at the mouse.
  EXPECT_DOUBLE_EQ(plays[1].position, 600);
  EXPECT_EQ(plays[0].sender, display.get());

  // With AllowQuickPlay off, the middle click no longer plays. The mouse-down and click reports
  // still fire for all three clicks.
  display->AllowQuickPlay = false;
  QTest::mouseClick(Panel(), Qt::MiddleButton, {}, point);
  EXPECT_EQ(plays.size(), 2u);
  EXPECT_EQ(downs, (std::vector<TMouseButton>{mbMiddle, mbMiddle, mbMiddle}));
  EXPECT_EQ(clicks, 3);
}

struct SpaceCase {
  const char* name;
  bool assigned;
  TGraphDisplayPlayStatus status;
  int plays;
  int pauses;
};

class SpaceKeyTest : public InteractionTest, public ::testing::WithParamInterface<SpaceCase> {};

// Space on the sample scroll bar consults the host's play status. The scroll bar is the sender of
// both the status request and the play or pause, and play starts at the selection start of 125.
TEST_P(SpaceKeyTest, SpaceOnTheScrollBarPlaysOrPauses) {
  const SpaceCase& c = GetParam();
  item->SelectionStart = 125;
  QObject* statusSender = nullptr;
  if (c.assigned) {
    display->OnNeedPlayStatus = [&](QObject* sender, TGraphDisplayItem*) {
      statusSender = sender;
      return c.status;
    };
  }
  QTest::keyClick(display->ScrollBarSample(), Qt::Key_Space);
  int playCount = 0;
  int pauseCount = 0;
  for (const PlayEvent& e : plays) {
    (e.play ? playCount : pauseCount)++;
    EXPECT_EQ(e.sender, display->ScrollBarSample());
    if (e.play) {
      EXPECT_DOUBLE_EQ(e.position, 125);
    }
  }
  EXPECT_EQ(playCount, c.plays);
  EXPECT_EQ(pauseCount, c.pauses);
  if (c.assigned) {
    EXPECT_EQ(statusSender, display->ScrollBarSample());
  }
}

// Without a status handler the display behaves as stopped and plays. Playing and paused both
// pause, and recording does neither.
INSTANTIATE_TEST_SUITE_P(Cases, SpaceKeyTest,
                         ::testing::Values(SpaceCase{"NoStatusHandler", false, gdpsStoped, 1, 0},
                                           SpaceCase{"Stopped", true, gdpsStoped, 1, 0},
                                           SpaceCase{"Playing", true, gdpsPlaying, 0, 1},
                                           SpaceCase{"Paused", true, gdpsPaused, 0, 1},
                                           SpaceCase{"Recording", true, gdpsRecording, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InteractionTest, PauseStreamAsksTheHost) {
  // The second item makes index 1 valid. PauseStream returns true only while an OnPause handler is
  // assigned, and passes it the item at that index.
  TGraphDisplayItem* second = AddItem(50);
  std::vector<TGraphDisplayItem*> paused;
  EXPECT_TRUE(display->PauseStream(1));  // the fixture's handler
  display->OnPause = nullptr;
  EXPECT_FALSE(display->PauseStream(0));
  display->OnPause = [&](QObject*, TGraphDisplayItem* owner) { paused.push_back(owner); };
  EXPECT_TRUE(display->PauseStream(1));
  EXPECT_EQ(paused, std::vector<TGraphDisplayItem*>{second});
  // IsPlaying depends on the status handler: false without one, true once it answers gdpsPlaying.
  EXPECT_FALSE(display->IsPlaying());  // no status handler
  display->OnNeedPlayStatus = [](QObject*, TGraphDisplayItem*) { return gdpsPlaying; };
  EXPECT_TRUE(display->IsPlaying());
}

TEST_F(InteractionTest, KeysReachTheHostWhichMayRemapThem) {
  std::vector<int> keys;
  // The handler sees each key first and may rewrite it in place; turning 'P' into 32 makes it act
  // as Space and start a play.
  display->OnKeyDown = [&](QObject*, std::uint16_t& key) {
    keys.push_back(key);
    if (key == 'P') key = 32;
  };
  QTest::keyClick(display->ScrollBarSample(), Qt::Key_P);
  ASSERT_EQ(plays.size(), 1u);
  // With quick play off, Space on either scroll bar still reaches the handler but plays nothing,
  // so the key list ends 'P', 32, 32.
  display->AllowQuickPlay = false;
  QTest::keyClick(display->ScrollBarSample(), Qt::Key_Space);
  QTest::keyClick(display->FlatScrollBarSample(), Qt::Key_Space);
  EXPECT_EQ(plays.size(), 1u);
  EXPECT_EQ(keys, (std::vector<int>{'P', 32, 32}));
}

TEST_F(InteractionTest, KeypadPlusAndMinusChangeTheAmplitudeWhenAllowed) {
  // Keypad plus is ignored until AllowAmplitudeChangeWithKey is set, so the amplitude stays 1.
  QTest::keyClick(display->ScrollBarSample(), Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_DOUBLE_EQ(item->SampleAmplitude, 1);
  display->AllowAmplitudeChangeWithKey = true;
  QTest::keyClick(display->ScrollBarSample(), Qt::Key_Plus, Qt::KeypadModifier);
  QTest::keyClick(display->ScrollBarSample(), Qt::Key_Plus, Qt::KeypadModifier);
  // Each keypad step is 0.2: two pluses take 1 to 1.4, and then one minus returns it to 1.2.
  EXPECT_NEAR(item->SampleAmplitude, 1.4, 1e-12);
  EXPECT_TRUE(display->Captions().CaptionsYNeedUpdating());
  QTest::keyClick(display->FlatScrollBarSample(), Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_NEAR(item->SampleAmplitude, 1.2, 1e-12);
  // Only the keypad minus counts; the main-keyboard minus leaves 1.2.
  QTest::keyClick(display->ScrollBarSample(), Qt::Key_Minus);  // the main keyboard's minus
  EXPECT_NEAR(item->SampleAmplitude, 1.2, 1e-12);
  for (int i = 0; i < 8; ++i) QTest::keyClick(display->ScrollBarSample(), Qt::Key_Minus, Qt::KeypadModifier);
  // Eight more steps take 1.2 down by 1.6 to -0.4.
  EXPECT_NEAR(item->SampleAmplitude, -0.4, 1e-12);  // no lower bound
}

// --- the host's view of the mouse ---------------------------------------------------------------

TEST_F(InteractionTest, WithoutADeviceOnlyTheHostSeesMouseMoves) {
  // Without a rendering device the host still gets OnMouseMove, but marker detection is skipped,
  // so no marker activates and no events are reported.
  TGraphDisplayMarker* marker = AddMarker(item, 500);
  markerEvents.clear();
  int moves = 0;
  display->OnMouseMove = [&](QObject*, int, int) { ++moves; };
  renderer->device = false;
  HoverMarker(marker);
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(display->ActiveMarker(), -1);
  EXPECT_TRUE(markerEvents.empty());
  renderer->device = true;
  // Two pixels beside the marker is still inside the tolerance once the device is back.
  MoveTo(PointFor(marker->Position + 2.5));
  EXPECT_EQ(display->ActiveMarker(), 0);
}

TEST_F(InteractionTest, HoveringFocusesTheScrollBarWhenAsked) {
  // Focus is first put on the flat bar, so that a hover which captures focus visibly moves it to
  // ScrollBarSample.
  display->FlatScrollBarSample()->setFocus();
  display->CaptureMouseOnHover = false;
  MoveTo(PointFor(300));
  EXPECT_NE(display->focusWidget(), display->ScrollBarSample());
  display->CaptureMouseOnHover = true;
  MoveTo(PointFor(310));
  EXPECT_EQ(display->focusWidget(), display->ScrollBarSample());
}

// An exception from a handler ends only the message being handled. If OnMouseDown throws, the
// press goes no further; if OnSelection throws, the start is already set.
TEST_F(InteractionTest, FailingHandlersEndOnlyTheirOwnMessage) {
  display->OnMouseDown = [](QObject*, TMouseButton, int, int) { throw std::runtime_error("host failed"); };
  Press(Qt::LeftButton, PointFor(250));
  Release(Qt::LeftButton, PointFor(250));
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);  // the press went no further
  display->OnMouseDown = nullptr;
  display->OnSelection = [](QObject*, TGraphDisplayItem*, TGraphDisplayGraphItem*) { throw std::runtime_error("x"); };
  Press(Qt::LeftButton, PointFor(250));
  Release(Qt::LeftButton, PointFor(250));
  EXPECT_NEAR(item->SelectionStart, 250, 1e-9);  // set before the failing report
  // A failing add report leaves the marker in the list and reaches the caller.
  display->OnMarkerChange = [](QObject*, TGraphDisplayItem*, TGraphDisplayMarker*, TGraphDisplayMarkerChangeType,
                               bool&) { throw std::runtime_error("host failed"); };
  // A throwing add report reaches the caller, yet the new marker stays in the list.
  EXPECT_THROW(item->Markers.Add(), std::runtime_error);
  EXPECT_EQ(item->Markers.Count(), 1);
}

TEST_F(InteractionTest, CursorPositionTextGoesToTheControlPanel) {
  display->ShowControls = true;
  display->PanelControls()->DisplayControls();
  display->OnCursorPositionTextNeeded = [](QObject*, TGraphDisplayItem*, TGraphDisplayGraphItem* graph, double position,
                                           QString& text) {
    EXPECT_EQ(graph, nullptr);
    text = QStringLiteral("at %1").arg(position);
  };
  // The move hands position 250 and a nullptr graph (the item has no lanes) to the handler, and
  // the text it writes ends up in LabelPosition.
  MoveTo(PointFor(250));
  EXPECT_EQ(display->PanelControls()->LabelPosition->text(), QStringLiteral("at 250"));
}

}  // namespace
}  // namespace zentova::graph::testing
