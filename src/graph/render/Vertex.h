#pragma once
// The one vertex record of the display's vertex arrays, the two readings of its 32-bit colours
// and the topology numbers of its draws.
//
// Thread rules: plain values. A TSharedVertices array is immutable once shared, so the thread
// that built it and the render thread may both read it without a lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zentova::graph::render {

// Red, green, blue, alpha, each 0.0 to 1.0.
using TFourSingleArray = std::array<float, 4>;

// 28 bytes, tightly packed: the layout of every vertex buffer and of the shader's input.
struct TDXVertex {
  float x = 0;
  float y = 0;
  float z = 0;
  TFourSingleArray color{0, 0, 0, 1};
  bool operator==(const TDXVertex&) const = default;
};
static_assert(sizeof(TDXVertex) == 28, "the vertex layout is 28 bytes");

// A colour in the 0x00BBGGRR layout (red in the low byte); alpha 1.
constexpr TFourSingleArray ColorFromTColor(std::uint32_t color) {
  return {static_cast<float>(color & 0xFF) / 255.0f, static_cast<float>((color >> 8) & 0xFF) / 255.0f,
          static_cast<float>((color >> 16) & 0xFF) / 255.0f, 1.0f};
}

// A colour in the 0xAARRGGBB layout.
constexpr TFourSingleArray ColorFromARGB(std::uint32_t color) {
  return {static_cast<float>((color >> 16) & 0xFF) / 255.0f, static_cast<float>((color >> 8) & 0xFF) / 255.0f,
          static_cast<float>(color & 0xFF) / 255.0f, static_cast<float>((color >> 24) & 0xFF) / 255.0f};
}

// Primitive topologies, numbered as the display's D3DVertexType stores them.
constexpr int kTopologyLineList = 2;
constexpr int kTopologyLineStrip = 3;
constexpr int kTopologyTriangleList = 4;

// Allocates large vertex arrays (2 MiB and more: a lane of a long recording is some 7 MiB) on
// huge pages where the system offers them: one page fault per 2 MiB instead of 512, which is
// most of the cost of building such an array. Small ones come from the ordinary heap.
void* AllocateVertexMemory(std::size_t bytes);  // throws std::bad_alloc
void FreeVertexMemory(void* memory, std::size_t bytes);

template <class T>
class TVertexAllocator {
 public:
  using value_type = T;
  TVertexAllocator() = default;
  template <class U>
  TVertexAllocator(const TVertexAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateVertexMemory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { FreeVertexMemory(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TVertexAllocator<U>&) const {
    return true;
  }
};

using TVertexArray = std::vector<TDXVertex, TVertexAllocator<TDXVertex>>;
using TSharedVertices = std::shared_ptr<const TVertexArray>;

inline TSharedVertices ShareVertices(TVertexArray vertices) {
  return std::make_shared<const TVertexArray>(std::move(vertices));
}

}  // namespace zentova::graph::render
