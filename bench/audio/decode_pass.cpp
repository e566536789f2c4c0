// zentova-decode-pass [--demuxer=mp4|ffmpeg] FILE: opens FILE as a float decoding stream and
// reads it from start to end in blocks of 409600 bytes, as the silence scan does, without
// looking at the samples. Prints the frames read and the seconds they hold. A baseline for
// the scan's speed.
//
// With --demuxer the file is read through the library's decoder with that demuxer only
// (our MPEG-4 demuxer, or libavformat's), so that the two can be compared in one run;
// without it, through the library's handles as every caller does.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioLibrary.h"
#include "audio/Decoder.h"

namespace {

namespace audio = zentova::audio;
constexpr std::uint32_t kBlock = 409600;

int ThroughHandles(const char* file) {
  const audio::HSTREAM stream = audio::StreamCreateFile(file, audio::sfDecode | audio::sfFloat | audio::sfPrescan);
  if (!stream) {
    std::fprintf(stderr, "zentova-decode-pass: %s\n", audio::ErrorGetText().c_str());
    return 1;
  }
  audio::ChannelInfo info;
  audio::ChannelGetInfo(stream, info);
  std::vector<float> block(kBlock / sizeof(float));
  std::int64_t bytes = 0;
  while (audio::ChannelIsActive(stream) != audio::casStopped) {
    const std::int64_t n = audio::ChannelGetData(stream, block.data(), kBlock);
    if (n <= 0) break;
    bytes += n;
  }
  const std::int64_t frames = bytes / (4 * info.channels);
  std::printf("frames %lld\nseconds %.6f\n", static_cast<long long>(frames), audio::ChannelBytes2Seconds(stream, bytes));
  audio::StreamFree(stream);
  return 0;
}

int ThroughDecoder(const char* file, audio::detail::Demuxer demuxer) {
  audio::detail::Failure failure;
  auto decoder = audio::detail::Decoder::Open(file, audio::detail::SampleType::Float32, failure, demuxer);
  if (!decoder) {
    std::fprintf(stderr, "zentova-decode-pass: %s\n", failure.text.c_str());
    return 1;
  }
  std::vector<std::byte> block(kBlock);
  std::int64_t frames = 0;
  for (std::int64_t n; (n = decoder->Read(block)) > 0;) frames += n;
  std::printf("frames %lld\nseconds %.6f\ndemuxer %s\n", static_cast<long long>(frames),
              static_cast<double>(frames) / decoder->sampleRate(), decoder->demuxerName());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string option = argc == 3 ? argv[1] : "";
  if (argc == 2) return ThroughHandles(argv[1]);
  if (option == "--demuxer=mp4") return ThroughDecoder(argv[2], audio::detail::Demuxer::Mp4);
  if (option == "--demuxer=ffmpeg") return ThroughDecoder(argv[2], audio::detail::Demuxer::Ffmpeg);
  std::fprintf(stderr, "usage: zentova-decode-pass [--demuxer=mp4|ffmpeg] FILE\n");
  return 2;
}
