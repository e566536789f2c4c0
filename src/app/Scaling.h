#pragma once
// DPI scaling of the main window. The program sizes its windows itself from `ScalingDPI`
// (every pixel constant is MulDiv(value, ScalingDPI, 96)); Qt's own high-DPI scaling is
// switched off at start-up so that nothing is scaled twice.

namespace zentova::app {

// The DPI the main window is scaled to; 96 means unscaled.
extern int ScalingDPI;

// a * b / c rounded to the nearest whole number (halves away from zero); -1 when c is 0.
int MulDiv(int a, int b, int c);
// MulDiv(value, ScalingDPI, 96).
inline int Scaled(int value) { return MulDiv(value, ScalingDPI, 96); }

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The DPI to use on a monitor of `monitor` pixels (its full size) for a window designed at
// `window` pixels: the wanted DPI when the scaled window fits (leaving 48 pixels of height
// for a task bar), otherwise the largest DPI at which it fits, which may be below 96.
int FitScalingToMonitor(int wanted, PixelSize window, PixelSize monitor);

// The DPI the screen asks for: the monitor's effective DPI (its smaller axis) when the
// desktop reports one, otherwise the screen's pixels per inch; 96 when neither is known.
int DetectScalingDPI(int effectiveX, int effectiveY, int screenDpi);

}  // namespace zentova::app
