#pragma once
// The arithmetic of the graph display's view, free of widgets and of the object model:
// which part of an item is visible, how a mouse x becomes a position, how the scroll bar
// range follows the zoom, the anchors that keep a point in place while zooming, and the
// size texts of allocation failures.
//
// Symbols as everywhere in the display: L = item length, P = first visible position,
// Z = zoom (>= 1), VL = L / Z the visible length; all in the host's position unit.
// W and H are the sample panel's client width and height in pixels.
//
// Every function is pure and may be called from any thread.

#include <cstdint>

#include <QLocale>
#include <QString>

#include "graph/GraphTypes.h"

namespace zentova::graph::math {

// L / Z.
double VisibleLength(double length, double zoom);

// The position setter's rule: 0 <= P <= L - L/Z (0 when that range is empty).
double ClampPosition(double position, double length, double zoom);

// The zoom setter's rule: never below 1.
double ClampZoom(double zoom);

// A mouse x mapped to a position, with the marker hit tolerance (a negative number worth
// about five pixels).
struct MouseMapping {
  double value = 0;
  double tolerance = 0;
};

// Maps pixel x (>= 0) of a panel `width` pixels wide. The visible range is stretched over
// width - 2 pixels, so x = width - 2 is the end of the view; values are capped at L.
// `baseLength` is L, or L plus one sample distance for graphs drawn from per-frame windows.
MouseMapping MouseToPosition(double position, double length, double baseLength, double zoom, int x, int width);

// True when a marker at `markerPosition` lies strictly within the tolerance of `value`.
bool MarkerHit(double markerPosition, double value, double tolerance);

// The lane under pixel y of a panel `height` pixels high, for `laneCount` stacked lanes
// (lane 0 at the top). May be >= laneCount for y at or below the bottom edge.
int LaneAt(int laneCount, int y, int height);

// Where fraction x of the whole length lies in the visible window, as a fraction of it:
// (L x - P) / VL; 0 when L = 0.
double ViewFraction(double x, double length, double position, double visibleLength);

// x rounded towards zero to a multiple of `grid` (unchanged when grid <= 0).
double SnapToGrid(double x, double grid);

// The largest zoom an integer (32-bit) scroll bar of 1000 units per view can represent.
constexpr double kIntegerBarZoomLimit = 2147483.0;

// Caps `zoom` at kIntegerBarZoomLimit when the view is tied to an integer scroll bar.
double LimitZoom(double zoom, bool integerBar);

// 1 - scale * ((steps - step) / steps) ^ exponent: the weight of animation step `step`
// of `steps` (1 at the last step).
double EaseOut(int step, double exponent, double scale, int steps);

// --- scroll bar model ----------------------------------------------------------------
// Both bars have Min 0 and a page of kScrollBarPage; Max = Trunc(Z * 1000) when Z > 1, else
// 1000. The display's scroll position B runs over 0 .. Max - PageSize and P = B / Max * L.
constexpr double kScrollBarPage = 1000;
constexpr double kScrollBarUnitsPerView = 1000;

// The flat bar's position F runs over 0 .. Max; the display's B over 0 .. Max - PageSize.
double FlatToDisplayPosition(double flatPosition, double max, double pageSize);
double DisplayToFlatPosition(double position, double max, double pageSize);

// Trunc for values handed to integer controls: NaN gives 0, the rest is held to int range.
int TruncToInt(double value);
int RoundToInt(double value);

// The bar's new range after a zoom change: Max from the zoom, and the old position kept at the
// same fraction of the track (0 stays 0). `integerBar` selects the Windows-style bar's rules
// (position capped at Max - PageSize) or the flat bar's (capped at Max).
struct ScrollRange {
  double max = kScrollBarPage;
  double position = 0;
};
ScrollRange RescaleScrollBar(double zoom, double oldMax, double oldPosition, bool integerBar);

// --- zoom anchors -----------------------------------------------------------------------

// Zooming from the current window [P, P + VL] to the target window [start, end]: the anchor
// is the one fraction `anchor` of the whole length that has the same place `place` (a fraction
// of the window) in both windows; holding it there while the zoom changes makes the last step
// show exactly the target. `defined` is false when both windows have (nearly) the same length,
// where no such point exists.
struct ZoomAnchor {
  bool defined = false;
  double anchor = 0;
  double place = 0;
};
ZoomAnchor ZoomToRangeAnchor(double start, double end, double length, double position, double visibleLength);

// The anchor of the zoom-out animation of show-all: a = s + f (s + f / 2) for the selection
// fraction s and its length fraction f, and its place q in the current window.
ZoomAnchor ShowAllAnchor(double selectionStart, double selectionEnd, double length, double position,
                         double visibleLength);

// The first visible position that puts fraction `anchor` of the length at fraction `place` of
// a window of `visibleLength`.
double AnchoredPosition(double length, double anchor, double visibleLength, double place);

// --- view animations ---------------------------------------------------------------------

// What an item shows: its first visible position and its zoom.
struct TView {
  double position = 0;
  double zoom = 1;
  bool operator==(const TView&) const = default;
};

enum class TEasing {
  Linear,   // the zoom moves evenly
  EaseOut,  // weight 1 - (1 - f)^2 at fraction f of the time: fast first, settling at the end
};

// A zoom or scroll animation as a value: the view goes from `from` to `to` in `duration`
// milliseconds from `start` (milliseconds of the display's animation clock). While the zoom
// changes, the point at fraction `anchor` of the length stays at fraction `place` of the
// window, so that what is under the mouse (or the selection's anchor) holds still; the
// position drifts from that only as far as needed to begin exactly at `from` and end exactly
// at `to`. Pure data; the frame that draws the view interpolates it.
struct TViewAnimation {
  TView from;
  TView to;
  double anchor = 0;
  double place = 0;
  TEasing easing = TEasing::EaseOut;
  double start = 0;
  double duration = 0;
};

// The fraction 0 .. 1 of the animation's time that has passed at `now` (1 for no duration).
double AnimationFraction(const TViewAnimation& animation, double now);
// The view of an item of `length` at `now`: `from` before the start, `to` from the end on.
TView AnimatedView(const TViewAnimation& animation, double length, double now);

// The wheel's target zoom: zoom * outMultiplier for a negative delta, zoom * inMultiplier
// otherwise, never below 1.
double WheelTargetZoom(double zoom, int wheelDelta, double inMultiplier, double outMultiplier);

// Following playback: when more than half a view is left after `playbackPosition`, the view
// is centred on it (never before 0) and `fraction` is the playback position as a fraction of L.
struct FollowStep {
  bool move = false;
  double position = 0;
  double fraction = 0;
};
FollowStep FollowPlayback(double length, double zoom, double playbackPosition);

// --- texts --------------------------------------------------------------------------------

// A number as the axis captions write it by default, in the number formats of TFloatFormat:
// - ffGeneral: the shorter of fixed and scientific with `precision` significant digits, trailing
//   zeros dropped; scientific when more than `precision` digits precede the point or the value
//   is below 0.00001, with an exponent of at least `digits` digits ("1.23E06", "1.5E-7");
// - ffExponent: "d.ddd" with `precision` digits in all, "E", sign, at least `digits` digits;
// - ffFixed: `digits` decimals ("scientific" as ffGeneral when more than `precision` digits
//   precede the point); ffNumber: the same with thousands separators;
// - ffCurrency: the locale's currency format with `digits` decimals.
// The value is first rounded to `precision` significant digits (1 .. 18). Separators are
// `locale`'s.
QString FloatToStrF(double value, TFloatFormat format, int precision, int digits, const QLocale& locale);

// A byte count as allocation failures report it: below 1024 the integer and " Byte";
// otherwise two decimals (after rounding to four significant digits) and the first fitting
// unit of " KB", " MB", " GB", ... " YB", with `decimalPoint` as separator.
QString FormatMemorySize(double bytes, const QString& decimalPoint);

}  // namespace zentova::graph::math
