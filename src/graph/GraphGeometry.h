#pragma once
// What the display draws, as vertex arrays built on the CPU: the vertices of the graphs from
// their samples (line strips, bar charts, sonograms) within the vertex budget, with their
// amplitude range, and the overlays (horizontal grid with centre line, vertical grid, markers,
// selection band, playback cursor).
//
// Units: a whole-graph line strip puts vertex i at x = i / 2 ("half-vertex units"); its window
// form (a per-frame window of the samples) at x = i. Markers, cursor and whole-graph selections
// map a position P to P / Length x H with H half the item's vertex count, so they line up with
// the strips. Grids are in grid space: x 0 .. 600 across the view, y -1 .. 1 over a lane.
//
// Errors: std::bad_alloc when a vertex array cannot be had; nothing else is thrown.
// Pure functions; any thread.

#include <cstdint>
#include <span>

#include "graph/GraphItems.h"
#include "graph/GraphTypes.h"
#include "graph/render/Vertex.h"

namespace zentova::graph::geometry {

using render::TDXVertex;
using render::TVertexArray;

// Read access to a graph's sample memory of one record layout.
class TSampleRecords {
 public:
  TSampleRecords(const void* data, std::int64_t count, TGraphDataType type) : FData(data), FCount(count), FType(type) {}
  explicit TSampleRecords(const TGraphDisplayGraphItem& graph)
      : TSampleRecords(graph.Samples(), graph.SampleCount(), graph.GraphDataType) {}
  std::int64_t Count() const { return FData ? FCount : 0; }
  TGraphDataType Type() const { return FType; }
  float Value(std::int64_t k) const;
  std::uint32_t Color(std::int64_t k) const;   // the record's first colour (0x00BBGGRR)
  std::uint32_t Color2(std::int64_t k) const;  // its second colour
  std::uint32_t Cell(std::int64_t k) const;    // a sonogram cell (0xAARRGGBB)

 private:
  const void* FData;
  std::int64_t FCount;
  TGraphDataType FType;
};

// The vertical range a graph's vertices are scaled to.
struct TAxisRange {
  TGraphDisplayItemAxisRangeType type = gdiartAutomaticMaximum;
  double customMaximum = 1.0;
  double customMinimum = 0;
};

struct TAmplitudeRange {
  double maximum = 0;
  double minimum = 0;          // subtracted from every value (MinimumAmplitudeValue)
  double sampleAmplitude = 0;  // the graph's SampleAmplitude
};

// Largest and smallest magnitude of the values (only the maximum: the minimum is then 0),
// or the axis' custom range.
TAmplitudeRange AmplitudeRange(const TSampleRecords& records, const TAxisRange& axis);

struct TGraphVertices {
  TVertexArray vertices;
  TAmplitudeRange range;
};

// Rounds to the nearest integer, halves to even.
std::int64_t RoundHalfEven(double value);

// Line strip through the whole graph: at most about `maximumVertexCount` vertices, vertex i
// showing record Trunc(i x step) (plain point sampling), at x = i / 2.
TGraphVertices LineStrip(const TSampleRecords& records, std::int64_t maximumVertexCount, std::uint32_t color,
                         const TAxisRange& axis);

// Line strip of the window of `count` records from `firstSample`, stretched over
// `maximumVertexCount` vertices at x = i (records repeat when the window is shorter); the
// amplitude range is the whole graph's. The window stops at the last record.
TGraphVertices WindowLineStrip(const TSampleRecords& records, std::int64_t firstSample, std::int64_t count,
                               std::int64_t maximumVertexCount, std::uint32_t color, const TAxisRange& axis);

// Bar chart: two triangles per bar from 0 up to the value, bar c spanning x = c .. c + 1.
TGraphVertices BarTriangles(const TSampleRecords& records, std::int64_t maximumVertexCount, std::uint32_t color,
                            std::uint32_t bottomColor, TGraphDisplayGraphItemColorFrom colorFrom, const TAxisRange& axis);

// Sonogram: `rows` coloured cells per column, column c spanning x = c .. c + 1, row r y = r .. r + 1.
TGraphVertices SonogramTriangles(const TSampleRecords& cells, std::uint32_t rows, std::int64_t maximumVertexCount,
                                 const TAxisRange& axis);

// The window of samples a per-frame strip shows for the view (Position, Length, Zoom):
// first = Trunc(N x Position / Length), count = Round(N / Zoom + 0.5).
struct TSampleWindow {
  std::int64_t first = 0;
  std::int64_t count = 0;
};
TSampleWindow ViewWindow(std::int64_t sampleCount, double position, double length, double zoom);

// --- overlays --------------------------------------------------------------------------------

// Centre line (vertices 0-1, ARGB colour), zero line, then `gridCount` lines above and below,
// all from x = 0 to far beyond the view: 4 x gridCount + 4 vertices.
TVertexArray CoordGeometry(int gridCount, double centerLinePosition, std::uint32_t centerLineColor,
                           std::uint32_t gridColor);

// gridCount + 1 vertical lines at x = 600 / gridCount x i, from y = 1 to -1, z = 1.
TVertexArray GridVertical(int gridCount, std::uint32_t gridColor);

struct TMarkerMark {
  double position = 0;
  std::uint32_t color = 0;  // 0x00BBGGRR; its top byte is the alpha of the active marker
  bool operator==(const TMarkerMark&) const = default;
};

// Two vertices per marker, at x = half x position / length (x = -1 when length is 0); the
// marker numbered `activeMarker` white.
TVertexArray MarkersGeometry(std::span<const TMarkerMark> markers, double length, double half,
                             std::int64_t activeMarker);

// Markers as a frame draws them at the view's scale, where the pixel column of a marker's x (the
// units of MarkersGeometry) is pixelsPerUnit x x + pixelOffset on a surface `width` pixels wide:
// - `sharp`: every marker whose neighbours (the nearest on either side) lie kDenseMarkerPixels or
//   more away, and the active one: drawn as MarkersGeometry draws them, in their own colour (the
//   active one white), as markers one can point at and grab;
// - `dense`: the others, crowded so closely that their lines would hide the waveform: one line per
//   pixel column they fall into (inside the surface), in the colour of the column's first marker,
//   with an alpha that falls with how many markers crowd around that column (kDenseMarkerAlpha at
//   most, for one marker per column, down to kDenseMarkerMinimumAlpha), to be drawn blended.
constexpr double kDenseMarkerPixels = 4;
constexpr float kDenseMarkerAlpha = 0.5f;
constexpr float kDenseMarkerMinimumAlpha = 0.1f;
struct TMarkerLines {
  TVertexArray sharp;
  TVertexArray dense;
};
TMarkerLines MarkerLines(std::span<const TMarkerMark> markers, double length, double half, std::int64_t activeMarker,
                         double pixelsPerUnit, double pixelOffset, int width);

// The selection band: two triangles (vertices 0-5) and its two edge lines (6-9), from startX to
// endX and -halfHeight to halfHeight.
TVertexArray SelectionGeometry(double startX, double endX, double halfHeight, std::uint32_t selectionColor,
                               std::uint32_t selectionLineColor);

// A selection edge (a position) in the window vertex units of a per-frame strip of a graph of
// `sampleCount` samples: (snap(edge x N / Length) - first) x maximumVertexCount / count.
double WindowEdge(double edge, std::int64_t sampleCount, double length, const TSampleWindow& window,
                  std::int64_t maximumVertexCount, double snapGrid);

// Solid: a line at x (2 vertices, ARGB colour). Otherwise a trail 500 units wide from black to
// white ending at x (6 vertices: two triangles; vertices 3-4 are also its white edge).
TVertexArray CursorGeometry(double x, bool solid, std::uint32_t cursorColor);

// H of the overlays of an item: half its vertex count (for a sonogram item whose first graph has
// `rows` > 0 rows, half the vertex count per row; 0 without rows). `integer`: the integer
// division the markers use.
double OverlayHalf(std::int64_t itemVertexCount, bool sonogram, std::uint32_t rows, bool integer);

}  // namespace zentova::graph::geometry
