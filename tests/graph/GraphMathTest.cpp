// The view arithmetic of the graph display, without any widget.

#include "graph/GraphMath.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace zentova::graph::math {
namespace {

// --- mouse x to position ---------------------------------------------------------------------

struct MouseCase {
  double position, length, zoom;
  int width, x;
  double expected;
};

class MouseToPositionTest : public ::testing::TestWithParam<MouseCase> {};

TEST_P(MouseToPositionTest, MapsPixelToPosition) {
  const MouseCase& c = GetParam();
  EXPECT_DOUBLE_EQ(MouseToPosition(c.position, c.length, c.length, c.zoom, c.x, c.width).value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MouseToPositionTest,
    ::testing::Values(
        // L = 1000, Z = 4 (a view of 250) over W = 802: the view spans 800 pixels.
        MouseCase{0, 1000, 4, 802, 0, 0}, MouseCase{0, 1000, 4, 802, 400, 125},
        MouseCase{0, 1000, 4, 802, 800, 250}, MouseCase{300, 1000, 4, 802, 400, 425},
        MouseCase{300, 1000, 4, 802, 800, 550},
        // Past the end of the item the value stops at L.
        MouseCase{750, 1000, 4, 802, 801, 1000}, MouseCase{750, 1000, 4, 802, 5000, 1000},
        // Left of the panel counts as its edge.
        MouseCase{300, 1000, 4, 802, -40, 300},
        // Zero length maps everything to 0.
        MouseCase{0, 0, 1, 802, 400, 0}));

TEST(MouseToPosition, ValuesRiseWithXAndToleranceIsAFewPixels) {
  const double length = 8.0e8, zoom = 3.5, position = 1.2e8;
  const int width = 640;
  const double pixel = length / zoom / (width - 2);
  double previous = -1;
  for (int x = 0; x <= width - 2; ++x) {
    const MouseMapping m = MouseToPosition(position, length, length, zoom, x, width);
    EXPECT_GE(m.value, previous) << x;
    EXPECT_LE(m.value, length);
    previous = m.value;
    // Negative, worth three to five pixels: the hit window v + t .. v - t is about ten wide.
    EXPECT_LT(m.tolerance, -2.9 * pixel) << x;
    EXPECT_GT(m.tolerance, -5.1 * pixel) << x;
    EXPECT_TRUE(MarkerHit(m.value, m.value, m.tolerance));
    EXPECT_FALSE(MarkerHit(m.value - 6 * pixel, m.value, m.tolerance));
  }
}

TEST(MouseToPosition, DynamicBaseLengthStretchesTheView) {
  // One extra sample distance spread over the view.
  const MouseMapping plain = MouseToPosition(0, 1000, 1000, 2, 400, 802);
  const MouseMapping dynamic = MouseToPosition(0, 1000, 1010, 2, 400, 802);
  EXPECT_DOUBLE_EQ(plain.value, 250);
  EXPECT_DOUBLE_EQ(dynamic.value, 252.5);
}

// --- view setters, snapping, lanes ---------------------------------------------------------------

TEST(ViewSetters, PositionStaysInsideTheScrollableRange) {
  struct Case {
    double position, length, zoom, expected;
  };
  for (const Case& c : {Case{-5, 1000, 4, 0}, Case{900, 1000, 4, 750}, Case{100, 1000, 4, 100}, Case{100, 1000, 1, 0},
                        Case{750, 1000, 4, 750}, Case{5, 0, 1, 0}}) {
    EXPECT_DOUBLE_EQ(ClampPosition(c.position, c.length, c.zoom), c.expected) << c.position << " " << c.zoom;
  }
  EXPECT_DOUBLE_EQ(ClampZoom(0.5), 1);
  EXPECT_DOUBLE_EQ(ClampZoom(3.25), 3.25);
}

TEST(Snapping, RoundsTowardsZeroOnTheGrid) {
  EXPECT_DOUBLE_EQ(SnapToGrid(123.7, 10), 120);
  EXPECT_DOUBLE_EQ(SnapToGrid(129.99, 10), 120);
  EXPECT_DOUBLE_EQ(SnapToGrid(-123.7, 10), -120);
  EXPECT_DOUBLE_EQ(SnapToGrid(123.7, 0), 123.7);
  EXPECT_DOUBLE_EQ(SnapToGrid(123.7, -4), 123.7);
}

TEST(Lanes, TopLaneIsZero) {
  struct Case {
    int lanes, y, height, expected;
  };
  for (const Case& c : {Case{2, 0, 200, 0}, Case{2, 99, 200, 0}, Case{2, 100, 200, 1}, Case{2, 199, 200, 1},
                        Case{3, 150, 300, 1}, Case{3, 299, 300, 2}, Case{6, 0, 1, 0}, Case{2, 10, 0, 0}}) {
    EXPECT_EQ(LaneAt(c.lanes, c.y, c.height), c.expected) << c.lanes << " lanes, y " << c.y;
  }
}

TEST(ViewFraction, PlaceInTheVisibleWindow) {
  EXPECT_DOUBLE_EQ(ViewFraction(0.25, 1000, 200, 100), 0.5);
  EXPECT_DOUBLE_EQ(ViewFraction(0.2, 1000, 200, 100), 0);
  EXPECT_DOUBLE_EQ(ViewFraction(0.3, 1000, 200, 100), 1);
  EXPECT_DOUBLE_EQ(ViewFraction(0.3, 0, 200, 100), 0);
}

// --- zoom limits and easing ---------------------------------------------------------------------

TEST(LimitZoom, OnlyTheIntegerBarIsCapped) {
  EXPECT_DOUBLE_EQ(LimitZoom(3000000, true), 2147483);
  EXPECT_DOUBLE_EQ(LimitZoom(3000000, false), 3000000);
  EXPECT_DOUBLE_EQ(LimitZoom(2147483.648, true), 2147483);
  EXPECT_DOUBLE_EQ(LimitZoom(2147483.0, true), 2147483.0);
  EXPECT_DOUBLE_EQ(LimitZoom(12.5, true), 12.5);
  // Whatever it returns, an integer bar of 1000 units per view can hold it.
  for (double zoom : {1.0, 1e3, 2147483.0, 2147484.0, 1e7, 1e12}) {
    EXPECT_LT(std::trunc(LimitZoom(zoom, true) * 1000), 2147483647.0) << zoom;
  }
}

TEST(EaseOut, RisesToOneAtTheLastStep) {
  const int steps = 16;
  EXPECT_DOUBLE_EQ(EaseOut(0, 2, 1, steps), 0);
  EXPECT_DOUBLE_EQ(EaseOut(8, 2, 1, steps), 0.75);
  EXPECT_DOUBLE_EQ(EaseOut(steps, 2, 1, steps), 1);
  for (int i = 1; i <= steps; ++i) EXPECT_GT(EaseOut(i, 2, 1, steps), EaseOut(i - 1, 2, 1, steps));
}

TEST(WheelTargetZoom, StepsAndNeverBelowOne) {
  EXPECT_DOUBLE_EQ(WheelTargetZoom(1.2, -120, 1.25, 0.75), 1);  // 0.9 is raised to 1
  EXPECT_DOUBLE_EQ(WheelTargetZoom(1, 120, 1.25, 0.75), 1.25);
  EXPECT_DOUBLE_EQ(WheelTargetZoom(1, 0, 1.25, 0.75), 1.25);
  EXPECT_DOUBLE_EQ(WheelTargetZoom(2, -120, 1.25, 0.75), 1.5);
}

// --- scroll bar model ---------------------------------------------------------------------------

TEST(ScrollBarModel, FlatAndDisplayPositionsConvertBothWays) {
  for (double max : {1000.0, 1250.0, 4000.0, 12345.0, 2.0e9}) {
    const double page = 1000;
    EXPECT_DOUBLE_EQ(DisplayToFlatPosition(max - page, max, page), max == page ? 0 : max);
    for (double flat : {0.0, max / 3, max / 2, max}) {
      const double display = FlatToDisplayPosition(flat, max, page);
      EXPECT_GE(display, 0);
      EXPECT_LE(display, max - page);
      if (max != page) {
        EXPECT_NEAR(DisplayToFlatPosition(display, max, page), flat, 1e-6 * max);
      }
    }
  }
  EXPECT_DOUBLE_EQ(DisplayToFlatPosition(10, 1000, 1000), 0);
  EXPECT_DOUBLE_EQ(FlatToDisplayPosition(10, 0, 1000), 0);
}

TEST(ScrollBarModel, RescaleKeepsTheThumbAtTheSameFraction) {
  struct Case {
    double zoom, oldMax, oldPosition;
    bool integerBar;
    double max, position;
  };
  for (const Case& c : {
           Case{1, 4000, 1500, true, 1000, 0},        // zoom 1: whole range, position 0
           Case{0.5, 4000, 1500, false, 1000, 0},     //
           Case{10, 1000, 0, true, 10000, 0},         // from the start: only Max changes
           Case{4, 2000, 500, true, 4000, 1000},      // ratio 0.25 kept
           Case{4, 2000, 500, false, 4000, 1000},     //
           Case{2, 4000, 3000, true, 2000, 1000},     // ratio 0.75 would pass the page: held at Max - PageSize
           Case{2, 4000, 3000, false, 2000, 1500},    // the flat bar runs to Max
           Case{2.5005, 1000, 0, true, 2500, 0},      // Max truncated
       }) {
    const ScrollRange range = RescaleScrollBar(c.zoom, c.oldMax, c.oldPosition, c.integerBar);
    EXPECT_DOUBLE_EQ(range.max, c.max) << c.zoom << " " << c.oldPosition;
    EXPECT_DOUBLE_EQ(range.position, c.position) << c.zoom << " " << c.oldPosition;
  }
}

TEST(ScrollBarModel, TruncationHoldsValuesToIntRange) {
  EXPECT_EQ(TruncToInt(12.9), 12);
  EXPECT_EQ(TruncToInt(-12.9), -12);
  EXPECT_EQ(TruncToInt(std::nan("")), 0);
  EXPECT_EQ(TruncToInt(1e300), 2147483647);
  EXPECT_EQ(RoundToInt(2.5), 2);  // to even
  EXPECT_EQ(RoundToInt(3.5), 4);
}

// --- zoom anchors -------------------------------------------------------------------------------

struct AnchorCase {
  const char* name;
  double start, end, position, zoom;
};

class ZoomAnchorTest : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(ZoomAnchorTest, AnchorHasTheSamePlaceInBothWindowsAndLeadsToTheTarget) {
  const AnchorCase& c = GetParam();
  const double length = 1000;
  const double visible = length / c.zoom;
  const ZoomAnchor anchor = ZoomToRangeAnchor(c.start, c.end, length, c.position, visible);
  ASSERT_TRUE(anchor.defined);
  const double placeNow = ViewFraction(anchor.anchor, length, c.position, visible);
  const double placeThen = (anchor.anchor * length - c.start) / (c.end - c.start);
  EXPECT_NEAR(anchor.place, placeNow, 1e-12);
  EXPECT_NEAR(placeNow, placeThen, 1e-9);
  // Holding the anchor at its place while the window shrinks (or grows) to the target length
  // ends exactly at the target window.
  EXPECT_NEAR(AnchoredPosition(length, anchor.anchor, c.end - c.start, anchor.place), c.start, 1e-9);
  EXPECT_NEAR(AnchoredPosition(length, anchor.anchor, visible, anchor.place), c.position, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoomAnchorTest,
                         ::testing::Values(AnchorCase{"InFromWholeView", 200, 300, 0, 1},
                                           AnchorCase{"InInsideTheView", 620, 640, 600, 4},
                                           AnchorCase{"InLeftOfTheView", 100, 150, 600, 4},
                                           AnchorCase{"InRightOfTheView", 900, 950, 100, 4},
                                           AnchorCase{"OutToAWiderRange", 100, 700, 500, 10},
                                           AnchorCase{"OutAroundTheView", 0, 999, 400, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZoomAnchor, WindowsOfEqualLengthHaveNoAnchor) {
  // The view is 250 long and so is the target: no point keeps its place.
  EXPECT_FALSE(ZoomToRangeAnchor(500, 750, 1000, 0, 250).defined);
  EXPECT_FALSE(ZoomToRangeAnchor(500, 750, 1000, 0, 250 * (1 + 1e-13)).defined);
  EXPECT_TRUE(ZoomToRangeAnchor(500, 760, 1000, 0, 250).defined);
}

TEST(ShowAllAnchor, FollowsTheSelection) {
  const ZoomAnchor anchor = ShowAllAnchor(200, 300, 1000, 200, 100);
  EXPECT_DOUBLE_EQ(anchor.anchor, 0.2 + 0.1 * (0.2 + 0.05));
  EXPECT_DOUBLE_EQ(anchor.place, ViewFraction(anchor.anchor, 1000, 200, 100));
}

// --- following playback -------------------------------------------------------------------------

TEST(AnimatedView, BeginsAndEndsExactlyAndHoldsTheAnchorOnTheWay) {
  // A wheel zoom whose anchor misses the start a little (its place is the mouse's over the whole
  // width): the view still begins at `from`, ends at `to`, and stays in the scrollable range.
  TViewAnimation wheel;
  wheel.from = {100, 2};
  wheel.to = {180, 2.5};
  wheel.anchor = 0.55;
  wheel.place = 0.9;
  wheel.easing = TEasing::Linear;
  wheel.start = 50;
  wheel.duration = 500;
  EXPECT_EQ(AnimatedView(wheel, 1000, 0), wheel.from);
  EXPECT_EQ(AnimatedView(wheel, 1000, 50), wheel.from);
  EXPECT_EQ(AnimatedView(wheel, 1000, 550), wheel.to);
  EXPECT_EQ(AnimatedView(wheel, 1000, 9999), wheel.to);
  EXPECT_DOUBLE_EQ(AnimatedView(wheel, 1000, 300).zoom, 2.25);  // linear
  for (double t = 50; t <= 550; t += 25) {
    const TView v = AnimatedView(wheel, 1000, t);
    EXPECT_GE(v.position, 0);
    EXPECT_LE(v.position, 1000 - 1000 / v.zoom + 1e-9);
  }

  // A zoom to a range with its anchor: the anchor keeps its place all the way, eased.
  const ZoomAnchor anchor = ZoomToRangeAnchor(200, 300, 1000, 0, 1000);
  TViewAnimation zoom;
  zoom.from = {0, 1};
  zoom.to = {200, 10};
  zoom.anchor = anchor.anchor;
  zoom.place = anchor.place;
  zoom.duration = 400;
  double previous = 1;
  for (double t = 0; t <= 400; t += 20) {
    const TView v = AnimatedView(zoom, 1000, t);
    EXPECT_NEAR(ViewFraction(anchor.anchor, 1000, v.position, 1000 / v.zoom), anchor.place, 1e-9) << t;
    EXPECT_GE(v.zoom, previous);
    previous = v.zoom;
  }
  EXPECT_GT(AnimatedView(zoom, 1000, 200).zoom, 1 + 0.5 * 9);  // eased out: past half way at half time
  EXPECT_DOUBLE_EQ(AnimationFraction(zoom, 100), 0.25);
  zoom.duration = 0;
  EXPECT_EQ(AnimatedView(zoom, 1000, 0), zoom.to);
}

TEST(FollowPlayback, CentresWhileMoreThanHalfAViewIsLeft) {
  struct Case {
    double playback;
    bool move;
    double position;
  };
  // L = 1000, Z = 4: a view of 250.
  for (const Case& c : {Case{500, true, 375}, Case{50, true, 0}, Case{874, true, 749}, Case{875, false, 0},
                        Case{900, false, 0}}) {
    const FollowStep step = FollowPlayback(1000, 4, c.playback);
    EXPECT_EQ(step.move, c.move) << c.playback;
    if (c.move) {
      EXPECT_DOUBLE_EQ(step.position, c.position) << c.playback;
      EXPECT_DOUBLE_EQ(step.fraction, c.playback / 1000);
    }
  }
  EXPECT_FALSE(FollowPlayback(0, 4, 10).move);
}

// --- allocation size texts ------------------------------------------------------------------------

TEST(FormatMemorySize, UnitsAndDecimals) {
  struct Case {
    double bytes;
    const char* text;
  };
  const double KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  for (const Case& c : {Case{0, "0 Byte"}, Case{1023, "1023 Byte"}, Case{1024, "1.00 KB"}, Case{1536, "1.50 KB"},
                        Case{MiB - 1, "1024.00 KB"},  // four significant digits, unit chosen first
                        Case{MiB, "1.00 MB"}, Case{3 * GiB, "3.00 GB"}, Case{12.3456 * GiB, "12.35 GB"},
                        Case{4 * GiB * MiB, "4.00 PB"}, Case{std::ldexp(1.0, 63), "8.00 EB"},
                        Case{std::ldexp(1.0, 80), "1.00 YB"}, Case{std::ldexp(1.0, 90), "1024.00 YB"}}) {
    EXPECT_EQ(FormatMemorySize(c.bytes, QStringLiteral(".")).toStdString(), c.text) << c.bytes;
  }
  EXPECT_EQ(FormatMemorySize(3 * GiB, QStringLiteral(",")).toStdString(), "3,00 GB");
}

// --- default caption texts ----------------------------------------------------------------------

struct FormatCase {
  double value;
  TFloatFormat format;
  int precision, digits;
  const char* expected;
};

class FloatToStrFTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FloatToStrFTest, WritesTheNumberFormats) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits, QLocale::c()), QString::fromLatin1(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloatToStrFTest,
    ::testing::Values(
        // The vertical captions of the window: general, precision 3, digits 4.
        FormatCase{0.25, ffGeneral, 3, 4, "0.25"}, FormatCase{1, ffGeneral, 3, 4, "1"},
        FormatCase{0.75, ffGeneral, 3, 4, "0.75"}, FormatCase{1.0 / 3, ffGeneral, 3, 4, "0.333"},
        FormatCase{-12.5, ffGeneral, 3, 4, "-12.5"}, FormatCase{0, ffGeneral, 3, 4, "0"},
        // More digits before the point than the precision, or tiny: scientific.
        FormatCase{1234567, ffGeneral, 3, 2, "1.23E06"}, FormatCase{0.0000015, ffGeneral, 15, 0, "1.5E-6"},
        FormatCase{999.6, ffGeneral, 3, 0, "1E3"},
        FormatCase{1234.5, ffExponent, 3, 2, "1.23E+03"}, FormatCase{-0.5, ffExponent, 4, 0, "-5.000E-1"},
        // Fixed: rounded half away from zero at the decimals, after the precision.
        FormatCase{1.005, ffFixed, 15, 2, "1.01"}, FormatCase{2.5, ffFixed, 15, 0, "3"},
        FormatCase{0.0004, ffFixed, 15, 2, "0.00"}, FormatCase{-0.0004, ffFixed, 15, 2, "0.00"},
        FormatCase{9.996, ffFixed, 15, 2, "10.00"}, FormatCase{1.23456, ffFixed, 3, 4, "1.2300"},
        FormatCase{1234567.891, ffNumber, 15, 2, "1,234,567.89"}, FormatCase{-1234.5, ffNumber, 15, 0, "-1,235"}));

TEST(FloatToStrF, UsesTheLocalesSeparators) {
  const QLocale german(QLocale::German, QLocale::Germany);
  EXPECT_EQ(FloatToStrF(0.25, ffGeneral, 3, 4, german), QStringLiteral("0,25"));
  EXPECT_EQ(FloatToStrF(1234567.5, ffNumber, 15, 1, german), QStringLiteral("1.234.567,5"));
  EXPECT_FALSE(FloatToStrF(12.5, ffCurrency, 15, 2, german).isEmpty());
}

}  // namespace
}  // namespace zentova::graph::math
