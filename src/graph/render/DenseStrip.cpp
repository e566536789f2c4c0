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

}  // namespace

std::optional<TVertexArray> MinMaxColumns(std::span<const TDXVertex> strip, TVertexRange range,
                                          const TScreenMapping& mapping, int columns) {
  if (columns <= 0 || range.count <= 0 || !(mapping.ax > 0) || mapping.ay == 0) return TVertexArray{};
  const std::span<const TDXVertex> part = strip.subspan(static_cast<std::size_t>(range.first),
                                                        static_cast<std::size_t>(range.count));
  const TFourSingleArray color = part.front().color;
  for (const TDXVertex& v : part) {
    if (v.color != color) return std::nullopt;
  }
  // Calls `visit` (column, piece) for every piece of the strip inside a column of the view.
  auto forEachPiece = [&](auto visit) {
    double x0 = mapping.ax * part[0].x + mapping.bx;
    double r0 = mapping.ay * part[0].y + mapping.by;
    auto segment = [&](double xa, double ra, double xb, double rb) {
      if (xb < xa) {
        std::swap(xa, xb);
        std::swap(ra, rb);
      }
      const double slope = xb > xa ? (rb - ra) / (xb - xa) : 0;
      const auto from = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(xa)), 0);
      const auto to = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(xb)), columns - 1);
      for (std::int64_t c = from; c <= to; ++c) {
        const double left = std::max(xa, static_cast<double>(c));
        const double right = std::min(xb, static_cast<double>(c + 1));
        visit(static_cast<std::size_t>(c), TPiece{left, ra + slope * (left - xa), right, ra + slope * (right - xa)});
      }
    };
    if (part.size() == 1) segment(x0, r0, x0, r0);
    for (std::size_t k = 1; k < part.size(); ++k) {
      const double x1 = mapping.ax * part[k].x + mapping.bx;
      const double r1 = mapping.ay * part[k].y + mapping.by;
      segment(x0, r0, x1, r1);
      x0 = x1;
      r0 = r1;
    }
  };

  // The strip's extent per column, in pixel rows (from the top).
  constexpr double kNone = std::numeric_limits<double>::infinity();
  const auto n = static_cast<std::size_t>(columns);
  std::vector<double> low(n, kNone);
  std::vector<double> high(n, -kNone);
  forEachPiece([&](std::size_t c, const TPiece& piece) {
    low[c] = std::min({low[c], piece.r0, piece.r1});
    high[c] = std::max({high[c], piece.r0, piece.r1});
  });
  // Whether the rows holding the extremes are lit at all: a turn of the strip may pass the
  // pixel's centre too far off for that.
  std::vector<char> topLit(n, 0);
  std::vector<char> bottomLit(n, 0);
  forEachPiece([&](std::size_t c, const TPiece& piece) {
    const double centre = static_cast<double>(c) + 0.5;
    const double top = std::floor(low[c]);
    const double bottom = std::floor(high[c]);
    if (!topLit[c] && std::min(piece.r0, piece.r1) < top + 1) topLit[c] = CrossesDiamond(piece, centre, top + 0.5);
    if (!bottomLit[c] && std::max(piece.r0, piece.r1) >= bottom) {
      bottomLit[c] = CrossesDiamond(piece, centre, bottom + 0.5);
    }
  });

  TVertexArray spans;
  spans.reserve(n * 2);
  const float z = part.front().z;
  for (std::size_t c = 0; c < n; ++c) {
    if (low[c] > high[c]) continue;
    double first = std::floor(low[c]) + (topLit[c] ? 0 : 1);
    double last = std::floor(high[c]) - (bottomLit[c] ? 0 : 1);
    if (first > last) first = last = std::floor((low[c] + high[c]) / 2);  // a sliver: its nearest row
    // A vertical line from a row's top edge to another's lights the rows in between, the first
    // included, the last not.
    const auto x = static_cast<float>((static_cast<double>(c) + 0.5 - mapping.bx) / mapping.ax);
    spans.push_back({x, static_cast<float>((first - mapping.by) / mapping.ay), z, color});
    spans.push_back({x, static_cast<float>((last + 1 - mapping.by) / mapping.ay), z, color});
  }
  return spans;
}

}  // namespace zentova::graph::render
