#pragma once
// TDXRenderer: the display's OpenGL 3.3 core device for one surface window: the GL context, the
// colour shader pair (TDXColorShader) with its three matrices, vertex buffers, the two blend
// states, clearing and presenting. Depth testing and face culling are off. Multisampled frames
// are drawn into a frame buffer of the renderer's and resolved into the window when presented;
// a software renderer (Mesa's llvmpipe, softpipe) draws without multisampling, which would
// multiply the cost of every pixel it fills.
//
// Errors: construction throws ERendererError with the text the display reports ("Failed to
// initialize OpenGL 3.3!"); the other operations return false or nullptr on failure.
//
// Thread rules: a TDXRenderer belongs to the thread that constructed it (the display's render
// thread): its context is current there for its whole life, and every GL call, its destruction
// and the destruction of its vertex buffers happen there.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

#include "graph/render/Frame.h"
#include "graph/render/Matrix.h"
#include "graph/render/Vertex.h"

class QOpenGLContext;
class QOpenGLExtraFunctions;
class QWindow;

namespace zentova::graph::render {

class ERendererError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDXRenderer;

// A vertex buffer on the GPU: immutable contents, freed on the render thread with its owner.
class TDXVertexBuffer {
 public:
  ~TDXVertexBuffer();
  TDXVertexBuffer(const TDXVertexBuffer&) = delete;
  TDXVertexBuffer& operator=(const TDXVertexBuffer&) = delete;
  std::int64_t VertexCount() const { return FVertexCount; }

 private:
  friend class TDXRenderer;
  TDXVertexBuffer(QOpenGLExtraFunctions& gl, unsigned id, std::int64_t vertexCount)
      : FGL(gl), FId(id), FVertexCount(vertexCount) {}
  QOpenGLExtraFunctions& FGL;
  unsigned FId = 0;
  std::int64_t FVertexCount = 0;
};

// The shader pair: position and colour in, position times world, view and projection out,
// colour passed through; the matrices sit in one 192-byte uniform block.
class TDXColorShader {
 public:
  explicit TDXColorShader(QOpenGLExtraFunctions& gl);  // throws ERendererError
  ~TDXColorShader();
  TDXColorShader(const TDXColorShader&) = delete;
  TDXColorShader& operator=(const TDXColorShader&) = delete;
  void Activate();
  void SetMatrices(const TMatrix4x4& model, const TMatrix4x4& view, const TMatrix4x4& projection);

 private:
  QOpenGLExtraFunctions& FGL;
  unsigned FProgram = 0;
  unsigned FConstantBuffer = 0;
};

class TDXRenderer {
 public:
  // Creates a context for `surface` (created, not necessarily shown) and makes it current on
  // the calling thread.
  TDXRenderer(QWindow& surface, int samples);
  ~TDXRenderer();
  TDXRenderer(const TDXRenderer&) = delete;
  TDXRenderer& operator=(const TDXRenderer&) = delete;

  // Samples per pixel of the frames (1: none).
  int Samples() const { return FSamples; }
  // The GL implementation draws on the CPU.
  bool IsSoftware() const { return FSoftware; }

  void Resize(int width, int height);
  // Fills the frame with `color` (the frames have no depth buffer: depth testing is off).
  bool Clear(const TFourSingleArray& color);
  // nullptr when the GPU refuses the buffer.
  std::unique_ptr<TDXVertexBuffer> CreateVertexBuffer(std::span<const TDXVertex> vertices);
  void Bind(const TDXVertexBuffer& buffer);
  // Uploads `vertices` into the renderer's buffer for per-frame data and binds it.
  bool BindTransient(std::span<const TDXVertex> vertices);
  void SetTopology(int topology);
  void Draw(std::int64_t count, std::int64_t first);
  void SetBlendState(TBlendState state);
  void SetMatrices(const TMatrix4x4& world, const TMatrix4x4& view, const TMatrix4x4& projection);
  // Shows the frame (no wait for the vertical blank).
  bool Present();
  // Waits until the GPU has done everything asked of it (for timing).
  void Finish();
  // The GL error flags since the last call, or 0.
  unsigned TakeError();

 private:
  void PointAttributes();

  QWindow& FSurface;
  std::unique_ptr<QOpenGLContext> FContext;
  QOpenGLExtraFunctions* FGL = nullptr;
  std::unique_ptr<TDXColorShader> FShader;
  unsigned FVertexArray = 0;
  unsigned FTransientBuffer = 0;
  unsigned FTopology = 0;
  bool FSoftware = false;
  int FSamples = 1;
  unsigned FFrameBuffer = 0;  // multisampled frames
  unsigned FColorBuffer = 0;
  int FWidth = 0;
  int FHeight = 0;
};

}  // namespace zentova::graph::render
