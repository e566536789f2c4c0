// What the display draws, without a GPU: the vertices made from samples, the overlays, the
// camera and the lanes, and the draws of a frame in their order.

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "graph/GraphCamera.h"
#include "graph/GraphFrame.h"
#include "graph/GraphGeometry.h"
#include "graph/render/DenseStrip.h"

namespace zentova::graph {
namespace {

using geometry::TAxisRange;
using geometry::TSampleRecords;

std::vector<TGDGISample> Samples(std::initializer_list<float> values) {
  std::vector<TGDGISample> samples;
  for (float v : values) samples.push_back({v});
  return samples;
}

TSampleRecords Records(const std::vector<TGDGISample>& samples) {
  return {samples.data(), static_cast<std::int64_t>(samples.size()), gdgdtSample};
}

const TAxisRange kUnitRange{gdiartCustom, 1.0, 0};

// --- vertices from samples ------------------------------------------------------------------------

TEST(LineStrip, FewSamplesGiveOneVertexEachAtHalfSteps) {
  const auto samples = Samples({0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f, 0.7f, -0.8f, 0.9f, -1.0f});
  const auto built = geometry::LineStrip(Records(samples), 500000, 0x0000FF, kUnitRange);
  ASSERT_EQ(built.vertices.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_FLOAT_EQ(built.vertices[i].x, i / 2.0f);
    EXPECT_FLOAT_EQ(built.vertices[i].y, samples[i].Value);  // custom range 1 .. 0: the raw values
    EXPECT_EQ(built.vertices[i].color, (render::TFourSingleArray{1, 0, 0, 1}));
  }
  EXPECT_DOUBLE_EQ(built.range.sampleAmplitude, 1.0);
}

TEST(LineStrip, ManySamplesArePointSampledWithinTheBudget) {
  std::vector<TGDGISample> samples(1000001);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k].Value = static_cast<float>(k);
  const auto built = geometry::LineStrip(Records(samples), 500000, 0, {gdiartCustom, 2e6, 0});
  ASSERT_LE(built.vertices.size(), 500000u);
  const double step = 1000001.0 / 500000;  // 2.000002
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{250000}, built.vertices.size() - 1}) {
    EXPECT_FLOAT_EQ(built.vertices[i].y, static_cast<float>(std::trunc(i * step))) << i;
  }
}

struct RangeCase {
  TGraphDisplayItemAxisRangeType type;
  double amplitude, minimum;
};

class AmplitudeRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(AmplitudeRangeTest, ValuesAreShiftedByTheMinimumMagnitude) {
  const RangeCase& c = GetParam();
  const auto samples = Samples({-0.8f, 0.5f});
  const auto built = geometry::LineStrip(Records(samples), 100, 0, {c.type, 1.0, 0});
  EXPECT_NEAR(built.range.sampleAmplitude, c.amplitude, 1e-7);
  EXPECT_NEAR(built.range.minimum, c.minimum, 1e-7);
  EXPECT_NEAR(built.vertices[0].y, -0.8 - c.minimum, 1e-6);
  EXPECT_NEAR(built.vertices[1].y, 0.5 - c.minimum, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, AmplitudeRangeTest,
                         ::testing::Values(RangeCase{gdiartAutomaticMaximum, 0.8, 0},
                                           RangeCase{gdiartAutomaticMaximumMinimum, 0.3, 0.5},
                                           RangeCase{gdiartCustom, 1.0, 0}));

TEST(WindowLineStrip, StretchesTheWindowOverTheBudgetAndStopsAtTheLastSample) {
  std::vector<TGDGISample> samples(5000);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k].Value = static_cast<float>(k);
  // 1000 samples over 500000 vertices: each sample 500 times, at x = i.
  const auto window = geometry::WindowLineStrip(Records(samples), 2000, 1000, 500000, 0, {gdiartCustom, 1e4, 0});
  ASSERT_EQ(window.vertices.size(), 500000u);
  EXPECT_FLOAT_EQ(window.vertices[0].y, 2000);
  EXPECT_FLOAT_EQ(window.vertices[499].y, 2000);
  EXPECT_FLOAT_EQ(window.vertices[500].y, 2001);
  EXPECT_FLOAT_EQ(window.vertices[123456].x, 123456);
  // A window running past the end stops at the last sample.
  const auto tail = geometry::WindowLineStrip(Records(samples), 4900, 1000, 1000, 0, {gdiartCustom, 1e4, 0});
  ASSERT_FALSE(tail.vertices.empty());
  EXPECT_FLOAT_EQ(tail.vertices.back().y, 4999);
  EXPECT_LE(tail.vertices.size(), 100u);
}

TEST(BarTriangles, TwoTrianglesFromZeroToTheValueShaded) {
  const auto samples = Samples({0.5f, 1.0f});
  const auto built = geometry::BarTriangles(Records(samples), 100, 0x0000FF, 0x00FF00, gdgicfGlobal, kUnitRange);
  ASSERT_EQ(built.vertices.size(), 12u);
  const float xs[] = {0, 0, 1, 0, 1, 1};
  const bool top[] = {true, false, false, true, true, false};
  for (int v = 0; v < 6; ++v) {
    EXPECT_FLOAT_EQ(built.vertices[6 + v].x, xs[v] + 1);
    EXPECT_FLOAT_EQ(built.vertices[6 + v].y, top[v] ? 1.0f : 0.0f);
    EXPECT_EQ(built.vertices[6 + v].color[0], top[v] ? 1.0f : 0.0f);  // red on top, green at zero
  }
}

TEST(SonogramTriangles, OneCellPerRowAndColumnInItsColour) {
  const std::uint32_t cells[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};  // two columns of two rows
  const auto built = geometry::SonogramTriangles({cells, 4, gdgdtSampleSonogram}, 2, 500000, {});
  ASSERT_EQ(built.vertices.size(), 24u);
  EXPECT_EQ(built.vertices[0].color, (render::TFourSingleArray{1, 0, 0, 1}));
  EXPECT_FLOAT_EQ(built.vertices[6].y, 1);  // the second row of the first column
  EXPECT_FLOAT_EQ(built.vertices[12].x, 1);
  EXPECT_DOUBLE_EQ(built.range.sampleAmplitude, 2);
}

// --- overlays -----------------------------------------------------------------------------------

TEST(Overlays, GridsMarkersSelectionAndCursor) {
  // AxisY.GridCount 4: the centre line, the zero line and +-0.25 .. +-1.
  const auto coords = geometry::CoordGeometry(4, 0, 0x707070, 0x282828);
  ASSERT_EQ(coords.size(), 20u);
  std::vector<float> ys;
  for (std::size_t i = 2; i < coords.size(); i += 2) ys.push_back(coords[i].y);
  EXPECT_EQ(ys, (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1, -0.25f, -0.5f, -0.75f, -1}));
  // AxisX.GridCount 10: 11 lines at 0, 60, ... 600.
  const auto vertical = geometry::GridVertical(10, 0x282828);
  ASSERT_EQ(vertical.size(), 22u);
  EXPECT_FLOAT_EQ(vertical[2].x, 60);
  EXPECT_FLOAT_EQ(vertical[21].x, 600);
  // Three markers, the second under the mouse: white.
  const geometry::TMarkerMark marks[] = {{100, 0xC0C0C0}, {500, 0x80C0C0C0}, {900, 0xC0C0C0}};
  const auto markers = geometry::MarkersGeometry(marks, 1000, 500, 1);
  ASSERT_EQ(markers.size(), 6u);
  EXPECT_FLOAT_EQ(markers[2].x, 250);
  EXPECT_EQ(markers[2].color, (render::TFourSingleArray{1, 1, 1, 0x80 / 255.0f}));
  EXPECT_NE(markers[0].color[0], 1);
  // A selection of everything spans 0 .. H; a non-solid cursor trails 500 units.
  const auto band = geometry::SelectionGeometry(0, 500, 1, 0xCCCCCC, 0xCCCCCC);
  EXPECT_FLOAT_EQ(band[0].x, 0);
  EXPECT_FLOAT_EQ(band[2].x, 500);
  const auto trail = geometry::CursorGeometry(250, false, 0);
  ASSERT_EQ(trail.size(), 6u);
  EXPECT_FLOAT_EQ(trail[0].x, -250);
  EXPECT_EQ(geometry::CursorGeometry(250, true, 0xFFFFFFFF).size(), 2u);
}

TEST(Overlays, CrowdedMarkersAreOneFaintLinePerColumnTheOthersAsBefore) {
  // x = position / 2 in overlay units; one pixel per unit: position 2 per pixel, 100 pixels.
  std::vector<geometry::TMarkerMark> marks;
  for (int i = 0; i < 40; ++i) marks.push_back({10.0 + i * 0.5, 0x0000FF});  // 4 per pixel, columns 5 .. 14
  marks.push_back({60, 0x00FF00});     // column 30: 15 columns from the crowd
  marks.push_back({84, 0xFF0000});     // column 42, 3 from the next: crowded too
  marks.push_back({90, 0xFF0000});     // column 45
  marks.push_back({10.25, 0x123456});  // inside the crowd, but under the mouse
  const std::int64_t active = 43;
  const geometry::TMarkerLines lines = geometry::MarkerLines(marks, 1000, 500, active, 1, 0, 100);

  // Sharp: the lone marker and the active one, as MarkersGeometry draws them.
  ASSERT_EQ(lines.sharp.size(), 4u);
  EXPECT_FLOAT_EQ(lines.sharp[0].x, 30);
  EXPECT_EQ(lines.sharp[0].color, render::ColorFromTColor(0x00FF00));
  EXPECT_EQ(lines.sharp[2].color[0], 1);  // white
  // Dense: one line per column, at its middle, faint where many crowd, fainter no less than the floor.
  std::vector<float> columns;
  for (std::size_t i = 0; i < lines.dense.size(); i += 2) columns.push_back(lines.dense[i].x);
  EXPECT_EQ(columns, (std::vector<float>{5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f, 13.5f, 14.5f, 42.5f, 45.5f}));
  EXPECT_FLOAT_EQ(lines.dense[8].color[3], geometry::kDenseMarkerAlpha / 4);  // 4 markers per column
  EXPECT_FLOAT_EQ(lines.dense[20].color[3], geometry::kDenseMarkerAlpha);     // alone in its column
  EXPECT_EQ(lines.dense[0].color[0], 1.0f);  // red, the column's first marker
  for (const render::TDXVertex& v : lines.dense) EXPECT_GE(v.color[3], geometry::kDenseMarkerMinimumAlpha);

  // Spread out, every marker is sharp; outside the surface, crowded ones are not drawn.
  const geometry::TMarkerLines spread = geometry::MarkerLines(marks, 1000, 500, -1, 100, 0, 100000);
  EXPECT_EQ(spread.sharp.size(), 2 * marks.size());
  EXPECT_TRUE(geometry::MarkerLines(marks, 1000, 500, -1, 1, -500, 100).dense.empty());
}

// --- camera and lanes -------------------------------------------------------------------------

TEST(Camera, ProjectsAsTheDisplaysCameraDoes) {
  const camera::TCamera cam = camera::Camera(820, 0);
  const render::TMatrix4x4 projection = cam.projection.ToSingle();
  EXPECT_FLOAT_EQ(projection.m[2][2], 1.0000200271606445f);
  EXPECT_FLOAT_EQ(projection.m[3][2], -1.0000200271606445f);
  EXPECT_FLOAT_EQ(projection.m[1][1], 2.4142135f);
  // The eye looks at X = 299.45 + 0.18 from y = -290, 723 in front: (X, -290, 0) is the middle.
  const render::TVector4 middle = render::Transform({299.63, -290, 0, 1}, cam.view * cam.projection);
  EXPECT_NEAR(middle[0] / middle[3], 0, 1e-9);
  EXPECT_NEAR(middle[1] / middle[3], 0, 1e-9);
  const render::TVector4 edge = render::Transform({299.63 + 299.47, -290, 0, 1}, cam.view * cam.projection);
  EXPECT_NEAR(edge[0] / edge[3], 1, 1e-4);
}

TEST(Camera, TwoLanesOfAMultiLaneItem) {
  // Grid: 269 / 2 = 134.5 high, lanes at -145 and -435.
  for (int lane : {1, 2}) {
    const render::TMatrixD grid = camera::GridMatrix(gdtMulti, false, lane, 2, 820);
    EXPECT_DOUBLE_EQ(grid.m[1][1], 134.5);
    EXPECT_DOUBLE_EQ(grid.m[3][1], lane == 1 ? -145 : -435);
  }
  // Graphs: offsets -146.2 and -436.2 after the common lift (plus the strip's own +1 in y).
  camera::TItemView view;
  view.length = 1000;
  view.vertexCount = 250000;
  view.width = 820;
  for (int group : {0, 1}) {
    const auto lane = camera::LaneOf(gdtMulti, gdgisidLeft, 2, group);
    ASSERT_TRUE(lane);
    EXPECT_DOUBLE_EQ(lane->offset - 1.2, group == 0 ? -146.2 : -436.2);
    camera::TGraphPlacement graph;
    graph.lane = *lane;
    const render::TMatrixD world = camera::SamplesMatrix(view, graph);
    EXPECT_NEAR(world.m[3][1], 1 + (group == 0 ? -146.2 : -436.2), 1e-9);
    EXPECT_NEAR(world.m[1][1], 210000 * 0.00135 / 2 * 0.95, 1e-9);
  }
}

TEST(Camera, StartupRotationTurnsBackToFlat) {
  const auto start = camera::StartupRotation(-145, 0, 500);
  ASSERT_TRUE(start);
  EXPECT_NEAR(*start, std::tan(-146.2 / 723) + std::numbers::pi / 2, 1e-12);  // upper lane: under a quarter turn
  EXPECT_GT(*camera::StartupRotation(-435, 0, 500), std::numbers::pi / 2);   // lower lane: over
  EXPECT_NEAR(*camera::StartupRotation(-145, 250, 500), *start / 2, 1e-12);
  EXPECT_FALSE(camera::StartupRotation(-145, 500, 500));
}

// --- the draws of a frame -------------------------------------------------------------------------

TFrameState TwoLaneState() {
  TFrameState s;
  s.width = 820;
  s.height = 300;
  s.hasItem = true;
  s.length = 1000;
  s.displayType = gdtMulti;
  s.multiCount = 2;
  s.vertexCount = 4;
  s.markers = {{500, 0xC0C0C0}};
  s.showCursor = true;
  s.cursorPosition = 500;
  for (int g = 0; g < 2; ++g) {
    TGraphState graph;
    graph.samples = render::ShareVertices(render::TVertexArray(4));
    graph.vertexCount = 4;
    graph.group = g;
    s.graphs.push_back(graph);
  }
  return s;
}

std::vector<std::string> GroupNames(const render::TFrame& frame) {
  std::vector<std::string> names;
  for (const render::TDrawGroup& group : frame.groups) names.push_back(group.name);
  return names;
}

TEST(BuildFrame, DrawsInTheDisplaysOrder) {
  const render::TFrame frame = BuildFrame(TwoLaneState());
  EXPECT_EQ(GroupNames(frame),
            (std::vector<std::string>{"horizontal grid", "vertical grid", "graphs", "centre line", "markers", "selection",
                                      "markers (over the selection)", "cursor"}));
  // Two lanes: each grid drawn twice, two centre lines, two graphs; the band brightens.
  EXPECT_EQ(frame.groups[0].calls.size(), 4u);
  EXPECT_FLOAT_EQ(frame.groups[0].calls[0].world.m[1][1], 134.5f);
  EXPECT_EQ(frame.groups[1].calls.size(), 2u);
  EXPECT_EQ(frame.groups[2].calls.size(), 2u);
  EXPECT_TRUE(frame.groups[2].calls[0].mayDrawColumns);
  EXPECT_EQ(frame.groups[5].calls.front().blend, render::TBlendState::Selection);
}

TEST(BuildFrame, OverlaysWaitForTheStartupAnimation) {
  TFrameState s = TwoLaneState();
  s.startupAnimating = true;
  s.rotate = true;
  s.startupElapsed = 100;
  const render::TFrame frame = BuildFrame(s);
  for (std::size_t g = 4; g < frame.groups.size(); ++g) EXPECT_TRUE(frame.groups[g].calls.empty()) << frame.groups[g].name;
  // The turning lanes are not flat: always the full strip.
  EXPECT_FALSE(frame.groups[2].calls[0].mayDrawColumns);
  // Without anything to show, only the clear remains.
  TFrameState empty;
  empty.backColor = 0x0000FF;
  const render::TFrame cleared = BuildFrame(empty);
  EXPECT_TRUE(cleared.groups.empty());
  EXPECT_EQ(cleared.clearColor, (render::TFourSingleArray{1, 0, 0, 1}));
}

// --- dense strips ---------------------------------------------------------------------------------

TEST(DenseStrip, VisibleRangeKeepsTheSegmentsCrossingTheEdges) {
  render::TVertexArray strip;
  for (int i = 0; i < 100; ++i) strip.push_back({static_cast<float>(i), 0, 0, {1, 0, 0, 1}});
  // Vertex x lands on column x - 20: columns 0 .. 9 see vertices 20 .. 29.
  const render::TScreenMapping mapping{1, -20, 1, 0};
  const render::TVertexRange range = render::VisibleStripRange(strip, mapping, 10);
  EXPECT_EQ(range.first, 19);
  EXPECT_EQ(range.count, 12);
  // Mixed colours cannot become columns.
  strip[25].color = {0, 1, 0, 1};
  EXPECT_FALSE(render::MinMaxColumns(strip, range, mapping, 10));
}

}  // namespace
}  // namespace zentova::graph
