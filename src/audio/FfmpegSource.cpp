#include "audio/FfmpegSource.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <string_view>

#include "audio/Decoder.h"

namespace zentova::audio::detail {
namespace fs = std::filesystem;

std::unique_ptr<FfmpegSource> FfmpegSource::Open(const fs::path& file, Failure& failure) {
  auto source = std::make_unique<FfmpegSource>();
  // "file:" keeps FFmpeg from reading a path with ':' as a protocol, and the white list
  // keeps anything inside the file from making FFmpeg open other protocols.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* context = nullptr;
  const std::string url = "file:" + file.string();
  const int rc = avformat_open_input(&context, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) {
    if (rc == AVERROR(ENOENT)) return Fail(failure, aeFileOpen, "file not found: " + file.string()), nullptr;
    if (rc == AVERROR(EACCES) || rc == AVERROR(EPERM) || rc == AVERROR(EISDIR) || rc == AVERROR(EIO))
      return Fail(failure, aeFileOpen, "cannot read " + file.string() + ": " + FfmpegErrorText(rc)), nullptr;
    return Fail(failure, aeFormat, "not a media file: " + file.string() + " (" + FfmpegErrorText(rc) + ")"), nullptr;
  }
  AVFormatContext* format = context;
  source->format_.reset(context);
  source->isMp4_ = std::string_view(format->iformat->name).find("mp4") != std::string_view::npos;

  auto findAudio = [format]() -> AVStream* {
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return format->streams[i];
    return nullptr;
  };
  // An MPEG-4 file describes its tracks completely in its header; other formats are probed.
  bool probed = false;
  if (!source->isMp4_) {
    avformat_find_stream_info(format, nullptr);
    probed = true;
  }
  AVStream* stream = findAudio();
  if (stream && !probed && (stream->codecpar->sample_rate <= 0 || stream->codecpar->ch_layout.nb_channels <= 0)) {
    avformat_find_stream_info(format, nullptr);
    stream = findAudio();
  }
  if (!stream) return Fail(failure, aeNoAudio, "no audio track in " + file.string()), nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i] != stream) format->streams[i]->discard = AVDISCARD_ALL;
  source->stream_ = stream;
  return source;
}

std::optional<std::int64_t> FfmpegSource::completeDataEnd() const {
  // In a file cut short (whose header keeps its durations) the data end where the first
  // packet begins that lies partly beyond the end of the file. When the index lists every
  // packet (not a fragmented file, whose index grows while it is read), they also end after
  // the last one: the last packet lasts at most as long as the longest one.
  const int count = avformat_index_get_entries_count(stream_);
  const std::int64_t fileSize = avio_size(format_->pb);
  std::optional<std::int64_t> last;
  std::int64_t longest = 0;
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream_, i);
    if (fileSize > 0 && entry->pos + entry->size > fileSize) return entry->timestamp;
    if (last) longest = std::max(longest, entry->timestamp - *last);
    last = entry->timestamp;
  }
  if (count > 1 && stream_->nb_frames == count) return *last + longest;
  return std::nullopt;
}

std::optional<std::int64_t> FfmpegSource::firstTimestamp() const {
  if (avformat_index_get_entries_count(stream_) <= 0) return std::nullopt;
  return avformat_index_get_entry(stream_, 0)->timestamp;
}

bool FfmpegSource::ReadPacket(AVPacket& packet) {
  // Any error ends the stream as the end of the file does: what was read stays valid.
  while (av_read_frame(format_.get(), &packet) >= 0) {
    if (packet.stream_index == stream_->index) return true;
    av_packet_unref(&packet);
  }
  return false;
}

bool FfmpegSource::Seek(std::int64_t timestamp) {
  return av_seek_frame(format_.get(), stream_->index, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

}  // namespace zentova::audio::detail
