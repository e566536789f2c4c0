#pragma once
// One frame of the display as plain data: what to clear to, the camera, and the draws in their
// order, grouped as the frame skips them on a failure. The display builds a frame from a copy of
// its state taken under its lock; the render thread draws it without that lock.
//
// Thread rules: a frame is built on one thread and handed whole to the render thread. Its
// vertex arrays are immutable; the hooks run on the render thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graph/render/Matrix.h"
#include "graph/render/Vertex.h"

namespace zentova::graph::render {

// How a flat line strip (TDrawCall::mayDrawColumns) is drawn.
enum class TStripDrawing {
  Columns,  // dense ones as one min-max span per pixel column, the rest as the part in view
  Visible,  // the part of the strip in view, vertex by vertex
  Whole,    // every vertex, whatever is in view
};

enum class TBlendState {
  Opaque,     // blending off, every channel written
  Selection,  // destination x (1 + source colour): brightens what lies under it
  Alpha,      // source over destination by the source's alpha: what lies under it shows through
};

struct TDrawCall {
  TSharedVertices vertices;
  std::int64_t first = 0;
  std::int64_t count = 0;
  int topology = kTopologyLineList;
  TMatrix4x4 world;
  TBlendState blend = TBlendState::Opaque;
  // A line strip lying flat in the view (no rotation) whose x never decreases: where it holds
  // many more vertices in view than there are pixel columns it may be drawn as one vertical
  // min-max span per column, which lights the same pixels.
  bool mayDrawColumns = false;
  // Built for this frame only: not worth keeping on the GPU.
  bool transient = false;
  // What built the vertices, for the message when the GPU refuses them.
  const char* builder = "";
};

// Draws that stand or fall together: a failure inside one (a hook that throws, a GPU error)
// skips the rest of that group only.
struct TDrawGroup {
  std::string name;
  std::function<void()> before;  // runs first; may throw
  std::vector<TDrawCall> calls;
  std::function<void()> after;  // runs last; may throw
};

struct TFrame {
  int width = 0;   // pixels of the surface
  int height = 0;
  TFourSingleArray clearColor{0, 0, 0, 1};
  TMatrix4x4 view;
  TMatrix4x4 projection;
  TStripDrawing strips = TStripDrawing::Columns;
  std::function<void()> beforeRender;  // after clearing; a throw abandons the frame
  std::vector<TDrawGroup> groups;
  std::function<void()> afterRender;  // before presenting; a throw abandons the frame
};

}  // namespace zentova::graph::render
