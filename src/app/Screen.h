#pragma once
// What the screen says about its resolution and size, for the start-up scaling.

#include "app/Scaling.h"

namespace zentova::app {

// The DPI of the first screen as the desktop asks for it: the Xft.dpi setting when the
// desktop has one (Qt's logical DPI), otherwise the X screen's pixels per inch from its size
// in millimetres; 96 when neither is known.
int ScreenDPI();

// Start-up: ScalingDPI from "Scaling" in section "Display" of the settings file, or, when
// that is 0 or missing, `screenDpi`; the folder dialogs get the same DPI unless it is 96.
void InitialiseScaling(int screenDpi);

// The full size of the monitor under the mouse cursor (the primary one if none is), or the
// size set with SetMonitorOverride.
PixelSize MonitorUnderCursor();
// Makes MonitorUnderCursor answer `size` (a zero size ends this); for tests that need a
// monitor larger than the one they have.
void SetMonitorOverride(PixelSize size);

}  // namespace zentova::app
