// DPI scaling: MulDiv, fitting the window to the monitor, picking the DPI to use.
#include <gtest/gtest.h>

#include "app/Scaling.h"

namespace zentova::app {
namespace {

TEST(MulDivTest, RoundsToNearestHalvesAwayFromZero) {
  EXPECT_EQ(MulDiv(66, 144, 96), 99);
  EXPECT_EQ(MulDiv(1549, 144, 96), 2324);  // 2323.5
  EXPECT_EQ(MulDiv(11, 120, 96), 14);      // 13.75
  EXPECT_EQ(MulDiv(5, 1, 2), 3);
  EXPECT_EQ(MulDiv(-5, 1, 2), -3);
  EXPECT_EQ(MulDiv(5, -1, 2), -3);
  EXPECT_EQ(MulDiv(2147483647, 2, 2), 2147483647);  // no overflow in between
  EXPECT_EQ(MulDiv(1, 2, 0), -1);
  for (int v : {0, 1, 16, 24, 66, 1549}) EXPECT_EQ(MulDiv(v, 96, 96), v);  // 96 DPI changes nothing
}

struct FitCase {
  int wanted;
  PixelSize window, monitor;
  int expected;
};
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.wanted << " dpi, window " << c.window.width << "x" << c.window.height << " on " << c.monitor.width << "x"
      << c.monitor.height;
}

class FitScalingTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitScalingTest, KeepsTheWantedDpiOnlyWhenTheWindowFits) {
  const FitCase& c = GetParam();
  EXPECT_EQ(FitScalingToMonitor(c.wanted, c.window, c.monitor), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, FitScalingTest,
    ::testing::Values(FitCase{144, {1549, 860}, {2560, 1600}, 144},  // fits
                      FitCase{144, {1549, 860}, {3840, 2160}, 144},
                      // too wide: 1920 / 1549 * 96 = 118.99, (1200 - 48) / 860 * 96 = 128.6
                      FitCase{144, {1549, 860}, {1920, 1200}, 118},
                      // too high: (1080 - 48) / 860 * 96 = 115.2
                      FitCase{144, {1000, 860}, {3000, 1080}, 115},
                      // below 96 on a small monitor, whatever was wanted
                      FitCase{120, {1549, 860}, {1366, 768}, 80},
                      // exactly fitting counts as fitting (48 pixels left for the task bar)
                      FitCase{192, {800, 500}, {1600, 1048}, 192}));

TEST(FitScalingTest, TheFittedWindowFitsAndOneMoreDpiWouldNot) {
  // Cross-check over many monitors: the result always fits; when it differs from the
  // wanted value, it is the largest whole DPI that fits (within the truncation of the rule).
  const PixelSize window{1549, 860};
  for (int w = 800; w <= 4000; w += 160) {
    for (int h = 600; h <= 2400; h += 120) {
      const int dpi = FitScalingToMonitor(144, window, {w, h});
      EXPECT_LE(static_cast<double>(window.width) * dpi / 96, w) << w << "x" << h;
      EXPECT_LE(static_cast<double>(window.height) * dpi / 96, h - 48) << w << "x" << h;
      if (dpi != 144) {
        EXPECT_LT(dpi, 144);
        const bool nextFits = static_cast<double>(window.width) * (dpi + 1) / 96 <= w &&
                              static_cast<double>(window.height) * (dpi + 1) / 96 <= h - 48;
        EXPECT_FALSE(nextFits) << w << "x" << h;
      }
    }
  }
}

TEST(DetectScalingTest, EffectiveDpiFirstThenTheScreen) {
  EXPECT_EQ(DetectScalingDPI(144, 144, 96), 144);
  EXPECT_EQ(DetectScalingDPI(144, 120, 96), 120);  // the smaller axis
  EXPECT_EQ(DetectScalingDPI(0, 0, 144), 144);     // no effective value: the screen's
  EXPECT_EQ(DetectScalingDPI(0, 0, 0), 96);
}

}  // namespace
}  // namespace zentova::app
