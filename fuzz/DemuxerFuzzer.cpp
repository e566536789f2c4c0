// libFuzzer entry point: the MPEG-4 demuxer feeding the decoder, on any bytes as a file.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentova::fuzz::FuzzDemuxer(data, size);
}
