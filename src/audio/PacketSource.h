#pragma once
// Where a Decoder's compressed packets come from: one audio stream of a file, its codec
// parameters and timing, read packet by packet and repositioned by timestamp.
//
// Two sources exist: Mp4Source reads the first audio track of an MPEG-4 file itself, with
// memory that does not grow with the file's length; FfmpegSource reads everything else (and
// whatever Mp4Source declines) through libavformat. Both hand the decoder the same packets
// for a file either can read: the same data, timestamps, flags and skip-samples side data.

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zentova::audio::detail {

class PacketSource {
 public:
  PacketSource() = default;
  PacketSource(const PacketSource&) = delete;
  PacketSource& operator=(const PacketSource&) = delete;
  virtual ~PacketSource() = default;

  // "mp4" or "ffmpeg": which demuxer reads the file.
  virtual const char* name() const = 0;
  virtual const AVCodecParameters& parameters() const = 0;
  virtual AVRational timeBase() const = 0;
  // True when packet timestamps come from an exact table of the samples (MPEG-4): gaps
  // between them are missing data, and the source can seek precisely.
  virtual bool exactTimestamps() const = 0;
  // The timestamp of the first sample presented, once the source knows it (AV_NOPTS_VALUE
  // before that; libavformat learns it from the first packet of some files).
  virtual std::int64_t startTime() const = 0;
  // The stream's duration in timestamps as the container gives it; AV_NOPTS_VALUE or <= 0
  // when it gives none.
  virtual std::int64_t duration() const = 0;
  // The timestamp at which the complete data end: the start of the first packet that lies
  // partly beyond the end of the file, or else the end of the last packet when the packet
  // table lists every packet. Nothing when the table cannot tell.
  virtual std::optional<std::int64_t> completeDataEnd() const = 0;
  // The first packet's timestamp, when the source has a packet table.
  virtual std::optional<std::int64_t> firstTimestamp() const = 0;

  // Reads the stream's next packet into `packet` (which must be empty). False at the end of
  // what can be read.
  virtual bool ReadPacket(AVPacket& packet) = 0;
  // Moves to the last packet that starts at or before `timestamp` (the first packet when
  // there is none). False when the source cannot seek there.
  virtual bool Seek(std::int64_t timestamp) = 0;
};

}  // namespace zentova::audio::detail
