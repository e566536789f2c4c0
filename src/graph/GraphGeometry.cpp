/*
 * Builds the vertex arrays the display draws. Graph samples from raw record buffers become line
 * strips, bars or sonogram cells, thinned to a vertex budget. Overlay shapes are also built here:
 * grids, markers, selection band and cursor. TSampleRecords reads typed records out of an untyped
 * buffer, and AmplitudeRange finds the value range that the graph builders subtract so a graph's
 * minimum sits at zero. Budget-thinning follows one pattern: a step of at least one record per
 * vertex, a vertex count rounded half to even, and a loop that stops when the next record would be
 * past the end. ViewWindow and WindowEdge turn the item's position, zoom and selection into sample
 * indices for windowed graphs.
 */
#include "graph/GraphGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "graph/GraphMath.h"

namespace zentova::graph::geometry {

namespace {

// About the largest finite float; it is the starting point for the smallest magnitude.
constexpr double kMaxSingle = 3.402823e38;
constexpr double kGridLineEnd = 50000000.0;  // far beyond the right edge in every transform
constexpr float kOverlayTop = 4000.0f;       // markers and cursor reach far beyond the lane
// Width, in item units, of the gradient trail left of a non-solid cursor.
constexpr float kCursorTrail = 500.0f;

using render::ColorFromARGB;
using render::ColorFromTColor;
using render::TFourSingleArray;

// Reads the buffer as an array of TRecord; `k` must be below the record count, as nothing here
// checks it.
template <class TRecord>
const TRecord& Record(const void* data, std::int64_t k) {
  return static_cast<const TRecord*>(data)[k];
}

// Coordinates are narrowed to float, the precision vertices hold.
TDXVertex Vertex(double x, double y, double z, const TFourSingleArray& color) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), color};
}

}  // namespace

// Sonogram cells hold colours, not values, so they read as 0; any unknown type is read as a plain
// sample.
float TSampleRecords::Value(std::int64_t k) const {
  switch (FType) {
    case gdgdtSample1Color: return Record<TGDGISample1Color>(FData, k).Value;
    case gdgdtSample2Colors: return Record<TGDGISample2Colors>(FData, k).Value;
    case gdgdtSampleSonogram: return 0;
    case gdgdtSample:
    default: return Record<TGDGISample>(FData, k).Value;
  }
}

// Types without a colour give 0.
std::uint32_t TSampleRecords::Color(std::int64_t k) const {
  switch (FType) {
    case gdgdtSample1Color: return Record<TGDGISample1Color>(FData, k).Color;
    case gdgdtSample2Colors: return Record<TGDGISample2Colors>(FData, k).Color;
    default: return 0;
  }
}

std::uint32_t TSampleRecords::Color2(std::int64_t k) const {
  return FType == gdgdtSample2Colors ? Record<TGDGISample2Colors>(FData, k).Color2 : 0;
}

// memcpy reads the 32-bit cell with no alignment demand on the buffer.
std::uint32_t TSampleRecords::Cell(std::int64_t k) const {
  std::uint32_t cell = 0;
  std::memcpy(&cell, static_cast<const std::uint32_t*>(FData) + k, sizeof cell);
  return cell;
}

std::int64_t RoundHalfEven(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int64_t>(std::nearbyint(value));
}

// Custom axes take their bounds as given. Otherwise the range comes from the absolute values of
// the records.
TAmplitudeRange AmplitudeRange(const TSampleRecords& records, const TAxisRange& axis) {
  TAmplitudeRange range;
  if (axis.type == gdiartCustom) {
    range.maximum = axis.customMaximum;
    range.minimum = axis.customMinimum;
    range.sampleAmplitude = axis.customMaximum - axis.customMinimum;
    return range;
  }
  double maximum = 0;
  double minimum = kMaxSingle;
  const std::int64_t n = records.Count();
  for (std::int64_t k = 0; k < n; ++k) {
    // Magnitudes are compared, so a record of -3 counts as 3.
    const double magnitude = std::fabs(static_cast<double>(records.Value(k)));
    maximum = std::max(maximum, magnitude);
    minimum = std::min(minimum, magnitude);
  }
  // Example: records -3, 1 and 2 give magnitudes with a maximum of 3 and a minimum of 1. With
  // gdiartAutomaticMaximumMinimum the amplitude is 3 - 1 = 2; with other automatic types the
  // minimum becomes 0 and the amplitude is 3.
  if (axis.type != gdiartAutomaticMaximumMinimum) minimum = 0;
  range.maximum = maximum;
  range.minimum = minimum;
  range.sampleAmplitude = axis.type == gdiartAutomaticMaximumMinimum ? maximum - minimum : maximum;
  return range;
}

namespace {

// The colour of strip vertex showing record k.
TFourSingleArray StripColor(const TSampleRecords& records, std::int64_t k, const TFourSingleArray& graphColor) {
  // Plain samples use the graph colour; coloured records use their own first colour.
  return records.Type() == gdgdtSample ? graphColor : ColorFromTColor(records.Color(k));
}

}  // namespace

// Vertices sit half a unit apart in x, and y is the record value minus the range minimum. Sonogram
// records and empty input give no vertices and the default range.
TGraphVertices LineStrip(const TSampleRecords& records, std::int64_t maximumVertexCount, std::uint32_t color,
                         const TAxisRange& axis) {
  TGraphVertices result;
  const std::int64_t n = records.Count();
  if (n <= 0 || maximumVertexCount <= 0 || records.Type() == gdgdtSampleSonogram) return result;
  // Example: 1000 records with a budget of 400 give a step of 2.5 and RoundHalfEven(400) = 400
  // vertices, reading records 0, 2, 5, 7, … 300 records with the same budget give a step of 1 and
  // one vertex per record.
  const double step = std::max(static_cast<double>(n) / static_cast<double>(maximumVertexCount), 1.0);
  const std::int64_t allocated = RoundHalfEven(static_cast<double>(n) / step);
  result.range = AmplitudeRange(records, axis);
  const TFourSingleArray graphColor = ColorFromTColor(color);
  result.vertices.reserve(static_cast<std::size_t>(allocated));
  for (std::int64_t i = 0; i < allocated; ++i) {
    // Truncating i × step picks the record each vertex shows.
    const auto k = static_cast<std::int64_t>(std::trunc(static_cast<double>(i) * step));
    result.vertices.push_back(Vertex(static_cast<double>(i) / 2.0, records.Value(k) - result.range.minimum, 0,
                                     StripColor(records, k, graphColor)));
    // Stops once the next vertex would read past the last record.
    if (!(static_cast<std::int64_t>(std::trunc(static_cast<double>(i + 1) * step)) < n)) break;
  }
  return result;
}

// Unlike LineStrip, vertices are one unit apart, and the step may fall below 1. Example: 200
// samples with a budget of 400 give a step of 0.5, so each record is shown by two vertices. The
// range covers all records, not only the window.
TGraphVertices WindowLineStrip(const TSampleRecords& records, std::int64_t firstSample, std::int64_t count,
                               std::int64_t maximumVertexCount, std::uint32_t color, const TAxisRange& axis) {
  TGraphVertices result;
  const std::int64_t n = records.Count();
  if (n <= 0 || count <= 0 || maximumVertexCount <= 0 || records.Type() == gdgdtSampleSonogram) return result;
  // The vertex count is fixed from the requested count, before that count is trimmed below.
  const double step = static_cast<double>(count) / static_cast<double>(maximumVertexCount);
  const std::int64_t allocated = RoundHalfEven(static_cast<double>(count) / step);
  result.range = AmplitudeRange(records, axis);
  // A negative first sample starts the window at 0. Example: 1000 records, first 900 and count 200
  // trim the count to 100.
  firstSample = std::max<std::int64_t>(firstSample, 0);
  if (firstSample + count > n) count = n - firstSample;
  if (count <= 0) return result;
  const TFourSingleArray graphColor = ColorFromTColor(color);
  result.vertices.reserve(static_cast<std::size_t>(std::max<std::int64_t>(allocated, 0)));
  for (std::int64_t i = 0; i < allocated; ++i) {
    const std::int64_t k = firstSample + static_cast<std::int64_t>(std::trunc(static_cast<double>(i) * step));
    result.vertices.push_back(Vertex(static_cast<double>(i), records.Value(k) - result.range.minimum, 0,
                                     StripColor(records, k, graphColor)));
    if (!(static_cast<std::int64_t>(std::trunc(static_cast<double>(i + 1) * step)) < count)) break;
  }
  return result;
}

// Each bar is two triangles from x = c to c + 1, running from 0 up to the record value less the
// range minimum; the high corners take one colour and the base the other. Example: 10 records with
// a budget of 4 give a step of 2.5 and bars from records 0, 2, 5 and 7. Then 4 × 2.5 = 10 passes
// record 9 and the loop ends.
TGraphVertices BarTriangles(const TSampleRecords& records, std::int64_t maximumVertexCount, std::uint32_t color,
                            std::uint32_t bottomColor, TGraphDisplayGraphItemColorFrom colorFrom, const TAxisRange& axis) {
  TGraphVertices result;
  const std::int64_t n = records.Count();
  if (n <= 0 || maximumVertexCount <= 0 || records.Type() == gdgdtSampleSonogram) return result;
  const double step = std::max(static_cast<double>(n) / static_cast<double>(maximumVertexCount), 1.0);
  const std::int64_t bars = RoundHalfEven(static_cast<double>(n) / step);
  result.range = AmplitudeRange(records, axis);
  TFourSingleArray top = ColorFromTColor(color);
  TFourSingleArray bottom = ColorFromTColor(bottomColor);
  const bool perSample = colorFrom == gdgicfPerSample;
  result.vertices.reserve(static_cast<std::size_t>(bars) * 6);
  for (std::int64_t c = 0; c < bars;) {
    const auto k = static_cast<std::int64_t>(std::trunc(static_cast<double>(c) * step));
    const double h = records.Value(k) - result.range.minimum;
    // A colour taken from a record stays in force for the following bars.
    if (perSample && records.Type() == gdgdtSample2Colors) {
      // Two-colour records colour the base with their first colour and the top with their second.
      // One-colour records set the base colour, which the next line also uses for the top.
      bottom = ColorFromTColor(records.Color(k));
      top = ColorFromTColor(records.Color2(k));
    } else if (perSample && records.Type() == gdgdtSample1Color) {
      bottom = ColorFromTColor(records.Color(k));
    }
    // One-colour records give a bar of a single colour.
    const TFourSingleArray& high = records.Type() == gdgdtSample1Color ? bottom : top;
    const auto x0 = static_cast<double>(c);
    const double x1 = x0 + 1;
    result.vertices.push_back(Vertex(x0, h, 0, high));
    result.vertices.push_back(Vertex(x0, 0, 0, bottom));
    result.vertices.push_back(Vertex(x1, 0, 0, bottom));
    result.vertices.push_back(Vertex(x0, h, 0, high));
    result.vertices.push_back(Vertex(x1, h, 0, high));
    result.vertices.push_back(Vertex(x1, 0, 0, bottom));
    ++c;
    // Stops once the next bar's first record would be past the last one.
    if (!(static_cast<double>(c) * step <= static_cast<double>(n - 1))) break;
  }
  return result;
}

// `cells` holds ARGB colours, one column after another with `rows` cells each. Each cell becomes a
// one-by-one quad at (column, row), coloured by the cell.
TGraphVertices SonogramTriangles(const TSampleRecords& cells, std::uint32_t rows, std::int64_t maximumVertexCount,
                                 const TAxisRange& axis) {
  TGraphVertices result;
  const std::int64_t n = cells.Count();
  if (n <= 0 || rows == 0 || maximumVertexCount <= 0) return result;
  // Each cell costs two vertices of the budget here, hence the factor 2. Example: 4000 cells over
  // 10 rows with a budget of 2000 give a step of 4 and 400 columns of data. RoundHalfEven(400 / 4)
  // gives 100 drawn columns; column c starts at cell trunc(c × 4) × 10.
  const double step = std::max(2.0 * static_cast<double>(n) / static_cast<double>(maximumVertexCount), 1.0);
  const double columnsInData = static_cast<double>(n) / rows;
  const std::int64_t columns = RoundHalfEven(columnsInData / step);
  if (axis.type == gdiartCustom) {
    result.range = {axis.customMaximum, axis.customMinimum, axis.customMaximum - axis.customMinimum};
  } else {
    // The cells hold colours, not values: the range is the rows (from 0).
    result.range = {static_cast<double>(rows), 0, static_cast<double>(rows)};
  }
  result.vertices.reserve(static_cast<std::size_t>(columns) * rows * 6);
  for (std::int64_t c = 0; c < columns;) {
    // The step is applied to whole columns, so a drawn column never starts in the middle of one.
    const std::int64_t start = static_cast<std::int64_t>(std::trunc(static_cast<double>(c) * step)) * rows;
    // A short last column draws only the cells that exist.
    for (std::uint32_t r = 0; r < rows && start + r < n; ++r) {
      const TFourSingleArray color = ColorFromARGB(cells.Cell(start + r));
      const auto x0 = static_cast<double>(c);
      const auto y0 = static_cast<double>(r);
      result.vertices.push_back(Vertex(x0, y0, 0, color));
      result.vertices.push_back(Vertex(x0, y0 + 1, 0, color));
      result.vertices.push_back(Vertex(x0 + 1, y0, 0, color));
      result.vertices.push_back(Vertex(x0, y0 + 1, 0, color));
      result.vertices.push_back(Vertex(x0 + 1, y0 + 1, 0, color));
      result.vertices.push_back(Vertex(x0 + 1, y0, 0, color));
    }
    ++c;
    // Stops once the next column to draw would start past the last column of data.
    if (!(static_cast<double>(c) * step <= columnsInData - 1)) break;
  }
  return result;
}

// Example: 1000 samples at position 2 over length 10 with zoom 4 give first = 200. The count is
// RoundHalfEven(250.5) = 250. A zoom of 0 gives an infinite quotient, so the count is 0.
TSampleWindow ViewWindow(std::int64_t sampleCount, double position, double length, double zoom) {
  TSampleWindow window;
  const auto n = static_cast<double>(sampleCount);
  // A zero length starts the window at sample 0.
  window.first = length == 0 ? 0 : static_cast<std::int64_t>(std::trunc(n * position / length));
  // The count is not checked against the samples left; callers trim it.
  window.count = RoundHalfEven(n / zoom + 0.5);
  return window;
}

// --- overlays --------------------------------------------------------------------------------------

TVertexArray CoordGeometry(int gridCount, double centerLinePosition, std::uint32_t centerLineColor,
                           std::uint32_t gridColor) {
  // The layout is fixed: vertices 0–1 are the centre line (ARGB colour), 2–3 the zero line, then g
  // lines at 1/g … 1 and g at -1/g … -1, 4g + 4 vertices in all. Example: g = 4 puts lines at
  // ±0.25, ±0.5, ±0.75 and ±1. A negative count is treated as 0.
  const int g = std::max(gridCount, 0);
  const TFourSingleArray grid = ColorFromTColor(gridColor);
  TVertexArray v;
  v.reserve(static_cast<std::size_t>(4 * g + 4));
  auto line = [&](double y, const TFourSingleArray& color) {
    v.push_back(Vertex(0, y, 0, color));
    v.push_back(Vertex(kGridLineEnd, y, 0, color));
  };
  // The centre line must stay first: the frame builder draws vertices 0–1 alone as the centre
  // line.
  line(centerLinePosition, ColorFromARGB(centerLineColor));
  line(0, grid);
  for (int i = 0; i < g; ++i) line(static_cast<double>(i + 1) / g, grid);
  for (int i = 0; i < g; ++i) line(-static_cast<double>(i + 1) / g, grid);
  return v;
}

// Gives gridCount + 1 vertical lines spread evenly over x from 0 to 600, each from y = 1 to -1 at
// z = 1. Example: 10 gives a line every 60 units. A count of zero or less gives none.
TVertexArray GridVertical(int gridCount, std::uint32_t gridColor) {
  TVertexArray v;
  if (gridCount <= 0) return v;
  const TFourSingleArray color = ColorFromTColor(gridColor);
  v.reserve(static_cast<std::size_t>(2 * gridCount + 2));
  for (int i = 0; i <= gridCount; ++i) {
    const double x = 600.0 / gridCount * i;
    v.push_back(Vertex(x, 1.0, 1.0, color));
    v.push_back(Vertex(x, -1.0, 1.0, color));
  }
  return v;
}

// Each marker is one line from +kOverlayTop down to -kOverlayTop at z = -1, at half × position /
// length. A zero length puts every marker at x = -1.
TVertexArray MarkersGeometry(std::span<const TMarkerMark> markers, double length, double half,
                             std::int64_t activeMarker) {
  TVertexArray v;
  v.reserve(markers.size() * 2);
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const TMarkerMark& marker = markers[i];
    const double x = length == 0 ? -1 : half * (marker.position / length);
    TFourSingleArray color = ColorFromTColor(marker.color);
    // The active marker is drawn white and keeps the alpha byte of its own colour.
    if (static_cast<std::int64_t>(i) == activeMarker) color = {1, 1, 1, static_cast<float>((marker.color >> 24) & 0xFF) / 255.0f};
    v.push_back(Vertex(x, kOverlayTop, -1.0, color));
    v.push_back(Vertex(x, -kOverlayTop, -1.0, color));
  }
  return v;
}

// Each marker is placed in pixels as pixelsPerUnit × x + pixelOffset. A marker is sharp if both
// neighbours in pixel order are at least kDenseMarkerPixels away, or if it is the active marker.
// Ends of the row count only their one neighbour. The rest are dense: they are pooled per pixel
// column into one faint line whose alpha falls as the crowd around it grows. pixelsPerUnit must be
// non-zero for the way back to item units.
TMarkerLines MarkerLines(std::span<const TMarkerMark> markers, double length, double half, std::int64_t activeMarker,
                         double pixelsPerUnit, double pixelOffset, int width) {
  TMarkerLines lines;
  if (markers.empty()) return lines;
  auto xOf = [&](const TMarkerMark& marker) { return length == 0 ? -1 : half * (marker.position / length); };
  // The markers by their place on the surface.
  std::vector<std::pair<double, std::size_t>> placed;
  placed.reserve(markers.size());
  // A stable sort keeps markers at the same pixel in their list order.
  for (std::size_t i = 0; i < markers.size(); ++i) placed.emplace_back(pixelsPerUnit * xOf(markers[i]) + pixelOffset, i);
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<bool> sharp(markers.size(), false);
  std::vector<double> crowded;  // the columns of the dense ones, in order
  for (std::size_t k = 0; k < placed.size(); ++k) {
    const double at = placed[k].first;
    // The first and last markers get kDenseMarkerPixels for their missing neighbour, so only the
    // gap on their other side counts.
    const double before = k > 0 ? at - placed[k - 1].first : kDenseMarkerPixels;
    const double after = k + 1 < placed.size() ? placed[k + 1].first - at : kDenseMarkerPixels;
    const std::size_t i = placed[k].second;
    // The active marker stays sharp however crowded.
    if (std::min(before, after) >= kDenseMarkerPixels || static_cast<std::int64_t>(i) == activeMarker) {
      sharp[i] = true;
    } else {
      // Because `placed` is sorted, `crowded` is too, which the binary searches below need.
      crowded.push_back(std::floor(at));
    }
  }
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (!sharp[i]) continue;
    TFourSingleArray color = ColorFromTColor(markers[i].color);
    if (static_cast<std::int64_t>(i) == activeMarker) color = {1, 1, 1, static_cast<float>((markers[i].color >> 24) & 0xFF) / 255.0f};
    lines.sharp.push_back(Vertex(xOf(markers[i]), kOverlayTop, -1.0, color));
    lines.sharp.push_back(Vertex(xOf(markers[i]), -kOverlayTop, -1.0, color));
  }
  // One line per column; its crowd counted over the columns around it.
  constexpr int kReach = 2;
  // `crowded` and `denseOrder` run in step: the k-th dense column belongs to marker denseOrder[k].
  std::size_t k = 0;
  std::size_t first = 0;  // index into `placed` of the first dense marker of the column
  std::vector<std::size_t> denseOrder;
  // Collects dense markers in pixel order, the same order as `crowded`.
  for (const auto& [at, i] : placed) {
    if (!sharp[i]) denseOrder.push_back(i);
  }
  // Each pass handles the run of dense markers sharing one column.
  while (k < crowded.size()) {
    const double column = crowded[k];
    std::size_t end = k;
    while (end < crowded.size() && crowded[end] == column) ++end;
    // Columns off the surface draw nothing, but their markers still move `first` on.
    if (column >= 0 && column < width) {
      const auto low = std::lower_bound(crowded.begin(), crowded.end(), column - kReach);
      const auto high = std::upper_bound(crowded.begin(), crowded.end(), column + kReach);
      // Counts dense markers within two columns on either side, over five columns. Example: 10
      // markers there give a density of 2, so alpha is kDenseMarkerAlpha / 2, clamped to the range
      // set by kDenseMarkerMinimumAlpha and kDenseMarkerAlpha.
      const double density = static_cast<double>(high - low) / (2 * kReach + 1);  // markers per column
      const float alpha = static_cast<float>(
          std::clamp(kDenseMarkerAlpha / std::max(density, 1.0), static_cast<double>(kDenseMarkerMinimumAlpha),
                     static_cast<double>(kDenseMarkerAlpha)));
      // The line takes the colour of the first dense marker of its column in pixel order.
      TFourSingleArray color = ColorFromTColor(markers[denseOrder[first]].color);
      color[3] = alpha;
      // Maps the middle of the pixel column back to item units.
      const double x = (column + 0.5 - pixelOffset) / pixelsPerUnit;
      lines.dense.push_back(Vertex(x, kOverlayTop, -1.0, color));
      lines.dense.push_back(Vertex(x, -kOverlayTop, -1.0, color));
    }
    // Moves past this column's run of markers in denseOrder.
    first += end - k;
    k = end;
  }
  return lines;
}

// Ten vertices: 0–5 two fill triangles from startX to endX, 6–7 the start edge, 8–9 the end edge.
// The frame's AddBand draws them in that layout.
TVertexArray SelectionGeometry(double startX, double endX, double halfHeight, std::uint32_t selectionColor,
                               std::uint32_t selectionLineColor) {
  const TFourSingleArray fill = ColorFromTColor(selectionColor);
  const TFourSingleArray line = ColorFromTColor(selectionLineColor);
  const double h = halfHeight;
  return {Vertex(startX, h, 0, fill),  Vertex(startX, -h, 0, fill), Vertex(endX, -h, 0, fill),
          Vertex(endX, -h, 0, fill),   Vertex(endX, h, 0, fill),    Vertex(startX, h, 0, fill),
          Vertex(startX, h, 0, line),  Vertex(startX, -h, 0, line), Vertex(endX, h, 0, line),
          Vertex(endX, -h, 0, line)};
}

// Converts a selection edge in item units to the x of a windowed graph, whose window of `count`
// samples spans maximumVertexCount units. Example: 1000 samples, length 10, edge 3, window first
// 200 and count 250, budget 500. With snapping leaving the index at 300, the result is (300 - 200)
// × 500 / 250 = 200.
double WindowEdge(double edge, std::int64_t sampleCount, double length, const TSampleWindow& window,
                  std::int64_t maximumVertexCount, double snapGrid) {
  std::int64_t count = window.count;
  // The count is trimmed to the samples left after the window's start, as WindowLineStrip trims
  // its window.
  if (window.first + count > sampleCount) count = sampleCount - window.first;
  if (count <= 0 || length == 0) return 0;
  // The edge becomes a sample index before snapping, so the snap grid is in samples.
  const double inSamples = math::SnapToGrid(edge * static_cast<double>(sampleCount) / length, snapGrid);
  return (inSamples - static_cast<double>(window.first)) * static_cast<double>(maximumVertexCount) /
         static_cast<double>(count);
}

// A solid cursor is one line in its ARGB colour. The other form is two triangles shading from
// black at the trail's left edge to white at x, with vertices 3 and 4 running down x.
TVertexArray CursorGeometry(double x, bool solid, std::uint32_t cursorColor) {
  constexpr double z = -0.2;
  if (solid) {
    const TFourSingleArray color = ColorFromARGB(cursorColor);
    return {Vertex(x, kOverlayTop, z, color), Vertex(x, -kOverlayTop, z, color)};
  }
  const TFourSingleArray black{0, 0, 0, 1};
  const TFourSingleArray white{1, 1, 1, 1};
  // The trail lies to the left of the cursor.
  const double left = x - kCursorTrail;
  return {Vertex(left, kOverlayTop, z, black), Vertex(left, -kOverlayTop, z, black), Vertex(x, -kOverlayTop, z, white),
          Vertex(x, -kOverlayTop, z, white),   Vertex(x, kOverlayTop, z, white),     Vertex(left, kOverlayTop, z, black)};
}

// Half the item's vertex count, which is the overlays' x for the item's end; sonogram items divide
// by their rows as well, and zero rows give 0. Example: 1001 vertices give 500 as an integer and
// 500.5 otherwise.
double OverlayHalf(std::int64_t itemVertexCount, bool sonogram, std::uint32_t rows, bool integer) {
  if (sonogram) {
    if (rows == 0) return 0;
    // Integer division happens before the conversion. Example: 1001 vertices over 4 rows give 1001
    // / 4 = 250, then 125. The non-integer form gives 125.125.
    if (integer) return static_cast<double>(itemVertexCount / static_cast<std::int64_t>(rows) / 2);
    return static_cast<double>(itemVertexCount) / rows / 2;
  }
  return integer ? static_cast<double>(itemVertexCount / 2) : static_cast<double>(itemVertexCount) / 2.0;
}

}  // namespace zentova::graph::geometry
