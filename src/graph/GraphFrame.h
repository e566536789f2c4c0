#pragma once
// A frame of the display in two steps: TFrameState, a plain copy of everything a frame shows,
// taken under the display's lock; and BuildFrame, which turns it into the draws of one frame
// (render::TFrame) without any lock, in the display's drawing order: horizontal grid and centre
// lines, vertical grid, graphs, centre lines again, markers, selection, markers again, cursor.
// Two equal states give the same picture, which is how the render thread knows it has nothing
// new to draw.
//
// Pure functions; any thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "graph/GraphGeometry.h"
#include "graph/GraphTypes.h"
#include "graph/render/Frame.h"

namespace zentova::graph {

struct TGraphState {
  render::TSharedVertices samples;  // nullptr: nothing to draw
  std::int64_t vertexCount = 0;
  int topology = render::kTopologyLineStrip;
  bool visible = true;
  bool windowed = false;  // drawn from a per-frame window of its samples
  double amplitude = 1;
  double position = 0;
  int group = 0;
  TGraphDisplayType displayType = gdtAsParent;  // its own
  TGraphDisplayGraphItemStereoID stereo = gdgisidLeft;
  std::uint32_t sonogramRows = 0;
  std::int64_t sampleCount = 0;
  bool allowSelection = true;
  double selectionStart = 0;
  double selectionEnd = 0;
  bool operator==(const TGraphState&) const = default;
};

struct TFrameState {
  int width = 0;
  int height = 0;
  bool hasItem = false;  // false: only clear to `backColor`
  std::uint32_t backColor = 0;

  // The item.
  double position = 0;
  double length = 1;
  double zoom = 1;
  double sampleAmplitude = 1;
  std::int64_t vertexCount = 1;  // the item's MaximumVertexCount
  TGraphDisplayType displayType = gdtMono;
  int multiCount = 0;
  TGraphDisplayItemAxisRangeType rangeType = gdiartAutomaticMaximum;
  int gridCountY = 10;
  int gridCountX = 10;
  bool gridVisibleY = true;
  bool gridVisibleX = true;
  std::uint32_t gridColorY = 0x282828;
  std::uint32_t gridColorX = 0x282828;
  bool centerLine = true;
  double centerLinePosition = 0;
  std::uint32_t centerLineColor = 0x707070;
  TGraphDisplayItemSelectionMode selectionMode = gdismGlobal;
  double selectionStart = 0;
  double selectionEnd = 1;
  std::uint32_t selectionColor = 0xCCCCCC;
  std::uint32_t selectionLineColor = 0xCCCCCC;
  double selectionSnapDisplay = 0;
  double maximumAmplitude = 1;
  bool markersVisible = true;
  std::vector<geometry::TMarkerMark> markers;
  std::int64_t activeMarker = -1;
  std::vector<TGraphState> graphs;

  // The display.
  std::int64_t budget = 500000;  // MaximumVertexCount of the display
  double cameraDistanceOffset = 0;
  bool showMarkers = true;
  bool showSelection = true;
  bool showCursor = false;
  bool solidCursor = true;
  std::uint32_t cursorColor = 0xFFFFFFFF;
  double cursorPosition = 0;  // the playback position (0 without a host answer)
  render::TStripDrawing strips = render::TStripDrawing::Columns;
  // The startup animation runs (overlays hidden); `rotate`: the lanes turn (gdaStartupRotation),
  // `startupElapsed` of `animationDuration` ms have passed.
  bool startupAnimating = false;
  bool rotate = false;
  double startupElapsed = 0;
  double animationDuration = 500;

  bool operator==(const TFrameState&) const = default;
};

// The host's events around a frame, run on the render thread while it draws.
struct TFrameHooks {
  std::function<void()> beforeRender;
  std::function<void()> beforeSamples;
  std::function<void()> afterSamples;
  std::function<void()> afterRender;
};

render::TFrame BuildFrame(const TFrameState& state, const TFrameHooks& hooks = {});

}  // namespace zentova::graph
