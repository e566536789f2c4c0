// zentova-decode-pass FILE: opens FILE as a float decoding stream and reads it from start to
// end in blocks of 409600 bytes, as the silence scan does, without looking at the samples.
// Prints the frames read and the seconds they hold. A baseline for the scan's speed.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/AudioLibrary.h"

int main(int argc, char** argv) {
  namespace audio = zentova::audio;
  if (argc != 2) {
    std::fprintf(stderr, "usage: zentova-decode-pass FILE\n");
    return 2;
  }
  const audio::HSTREAM stream = audio::StreamCreateFile(argv[1], audio::sfDecode | audio::sfFloat | audio::sfPrescan);
  if (!stream) {
    std::fprintf(stderr, "zentova-decode-pass: %s\n", audio::ErrorGetText().c_str());
    return 1;
  }
  audio::ChannelInfo info;
  audio::ChannelGetInfo(stream, info);
  std::vector<float> block(409600 / sizeof(float));
  std::int64_t bytes = 0;
  while (audio::ChannelIsActive(stream) != audio::casStopped) {
    const std::int64_t n = audio::ChannelGetData(stream, block.data(), 409600);
    if (n <= 0) break;
    bytes += n;
  }
  const std::int64_t frames = bytes / (4 * info.channels);
  std::printf("frames %lld\nseconds %.6f\n", static_cast<long long>(frames), audio::ChannelBytes2Seconds(stream, bytes));
  audio::StreamFree(stream);
  return 0;
}
