#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "FuzzTargets.h"
#include "audio/Decoder.h"
#include "audio/Mp4Source.h"

namespace zentova::fuzz {

using namespace zentova::audio::detail;
namespace fs = std::filesystem;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The input as a file of this process (the demuxer reads files), in memory where it can be.
fs::path InputFile(const std::uint8_t* data, std::size_t size) {
  static const fs::path path = (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                               ("zentova-fuzz-demuxer-" + std::to_string(::getpid()) + ".m4a");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
  return path;
}

}  // namespace

int FuzzDemuxer(const std::uint8_t* data, std::size_t size) {
  const fs::path file = InputFile(data, size);
  // The demuxer alone: every packet it hands over lies in the file and within its count.
  std::string why;
  if (auto source = Mp4Source::Open(file, why)) {
    AVPacket* packet = av_packet_alloc();
    std::uint64_t packets = 0;
    std::int64_t previous = INT64_MIN;
    while (packets < 100000 && source->ReadPacket(*packet)) {
      ++packets;
      Require(packet->pts >= previous && packet->size >= 0 && packet->pos + packet->size <= static_cast<std::int64_t>(size));
      previous = packet->pts;
      av_packet_unref(packet);
    }
    Require(packets <= source->packetCount());
    for (std::int64_t t : {std::int64_t{0}, source->duration() / 2, source->duration(), std::int64_t{-5}}) {
      if (!source->Seek(t)) continue;
      if (source->ReadPacket(*packet)) av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  // The demuxer feeding the decoder: exactly the length it promises, before and after a seek.
  Failure failure;
  if (auto decoder = Decoder::Open(file, SampleType::Float32, failure, Demuxer::Mp4)) {
    const std::int64_t length = decoder->lengthFrames();
    Require(length >= 0);
    std::vector<std::byte> buffer(static_cast<std::size_t>(4096 * decoder->bytesPerFrame()));
    std::int64_t total = 0;
    for (std::int64_t n; total < 2'000'000 && (n = decoder->Read(buffer)) > 0;) total += n;
    if (total < 2'000'000) Require(total == length);
    const std::int64_t target = size > 0 ? static_cast<std::int64_t>(data[0]) * length / 256 : 0;
    if (decoder->Seek(target, failure)) {
      const std::int64_t n = decoder->Read(buffer);
      Require(n == std::min<std::int64_t>(4096, length - target));
    }
  }
  return 0;
}

}  // namespace zentova::fuzz
