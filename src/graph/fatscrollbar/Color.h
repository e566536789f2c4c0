#pragma once
// 32-bit colour values as the display and its controls store them.
//
// A TColor is 0x00BBGGRR (red in the low byte), or one of the system colours below, which
// name a role of the widget palette (high byte 0xFF, role number in the low byte). Colours in
// 0xAARRGGBB order are kept as plain std::uint32_t and converted with QColorFromArgb.

#include <cstdint>

#include <QColor>
#include <QPalette>

namespace zentova::graph {

using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;

// System colours: resolved against the palette of the widget that paints them.
constexpr TColor clSystemColor = 0xFF000000;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;

// A TColor as a Qt colour; system colours take the matching role of `palette`
// (window: Base, window text: Text, button face: Button, button shadow: Dark).
QColor QColorFromTColor(TColor color, const QPalette& palette = QPalette());

// The reverse for plain colours (never yields a system colour).
TColor TColorFromQColor(const QColor& color);

// 0xAARRGGBB as a Qt colour with its alpha.
QColor QColorFromArgb(std::uint32_t argb);

}  // namespace zentova::graph
