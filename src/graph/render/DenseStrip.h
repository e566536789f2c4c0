#pragma once
// A line strip with many more vertices in view than pixel columns, drawn as one vertical span
// per pixel column that covers everything the strip covers in that column: the same pixels
// for a fraction of the work.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>

#include "graph/render/Vertex.h"

namespace zentova::graph::render {

// Where a strip that lies flat in the view lands on the surface: pixel column = ax * x + bx and
// pixel row (from the top) = ay * y + by, x and y in the strip's own units. Pixel column c
// covers [c, c + 1).
struct TScreenMapping {
  double ax = 1;
  double bx = 0;
  double ay = 1;
  double by = 0;
};

struct TVertexRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

// The vertices of `strip` (x never decreasing) that can reach columns [0, columns): those in
// view plus the one on either side whose segment enters it.
TVertexRange VisibleStripRange(std::span<const TDXVertex> strip, const TScreenMapping& mapping, int columns);

// For the vertices `range` of `strip`: a line list of one vertical span per pixel column in
// [0, columns) that the strip crosses, lighting every pixel row from the highest to the lowest
// point of the strip within that column (at least one), in the strip's units and colour.
// Nothing when the strip's vertices differ in colour, which a span could not show.
std::optional<TVertexArray> MinMaxColumns(std::span<const TDXVertex> strip, TVertexRange range,
                                          const TScreenMapping& mapping, int columns);

}  // namespace zentova::graph::render
