#pragma once
// The first audio stream of any media file libavformat can read. For MPEG-4 files its mov
// demuxer builds an index entry for every sample when it opens the file, so its memory grows
// with the file's length; Mp4Source reads those files instead wherever it can.

#include <filesystem>
#include <memory>

#include "audio/FfmpegHandles.h"
#include "audio/PacketSource.h"

namespace zentova::audio::detail {

struct Failure;

class FfmpegSource final : public PacketSource {
 public:
  // Opens `file` (which exists and is not a folder) and finds its first audio stream.
  // Returns nullptr and fills `failure` (aeFileOpen, aeFormat, aeNoAudio) otherwise.
  static std::unique_ptr<FfmpegSource> Open(const std::filesystem::path& file, Failure& failure);

  const char* name() const override { return "ffmpeg"; }
  const AVCodecParameters& parameters() const override { return *stream_->codecpar; }
  AVRational timeBase() const override { return stream_->time_base; }
  bool exactTimestamps() const override { return isMp4_; }
  std::int64_t startTime() const override { return stream_->start_time; }
  std::int64_t duration() const override { return stream_->duration; }
  std::optional<std::int64_t> completeDataEnd() const override;
  std::optional<std::int64_t> firstTimestamp() const override;
  bool ReadPacket(AVPacket& packet) override;
  bool Seek(std::int64_t timestamp) override;

 private:
  FormatContextPtr format_;
  AVStream* stream_ = nullptr;  // owned by format_
  bool isMp4_ = false;
};

}  // namespace zentova::audio::detail
