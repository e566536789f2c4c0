/*
 * Creates an OpenGL 3.3 core context on the window and keeps it current. It builds one shader
 * program with a 192-byte matrix uniform buffer, one vertex array object and one per-frame vertex
 * buffer, all left active for the renderer's life. A frame runs Resize and Clear, then per call
 * SetBlendState, SetMatrices, Bind or BindTransient, SetTopology and Draw, and ends with Present.
 * With more than one sample, drawing goes into an owned multisampled frame buffer that Clear binds
 * and Present resolves into the window.
 */
#include "graph/render/Renderer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QWindow>

#include "graph/render/Surface.h"

namespace zentova::graph::render {

namespace {

const char* const kInitFailed = "Failed to initialize OpenGL 3.3!";

// The vertex shader: the row-vector products p x World x View x Projection.
const char* const kVertexShaderGD3D = R"(#version 330 core
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec4 COLOR;
layout(std140, row_major) uniform MatrixBuffer {
  mat4 ProjMatrix;
  mat4 ViewMatrix;
  mat4 ModelMatrix;
};
out vec4 vertexColor;
void main() {
  vec4 p = vec4(POSITION, 1.0);
  p = p * ModelMatrix;
  p = p * ViewMatrix;
  gl_Position = p * ProjMatrix;
  vertexColor = COLOR;
}
)";

const char* const kPixelShaderGD3D = R"(#version 330 core
in vec4 vertexColor;
out vec4 target;
void main() { target = vertexColor; }
)";

// Binding point used by both glUniformBlockBinding and glBindBufferBase in the shader's
// constructor; the uniform buffer stays bound there.
constexpr unsigned kMatrixBufferBinding = 0;
// 16 floats of 4 bytes; the uniform buffer holds three of them, 192 bytes.
constexpr std::size_t kMatrixBytes = 64;

// Any other number, e.g. 1, draws points.
GLenum ToGLTopology(int topology) {
  switch (topology) {
    case kTopologyLineList: return GL_LINES;
    case kTopologyLineStrip: return GL_LINE_STRIP;
    case kTopologyTriangleList: return GL_TRIANGLES;
    default: return GL_POINTS;
  }
}

// Returns 0 on failure, after printing up to 1023 characters of the compile log and deleting the
// shader; callers treat 0 as no stage.
unsigned CompileStage(QOpenGLExtraFunctions& gl, GLenum stage, const char* source) {
  const GLuint shader = gl.glCreateShader(stage);
  gl.glShaderSource(shader, 1, &source, nullptr);
  gl.glCompileShader(shader);
  GLint ok = 0;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    std::array<char, 1024> log{};
    gl.glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    std::fprintf(stderr, "Failed to initialize shader(s). %s\n", log.data());
    gl.glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// --- TDXVertexBuffer --------------------------------------------------------------------------

TDXVertexBuffer::~TDXVertexBuffer() {
  // Issues no context switch of its own: it relies on the renderer's context being current, which
  // is why TFrameDrawer frees its buffers before its renderer.
  const GLuint id = FId;
  FGL.glDeleteBuffers(1, &id);
}

// --- TDXColorShader ---------------------------------------------------------------------------

TDXColorShader::TDXColorShader(QOpenGLExtraFunctions& gl) : FGL(gl) {
  const unsigned vs = CompileStage(gl, GL_VERTEX_SHADER, kVertexShaderGD3D);
  const unsigned ps = CompileStage(gl, GL_FRAGMENT_SHADER, kPixelShaderGD3D);
  if (vs && ps) {
    FProgram = gl.glCreateProgram();
    gl.glAttachShader(FProgram, vs);
    gl.glAttachShader(FProgram, ps);
    gl.glLinkProgram(FProgram);
  }
  // Deleting attached shaders only flags them; GL frees them with the program.
  if (vs) gl.glDeleteShader(vs);
  if (ps) gl.glDeleteShader(ps);
  GLint linked = 0;
  if (FProgram) gl.glGetProgramiv(FProgram, GL_LINK_STATUS, &linked);
  const GLuint block = FProgram ? gl.glGetUniformBlockIndex(FProgram, "MatrixBuffer") : GL_INVALID_INDEX;
  // A failed link or a program lacking the MatrixBuffer block ends construction before any uniform
  // buffer is made.
  if (!linked || block == GL_INVALID_INDEX) {
    if (FProgram) gl.glDeleteProgram(FProgram);
    std::fprintf(stderr, "Failed to initialize shader(s).\n");
    throw ERendererError(kInitFailed);
  }
  gl.glUniformBlockBinding(FProgram, block, kMatrixBufferBinding);
  gl.glGenBuffers(1, &FConstantBuffer);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, FConstantBuffer);
  gl.glBufferData(GL_UNIFORM_BUFFER, 3 * kMatrixBytes, nullptr, GL_DYNAMIC_DRAW);
  gl.glBindBufferBase(GL_UNIFORM_BUFFER, kMatrixBufferBinding, FConstantBuffer);
}

TDXColorShader::~TDXColorShader() {
  FGL.glDeleteBuffers(1, &FConstantBuffer);
  FGL.glDeleteProgram(FProgram);
}

void TDXColorShader::Activate() { FGL.glUseProgram(FProgram); }

void TDXColorShader::SetMatrices(const TMatrix4x4& model, const TMatrix4x4& view, const TMatrix4x4& projection) {
  // std140 row-major: each matrix is its 16 floats row after row, in the block's member order.
  std::array<float, 48> data{};
  std::size_t k = 0;
  // Projection, view, model matches the block's members at offsets 0, 64 and 128; row_major
  // storage with row-vector products lets rows be copied without transposing.
  for (const TMatrix4x4* matrix : {&projection, &view, &model}) {
    for (const auto& row : matrix->m) {
      for (float value : row) data[k++] = value;
    }
  }
  FGL.glBindBuffer(GL_UNIFORM_BUFFER, FConstantBuffer);
  FGL.glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(data), data.data());
}

// --- TDXRenderer ------------------------------------------------------------------------------

TDXRenderer::TDXRenderer(QWindow& surface, int samples) : FSurface(surface), FContext(std::make_unique<QOpenGLContext>()) {
  FContext->setFormat(DisplayGLFormat());
  if (!FContext->create() || !FContext->makeCurrent(&FSurface)) throw ERendererError(kInitFailed);
  const QSurfaceFormat got = FContext->format();
  // create can succeed with OpenGL ES or a lower version than requested, so the format obtained is
  // checked too.
  if (got.renderableType() != QSurfaceFormat::OpenGL || got.version() < qMakePair(3, 3)) {
    // A throwing constructor runs no destructor, so the context is released by hand here and in
    // the catch below.
    FContext->doneCurrent();
    throw ERendererError(kInitFailed);
  }
  FGL = FContext->extraFunctions();
  FGL->initializeOpenGLFunctions();
  try {
    FShader = std::make_unique<TDXColorShader>(*FGL);
  } catch (const ERendererError&) {
    FContext->doneCurrent();
    throw;
  }
  // The program and vertex array object stay active for good; the core profile needs a bound
  // vertex array object for attribute setup and draws.
  FShader->Activate();
  FGL->glGenVertexArrays(1, &FVertexArray);
  FGL->glBindVertexArray(FVertexArray);
  FGL->glGenBuffers(1, &FTransientBuffer);
  FGL->glDisable(GL_DEPTH_TEST);
  FGL->glDisable(GL_CULL_FACE);
  FGL->glDisable(GL_BLEND);
  FTopology = GL_LINES;
  // A null renderer string counts as hardware; a name containing any of the three substrings
  // counts as software.
  const auto* renderer = reinterpret_cast<const char*>(FGL->glGetString(GL_RENDERER));
  const std::string name = renderer ? renderer : "";
  FSoftware = name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
              name.find("Software Rasterizer") != std::string::npos;
  GLint most = 1;
  FGL->glGetIntegerv(GL_MAX_SAMPLES, &most);
  // Example: 8 requested with GL_MAX_SAMPLES 4 gives 4; 0 requested gives 1; a software renderer
  // always gets 1.
  FSamples = FSoftware ? 1 : std::clamp(samples, 1, std::max(most, 1));
  // A nonzero FFrameBuffer marks the multisampled path in Resize, Clear, Present and the
  // destructor.
  if (FSamples > 1) {
    FGL->glGenFramebuffers(1, &FFrameBuffer);
    FGL->glGenRenderbuffers(1, &FColorBuffer);
  }
  // FWidth starts at 0 and Resize clamps to at least 1, so this first call always allocates the
  // multisampled storage.
  Resize(surface.width(), surface.height());
}

TDXRenderer::~TDXRenderer() {
  // GL deletions need the context current, and the shader is freed while it is.
  FContext->makeCurrent(&FSurface);
  FShader.reset();
  if (FFrameBuffer) {
    FGL->glDeleteFramebuffers(1, &FFrameBuffer);
    FGL->glDeleteRenderbuffers(1, &FColorBuffer);
  }
  FGL->glDeleteBuffers(1, &FTransientBuffer);
  FGL->glDeleteVertexArrays(1, &FVertexArray);
  FContext->doneCurrent();
}

void TDXRenderer::Resize(int width, int height) {
  // Sizes clamp to 1, e.g. 0 by 300 becomes 1 by 300; storage is reallocated only on a size
  // change, the viewport set every time.
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (FFrameBuffer && (width != FWidth || height != FHeight)) {
    FGL->glBindRenderbuffer(GL_RENDERBUFFER, FColorBuffer);
    FGL->glRenderbufferStorageMultisample(GL_RENDERBUFFER, FSamples, GL_RGBA8, width, height);
    FGL->glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
    FGL->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FColorBuffer);
  }
  FWidth = width;
  FHeight = height;
  FGL->glViewport(0, 0, width, height);
}

bool TDXRenderer::Clear(const TFourSingleArray& color) {
  // The window's frame buffer object is asked of the context; only one pending error flag is read
  // afterwards.
  FGL->glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer ? FFrameBuffer : FContext->defaultFramebufferObject());
  FGL->glClearColor(color[0], color[1], color[2], color[3]);
  FGL->glClear(GL_COLOR_BUFFER_BIT);
  return FGL->glGetError() == GL_NO_ERROR;
}

std::unique_ptr<TDXVertexBuffer> TDXRenderer::CreateVertexBuffer(std::span<const TDXVertex> vertices) {
  // Older flags are drained so the check after the upload sees only its own errors. The buffer is
  // wrapped before that check, so a failed upload still deletes its GL name.
  TakeError();
  GLuint id = 0;
  FGL->glGenBuffers(1, &id);
  FGL->glBindBuffer(GL_ARRAY_BUFFER, id);
  FGL->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(), GL_STATIC_DRAW);
  std::unique_ptr<TDXVertexBuffer> buffer(new TDXVertexBuffer(*FGL, id, static_cast<std::int64_t>(vertices.size())));
  if (TakeError() != 0) return nullptr;
  return buffer;
}

// Attribute 0 reads three floats at offset 0 and attribute 1 four floats at offset 12, with a
// 28-byte stride. The pointers capture the buffer bound at that moment, so every bind repeats
// them.
void TDXRenderer::PointAttributes() {
  constexpr auto stride = static_cast<GLsizei>(sizeof(TDXVertex));
  FGL->glEnableVertexAttribArray(0);
  FGL->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  FGL->glEnableVertexAttribArray(1);
  FGL->glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(TDXVertex, color)));
}

void TDXRenderer::Bind(const TDXVertexBuffer& buffer) {
  FGL->glBindBuffer(GL_ARRAY_BUFFER, buffer.FId);
  PointAttributes();
}

bool TDXRenderer::BindTransient(std::span<const TDXVertex> vertices) {
  FGL->glBindBuffer(GL_ARRAY_BUFFER, FTransientBuffer);
  // A fresh store each time: the GPU may still be reading the previous one.
  FGL->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(), GL_STREAM_DRAW);
  PointAttributes();
  return FGL->glGetError() == GL_NO_ERROR;
}

void TDXRenderer::SetTopology(int topology) { FTopology = ToGLTopology(topology); }

void TDXRenderer::Draw(std::int64_t count, std::int64_t first) {
  if (count <= 0) return;
  FGL->glDrawArrays(FTopology, static_cast<GLint>(first), static_cast<GLsizei>(count));
}

void TDXRenderer::SetBlendState(TBlendState state) {
  if (state == TBlendState::Opaque) {
    FGL->glDisable(GL_BLEND);
    return;
  }
  FGL->glEnable(GL_BLEND);
  FGL->glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  // Alpha: colour = src*srcAlpha + dst*(1-srcAlpha), and the stored alpha becomes the source
  // alpha.
  if (state == TBlendState::Alpha) {
    FGL->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
  } else {
    // Otherwise colour = src*dst + dst: dst 0.5 and src 0.4 give 0.7; alpha again takes the
    // source's.
    FGL->glBlendFuncSeparate(GL_DST_COLOR, GL_ONE, GL_ONE, GL_ZERO);
  }
}

void TDXRenderer::SetMatrices(const TMatrix4x4& world, const TMatrix4x4& view, const TMatrix4x4& projection) {
  FShader->SetMatrices(world, view, projection);
}

bool TDXRenderer::Present() {
  if (FFrameBuffer) {
    // Resolve the samples into the window's buffer.
    FGL->glBindFramebuffer(GL_READ_FRAMEBUFFER, FFrameBuffer);
    FGL->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FContext->defaultFramebufferObject());
    // Copies the whole FWidth x FHeight frame at equal size, which resolves the samples.
    FGL->glBlitFramebuffer(0, 0, FWidth, FHeight, 0, 0, FWidth, FHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  FContext->swapBuffers(&FSurface);
  // A lost context shows here as isValid turning false.
  return FContext->isValid();
}

void TDXRenderer::Finish() { FGL->glFinish(); }

unsigned TDXRenderer::TakeError() {
  unsigned first = 0;
  // glGetError yields and clears one pending flag per call; the loop empties them all and returns
  // the first, so two pending flags return the earlier one and leave none.
  for (GLenum error = FGL->glGetError(); error != GL_NO_ERROR; error = FGL->glGetError()) {
    if (first == 0) first = error;
  }
  return first;
}

}  // namespace zentova::graph::render
