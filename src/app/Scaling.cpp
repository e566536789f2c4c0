/*
 * Holds the global scaling DPI and the integer arithmetic that derives and applies it.
 */
#include "app/Scaling.h"

#include <algorithm>
#include <cstdint>

namespace zentova::app {

int ScalingDPI = 96;

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  // The product is taken in 64 bits so that a * b cannot overflow. Half of |c| is added to the
  // magnitude before dividing, e.g. MulDiv(3, 1, 2) gives 2 and MulDiv(-3, 1, 2) gives -2.
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const std::int64_t half = (c < 0 ? -c : c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

int FitScalingToMonitor(int wanted, PixelSize window, PixelSize monitor) {
  if (window.width <= 0 || window.height <= 0) return wanted;
  const int usableHeight = monitor.height - 48;
  if (MulDiv(window.width, wanted, 96) <= monitor.width && MulDiv(window.height, wanted, 96) <= usableHeight)
    return wanted;
  // Example: window 800x600, wanted 192, monitor 1366x768. 1600 is too wide and the usable height
  // is 720, so byWidth = 163, byHeight = 115 and 115 is returned.
  const int byWidth = static_cast<int>(static_cast<double>(monitor.width) / window.width * 96.0);
  const int byHeight = static_cast<int>(static_cast<double>(usableHeight) / window.height * 96.0);
  return std::min(byWidth, byHeight);
}

int DetectScalingDPI(int effectiveX, int effectiveY, int screenDpi) {
  if (effectiveX > 0) return std::min(effectiveX, effectiveY > 0 ? effectiveY : effectiveX);
  return screenDpi > 0 ? screenDpi : 96;
}

}  // namespace zentova::app
