/*
 * Draws one frame at a time through a single TDXRenderer. Draw drains stale GL errors, resizes and
 * clears, runs the hooks and each group's calls through DrawCall, then presents and frees GPU
 * copies whose arrays are gone. DrawCall trims a call to its array and may narrow a flat line
 * strip to what FlatScreenMapping puts on screen. It then binds either the transient buffer or a
 * buffer cached by array address. FBuffers lives across frames; FStats is reset at the start of
 * each Draw.
 */
#include "graph/render/FrameDrawer.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

namespace zentova::graph::render {

namespace {

// Prints the code as at least four upper-case hex digits, e.g. 1 gives "OpenGL error 0x0001"; 40
// bytes hold any 32-bit value.
std::string GLErrorText(unsigned error) {
  char text[40];
  std::snprintf(text, sizeof text, "OpenGL error 0x%04X", error);
  return text;
}

}  // namespace

std::optional<TScreenMapping> FlatScreenMapping(const TMatrix4x4& world, const TMatrix4x4& view,
                                                const TMatrix4x4& projection, float z, int width, int height) {
  const TMatrixD mvp = ToDouble(world) * ToDouble(view) * ToDouble(projection);
  const auto& m = mvp.m;
  // Flat: the depth (w) is the same for every x and y, x does not depend on y nor y on x.
  if (m[0][3] != 0 || m[1][3] != 0 || m[1][0] != 0 || m[0][1] != 0) return std::nullopt;
  // With those entries zero, clip w depends only on z, and the ratios below give pixel x = ax*x +
  // bx and pixel y = ay*y + by. Example: identity matrices, z 0, 800x600 gives w 1, ax 400, bx
  // 400, ay -300, by 300, so x from -1 to 1 spans pixels 0 to 800. The negated test also rejects a
  // NaN w.
  const double w = m[2][3] * z + m[3][3];
  if (!(w > 0)) return std::nullopt;
  TScreenMapping mapping;
  mapping.ax = m[0][0] / w * width / 2;
  mapping.bx = ((m[3][0] + m[2][0] * z) / w + 1) * width / 2;
  mapping.ay = -m[1][1] / w * height / 2;
  mapping.by = (1 - (m[3][1] + m[2][1] * z) / w) * height / 2;
  // Strips must run left to right on screen; a mirrored or zero x scale gives no mapping.
  if (!(mapping.ax > 0)) return std::nullopt;
  return mapping;
}

TFrameDrawer::TFrameDrawer(QWindow& surface, int samples, TFailureLog& failures)
    : FFailures(failures), FRenderer(std::make_unique<TDXRenderer>(surface, samples)) {}

TFrameDrawer::~TFrameDrawer() {
  FBuffers.clear();  // while the renderer's context is still there
  FRenderer.reset();
}

namespace {
ERendererError BufferRefused(const TDrawCall& call) {
  return ERendererError(std::string("Error: CreateBuffer() ") + call.builder + ".");
}
}  // namespace

const TDXVertexBuffer* TFrameDrawer::Cached(const TDrawCall& call) {
  const TSharedVertices& vertices = call.vertices;
  auto it = FBuffers.find(vertices.get());
  // A buffer of a freed array whose address came back is stale: its weak pointer has expired.
  if (it != FBuffers.end() && it->second.source.lock() == vertices) return it->second.buffer.get();
  // A miss or a stale entry uploads the whole array; a refused upload throws before the map is
  // touched, so no empty entry is left behind.
  auto buffer = FRenderer->CreateVertexBuffer(*vertices);
  if (!buffer) throw BufferRefused(call);
  TCached& entry = FBuffers[vertices.get()];
  entry.source = vertices;
  entry.buffer = std::move(buffer);
  return entry.buffer.get();
}

// Runs after Present: an entry whose array was freed during the frame is released here, and the
// count goes to FStats.buffersFreed.
std::size_t TFrameDrawer::DropGoneBuffers() {
  return std::erase_if(FBuffers, [](const auto& entry) { return entry.second.source.expired(); });
}

void TFrameDrawer::DrawCall(const TFrame& frame, const TDrawCall& call) {
  if (!call.vertices || call.vertices->empty() || call.count <= 0) return;
  const auto size = static_cast<std::int64_t>(call.vertices->size());
  // first is clamped into the array and count cut to what remains: with 100 vertices, first 90 and
  // count 50 draw 10, and first 120 draws none.
  std::int64_t first = std::clamp<std::int64_t>(call.first, 0, size);
  std::int64_t count = std::min(call.count, size - first);
  if (count <= 0) return;
  FRenderer->SetBlendState(call.blend);
  FRenderer->SetMatrices(call.world, frame.view, frame.projection);

  // Only the non-Whole modes shrink line strips; the mapping uses the z of the first vertex drawn.
  if (call.topology == kTopologyLineStrip && call.mayDrawColumns && frame.strips != TStripDrawing::Whole) {
    const std::span<const TDXVertex> strip(call.vertices->data() + first, static_cast<std::size_t>(count));
    if (const auto mapping = FlatScreenMapping(call.world, frame.view, frame.projection, strip.front().z, frame.width,
                                               frame.height)) {
      const TVertexRange visible = VisibleStripRange(strip, *mapping, frame.width);
      // Columns replace the strip only when more than kColumnsThreshold vertices per pixel column
      // are visible: at width 800, more than 1600.
      if (frame.strips == TStripDrawing::Columns && visible.count > static_cast<std::int64_t>(kColumnsThreshold) * frame.width) {
        if (const auto spans = MinMaxColumns(strip, visible, *mapping, frame.width)) {
          if (!FRenderer->BindTransient(*spans)) throw BufferRefused(call);
          FRenderer->SetTopology(kTopologyLineList);
          FRenderer->Draw(static_cast<std::int64_t>(spans->size()), 0);
          FStats.vertices += static_cast<std::int64_t>(spans->size());
          ++FStats.columnDraws;
          return;
        }
      }
      // Otherwise the draw narrows to the visible range, whose first is counted from the strip's
      // start.
      first += visible.first;
      count = visible.count;
    }
  }
  // Transient calls upload the whole array every frame, so first and count index into it as into a
  // cached buffer.
  if (call.transient) {
    if (!FRenderer->BindTransient(*call.vertices)) throw BufferRefused(call);
  } else {
    FRenderer->Bind(*Cached(call));
  }
  FRenderer->SetTopology(call.topology);
  FRenderer->Draw(count, first);
  FStats.vertices += count;
  // Errors are read only after the draw; Draw drained older flags at frame start, so an error here
  // belongs to this frame.
  if (const unsigned error = FRenderer->TakeError()) throw ERendererError(GLErrorText(error));
}

void TFrameDrawer::Draw(const TFrame& frame) {
  FStats = {};
  FRenderer->TakeError();
  FRenderer->Resize(frame.width, frame.height);
  if (!FRenderer->Clear(frame.clearColor)) throw ERendererError("Error while clearing OpenGL device!");
  FRenderer->SetBlendState(TBlendState::Opaque);
  if (frame.beforeRender) frame.beforeRender();
  for (const TDrawGroup& group : frame.groups) {
    // A failing group is reported and skipped while later groups still draw; renderer errors are
    // reported as the Gpu kind.
    try {
      if (group.before) group.before();
      for (const TDrawCall& call : group.calls) DrawCall(frame, call);
      if (group.after) group.after();
    } catch (const ERendererError& e) {
      FFailures.Report("drawing the " + group.name, e.what(), TFailureKind::Gpu);
    } catch (const std::exception& e) {
      FFailures.Report("drawing the " + group.name, e.what());
    }
    // Reset after every group, failed ones too, so one group's blending never reaches the next.
    FRenderer->SetBlendState(TBlendState::Opaque);
  }
  if (frame.afterRender) frame.afterRender();
  if (!FRenderer->Present()) throw ERendererError("presenting the frame failed: the OpenGL context is lost");
  FStats.buffersFreed = DropGoneBuffers();
  FStats.buffersHeld = FBuffers.size();
}

}  // namespace zentova::graph::render
