// The control panel above the view, the scroll bar kinds, the logo and the display's own
// properties.

#include <thread>

#include "GraphTestSupport.h"

namespace zentova::graph::testing {
namespace {

// Every test gets a 1400 by 317 display holding one item of length 1000, and the display's control
// panel.
class ControlsTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // Wide enough for the read-outs on the right to stay clear of the commands on the left.
    display->resize(1400, 317);
    item = AddItem(1000);
    controls = display->PanelControls();
  }

  // Clicks the label's centre in its own coordinates, so press and release both land inside it.
  void Click(QWidget* label) { QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center()); }

  TGraphDisplayItem* item = nullptr;
  TGraphDisplay3DPanelControls* controls = nullptr;
};

TEST_F(ControlsTest, LabelsAreLaidOutInOrder) {
  controls->ControlsCustom = {QStringLiteral("Mark"), QStringLiteral("Export")};
  controls->ControlsCustomHints = {QStringLiteral("Mark the spot.")};
  controls->DisplayControls();
  ASSERT_TRUE(controls->isVisible());
  EXPECT_GT(controls->height(), 8);
  // The graph panel begins exactly where the control panel ends.
  EXPECT_EQ(display->PanelGraph()->y(), controls->height());  // the view moved down below it

  const std::vector<TGraphDisplay3DControlLabel*> left = {
      controls->LabelScrollCheck, controls->LabelScroll, controls->LabelSelectAll, controls->LabelSelectFromStart,
      controls->LabelSelectToEnd, controls->LabelZoom,   controls->LabelShowAll,   controls->LabelPlayPause,
      controls->LabelsCustom.at(0), controls->LabelsCustom.at(1)};
  const QStringList captions = {QStringLiteral("   "), QStringLiteral("Scroll"), QStringLiteral("Select all"),
                                QStringLiteral("\u21E4"), QStringLiteral("\u21E5"), QStringLiteral("Zoom"),
                                QStringLiteral("Show all"), QStringLiteral("\u25B6"), QStringLiteral("Mark"),
                                QStringLiteral("Export")};
  // The first command label starts 16 pixels in from the left edge.
  EXPECT_EQ(left.front()->x(), 16);
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(left[i]->text(), captions[static_cast<int>(i)]);
    if (i > 0) {
      // Strictly greater: each label starts after the previous one ends, so no two touch or
      // overlap.
      EXPECT_GT(left[i]->x(), left[i - 1]->x() + left[i - 1]->width()) << i;
    }
  }
  // Read-outs from the right edge leftwards.
  const std::vector<TGraphDisplay3DControlLabel*> right = {controls->LabelTotal, controls->LabelEnd, controls->LabelStart,
                                                           controls->LabelSelection, controls->LabelPosition};
  // Read-outs are right-aligned: Total ends ControlsSpacing pixels before the panel's edge, and
  // each next read-out ends ControlsSpacing before the previous one starts.
  EXPECT_EQ(right.front()->x() + right.front()->width() + controls->ControlsSpacing, controls->width());
  for (std::size_t i = 1; i < right.size(); ++i) {
    EXPECT_EQ(right[i]->x() + right[i]->width() + controls->ControlsSpacing, right[i - 1]->x()) << i;
  }
  EXPECT_TRUE(controls->LabelTotal->text().startsWith(QStringLiteral("Total: ")));
  // Hints: the second custom label has none.
  EXPECT_EQ(controls->LabelsCustom[0]->toolTip(), QStringLiteral("Mark the spot."));
  // There is one hint fewer than captions, and a label without a hint gets an empty tooltip.
  EXPECT_TRUE(controls->LabelsCustom[1]->toolTip().isEmpty());
  EXPECT_EQ(controls->LabelZoom->toolTip(), QStringLiteral("Zoom to selection."));

  // A second display keeps the labels.
  TGraphDisplay3DControlLabel* zoom = controls->LabelZoom;
  // Displaying again reuses the existing labels; the pointer check shows they were not created
  // afresh.
  controls->DisplayControls();
  EXPECT_EQ(controls->LabelZoom, zoom);
}

TEST_F(ControlsTest, NoReadOutsWhenNotWanted) {
  controls->ShowControlsPositions = false;
  controls->DisplayControls();
  EXPECT_EQ(controls->LabelTotal, nullptr);
  EXPECT_EQ(controls->LabelPosition, nullptr);
  // The read-out labels are null here, so this call must not touch them; the test passes if it
  // returns.
  controls->SetSelectionTexts(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"));
}

TEST_F(ControlsTest, CommandLabelsRunTheDisplayOperations) {
  controls->DisplayControls();
  std::vector<double> played;
  display->OnPlay = [&](QObject* sender, TGraphDisplayItem*, double position) {
    EXPECT_EQ(sender, display.get());
    played.push_back(position);
  };
  item->SelectionStart = 300;
  item->SelectionEnd = 400;
  // Only the start moves, to 0; the selection end stays at 400.
  Click(controls->LabelSelectFromStart);
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);
  item->SelectionStart = 200;
  // Zoom to the selection 200..400 of an item of length 1000: zoom 1000 / 200 = 5, and the view
  // starts at the selection start, 200.
  Click(controls->LabelZoom);
  EXPECT_DOUBLE_EQ(item->Zoom(), 5);
  EXPECT_DOUBLE_EQ(item->Position(), 200);
  // The selection end moves to the item's length, 1000.
  Click(controls->LabelSelectToEnd);
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 1000);
  Click(controls->LabelShowAll);
  EXPECT_DOUBLE_EQ(item->Zoom(), 1);
  // OnPlay receives 200, the selection start set above.
  Click(controls->LabelPlayPause);
  EXPECT_EQ(played, std::vector<double>{200});
  Click(controls->LabelSelectAll);
  EXPECT_DOUBLE_EQ(item->SelectionStart, 0);
  // A press that is released outside the label is no click.
  QTest::mousePress(controls->LabelZoom, Qt::LeftButton, {}, {2, 2});
  // The press is inside the label but the release lands 20 pixels left of it, so zoom stays at 1.
  QTest::mouseRelease(controls->LabelZoom, Qt::LeftButton, {}, {-20, 2});
  EXPECT_DOUBLE_EQ(item->Zoom(), 1);
}

TEST_F(ControlsTest, ScrollLabelTogglesFollowingPlayback) {
  controls->DisplayControls();
  // Either label of the pair toggles SampleScroll; the check label shows a tick when on and three
  // blanks when off.
  Click(controls->LabelScroll);
  EXPECT_TRUE(display->SampleScroll);
  EXPECT_EQ(controls->LabelScrollCheck->text(), QStringLiteral("\u2714"));
  Click(controls->LabelScrollCheck);
  EXPECT_FALSE(display->SampleScroll);
  EXPECT_EQ(controls->LabelScrollCheck->text(), QStringLiteral("   "));
}

TEST_F(ControlsTest, HoverColoursTheLabel) {
  controls->DisplayControls();
  const QColor cold = controls->ControlsFont.Color;
  const QColor hot = QColorFromTColor(controls->ControlsFontHotColor);
  // The test is only meaningful if the two colours differ.
  ASSERT_NE(cold, hot);
  QEvent leave(QEvent::Leave);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  // sendEvent delivers at once, so the colour can be checked on the next line.
  QApplication::sendEvent(controls->LabelZoom, &enter);
  EXPECT_EQ(controls->LabelZoom->FontColor(), hot);
  EXPECT_EQ(controls->LabelShowAll->FontColor(), cold);
  QApplication::sendEvent(controls->LabelZoom, &leave);
  EXPECT_EQ(controls->LabelZoom->FontColor(), cold);
  // The scroll pair lights up together.
  QApplication::sendEvent(controls->LabelScrollCheck, &enter);
  EXPECT_EQ(controls->LabelScroll->FontColor(), hot);
  EXPECT_EQ(controls->LabelScrollCheck->FontColor(), hot);
  QApplication::sendEvent(controls->LabelScroll, &leave);
  EXPECT_EQ(controls->LabelScrollCheck->FontColor(), cold);
}

TEST_F(ControlsTest, PlayPauseLabelFollowsThePlayState) {
  controls->DisplayControls();
  TGraphDisplayPlayStatus status = gdpsPaused;
  // status is captured by reference, so changing it below changes the answer the host gives.
  display->OnNeedPlayStatus = [&](QObject*, TGraphDisplayItem*) { return status; };
  controls->SetPlayPauseLabel();
  EXPECT_EQ(controls->LabelPlayPause->text(), QStringLiteral("\u25B6"));
  const QPoint play = controls->LabelPlayPause->pos();
  status = gdpsPlaying;
  controls->SetPlayPauseLabel();
  EXPECT_EQ(controls->LabelPlayPause->text(), QStringLiteral("\u23F8"));
  // Playing or recording shows the pause sign and moves the label one pixel up and left; stopped
  // puts it back.
  EXPECT_EQ(controls->LabelPlayPause->pos(), play - QPoint(1, 1));
  status = gdpsRecording;
  controls->SetPlayPauseLabel();
  EXPECT_EQ(controls->LabelPlayPause->text(), QStringLiteral("\u23F8"));
  status = gdpsStoped;
  controls->SetPlayPauseLabel();
  EXPECT_EQ(controls->LabelPlayPause->pos(), play);
  // Without items nothing is asked.
  display->Items.Clear();
  // The handler throws, so the test fails if SetPlayPauseLabel asks the host while there are no
  // items.
  display->OnNeedPlayStatus = [](QObject*, TGraphDisplayItem*) -> TGraphDisplayPlayStatus {
    throw std::logic_error("not to be asked");
  };
  controls->SetPlayPauseLabel();
}

TEST_F(ControlsTest, CustomLabelsReportTheirIndex) {
  controls->ControlsCustom = {QStringLiteral("One"), QStringLiteral("Two")};
  controls->DisplayControls();
  std::vector<int> clicked;
  display->OnCustomControlClick = [&](QObject* sender, int index) {
    EXPECT_EQ(sender, display.get());
    clicked.push_back(index);
  };
  Click(controls->LabelsCustom[1]);
  Click(controls->LabelsCustom[0]);
  // The index is the label's position in ControlsCustom, reported in click order.
  EXPECT_EQ(clicked, (std::vector<int>{1, 0}));
}

TEST_F(ControlsTest, SelectionReadOutsComeFromTheHostOnAnyThread) {
  display->ShowControls = true;
  controls->DisplayControls();
  display->OnSelectionTextNeeded = [](QObject*, TGraphDisplayItem* owner, TGraphDisplayGraphItem*, QString& start,
                                      QString& end, QString& length, QString& total) {
    start = QStringLiteral("S %1").arg(owner->SelectionStart);
    end = QStringLiteral("E %1").arg(owner->SelectionEnd);
    length = QStringLiteral("L %1").arg(owner->SelectionEnd - owner->SelectionStart);
    total = QStringLiteral("T %1").arg(owner->Length());
  };
  item->SelectionStart = 100;
  // Called with true, the labels are set at once: start 100, length 1000 - 100 = 900.
  display->UpdateSelection(true);
  EXPECT_EQ(controls->LabelStart->text(), QStringLiteral("S 100"));
  EXPECT_EQ(controls->LabelSelection->text(), QStringLiteral("L 900"));
  // The render thread refreshes the selection every frame; the labels change on this thread.
  item->SelectionEnd = 600;
  // From another thread the update only posts the change: the end still reads 1000 until
  // processEvents runs it here.
  std::thread render([&] { display->UpdateSelection(false); });
  render.join();
  EXPECT_EQ(controls->LabelEnd->text(), QStringLiteral("E 1000"));
  QCoreApplication::processEvents();
  EXPECT_EQ(controls->LabelEnd->text(), QStringLiteral("E 600"));
  EXPECT_EQ(controls->LabelTotal->text(), QStringLiteral("T 1000"));
}

TEST_F(ControlsTest, InitializeShowsOrHidesThePanel) {
  display->ShowControls = true;
  display->Initialize(0);
  EXPECT_TRUE(controls->isVisible());
  EXPECT_NE(controls->LabelZoom, nullptr);
  display->ShowControls = false;
  display->Initialize(0);
  EXPECT_FALSE(controls->isVisible());
}

// --- scroll bars, logo, properties --------------------------------------------------------------

TEST_F(ControlsTest, ScrollBarTypeShowsOneBarUnlessTheLogoIsUp) {
  // A scroll bar type and whether the standard and flat bars should then be visible.
  struct Case {
    TGraphDisplayScrollBarType type;
    bool windows, flat;
  };
  for (const Case& c : {Case{gdsbtFlat, false, true}, Case{gdsbtNone, false, false}, Case{gdsbtWindows, true, false}}) {
    display->SetScrollBarType(c.type);
    EXPECT_EQ(display->ScrollBarSample()->isVisible(), c.windows) << c.type;
    EXPECT_EQ(display->FlatScrollBarSample()->isVisible(), c.flat) << c.type;
    // The view ends where the visible bar begins.
    const int bottom = display->PanelGraph()->y() + display->PanelGraph()->height();
    // The graph panel's bottom is the display's height, less ScrollBarHeight whenever a bar is
    // visible.
    EXPECT_EQ(bottom, display->height() - (c.windows || c.flat ? display->ScrollBarHeight() : 0)) << c.type;
  }
  // With the logo up, neither bar is shown, whatever the type.
  display->SetPanel3DPictureVisible(true);
  for (auto type : {gdsbtWindows, gdsbtFlat}) {
    display->SetScrollBarType(type);
    EXPECT_FALSE(display->ScrollBarSample()->isVisible());
    EXPECT_FALSE(display->FlatScrollBarSample()->isVisible());
  }
}

TEST_F(ControlsTest, ScrollBarHeightSetsBothBars) {
  display->SetScrollBarHeight(16);
  EXPECT_EQ(display->ScrollBarHeight(), 16);
  EXPECT_EQ(display->FlatScrollBarSample()->height(), 16);
  // The standard bar sits at the bottom edge: y = height - 16.
  EXPECT_EQ(display->ScrollBarSample()->y(), display->height() - 16);
}

TEST_F(ControlsTest, LogoReplacesTheView) {
  QPixmap logo(32, 16);
  logo.fill(Qt::red);
  display->SetPanel3DPicture(logo);
  EXPECT_EQ(display->Panel3DPicture().size(), logo.size());
  EXPECT_TRUE(display->PanelSample()->isVisible());
  display->ShowLogo();
  EXPECT_TRUE(display->Panel3DPictureVisible());
  EXPECT_FALSE(display->PanelSample()->isVisible());
  EXPECT_FALSE(display->PanelCaptionsBottom()->isVisible());
  // Input on the logo reaches the host's events only.
  int downs = 0;
  std::vector<TGraphDisplayMarker*> doubleClicks;
  display->OnMouseDown = [&](QObject*, TMouseButton, int, int) { ++downs; };
  display->OnDblClick = [&](QObject*, int, int, TGraphDisplayItem* owner, TGraphDisplayMarker* marker) {
    EXPECT_EQ(owner, nullptr);
    doubleClicks.push_back(marker);
  };
  QTest::mouseClick(display->Picture(), Qt::RightButton, {}, {10, 10});
  QTest::mouseDClick(display->Picture(), Qt::LeftButton, {}, {10, 10});
  // A double click also delivers presses, so at least two downs are counted; the selection end
  // stays at 1000.
  EXPECT_GE(downs, 2);
  EXPECT_EQ(doubleClicks.size(), 1u);
  EXPECT_DOUBLE_EQ(item->SelectionEnd, 1000);
  // Setting a renderer up again brings the view back.
  display->Initialize(0);
  EXPECT_TRUE(display->PanelSample()->isVisible());
  EXPECT_FALSE(display->Panel3DPictureVisible());
}

TEST_F(ControlsTest, ViewIsHiddenWithoutADevice) {
  // Without a renderer the view is hidden. A renderer whose device is false hides it too, and
  // selection geometry cannot be set up.
  display->SetRenderer(nullptr);
  EXPECT_FALSE(display->PanelSample()->isVisible());
  auto quiet = std::make_unique<RecordingRenderer>();
  quiet->device = false;
  display->SetRenderer(std::move(quiet));
  EXPECT_FALSE(display->PanelSample()->isVisible());
  EXPECT_FALSE(display->RenderLoop().InitSelectionGeometry(0, 0.0f, 1.0f));
}

TEST_F(ControlsTest, BackgroundAndCaptionGoToThePanels) {
  // The colour keeps red in the low byte: 0x123456 becomes QColor(0x56, 0x34, 0x12) in the
  // palette.
  display->SetBackgroundColor(0x123456);
  EXPECT_EQ(display->BackgroundColor(), 0x123456u);
  EXPECT_EQ(display->PanelContainer()->Color(), 0x123456u);
  EXPECT_EQ(display->PanelCaptionsLeft()->Color(), 0x123456u);
  EXPECT_EQ(display->palette().color(QPalette::Window), QColor(0x56, 0x34, 0x12));
  EXPECT_EQ(display->Caption(), QStringLiteral("Vantrel's TGraphDisplay3D"));
  display->SetCaption(QStringLiteral("Loading audio file..."));
  // The caption text is shown on the sample panel.
  EXPECT_EQ(display->PanelSample()->Text(), QStringLiteral("Loading audio file..."));
  TGraphFont font = display->ControlsFont();
  font.Font.setPixelSize(13);
  // The changed copy must be set back, and the control panel then uses the 13-pixel font.
  display->SetControlsFont(font);
  EXPECT_EQ(controls->ControlsFont.Font.pixelSize(), 13);
}

}  // namespace
}  // namespace zentova::graph::testing
