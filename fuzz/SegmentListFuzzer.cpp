// libFuzzer entry point: segment lists of any text, cue sheets written and read back.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentova::fuzz::FuzzSegmentList(data, size);
}
