#pragma once
// Enumerations and small value types of the graph display.
//
// The enumeration values are part of the component's interface (hosts store some of them in
// their settings): keep the numbers.

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include <QColor>
#include <QFont>

#include "graph/fatscrollbar/Color.h"
#include "graph/render/Vertex.h"

namespace zentova::graph {

// How the graphs of an item are laid out.
enum TGraphDisplayType {
  gdtAsParent = 0,
  gdtPositive = 1,
  gdtMono = 2,
  gdtStereo = 3,
  gdtMulti = 4,  // MultiCount lanes stacked from the top
  gdtSonogramMono = 5
};

// Record layout of a graph item's sample memory.
enum TGraphDataType {
  gdgdtSample = 0,          // 32-bit float
  gdgdtSample1Color = 1,    // float + colour (8 bytes)
  gdgdtSample2Colors = 2,   // float + two colours (12 bytes)
  gdgdtSampleSonogram = 3   // SonogramRowCount ARGB cells per column
};

enum TGraphDisplayGraphItemColorFrom { gdgicfGlobal = 0, gdgicfPerSample = 1 };

enum TGraphDisplayGraphItemStereoID { gdgisidLeft = 0, gdgisidRight = 1 };

enum TGraphDisplaySamplesVertexBufferUsageType {
  gdsvbutStatic = 0,
  gdsvbutDynamic = 1,
  gdsvbutDynamicAlways = 2
};

enum TGraphDisplaySamplesManagement { gdsmFlush = 0, gdsmKeep = 1 };

enum TGraphDisplayScrollBarType { gdsbtWindows = 0, gdsbtFlat = 1, gdsbtNone = 2 };

enum TGraphDisplayAnimation {
  gdaStartupRotation = 0,
  gdaZoomSelection = 1,
  gdaShowAll = 2,
  gdaMouseWheelZoom = 3
};

// A set of animations: bit (1 << value) per member. The render thread reads the display's set
// while the interface thread may change it, so its bits are atomic.
class TGraphDisplayAnimations {
 public:
  TGraphDisplayAnimations() = default;
  TGraphDisplayAnimations(std::initializer_list<TGraphDisplayAnimation> members) {
    for (TGraphDisplayAnimation member : members) Include(member);
  }
  TGraphDisplayAnimations(const TGraphDisplayAnimations& other) : FBits(other.Bits()) {}
  TGraphDisplayAnimations& operator=(const TGraphDisplayAnimations& other) {
    FBits = other.Bits();
    return *this;
  }
  static TGraphDisplayAnimations All() {
    return {gdaStartupRotation, gdaZoomSelection, gdaShowAll, gdaMouseWheelZoom};
  }
  bool Contains(TGraphDisplayAnimation member) const { return (Bits() & Bit(member)) != 0; }
  void Include(TGraphDisplayAnimation member) { FBits |= Bit(member); }
  void Exclude(TGraphDisplayAnimation member) { FBits &= ~Bit(member); }
  std::uint32_t Bits() const { return FBits.load(); }
  bool operator==(const TGraphDisplayAnimations& other) const { return Bits() == other.Bits(); }

 private:
  static constexpr std::uint32_t Bit(TGraphDisplayAnimation member) { return 1u << static_cast<unsigned>(member); }
  std::atomic<std::uint32_t> FBits{0};
};

enum TGraphDisplayMarkerChangeType {
  gdmctAdd = 0,
  gdmctDelete = 1,
  gdmctMove = 2,
  gdmctHover = 3,
  gdmctLeave = 4
};

enum TGraphDisplayPlayStatus { gdpsStoped = 0, gdpsPlaying = 1, gdpsPaused = 2, gdpsRecording = 3 };

enum TGraphDisplayItemSelectionMode { gdismGlobal = 0, gdismSingle = 1 };

enum TGraphDisplayItemAxisRangeType {
  gdiartAutomaticMaximum = 0,
  gdiartAutomaticMinimum = 1,
  gdiartAutomaticMaximumMinimum = 2,
  gdiartCustom = 3
};

enum TGraphDisplayItemAxisXPosition { gdiapxNone = 0, gdiapxBottom = 1, gdiapxTop = 2, gdiapxBoth = 3 };

enum TGraphDisplayItemAxisYPosition { gdiapyNone = 0, gdiapyLeft = 1, gdiapyRight = 2, gdiapyBoth = 3 };

enum TGraphDisplayItemLegendPosition {
  gdilpTopLeft = 0,
  gdilpTopRight = 1,
  gdilpBottomLeft = 2,
  gdilpBottomRight = 3
};

// Number formats of the axis captions.
enum TFloatFormat { ffGeneral = 0, ffExponent = 1, ffFixed = 2, ffNumber = 3, ffCurrency = 4 };

// Mouse buttons as the display's events number them.
enum TMouseButton { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// Primitive topology numbers kept in TGraphDisplayGraphItem::D3DVertexType.
using render::kTopologyLineList;
using render::kTopologyLineStrip;
using render::kTopologyTriangleList;

// A font together with its colour (Qt fonts carry no colour).
struct TGraphFont {
  QFont Font;
  QColor Color;
};

// Makes a font of `family` at `pointSize` points in `color`.
TGraphFont MakeGraphFont(const QString& family, int pointSize, const QColor& color);

}  // namespace zentova::graph
