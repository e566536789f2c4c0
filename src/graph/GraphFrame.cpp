/*
 * Turns a TFrameState snapshot into a render::TFrame. Frame-wide settings come first, then, only
 * when there is an item, a fixed list of named draw groups. TFrameBuilder, local to this file,
 * holds a reference to the state plus an item view filled in once. Each of its group methods reads
 * these and returns draw calls whose vertices are built fresh for the frame, except the graphs'
 * sample vertices, which the state already holds. Camera functions give the transforms: each graph
 * sits in its lane, and markers, selection and cursor follow the lane of graph 0. BuildFrame calls
 * the group methods in drawing order, some of them twice.
 */
#include "graph/GraphFrame.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "graph/GraphCamera.h"
#include "graph/render/FrameDrawer.h"

namespace zentova::graph {

namespace {

using render::TDrawCall;
using render::TDrawGroup;
using render::TMatrixD;
using render::TSharedVertices;

// Multiplied by the item's maximumAmplitude for the global selection band, then capped by
// VisibleBandHalfHeight.
constexpr double kSelectionBandHeight = 840000000.0;  // a band over the whole height of the view
// The view is some 600 world units high: a band reaching this far covers it as well as the band's
// nominal height does, without coordinates so large that clipping loses precision.
constexpr double kBandWorldReach = 10000.0;

// The global band's half-height in its own units, as far as it can be seen through `world`.
double VisibleBandHalfHeight(double halfHeight, const TMatrixD& world) {
  // m[1][1] serves as the transform's vertical scale. Example: at a scale of 0.5 the band reaches
  // at most 10000 / 0.5 = 20000 of its own units, which is 10000 world units. A zero scale keeps
  // the nominal half-height.
  const double scale = std::abs(world.m[1][1]);
  return scale > 0 ? std::min(halfHeight, kBandWorldReach / scale) : halfHeight;
}

// A grid lane: which half of a stereo item, which lane of a multi-lane item, and the graph whose
// centre line it shows.
struct TGridLane {
  bool lower = false;
  int lane = 0;
  int graph = 0;
};

// The builder of a graph's vertices, by its shape.
const char* SamplesBuilder(const TGraphState& graph) {
  // The name goes into the draw call's builder field. Anything not a triangle list is drawn as
  // lines, and triangle lists with sonogram rows get their own builder.
  if (graph.topology != render::kTopologyTriangleList) return "InitSamplesGeometryLines";
  return graph.sonogramRows > 0 ? "InitSamplesGeometrySonogramTriangles" : "InitSamplesGeometryTriangles";
}

// Mono, positive and mono sonogram items have one lane, which takes graph 0's matrix. Stereo items
// add a lower lane that takes graph 1's. Multi-lane items number their lanes from 1, each showing
// the graph before it: multiCount 3 gives lanes 1, 2, 3 over graphs 0, 1, 2. gdtAsParent and
// unknown types get no grid lanes at all.
std::vector<TGridLane> GridLanes(const TFrameState& s) {
  switch (s.displayType) {
    case gdtPositive:
    case gdtMono:
    case gdtSonogramMono: return {{false, 0, 0}};
    case gdtStereo: return {{false, 0, 0}, {true, 0, 1}};
    case gdtMulti: {
      std::vector<TGridLane> lanes;
      for (int k = 1; k <= s.multiCount; ++k) lanes.push_back({false, k, k - 1});
      return lanes;
    }
    case gdtAsParent:
    default: return {};
  }
}

// Each group method is const and only reads the state, so the groups can be built in any order.
// The referenced state must outlive the builder.
class TFrameBuilder {
 public:
  // Only the item-wide fields of the view are set here; ViewFor adds the per-graph sonogram
  // fields.
  explicit TFrameBuilder(const TFrameState& state) : s(state) {
    view.position = s.position;
    view.length = s.length;
    view.zoom = s.zoom;
    view.amplitude = s.sampleAmplitude;
    view.vertexCount = s.vertexCount;
    view.width = s.width;
  }

  bool HasGraph(int index) const { return index >= 0 && index < static_cast<int>(s.graphs.size()); }

  // A graph set to gdtAsParent takes the item's display type.
  TGraphDisplayType EffectiveType(const TGraphState& graph) const {
    return graph.displayType == gdtAsParent ? s.displayType : graph.displayType;
  }

  // Empty when camera::LaneOf finds no lane for the graph; callers then skip the graph.
  std::optional<camera::TGraphPlacement> Placement(const TGraphState& graph) const {
    const auto lane = camera::LaneOf(EffectiveType(graph), graph.stereo, s.multiCount, graph.group);
    if (!lane) return std::nullopt;
    camera::TGraphPlacement placement;
    placement.amplitude = graph.amplitude;
    placement.position = graph.position;
    placement.lane = *lane;
    // The lanes turn only during a rotating startup, by an amount derived from the lane's offset
    // and the elapsed time.
    if (s.rotate) placement.rotation = camera::StartupRotation(lane->offset, s.startupElapsed, s.animationDuration);
    return placement;
  }

  camera::TItemView ViewFor(const TGraphState& graph) const {
    camera::TItemView v = view;
    // Only graphs that inherit the item's mono sonogram type are drawn as sonograms; a graph with
    // an explicit type of its own is not.
    v.sonogram = s.displayType == gdtSonogramMono && graph.displayType == gdtAsParent;
    v.rows = graph.sonogramRows;
    return v;
  }

  // The transform of graph `index`: its whole-graph or its window form.
  std::optional<TMatrixD> GraphMatrix(int index) const {
    if (!HasGraph(index)) return std::nullopt;
    const TGraphState& graph = s.graphs[static_cast<std::size_t>(index)];
    const auto placement = Placement(graph);
    if (!placement) return std::nullopt;
    // Windowed graphs are scaled by the display's vertex budget, since their vertices come from a
    // per-frame window of samples.
    return graph.windowed ? camera::WindowSamplesMatrix(ViewFor(graph), *placement, s.budget)
                          : camera::SamplesMatrix(ViewFor(graph), *placement);
  }

  // The lane the overlays of the item follow: graph 0's, or the item's own without graphs.
  std::optional<camera::TLane> OverlayLane() const {
    if (HasGraph(0)) {
      const TGraphState& graph = s.graphs[0];
      return camera::LaneOf(EffectiveType(graph), graph.stereo, s.multiCount, graph.group);
    }
    // Without graphs, the item's own type is used with the left stereo half and group 0.
    return camera::LaneOf(s.displayType, gdgisidLeft, s.multiCount, 0);
  }

  bool SonogramItem() const { return s.displayType == gdtSonogramMono; }
  // Zero without graphs; OverlayHalf then gives 0 for a sonogram item.
  std::uint32_t Rows0() const { return HasGraph(0) ? s.graphs[0].sonogramRows : 0; }

  // The double-precision world transform is narrowed to float only here, at the last step. Graph
  // sample calls are the only ones built with transient false.
  static TDrawCall Call(const char* builder, const TSharedVertices& vertices, std::int64_t first, std::int64_t count,
                        int topology, const TMatrixD& world, bool transient = true,
                        render::TBlendState blend = render::TBlendState::Opaque) {
    TDrawCall call;
    call.builder = builder;
    call.vertices = vertices;
    call.first = first;
    call.count = count;
    call.topology = topology;
    call.world = world.ToSingle();
    call.blend = blend;
    call.transient = transient;
    return call;
  }

  // One two-vertex line per grid lane, taken from the first two vertices of `coords`, which
  // CoordGeometry reserves for the centre line. Lanes whose graph is missing or has no lane are
  // skipped.
  std::vector<TDrawCall> CenterLines(const TSharedVertices& coords) const {
    std::vector<TDrawCall> calls;
    if (!s.centerLine) return calls;
    for (const TGridLane& lane : GridLanes(s)) {
      if (const auto world = GraphMatrix(lane.graph)) calls.push_back(Call("InitCoordGeometry", coords, 0, 2, render::kTopologyLineList, *world));
    }
    return calls;
  }

  // The centre lines are appended even when the horizontal grid is hidden, so `centerLine` alone
  // controls them.
  TDrawGroup HorizontalGrid(const TSharedVertices& coords) const {
    TDrawGroup group{"horizontal grid", {}, {}, {}};
    if (s.gridVisibleY) {
      for (const TGridLane& lane : GridLanes(s)) {
        // Draws every vertex of `coords`, the centre-line pair included, under the lane's grid
        // transform.
        group.calls.push_back(Call("InitCoordGeometry", coords, 0, static_cast<std::int64_t>(coords->size()), render::kTopologyLineList,
                                   camera::GridMatrix(s.displayType, lane.lower, lane.lane, s.multiCount, s.width)));
      }
    }
    for (TDrawCall& call : CenterLines(coords)) group.calls.push_back(std::move(call));
    return group;
  }

  TDrawGroup VerticalGrid() const {
    TDrawGroup group{"vertical grid", {}, {}, {}};
    if (!s.gridVisibleX) return group;
    // Built anew each frame from the grid count and colour, then shared by all lanes of the item.
    const TSharedVertices grid = render::ShareVertices(geometry::GridVertical(s.gridCountX, s.gridColorX));
    for (const TGridLane& lane : GridLanes(s)) {
      group.calls.push_back(Call("InitGridVertical", grid, 0, static_cast<std::int64_t>(grid->size()), render::kTopologyLineList,
                                 camera::GridMatrix(s.displayType, lane.lower, lane.lane, s.multiCount, s.width)));
    }
    return group;
  }

  // The host's beforeSamples and afterSamples hooks are attached to this group, so they run around
  // the sample draws.
  TDrawGroup Graphs(const TFrameHooks& hooks) const {
    TDrawGroup group{"graphs", hooks.beforeSamples, {}, hooks.afterSamples};
    for (int i = 0; i < static_cast<int>(s.graphs.size()); ++i) {
      const TGraphState& graph = s.graphs[static_cast<std::size_t>(i)];
      // Graphs without vertices or hidden are left out; so are those with no lane or no transform,
      // below.
      if (!graph.samples || graph.vertexCount <= 0 || !graph.visible) continue;
      const auto placement = Placement(graph);
      const auto world = GraphMatrix(i);
      if (!placement || !world) continue;
      TDrawCall call = Call(SamplesBuilder(graph), graph.samples, 0, graph.vertexCount, graph.topology, *world, false);
      // Column drawing is offered only to line strips that are not rotating in the startup
      // animation.
      call.mayDrawColumns = graph.topology == render::kTopologyLineStrip && !placement->rotation;
      group.calls.push_back(std::move(call));
    }
    return group;
  }

  TDrawGroup Markers() const {
    TDrawGroup group{"markers", {}, {}, {}};
    const auto lane = OverlayLane();
    // The markers are hidden while the startup animation runs, and when the item's lane cannot be
    // found.
    if (!s.showMarkers || !s.markersVisible || s.startupAnimating || s.markers.empty() || !lane) return group;
    // The integer form of the half-width matches the one the selection and cursor use only when
    // the vertex count divides evenly.
    const double half = geometry::OverlayHalf(s.vertexCount, SonogramItem(), Rows0(), true);
    const TMatrixD world = camera::OverlayMatrix(view, *lane);
    const camera::TCamera eye = camera::Camera(s.width, s.cameraDistanceOffset);
    // Maps the overlay's units to pixel columns, giving the scale (ax) and offset (bx) that
    // MarkerLines needs.
    const auto mapping = render::FlatScreenMapping(world.ToSingle(), eye.view.ToSingle(), eye.projection.ToSingle(), -1.0f,
                                                   s.width, s.height);
    // Without a mapping, all markers are drawn plainly, with no crowding test.
    if (!mapping) {
      const TSharedVertices marks =
          render::ShareVertices(geometry::MarkersGeometry(s.markers, s.length, half, s.activeMarker));
      group.calls.push_back(Call("InitMarkersGeometry", marks, 0, static_cast<std::int64_t>(marks->size()),
                                 render::kTopologyLineList, world));
      return group;
    }
    // Markers crowded closer than a few pixels are drawn faint, one line per pixel column, so
    // that the waveform shows between them; the others as they always are, over them.
    geometry::TMarkerLines lines =
        geometry::MarkerLines(s.markers, s.length, half, s.activeMarker, mapping->ax, mapping->bx, s.width);
    // The dense lines go first with alpha blending and the sharp ones last and opaque, so sharp
    // markers lie on top. An empty list adds no call.
    for (auto [vertices, blend] : {std::pair{&lines.dense, render::TBlendState::Alpha},
                                   std::pair{&lines.sharp, render::TBlendState::Opaque}}) {
      if (vertices->empty()) continue;
      const TSharedVertices marks = render::ShareVertices(std::move(*vertices));
      group.calls.push_back(Call("InitMarkersGeometry", marks, 0, static_cast<std::int64_t>(marks->size()),
                                 render::kTopologyLineList, world, true, blend));
    }
    return group;
  }

  // The band's two triangles brighten what lies under them; its edges are plain lines.
  static void AddBand(TDrawGroup& group, const char* builder, const TSharedVertices& band, const TMatrixD& world) {
    group.calls.push_back(
        Call(builder, band, 0, 6, render::kTopologyTriangleList, world, true, render::TBlendState::Selection));
    group.calls.push_back(Call(builder, band, 6, 2, render::kTopologyLineList, world));
    group.calls.push_back(Call(builder, band, 8, 2, render::kTopologyLineList, world));
  }

  // In global mode there is one band across the item, placed by graph 0. Otherwise each graph that
  // allows selection gets its own band of half-height 1 in its own transform.
  TDrawGroup Selection() const {
    TDrawGroup group{"selection", {}, {}, {}};
    if (!s.showSelection || s.startupAnimating) return group;
    if (s.selectionMode == gdismGlobal) {
      // Only graph 0 decides whether the global band is placed by sample window or by overlay
      // lane.
      const bool windowed = HasGraph(0) && s.graphs[0].windowed;
      double start = 0;
      double end = 0;
      std::optional<TMatrixD> world;
      if (windowed) {
        const TGraphState& graph = s.graphs[0];
        const geometry::TSampleWindow window = geometry::ViewWindow(graph.sampleCount, s.position, s.length, s.zoom);
        start = geometry::WindowEdge(s.selectionStart, graph.sampleCount, s.length, window, s.budget, s.selectionSnapDisplay);
        end = geometry::WindowEdge(s.selectionEnd, graph.sampleCount, s.length, window, s.budget, s.selectionSnapDisplay);
        world = GraphMatrix(0);
      } else {
        // Example: with vertexCount 1000, half is 500. A length of 10 and a selection from 2.5 to
        // 5 then give edges at 125 and 250. A zero length leaves both edges at 0.
        const double half = geometry::OverlayHalf(s.vertexCount, SonogramItem(), Rows0(), false);
        if (s.length != 0) {
          start = s.selectionStart / s.length * half;
          end = s.selectionEnd / s.length * half;
        }
        if (const auto lane = OverlayLane()) world = camera::OverlayMatrix(view, *lane);
      }
      // Without a transform the group stays empty.
      if (!world) return group;
      // Edges in float, as the band's vertices hold them.
      const TSharedVertices band = render::ShareVertices(geometry::SelectionGeometry(
          static_cast<float>(start), static_cast<float>(end),
          VisibleBandHalfHeight(s.maximumAmplitude * kSelectionBandHeight, *world),
          s.selectionColor, s.selectionLineColor));
      AddBand(group, "InitSelectionGeometry", band, *world);
      return group;
    }
    // Per-item mode; graphs with no transform get no band.
    for (int i = 0; i < static_cast<int>(s.graphs.size()); ++i) {
      const TGraphState& graph = s.graphs[static_cast<std::size_t>(i)];
      if (!graph.allowSelection) continue;
      const auto world = GraphMatrix(i);
      if (!world) continue;
      double start = 0;
      double end = 0;
      if (graph.windowed) {
        const geometry::TSampleWindow window = geometry::ViewWindow(graph.sampleCount, s.position, s.length, s.zoom);
        start = geometry::WindowEdge(graph.selectionStart, graph.sampleCount, s.length, window, s.budget,
                                     s.selectionSnapDisplay);
        end = geometry::WindowEdge(graph.selectionEnd, graph.sampleCount, s.length, window, s.budget,
                                   s.selectionSnapDisplay);
      } else if (s.length != 0) {
        // Unlike the global band, this half-width ignores sonogram rows and keeps any fraction.
        const double half = static_cast<double>(s.vertexCount) / 2;
        start = graph.selectionStart / s.length * half;
        end = graph.selectionEnd / s.length * half;
      }
      // A half-height of 1 spans the graph's own range in its transform.
      const TSharedVertices band = render::ShareVertices(geometry::SelectionGeometry(
          static_cast<float>(start), static_cast<float>(end), 1.0, s.selectionColor, s.selectionLineColor));
      AddBand(group, "InitSelectionGeometryForItem", band, *world);
    }
    return group;
  }

  // Example: cursorPosition 5 over length 10 with vertexCount 1000 gives x = 250. A sonogram item
  // with 4 rows divides by the rows as well, giving 62.5. A zero length or zero rows puts the
  // cursor at 0.
  TDrawGroup Cursor() const {
    TDrawGroup group{"cursor", {}, {}, {}};
    const auto lane = OverlayLane();
    if (!s.showCursor || s.startupAnimating || !lane) return group;
    double x = 0;
    if (s.length != 0) {
      if (SonogramItem()) {
        const std::uint32_t rows = Rows0();
        x = rows == 0 ? 0 : s.cursorPosition / s.length / rows * static_cast<double>(s.vertexCount) / 2;
      } else {
        x = s.cursorPosition / s.length * static_cast<double>(s.vertexCount) / 2;
      }
    }
    const TSharedVertices cursor = render::ShareVertices(geometry::CursorGeometry(x, s.solidCursor, s.cursorColor));
    const TMatrixD world = camera::OverlayMatrix(view, *lane);
    // A solid cursor is one line. Otherwise the six trail vertices form two gradient triangles,
    // and vertices 3 and 4 (both at x) give the bright edge line.
    if (s.solidCursor) {
      group.calls.push_back(Call("InitCursorGeometry", cursor, 0, 2, render::kTopologyLineList, world));
    } else {
      group.calls.push_back(Call("InitCursorGeometry", cursor, 0, 6, render::kTopologyTriangleList, world));
      group.calls.push_back(Call("InitCursorGeometry", cursor, 3, 2, render::kTopologyLineList, world));
    }
    return group;
  }

 private:
  // Held by reference; no copy of the state is taken.
  const TFrameState& s;
  camera::TItemView view;
};

}  // namespace

// Size, clear colour, camera and strip mode are set even with no item, so an empty frame still
// clears and matches the surface.
render::TFrame BuildFrame(const TFrameState& state, const TFrameHooks& hooks) {
  render::TFrame frame;
  frame.width = state.width;
  frame.height = state.height;
  frame.clearColor = render::ColorFromTColor(state.backColor);
  const camera::TCamera camera = camera::Camera(state.width, state.cameraDistanceOffset);
  frame.view = camera.view.ToSingle();
  frame.projection = camera.projection.ToSingle();
  frame.strips = state.strips;
  // Hooks and groups are added only when there is an item; otherwise the frame only clears.
  if (!state.hasItem) return frame;

  frame.beforeRender = hooks.beforeRender;
  frame.afterRender = hooks.afterRender;
  const TFrameBuilder builder(state);
  // One coordinate array serves both the horizontal grid group and the centre-line group.
  const TSharedVertices coords = render::ShareVertices(geometry::CoordGeometry(
      state.gridCountY, state.centerLinePosition, state.centerLineColor, state.gridColorY));
  frame.groups.push_back(builder.HorizontalGrid(coords));
  frame.groups.push_back(builder.VerticalGrid());
  frame.groups.push_back(builder.Graphs(hooks));
  // The centre lines drawn a second time, now over the graphs.
  frame.groups.push_back({"centre line", {}, builder.CenterLines(coords), {}});
  frame.groups.push_back(builder.Markers());
  frame.groups.push_back(builder.Selection());
  // Markers are built again so they are drawn both under and over the selection band; the
  // selection's blend brightens the first copy.
  TDrawGroup again = builder.Markers();
  again.name = "markers (over the selection)";
  frame.groups.push_back(std::move(again));
  frame.groups.push_back(builder.Cursor());
  return frame;
}

}  // namespace zentova::graph
