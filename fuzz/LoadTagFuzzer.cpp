// libFuzzer entry point: loading a tag from any bytes.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentova::fuzz::FuzzLoadTag(data, size);
}
