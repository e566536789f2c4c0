// Memory of the vertex arrays: large ones on transparent huge pages where the system has them.

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "graph/render/Vertex.h"

namespace zentova::graph::render {

namespace {
constexpr std::size_t kHugePage = 2u << 20;
}

void* AllocateVertexMemory(std::size_t bytes) {
  if (bytes < kHugePage) {
    if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
    throw std::bad_alloc();
  }
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, bytes) != 0 || !memory) throw std::bad_alloc();
  // A hint: without huge pages the memory is ordinary memory.
  madvise(memory, bytes, MADV_HUGEPAGE);
  return memory;
}

void FreeVertexMemory(void* memory, std::size_t) { std::free(memory); }

}  // namespace zentova::graph::render
