// libFuzzer entry point: the sample tables, edit list and fragments of any bytes.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentova::fuzz::FuzzSampleTables(data, size);
}
