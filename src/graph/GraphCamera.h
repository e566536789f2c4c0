#pragma once
// Where the display's geometry lands: the fixed perspective camera, the placement of the lanes,
// the four world transforms (whole-graph strips, per-frame windows, overlays, grids) and the
// startup rotation. All graphs lie in one plane facing the camera; at the default distance the
// view shows x = X +- 299.47 and y = -290 +- 299.47 (X a little right of 299.45), stretched to
// the sample panel.
//
// Symbols: W = sample panel width in pixels; of the item P = Position, L = Length, Z = Zoom,
// A = SampleAmplitude, M = its vertex count (TGraphDisplayItem::MaximumVertexCount), N =
// MultiCount; of the graph a = SampleAmplitude, q = Position, g = Group; B = the display's
// vertex budget. Matrices are row-vector (p x M), built in double precision.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>

#include "graph/GraphTypes.h"
#include "graph/render/Matrix.h"

namespace zentova::graph::camera {

using render::TMatrixD;

struct TCamera {
  TMatrixD view;
  TMatrixD projection;
};

// Eye (X, -290, offset - 723) looking along +z at (X, -290, 0), X = 299.45 + 0.18 W / 820;
// vertical field of view pi/4 at aspect 1 whatever the panel's shape, depth 1 .. 50000.
TCamera Camera(int width, double cameraDistanceOffset);

// A lane's vertical scale (graphs and overlays) and its offset before the common -1.2.
struct TLane {
  double kGraphs = 0;
  double kOverlays = 0;
  double offset = 0;  // graphs
  double overlayOffset = 0;
};

// The lane of a graph of effective display type `type` (its own, or the item's when its own is
// gdtAsParent). Nothing for gdtAsParent.
std::optional<TLane> LaneOf(TGraphDisplayType type, TGraphDisplayGraphItemStereoID stereo, int multiCount, int group);

// The item's view and what the transforms need of it.
struct TItemView {
  double position = 0;  // P
  double length = 1;    // L
  double zoom = 1;      // Z
  double amplitude = 1; // A
  std::int64_t vertexCount = 1;  // M
  int width = 0;        // W
  // A sonogram item (gdtSonogramMono) whose graph has its own type gdtAsParent uses R rows.
  bool sonogram = false;
  std::uint32_t rows = 0;
};

struct TGraphPlacement {
  double amplitude = 1;  // a
  double position = 0;   // q
  TLane lane;
  // The startup rotation angle, when it runs.
  std::optional<double> rotation;
};

// Whole-graph strips (vertex i at x = i / 2).
TMatrixD SamplesMatrix(const TItemView& item, const TGraphPlacement& graph);
// Per-frame windows (vertex i at x = i); `budget` is B.
TMatrixD WindowSamplesMatrix(const TItemView& item, const TGraphPlacement& graph, std::int64_t budget);
// Markers, cursor and whole-graph selections (never rotated).
TMatrixD OverlayMatrix(const TItemView& item, const TLane& lane);
// The grids of one lane of an item of display type `type` (never rotated): `lower` picks the
// second lane of a stereo item, `lane` (1 .. N) the lane of a multi-lane item.
TMatrixD GridMatrix(TGraphDisplayType type, bool lower, int lane, int multiCount, int width);

// The startup rotation of a lane with graph offset `offset` after `elapsed` of `duration`
// milliseconds: from nearly a quarter turn down to flat; nothing once the time is up.
std::optional<double> StartupRotation(double offset, double elapsed, double duration);

}  // namespace zentova::graph::camera
