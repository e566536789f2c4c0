#pragma once
// TFrameDrawer: draws TFrames with a TDXRenderer. It keeps a GPU copy of every long-lived vertex
// array it is handed (uploaded the first time, freed after the first frame that finds the array
// itself gone), uploads per-frame arrays each time, draws only the part of a flat line strip that
// can reach the view, and draws a dense one as min-max columns (DenseStrip.h).
//
// Failures: a group that fails is skipped and reported once per kind to standard error (through
// the TFailureLog it is given); a failure to clear or present, or a throwing beforeRender or
// afterRender hook, abandons the frame and is thrown to the caller.
//
// Thread rules: as TDXRenderer: one thread (the render thread) creates, uses and destroys it.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "graph/render/DenseStrip.h"
#include "graph/render/FailureLog.h"
#include "graph/render/Frame.h"
#include "graph/render/Renderer.h"

class QWindow;

namespace zentova::graph::render {

// Where a flat strip drawn with `world` lands on a width x height surface; nothing when the
// transform is not flat (a rotated lane) or puts the strip behind the camera.
std::optional<TScreenMapping> FlatScreenMapping(const TMatrix4x4& world, const TMatrix4x4& view,
                                                const TMatrix4x4& projection, float z, int width, int height);

class TFrameDrawer {
 public:
  TFrameDrawer(QWindow& surface, int samples, TFailureLog& failures);  // throws ERendererError
  ~TFrameDrawer();
  TFrameDrawer(const TFrameDrawer&) = delete;
  TFrameDrawer& operator=(const TFrameDrawer&) = delete;

  void Draw(const TFrame& frame);

  // How many vertices per pixel column make a strip dense.
  static constexpr int kColumnsThreshold = 2;

  struct TStats {
    std::int64_t vertices = 0;  // vertices handed to the GPU in the last frame
    int columnDraws = 0;        // strips drawn as columns
    std::size_t buffersHeld = 0;   // GPU copies kept after the frame
    std::size_t buffersFreed = 0;  // GPU copies freed after the frame: their arrays are gone
  };
  const TStats& LastFrameStats() const { return FStats; }
  TDXRenderer& Renderer() { return *FRenderer; }

 private:
  struct TCached {
    std::weak_ptr<const TVertexArray> source;
    std::unique_ptr<TDXVertexBuffer> buffer;
  };
  const TDXVertexBuffer* Cached(const TDrawCall& call);
  void DrawCall(const TFrame& frame, const TDrawCall& call);
  std::size_t DropGoneBuffers();

  TFailureLog& FFailures;
  std::unique_ptr<TDXRenderer> FRenderer;
  std::unordered_map<const TVertexArray*, TCached> FBuffers;
  TStats FStats;
};

}  // namespace zentova::graph::render
