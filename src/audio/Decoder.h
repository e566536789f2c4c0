#pragma once
// Sequential, seekable decoding of the first audio track of a media file into interleaved
// 32-bit float or 16-bit integer frames, on a timeline of exactly `lengthFrames()` frames.
//
// The timeline starts at the first sample a player presents (the container's edit list and
// the encoder's priming are applied) and ends after the last one (the padding of the last
// coded frame is cut). Whatever happens inside the file, a decoder delivers exactly that
// many frames: a packet that fails to decode leaves silence of its duration, and data that
// end early (a damaged file) are followed by silence up to the length. For MPEG-4 files the
// length comes from the container, bounded by its packet table (which also shows where a
// file was cut short); for other formats a counting pass decodes the file once when it is
// opened.
//
// Packets come from a PacketSource: the first audio track of an MPEG-4 file is demuxed by
// Mp4Source, in memory that does not grow with the file's length; other files, and MPEG-4
// files it declines, by FfmpegSource. Both give the decoder the same packets.
//
// Thread rules: a Decoder is used by one thread at a time; the owner serialises access.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/AudioLibrary.h"
#include "audio/FfmpegHandles.h"
#include "audio/PacketSource.h"

namespace zentova::audio::detail {

enum class SampleType { Float32, Int16 };

struct Failure {
  ErrorCode code = aeOk;
  std::string text;
};

// Records a failure and returns false, for `return Fail(failure, ...);`.
inline bool Fail(Failure& failure, ErrorCode code, std::string text) {
  failure.code = code;
  failure.text = std::move(text);
  return false;
}

// Which demuxer reads a file: ours for the MPEG-4 files it takes on and libavformat for the
// rest, or one of them only (ours fails with aeFormat for a file it declines).
enum class Demuxer { Automatic, Ffmpeg, Mp4 };

class Decoder {
 public:
  // Opens `file` and decodes its first audio frame. Returns nullptr and fills `failure`
  // when the file cannot be read, holds no audio track, or no audio can be decoded from it.
  static std::unique_ptr<Decoder> Open(const std::filesystem::path& file, SampleType type, Failure& failure,
                                       Demuxer demuxer = Demuxer::Automatic);

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder();

  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  int bytesPerFrame() const { return bytesPerFrame_; }
  SampleType sampleType() const { return type_; }
  const std::string& codecName() const { return codecName_; }
  std::int64_t lengthFrames() const { return length_; }
  std::int64_t positionFrames() const { return position_; }
  const char* demuxerName() const { return source_->name(); }
  // Whether Seek starts decoding near the target (an MPEG-4 packet table) rather than
  // decoding the stream up to it.
  bool seeksDirectly() const { return exactTimestamps_; }

  // Fills `out` with up to out.size() / bytesPerFrame() whole frames from the position on
  // and advances the position by what it wrote. Returns the frames written; 0 at the end.
  std::int64_t Read(std::span<std::byte> out);

  // Moves to `frame` (0 ... lengthFrames()): the next Read returns what a continuous read
  // returns there. In MPEG-4 files the demuxer seeks (a few frames early for lossy codecs)
  // and decodes to the frame; other files are decoded to the frame, from the start when it
  // lies behind the position (exact, but slower).
  bool Seek(std::int64_t frame, Failure& failure);

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit Decoder(Key) {}

 private:
  Decoder& operator=(Decoder&&) = default;
  bool SeekByDecoding(std::int64_t frame, Failure& failure);
  static std::unique_ptr<Decoder> OpenUncounted(const std::filesystem::path& file, SampleType type, Demuxer demuxer,
                                                Failure& failure);
  static std::unique_ptr<Decoder> Start(std::unique_ptr<PacketSource> source, const std::filesystem::path& file,
                                        SampleType type, Demuxer demuxer, Failure& failure);
  bool OpenCodec(Failure& failure);
  bool SetUpOutput(Failure& failure);
  bool ConfigureConversion(int format);
  bool LengthFromContainer();
  std::int64_t ToFrames(std::int64_t timestamp) const;
  std::int64_t ToTimestamp(std::int64_t frames) const;

  // Delivers up to `frames` frames into `out` (nullptr: discards them).
  std::int64_t Advance(std::byte* out, std::int64_t frames);
  // Takes the next decoded frame into `frame_` and places it on the timeline. False at the
  // end of the data.
  bool NextFrame();
  bool ReceiveFrame();
  bool PlaceFrame();
  std::int64_t FrameStart();  // timeline frame of frame_'s first sample, or kNoStart
  void Convert(std::int64_t offset, std::int64_t frames, std::byte* out);

  std::filesystem::path path_;
  SampleType type_ = SampleType::Float32;
  Demuxer demuxer_ = Demuxer::Automatic;
  std::unique_ptr<PacketSource> source_;
  CodecContextPtr codec_;
  PacketPtr packet_;
  FramePtr frame_;
  SwrContextPtr swr_;
  AVRational timeBase_{1, 1};  // of the packets' timestamps
  std::string codecName_;

  int sampleRate_ = 0;
  int channels_ = 0;
  int bytesPerFrame_ = 0;
  int decodedFormat_ = -1;           // AVSampleFormat of the decoder's frames
  bool interleave_ = false;          // planar in, interleaved out, same sample type: copied by hand
  bool copyPacked_ = false;          // the decoder already delivers the output format
  std::vector<const std::uint8_t*> planes_;  // input pointers handed to swr_
  bool lossless_ = false;            // every packet decodes on its own (no pre-roll needed)
  bool exactTimestamps_ = false;     // MPEG-4: packet timestamps are an exact table

  std::int64_t length_ = 0;          // frames on the timeline
  bool lengthKnown_ = false;         // false only during the counting pass
  std::int64_t origin_ = AV_NOPTS_VALUE;  // stream timestamp of timeline frame 0
  std::int64_t tolerance_ = 0;       // timestamp jitter (in frames) read as contiguous

  std::int64_t position_ = 0;        // next frame Read delivers
  std::int64_t silence_ = 0;         // frames of silence due before the current frame's data
  std::int64_t frameOffset_ = 0;     // first unused sample of frame_
  std::int64_t frameLeft_ = 0;       // unused samples of frame_
  std::int64_t decodedEnd_ = 0;      // timeline frame after the last decoded frame taken
  bool anchorOnNextFrame_ = true;    // place the next frame by its timestamp alone (after a seek)
  bool draining_ = false;            // the demuxer is exhausted; the decoder is being flushed
  bool finished_ = false;            // the decoder has delivered everything
};

}  // namespace zentova::audio::detail
