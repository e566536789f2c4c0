/*
 * Converts between the packed colour values and QColor, resolving system colours through a
 * palette.
 */
#include "graph/fatscrollbar/Color.h"

namespace zentova::graph {

QColor QColorFromTColor(TColor color, const QPalette& palette) {
  // The high byte 0xFF marks a system colour. Any unlisted role falls back to the palette's Window
  // colour.
  if ((color & 0xFF000000u) == clSystemColor) {
    switch (color) {
      case clWindow: return palette.color(QPalette::Base);
      case clWindowText: return palette.color(QPalette::Text);
      case clBtnFace: return palette.color(QPalette::Button);
      case clBtnShadow: return palette.color(QPalette::Dark);
      default: return palette.color(QPalette::Window);
    }
  }
  // Red is in the low byte. For example, clYellow 0x00FFFF gives (255, 255, 0).
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

TColor TColorFromQColor(const QColor& color) {
  return static_cast<TColor>(color.red()) | (static_cast<TColor>(color.green()) << 8) |
         (static_cast<TColor>(color.blue()) << 16);
}

QColor QColorFromArgb(std::uint32_t argb) {
  // Alpha is taken from the top byte, and red, green and blue follow it in that order.
  return QColor(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                static_cast<int>(argb & 0xFF), static_cast<int>((argb >> 24) & 0xFF));
}

}  // namespace zentova::graph
