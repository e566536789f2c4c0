#include "graph/render/DenseStrip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace zentova::graph::render {

TVertexRange VisibleStripRange(std::span<const TDXVertex> strip, const TScreenMapping& mapping, int columns) {
  if (strip.empty() || columns <= 0 || !(mapping.ax > 0)) return {0, static_cast<std::int64_t>(strip.size())};
  auto column = [&](const TDXVertex& v) { return mapping.ax * v.x + mapping.bx; };
  // First vertex at or right of the left edge, last one left of the right edge.
  const auto begin = std::partition_point(strip.begin(), strip.end(), [&](const TDXVertex& v) { return column(v) < 0; });
  const auto end = std::partition_point(begin, strip.end(), [&](const TDXVertex& v) { return column(v) < columns; });
  std::int64_t first = begin - strip.begin();
  std::int64_t last = (end - strip.begin()) - 1;
  // The segments that cross the edges.
  first = std::max<std::int64_t>(first - 1, 0);
  last = std::min<std::int64_t>(last + 1, static_cast<std::int64_t>(strip.size()) - 1);
  if (last < first) return {first, 0};
  return {first, last - first + 1};
}

namespace {

// A piece of the strip inside one column, in pixel coordinates (x0 <= x1).
struct TPiece {
  double x0, r0, x1, r1;
};

// Whether a line through `piece` crosses the diamond |x - cx| + |r - cr| < 1/2 around a pixel's
// centre, which is how a line rasterizer decides to light that pixel. The distance is convex and
// piecewise linear along the piece: its least value is at an end or where x or r meets the centre.
bool CrossesDiamond(const TPiece& piece, double cx, double cr) {
  auto distance = [&](double t) {
    const double x = piece.x0 + (piece.x1 - piece.x0) * t;
    const double r = piece.r0 + (piece.r1 - piece.r0) * t;
    return std::abs(x - cx) + std::abs(r - cr);
  };
  double best = std::min(distance(0), distance(1));
  if (piece.x1 != piece.x0) best = std::min(best, distance(std::clamp((cx - piece.x0) / (piece.x1 - piece.x0), 0.0, 1.0)));
  if (piece.r1 != piece.r0) best = std::min(best, distance(std::clamp((cr - piece.r0) / (piece.r1 - piece.r0), 0.0, 1.0)));
  return best < 0.5;
}

// The strip's extent in one column, and the pieces that reach its top and its bottom.
struct TColumn {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  TPiece top{};
  TPiece bottom{};
};

}  // namespace

std::optional<TVertexArray> MinMaxColumns(std::span<const TDXVertex> strip, TVertexRange range,
                                          const TScreenMapping& mapping, int columns) {
  if (columns <= 0 || range.count <= 0 || !(mapping.ax > 0) || mapping.ay == 0) return TVertexArray{};
  const std::span<const TDXVertex> part = strip.subspan(static_cast<std::size_t>(range.first),
                                                        static_cast<std::size_t>(range.count));
  const TFourSingleArray color = part.front().color;
  std::vector<TColumn> extent(static_cast<std::size_t>(columns));
  auto cover = [&](std::int64_t c, const TPiece& piece) {
    TColumn& column = extent[static_cast<std::size_t>(c)];
    if (piece.r0 < column.low || piece.r1 < column.low) {
      column.low = std::min(piece.r0, piece.r1);
      column.top = piece;
    }
    if (piece.r0 > column.high || piece.r1 > column.high) {
      column.high = std::max(piece.r0, piece.r1);
      column.bottom = piece;
    }
  };
  // A segment (xa <= xb) over every column it crosses.
  auto segment = [&](double xa, double ra, double xb, double rb) {
    const double slope = xb > xa ? (rb - ra) / (xb - xa) : 0;
    const auto from = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(xa)), 0);
    const auto to = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(xb)), columns - 1);
    for (std::int64_t c = from; c <= to; ++c) {
      const double left = std::max(xa, static_cast<double>(c));
      const double right = std::min(xb, static_cast<double>(c + 1));
      cover(c, {left, ra + slope * (left - xa), right, ra + slope * (right - xa)});
    }
  };

  double x0 = mapping.ax * part[0].x + mapping.bx;
  double r0 = mapping.ay * part[0].y + mapping.by;
  if (part.size() == 1) segment(x0, r0, x0, r0);
  for (std::size_t k = 1; k < part.size(); ++k) {
    const TDXVertex& v = part[k];
    if (v.color != color) return std::nullopt;
    const double x1 = mapping.ax * v.x + mapping.bx;
    const double r1 = mapping.ay * v.y + mapping.by;
    const double c0 = std::floor(x0);
    if (c0 == std::floor(x1) && c0 >= 0 && c0 < columns) {
      // Most segments of a dense strip stay inside one column.
      cover(static_cast<std::int64_t>(c0), {x0, r0, x1, r1});
    } else if (x1 >= x0) {
      segment(x0, r0, x1, r1);
    } else {
      segment(x1, r1, x0, r0);
    }
    x0 = x1;
    r0 = r1;
  }

  TVertexArray spans;
  spans.reserve(static_cast<std::size_t>(columns) * 2);
  const float z = part.front().z;
  for (int c = 0; c < columns; ++c) {
    const TColumn& column = extent[static_cast<std::size_t>(c)];
    if (column.low > column.high) continue;
    // The rows of the extremes are lit when the strip passes close enough to their pixel's
    // centre there (a turn far off the centre lights the row next to it).
    const double centre = c + 0.5;
    const double topRow = std::floor(column.low);
    const double bottomRow = std::floor(column.high);
    double first = topRow + (CrossesDiamond(column.top, centre, topRow + 0.5) ? 0 : 1);
    double last = bottomRow - (CrossesDiamond(column.bottom, centre, bottomRow + 0.5) ? 0 : 1);
    if (first > last) first = last = std::floor((column.low + column.high) / 2);  // a sliver: its nearest row
    // A vertical line from a row's top edge to another's lights the rows in between, the first
    // included, the last not.
    const auto x = static_cast<float>((centre - mapping.bx) / mapping.ax);
    spans.push_back({x, static_cast<float>((first - mapping.by) / mapping.ay), z, color});
    spans.push_back({x, static_cast<float>((last + 1 - mapping.by) / mapping.ay), z, color});
  }
  return spans;
}

}  // namespace zentova::graph::render
