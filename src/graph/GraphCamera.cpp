/*
 * Builds the view, projection and per-item world matrices that place graph lanes, overlays and
 * grids in a left-handed 3D scene. LaneOf maps a display type to scale factors and vertical
 * offsets. The sample and overlay matrices combine a horizontal scale (from vertex count, zoom and
 * width) and a vertical scale (from amplitude and the lane factor) with a horizontal shift; Place
 * then applies the optional X rotation and the lane offset lowered by kLaneLift. StartupRotation
 * supplies that rotation while a start-up animation runs.
 */
#include "graph/GraphCamera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zentova::graph::camera {

namespace {

constexpr double kEyeY = -290.0;
constexpr double kEyeDistance = 723.0;
constexpr double kLaneLift = -1.2;  // every lane offset is lowered by this
constexpr double kSpan = 1198.2;
constexpr double kStripFix = 1.00000226;

// At width 820 and zoom 1 this gives 1.0003; larger zoom brings it closer to 1.
double ZoomCorrection(const TItemView& item) { return item.width / 820.0 * 0.0003 / item.zoom + 1; }

// -(P / L x Z x 10000 + q) - q x Z, over 16.67, less 0.8: the scroll of whole-graph geometry.
double ScrollOffset(const TItemView& item, double graphPosition) {
  // A zero length counts as position 0 instead of dividing by zero.
  const double fraction = item.length == 0 ? 0 : item.position / item.length;
  return (-(fraction * item.zoom * 10000 + graphPosition) - graphPosition * item.zoom) / 16.6666666666 - 0.8;
}

TMatrixD Place(const TMatrixD& scaled, double offset, const std::optional<double>& rotation) {
  TMatrixD world = scaled;
  if (rotation) world = world * TMatrixD::RotationX(*rotation);
  return world * TMatrixD::Translation(1, offset + kLaneLift, 1);
}

}  // namespace

TCamera Camera(int width, double cameraDistanceOffset) {
  // For width 820, x is 299.63. Eye and target share x and y, so the camera looks straight along
  // z, and cameraDistanceOffset only moves the eye along that axis.
  const double x = 299.45 + 0.18 * width / 820.0;
  TCamera camera;
  camera.view = TMatrixD::LookAtLH({x, kEyeY, cameraDistanceOffset - kEyeDistance}, {x, kEyeY, 0.0}, {0, 1, 0});
  // A 45-degree field of view with aspect 1, near plane 1 and far plane 50000.
  camera.projection = TMatrixD::PerspectiveFovLH(std::numbers::pi / 4, 1.0, 1.0, 50000.0);
  return camera;
}

std::optional<TLane> LaneOf(TGraphDisplayType type, TGraphDisplayGraphItemStereoID stereo, int multiCount, int group) {
  switch (type) {
    case gdtPositive: return TLane{0.0027, 0.0027, -572.5, -572.5};
    case gdtMono: return TLane{0.00135, 0.00135, -289.5, -289.5};
    case gdtStereo: {
      // The right channel takes the lower offset; any other stereo id takes the upper one.
      const double offset = stereo == gdgisidRight ? -434.25 : -144.75;
      return TLane{0.0006615, 0.0006615, offset, offset};
    }
    case gdtMulti: {
      const double n = std::max(multiCount, 1);
      // multiCount below 1 counts as 1. With 2 lanes, group 0 gets -290 + 145 = -145 and group 1
      // gets -435.
      const double offset = -580.0 / n * (group + 1) + 580.0 / (2 * n);
      return TLane{0.00135 / n * 0.95, 0.00135 / n * 0.98, offset, offset};
    }
    case gdtSonogramMono: return TLane{0.0027, 1, -572.5, 0};
    // gdtAsParent and any unlisted type give no lane of their own.
    case gdtAsParent:
    default: return std::nullopt;
  }
}

TMatrixD SamplesMatrix(const TItemView& item, const TGraphPlacement& graph) {
  const double z = item.zoom;
  const double c = ZoomCorrection(item);
  double sx = 0;
  if (item.sonogram) {
    // For a sonogram the scale uses rows per vertex. With no rows, only the zoom correction
    // remains.
    sx = item.rows > 0 ? 1.0 / (static_cast<double>(item.vertexCount) / item.rows) * z * (kSpan - 1 / z) * c * 1.0015
                       : c * 1.0015;
  } else {
    // A single vertex has no width to spread over.
    const double spread = std::max<double>(static_cast<double>(item.vertexCount) - 1, 1);
    // With 1001 vertices at zoom 1, sx is 1/1000 x 1197.2 x the fixed factors.
    sx = 1.0 / spread * z * (kSpan - 1 / z) * kStripFix * c * 1.0015;
  }
  // A larger graph amplitude flattens the curve; the item's amplitude and the lane factor stretch
  // it.
  const double sy = 1.0 / graph.amplitude * 210000 * item.amplitude * graph.lane.kGraphs;
  const double tx = ScrollOffset(item, graph.position);
  return Place(TMatrixD::Scale(sx, sy, 1) * TMatrixD::Translation(tx, 1, 1), graph.lane.offset, graph.rotation);
}

TMatrixD WindowSamplesMatrix(const TItemView& item, const TGraphPlacement& graph, std::int64_t budget) {
  const double widen = 1 + item.width * 0.0000007;
  double sx = 0;
  if (item.sonogram) {
    const double z = item.zoom;
    sx = item.rows > 0 ? 1.0 / (static_cast<double>(item.vertexCount) / item.rows) * z * (kSpan - 1 / z) * widen : widen;
  } else {
    // The width shrinks in proportion to the budget, and a budget below 1 counts as 1. A budget of
    // 100000 gives 0.005986 x widen.
    sx = 0.011972 * (100000.0 / static_cast<double>(std::max<std::int64_t>(budget, 1))) / 2 * widen;
  }
  const double sy = 1.0 / graph.amplitude * 210000 * item.amplitude * graph.lane.kGraphs;
  // A fixed shift of -0.74 replaces the scroll offset, so this geometry does not scroll with
  // position.
  return Place(TMatrixD::Scale(sx, sy, 1) * TMatrixD::Translation(-0.74, 1, 1), graph.lane.offset, graph.rotation);
}

TMatrixD OverlayMatrix(const TItemView& item, const TLane& lane) {
  const double z = item.zoom;
  const double sx = 1.0 / static_cast<double>(std::max<std::int64_t>(item.vertexCount, 1)) * z * (kSpan - 1 / z) *
                    kStripFix * ZoomCorrection(item) * 1.0015;
  const double sy = 205000 * lane.kOverlays;
  // Overlays use the whole-graph scroll with position 0 and are never rotated.
  return Place(TMatrixD::Scale(sx, sy, 1) * TMatrixD::Translation(ScrollOffset(item, 0), 1, 1), lane.overlayOffset,
               std::nullopt);
}

TMatrixD GridMatrix(TGraphDisplayType type, bool lower, int lane, int multiCount, int width) {
  // Unlike the sample matrices, grids skip Place: they get no lane lift and no rotation.
  const double sx = (1 + width / 820.0 * 0.0003) * 0.9995;
  double sy = 283;
  double offset = 0;
  switch (type) {
    case gdtPositive:
    case gdtSonogramMono:
      sy = 566;
      offset = -572.5;
      break;
    case gdtMono:
      sy = 283;
      offset = -289.5;
      break;
    case gdtStereo:
      sy = 139;
      offset = lower ? -434.25 : -144.75;
      break;
    case gdtMulti: {
      const double n = std::max(multiCount, 1);
      sy = 269 / n;
      // With 2 lanes, lane 1 gives -290 + 145 = -145, the same offset LaneOf gives group 0.
      offset = -580 / n * lane + 580 / (2 * n);
      break;
    }
    case gdtAsParent:
    default:
      sy = 283;
      offset = 0;
      break;
  }
  return TMatrixD::Scale(sx, sy, 1) * TMatrixD::Translation(0, offset, 1);
}

std::optional<double> StartupRotation(double offset, double elapsed, double duration) {
  // NaN times, elapsed at or past duration, or a non-positive duration all give no rotation.
  if (!(elapsed < duration) || duration <= 0) return std::nullopt;
  const double lifted = offset + kLaneLift;
  // Offsets above -289.5 and those at or below it use separate formulas; the second measures from
  // -289.5.
  const double turn = lifted > -289.5 ? std::tan(lifted / kEyeDistance) + std::numbers::pi / 2
                                      : std::numbers::pi / 2 - std::tan((lifted + 289.5) / kEyeDistance);
  // The turn shrinks linearly to zero: at elapsed 1 of duration 2 it is halved. A negative elapsed
  // counts as 0.
  return turn * (1 - std::max(elapsed, 0.0) / duration);
}

}  // namespace zentova::graph::camera
