// libFuzzer entry point: the cutter on any bytes as a whole source file.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentova::fuzz::FuzzCutter(data, size);
}
