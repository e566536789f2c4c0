// libFuzzer entry point: saving a tag into any bytes, and a tag read from any bytes into a
// good file.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentova::fuzz::FuzzSaveTag(data, size);
}
