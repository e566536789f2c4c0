// The display as it draws: the real OpenGL renderer on its render thread, under Xvfb (Mesa's
// software renderer), read back from the surface window the way the screen shows it. Frames are
// small and cases few: every frame here is drawn in software.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <string>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "GLDrivers.h"
#include "graph/GraphDisplay3D.h"
#include "graph/GraphGLRenderer.h"

namespace zentova::graph::testing {
namespace {

// The sample panel: kWidth x kHeight pixels.
constexpr int kWidth = 240;
constexpr int kHeight = 160;
constexpr int kScrollBar = 14;

// Colours the frames are read for (0x00BBGGRR, as the display takes them).
constexpr std::uint32_t kLaneColor = 0x0000FF;    // red
constexpr std::uint32_t kMarkerColor = 0x00FFFF;  // yellow
constexpr std::uint32_t kCursorArgb = 0xFF00FFFF; // cyan
constexpr std::uint32_t kGridColor = 0xFF0000;    // blue
const QRgb kLaneRgb = qRgb(255, 0, 0);
const QRgb kMarkerRgb = qRgb(255, 255, 0);
const QRgb kCursorRgb = qRgb(0, 255, 255);
const QRgb kGridRgb = qRgb(0, 0, 255);
const QRgb kCenterLineRgb = qRgb(0x70, 0x70, 0x70);

// Where a point of a lane lands, by the camera's numbers: the view is centred on y = -290 and
// shows +-299.47 around it at 723 units in front of the eye (plus the depth of the geometry).
double PixelRow(double worldY, double worldZ, int height) {
  const double ndc = (worldY + 290) * 2.4142135 / (723 + worldZ);
  return (1 - ndc) / 2 * height;
}

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = std::make_unique<TGraphDisplay3D>();
    display->Animate = false;
    display->Antialiasing = 1;  // whole pixels: no multisampling
    display->SleepBetweenFrames = 0;
    display->resize(kWidth + 3, kHeight + 3 + kScrollBar);
    display->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(display.get()));
    ASSERT_EQ(display->PanelSample()->width(), kWidth);
    ASSERT_EQ(display->PanelSample()->height(), kHeight);
  }

  void TearDown() override {
    zentova::testing::KeepGLDriversLoaded();
    display.reset();
    QCoreApplication::processEvents();
  }

  // A two-lane item of `samples` samples per lane, lane 0 filled by `wave` (0 .. 1 -> value),
  // lane 1 silent, as the window lays out a stereo file.
  template <class Wave>
  TGraphDisplayItem* TwoLanes(int samples, Wave wave) {
    TGraphDisplayItem* item = display->Items.Add();
    item->DisplayType = gdtMulti;
    item->MultiCount = 2;
    item->Axis.AxisY.RangeType = gdiartCustom;
    item->Axis.AxisY.GridVisible = false;
    item->Axis.AxisX.GridVisible = false;
    item->Axis.AxisY.Visible = false;  // no captions: the view keeps the whole panel
    item->Axis.AxisX.Visible = false;
    for (int lane = 0; lane < 2; ++lane) {
      TGraphDisplayGraphItem* graph = item->GraphItems.Add();
      graph->Color = kLaneColor;
      graph->Group = lane;
      graph->SetSamplesLength(samples);
      auto records = graph->Records<TGDGISample>();
      for (int i = 0; i < samples; ++i) records[i].Value = lane == 0 ? static_cast<float>(wave(double(i) / samples)) : 0;
    }
    item->SetLength(1000);
    return item;
  }

  TGraphDisplayGLRenderer& GL() { return static_cast<TGraphDisplayGLRenderer&>(*display->Renderer()); }

  // The picture on the surface once a frame of the current state has been drawn.
  QImage Shown() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return GL().Surface()->IsExposedNow(); }, 5000));
    display->Render();
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(GL().Surface()->winId()).toImage();
    EXPECT_EQ(image.size(), QSize(kWidth, kHeight));
    return image.convertToFormat(QImage::Format_RGB32);
  }

  static std::vector<int> ColumnsOf(const QImage& image, QRgb color, int row) {
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, row) & 0xFFFFFF) == (color & 0xFFFFFF)) columns.push_back(x);
    }
    return columns;
  }

  static std::vector<int> RowsOf(const QImage& image, QRgb color) {
    std::set<int> rows;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if ((image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF)) rows.insert(y);
      }
    }
    return {rows.begin(), rows.end()};
  }

  std::unique_ptr<TGraphDisplay3D> display;
};

TEST_F(DrawingTest, LanesLieWhereTheCameraPutsThem) {
  TGraphDisplayItem* item = TwoLanes(4000, [](double t) { return std::sin(2 * std::numbers::pi * 7 * t); });
  item->Axis.AxisY.GridVisible = true;
  item->Axis.AxisY.GridCount = 1;  // lines at -1, 0 and 1 of each lane
  item->Axis.AxisY.GridColor = kGridColor;
  display->ShowSelection = false;  // it would brighten the centre lines
  display->Initialize(0);
  display->StartRendering();
  const QImage image = Shown();

  // Lane 0 of two: graph scale 210000 x 0.00135 / 2 x 0.95 = 134.66 per unit around the lane's
  // offset -145 - 1.2 (+1 from the strip's own shift), at depth 2.
  const double top = PixelRow(134.6625 - 145.2, 2, kHeight);
  const double bottom = PixelRow(-134.6625 - 145.2, 2, kHeight);
  const std::vector<int> rows = RowsOf(image, kLaneRgb);
  ASSERT_FALSE(rows.empty());
  EXPECT_NEAR(rows.front(), top, 1.5);
  EXPECT_NEAR(rows.back(), bottom, 1.5);
  // The silent lane shows no lane colour: its flat line lies under its centre line, drawn over
  // the graphs at lane 1's offset -435 - 1.2 (+1), depth 2.
  const int centre1 = static_cast<int>(PixelRow(-435.2, 2, kHeight));
  EXPECT_GT(ColumnsOf(image, kCenterLineRgb, centre1).size(), kWidth * 9u / 10);
  EXPECT_GT(centre1, rows.back() + 10);

  // The grid is drawn once per lane, 269 / 2 = 134.5 per unit around -145 and -435, at depth 1:
  // its outer lines are the rows the grid colour crosses the view on (the zero lines lie under
  // the centre lines).
  std::vector<int> gridRows;
  for (int y = 0; y < kHeight; ++y) {
    if (ColumnsOf(image, kGridRgb, y).size() > kWidth / 2u) gridRows.push_back(y);
  }
  const double expected[] = {PixelRow(134.5 - 145, 1, kHeight), PixelRow(-134.5 - 145, 1, kHeight),
                             PixelRow(134.5 - 435, 1, kHeight), PixelRow(-134.5 - 435, 1, kHeight)};
  for (const double row : expected) {
    EXPECT_TRUE(std::ranges::any_of(gridRows, [row](int y) { return std::abs(y - row) <= 1; })) << row;
  }
  for (const int y : gridRows) {
    EXPECT_TRUE(std::ranges::any_of(expected, [y](double row) { return std::abs(y - row) <= 1; })) << y;
  }
}

TEST_F(DrawingTest, OverlaysHideDuringTheStartupAnimationAndLandWhereTheViewPutsThem) {
  std::atomic<double> now{1000};  // read by the render thread
  display->AnimationClock = [&now] { return now.load(); };
  display->Animate = true;
  display->ShowCursor = true;
  display->CursorColor = kCursorArgb;
  display->OnNeedPlaybackPosition = [](QObject*, TGraphDisplayItem* item) { return item->Length() * 0.75; };
  TGraphDisplayItem* item = TwoLanes(4000, [](double) { return 0.0; });
  item->BackColor = 0x202020;
  item->SelectionStart = 200;
  item->SelectionEnd = 400;
  item->Axis.CenterLine = false;
  TGraphDisplayMarker* marker = item->Markers.Add();
  marker->Position = 500;
  marker->Color = kMarkerColor;
  display->Initialize(0);
  display->StartRendering();

  const int row = kHeight / 2 + 3;  // between the lanes: only background and overlays
  const QImage turning = Shown();
  EXPECT_TRUE(ColumnsOf(turning, kMarkerRgb, row).empty());
  EXPECT_TRUE(ColumnsOf(turning, kCursorRgb, row).empty());
  EXPECT_EQ(qRed(turning.pixel(kWidth * 3 / 10, row)), 0x20);  // no selection yet

  now = now + display->AnimationDuration;  // the animation is over
  const QImage after = Shown();
  const std::vector<int> markerColumns = ColumnsOf(after, kMarkerRgb, row);
  ASSERT_EQ(markerColumns.size(), 1u);
  EXPECT_NEAR(markerColumns[0], kWidth / 2, 1);
  const std::vector<int> cursorColumns = ColumnsOf(after, kCursorRgb, row);
  ASSERT_EQ(cursorColumns.size(), 1u);
  EXPECT_NEAR(cursorColumns[0], kWidth * 3 / 4, 2);
  // The band brightens what lies under it: background x (1 + 0xCC / 255); outside it stays.
  EXPECT_NEAR(qRed(after.pixel(kWidth * 3 / 10, row)), 0x20 * (1 + 0xCC / 255.0), 1.5);
  EXPECT_EQ(qRed(after.pixel(kWidth * 6 / 10, row)), 0x20);
}

struct DenseCase {
  const char* name;
  double zoom;
  bool columns;  // the dense path is taken
};

class DenseStripTest : public DrawingTest, public ::testing::WithParamInterface<DenseCase> {};

// Each lit pixel of one picture has a lit pixel within one pixel in the other.
int PixelsWithoutNeighbour(const QImage& from, const QImage& to, QRgb color) {
  auto lit = [color](const QImage& image, int x, int y) {
    return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
           (image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
  };
  int missing = 0;
  for (int y = 0; y < from.height(); ++y) {
    for (int x = 0; x < from.width(); ++x) {
      if (!lit(from, x, y)) continue;
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy) {
        for (int dx = -1; dx <= 1 && !found; ++dx) found = lit(to, x + dx, y + dy);
      }
      if (!found) ++missing;
    }
  }
  return missing;
}

TEST_P(DenseStripTest, ColumnsLightTheSamePixelsAsTheFullStrip) {
  const DenseCase& c = GetParam();
  // A chirp with a burst of noise: steep and flat stretches, jumps across columns.
  TGraphDisplayItem* item = TwoLanes(60000, [](double t) {
    const double chirp = 0.8 * std::sin(2 * std::numbers::pi * (3 + 40 * t) * t * 10);
    const double burst = (t > 0.6 && t < 0.65) ? 0.9 * std::sin(t * 123457.0) : 0;
    return t < 0.3 ? chirp * t / 0.3 : (burst != 0 ? burst : chirp);
  });
  display->Initialize(0);
  display->StartRendering();
  item->SetZoom(c.zoom);
  item->SetPosition(item->Length() * 0.55);

  display->StripDrawing = render::TStripDrawing::Whole;  // every vertex, as drawn without care
  const QImage full = Shown();
  display->StripDrawing = render::TStripDrawing::Columns;
  const QImage columns = Shown();
  EXPECT_EQ(GL().Drawer() && GL().Drawer()->LastFrameStats().columnDraws > 0, c.columns);
  EXPECT_FALSE(RowsOf(full, kLaneRgb).empty());
  EXPECT_EQ(PixelsWithoutNeighbour(full, columns, kLaneRgb), 0);
  EXPECT_EQ(PixelsWithoutNeighbour(columns, full, kLaneRgb), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenseStripTest,
                         ::testing::Values(DenseCase{"WholeRecording", 1, true},
                                           DenseCase{"ZoomedIn", 400, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrawingTest, AFailingGroupIsSkippedAndReportedOnce) {
  TwoLanes(400, [](double t) { return std::sin(2 * std::numbers::pi * t); });
  TGraphDisplayMarker* marker = display->ActiveItem()->Markers.Add();
  marker->Position = 500;
  marker->Color = kMarkerColor;
  display->BeforeD3DSamplesRender = [](QObject*, TGraphDisplayItem*) { throw std::runtime_error("host refuses"); };
  display->Initialize(0);
  ::testing::internal::CaptureStderr();
  const QImage first = Shown();
  display->SetSelection(0, 100, 200, false);
  const QImage second = Shown();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // The graphs are skipped, the rest of the frame is drawn.
  EXPECT_TRUE(RowsOf(second, kLaneRgb).empty());
  EXPECT_FALSE(RowsOf(second, kMarkerRgb).empty());
  EXPECT_NE(errors.find("host refuses"), std::string::npos);
  EXPECT_EQ(errors.find("host refuses"), errors.rfind("host refuses")) << errors;
  EXPECT_EQ(display->RenderLoop().Failures().Count(), 2);
}

// The GPU copies of an item's arrays go with the item: the render thread frees them after the
// next frame it draws.
TEST_F(DrawingTest, BuffersOfRemovedItemsAreFreedByTheNextFrame) {
  // Frames only when asked for (no StartRendering), so that the next frame is the one asked for.
  TwoLanes(400, [](double t) { return std::sin(2 * std::numbers::pi * t); });
  display->Initialize(0);
  Shown();
  const render::TFrameDrawer::TStats first = GL().Drawer()->LastFrameStats();
  EXPECT_GE(first.buffersHeld, 2u);  // both lanes at least

  display->Items.Clear();
  TwoLanes(400, [](double t) { return std::cos(2 * std::numbers::pi * t); });
  display->Initialize(0);
  Shown();
  const render::TFrameDrawer::TStats second = GL().Drawer()->LastFrameStats();
  EXPECT_GE(second.buffersFreed, 2u);
  EXPECT_EQ(second.buffersHeld, first.buffersHeld);  // the new item's, none of the old one's
}

// A long book scanned into thousands of stretches: in the whole view its markers crowd closer
// than a pixel. The waveform still shows between them; a marker with room around it is drawn and
// grabbed as every marker was.
TEST_F(DrawingTest, CrowdedMarkersLeaveTheLanesVisibleALoneOneIsDrawnAndGrabbed) {
  TGraphDisplayItem* item = TwoLanes(2400, [](double t) { return 0.9 * std::sin(2 * std::numbers::pi * 300 * t); });
  item->SetLength(3600);  // one hour, in seconds
  const double perPixel = 3600.0 / (kWidth - 2);
  for (int i = 0; i < 5000; ++i) {
    TGraphDisplayMarker* marker = item->Markers.Add();
    marker->Position = 3000.0 * i / 5000;  // 25 to a pixel
    marker->Color = kMarkerColor;
  }
  TGraphDisplayMarker* lone = item->Markers.Add();
  lone->Position = 3000 + 10 * perPixel;  // 10 pixels after the crowd, alone after it
  lone->Color = kMarkerColor;
  display->Initialize(0);
  const QImage image = Shown();

  // Under the crowd, nearly every column still shows lane 0 (red), at most tinted by the markers.
  const int crowdEnd = static_cast<int>(3000 / perPixel) - 1;
  int showing = 0;
  for (int x = 1; x < crowdEnd; ++x) {
    bool lane = false;
    for (int y = 0; y < kHeight / 2 && !lane; ++y) {
      const QRgb pixel = image.pixel(x, y);
      lane = qRed(pixel) >= 200 && qGreen(pixel) < 160;
    }
    showing += lane ? 1 : 0;
  }
  EXPECT_GE(showing, (crowdEnd - 1) * 9 / 10) << "of " << crowdEnd - 1;

  // In the silent lane, away from its centre line, only the lone marker is drawn in full colour.
  const int row = static_cast<int>(PixelRow(-435.2, 2, kHeight)) - 12;
  const std::vector<int> full = ColumnsOf(image, kMarkerRgb, row);
  const int loneX = static_cast<int>(std::lround(lone->Position / perPixel));
  ASSERT_FALSE(full.empty());
  EXPECT_LE(std::abs(full.front() - loneX), 2) << full.front();
  EXPECT_LE(full.back() - full.front(), 1);

  // Pointed at, it is the marker under the mouse, and a drag moves it.
  QTest::mouseMove(display->PanelSample(), {loneX, row});
  ASSERT_TRUE(QTest::qWaitFor([&] { return display->ActiveMarker() == 5000; }, 2000));
  QTest::mousePress(display->PanelSample(), Qt::LeftButton, {}, {loneX, row});
  QTest::mouseMove(display->PanelSample(), {loneX + 6, row});
  QTest::mouseRelease(display->PanelSample(), Qt::LeftButton, {}, {loneX + 6, row});
  EXPECT_NEAR(lone->Position, (loneX + 6) * perPixel, 1.5 * perPixel);
}

TEST_F(DrawingTest, InputOnTheSurfaceReachesTheView) {
  TGraphDisplayItem* item = TwoLanes(400, [](double) { return 0.0; });
  TGraphDisplayMarker* marker = item->Markers.Add();
  marker->Position = 500;
  std::vector<QPoint> moves;
  display->OnMouseMove = [&](QObject*, int x, int y) { moves.emplace_back(x, y); };
  display->Initialize(0);
  display->StartRendering();
  Shown();

  // The real pointer, moved by the X server over the surface window, arrives at the sample
  // panel: the marker under it is hovered.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(connection), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  auto warp = [&](QPoint panelPoint) {
    const QPoint global = display->PanelSample()->mapToGlobal(panelPoint);
    xcb_warp_pointer(connection, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<std::int16_t>(global.x()),
                     static_cast<std::int16_t>(global.y()));
    xcb_flush(connection);
  };
  const int markerX = static_cast<int>(std::lround(display->PanelSample()->width() / 2.0));
  warp({markerX - 20, 30});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !moves.empty(); }, 5000));
  warp({markerX, 30});
  EXPECT_TRUE(QTest::qWaitFor([&] { return display->ActiveMarker() == 0; }, 5000));
  EXPECT_EQ(moves.back(), QPoint(markerX, 30));
  // Away again: the view sees the pointer leave (which forgets the hovered marker).
  warp({kWidth + 50, kHeight + 50});
  EXPECT_TRUE(QTest::qWaitFor([&] { return display->ActiveMarker() == -1; }, 5000));
  xcb_disconnect(connection);

  // Presses and drags as the window system delivers them select on the drawn view, and the
  // next frame shows the band.
  const QImage before = Shown();
  QTest::mousePress(display->PanelSample(), Qt::LeftButton, {}, {kWidth / 5, 40});
  QTest::mouseMove(display->PanelSample(), {kWidth / 3, 40});
  QTest::mouseRelease(display->PanelSample(), Qt::LeftButton, {}, {kWidth / 3, 40});
  EXPECT_NEAR(item->SelectionStart, 1000.0 / 3, 10);
  const QImage after = Shown();
  EXPECT_NE(before, after);
}

}  // namespace
}  // namespace zentova::graph::testing
