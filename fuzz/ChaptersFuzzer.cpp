// libFuzzer entry point: reading chapters from any bytes, and writing chapters into them.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentova::fuzz::FuzzChapters(data, size);
}
