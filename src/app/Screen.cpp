#include "app/Screen.h"

#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "app/AppPaths.h"
#include "dialogs/DirwellDialog.h"
#include "dialogs/IniFile.h"

namespace zentova::app {

namespace {

// The X screen's own idea of its resolution (what the server was started with, e.g. Xvfb
// -dpi), 0 when this is not an X display.
int XScreenDPI() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return 0;
  const xcb_setup_t* setup = xcb_get_setup(x11->connection());
  if (!setup) return 0;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  if (!screen || screen->width_in_millimeters == 0) return 0;
  return static_cast<int>(std::lround(screen->width_in_pixels * 25.4 / screen->width_in_millimeters));
}

}  // namespace

int ScreenDPI() {
  int effectiveX = 0, effectiveY = 0;
  if (const QScreen* screen = QGuiApplication::screens().value(0)) {
    // Qt reports 96 unless the desktop set Xft.dpi; only a set value tells us something.
    const int x = static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
    const int y = static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
    if (x != 96 || y != 96) {
      effectiveX = x;
      effectiveY = y;
    }
  }
  return DetectScalingDPI(effectiveX, effectiveY, XScreenDPI());
}

void InitialiseScaling(int screenDpi) {
  const int scaling = dialogs::IniFile(GetSettingsFileName()).ReadInteger("Display", "Scaling", 0);
  ScalingDPI = scaling > 0 ? scaling : screenDpi;
  dialogs::DialogScalingDPI = ScalingDPI != 96 ? ScalingDPI : 0;
}

namespace {
PixelSize& MonitorOverride() {
  static PixelSize size;
  return size;
}
}  // namespace

void SetMonitorOverride(PixelSize size) { MonitorOverride() = size; }

PixelSize MonitorUnderCursor() {
  if (MonitorOverride().width > 0 && MonitorOverride().height > 0) return MonitorOverride();
  const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QRect full = screen->geometry();
  return {full.width(), full.height()};
}

}  // namespace zentova::app
