#pragma once
// The first audio track of an MPEG-4 file (AAC or Apple Lossless), demuxed here with memory
// that does not depend on the file's length: the sample tables are read on demand through
// small windows (the MP4 library's mp4tag::TSampleTables) and the sample data through one
// read-ahead buffer.
//
// It presents the track exactly as libavformat's mov demuxer does, so that a decoder fed
// from either source delivers the same samples: the same packets in the same order, the
// same timestamps (the edit's media time is the origin), the packets before the edit and
// after its end flagged for discarding, the encoder delay handed to the decoder as
// skip-samples side data on the first packet after opening or seeking, and the same stream
// duration, start time and end of complete data. Files whose presentation it does not
// reproduce are declined and left to FfmpegSource (see ReadFirstAudioTrack and Open).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/FfmpegHandles.h"
#include "audio/PacketSource.h"
#include "mp4tag/SampleTables.h"
#include "mp4tag/Stream.h"

namespace zentova::audio::detail {

struct Mp4Track;

class Mp4Source final : public PacketSource {
 public:
  struct Buffers {
    std::size_t tableWindowBytes = mp4tag::TSampleTables::kDefaultWindowBytes;  // per sample table
    std::size_t dataBytes = 64 * 1024;                                 // read-ahead of sample data
  };

  // Opens the first audio track of `file`. Returns nullptr and says why when the file is not
  // one this demuxer takes on (not MPEG-4, fragmented, another codec, an edit list or
  // tables it does not reproduce, anything malformed or unreadable).
  static std::unique_ptr<Mp4Source> Open(const std::filesystem::path& file, std::string& why, Buffers buffers);
  static std::unique_ptr<Mp4Source> Open(const std::filesystem::path& file, std::string& why) {
    return Open(file, why, Buffers{});
  }

  const char* name() const override { return "mp4"; }
  const AVCodecParameters& parameters() const override { return *parameters_; }
  AVRational timeBase() const override { return timeBase_; }
  bool exactTimestamps() const override { return true; }
  std::int64_t startTime() const override { return startTime_; }
  std::int64_t duration() const override { return duration_; }
  std::optional<std::int64_t> completeDataEnd() const override { return completeDataEnd_; }
  std::optional<std::int64_t> firstTimestamp() const override { return Timestamp(firstTime_); }
  bool ReadPacket(AVPacket& packet) override;
  bool Seek(std::int64_t timestamp) override;

  std::uint64_t packetCount() const { return last_ - first_ + 1; }  // packets from open to end
  // Memory held for demuxing (table windows, checkpoints, the data buffer), and the reads
  // of table entries so far.
  std::size_t bytesHeld() const { return tables_->bytesHeld() + data_.capacity(); }
  std::uint64_t tableReads() const { return tables_->reads(); }

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit Mp4Source(Key) {}

 private:
  bool Present(Mp4Track& track, std::string& why);
  bool CheckSamples(std::string& why);
  std::int64_t Timestamp(std::int64_t mediaTime) const { return mediaTime - editStart_; }
  bool Discarded(const mp4tag::TSampleInfo& sample) const;
  // Copies sample data from the file; throws mp4tag::TStreamError when it cannot be read.
  void ReadData(std::uint64_t offset, std::uint32_t size, std::uint8_t* out);

  std::unique_ptr<mp4tag::TStream> file_;
  std::int64_t fileSize_ = 0;
  std::unique_ptr<mp4tag::TSampleTables> tables_;
  CodecParametersPtr parameters_;
  AVRational timeBase_{1, 1};

  // The presentation, in media time: samples first_ ... last_ are demuxed; timestamps count
  // from editStart_; with an edit, samples outside editStart_ ... editEnd_ are discarded.
  bool hasEdit_ = false;
  std::int64_t editStart_ = 0;
  std::int64_t editEnd_ = 0;
  std::int64_t editLength_ = 0;
  std::uint64_t first_ = 0;
  std::uint64_t last_ = 0;
  std::int64_t firstTime_ = 0;  // decode time of sample first_
  std::int64_t startTime_ = 0;
  std::int64_t duration_ = 0;
  std::optional<std::int64_t> completeDataEnd_;
  std::int64_t startPad_ = 0;  // encoder delay a seek accounts for
  // Seek timestamps are taken relative to this one: the first sample presented whole by the
  // edit, which lies after the timeline's origin when the edit starts inside a packet.
  std::int64_t seekOrigin_ = 0;

  std::uint64_t next_ = 0;        // the sample ReadPacket delivers next
  std::int64_t pendingSkip_ = 0;  // samples the decoder drops from the next packet's output

  std::vector<std::uint8_t> data_;  // read-ahead of sample data
  std::uint64_t dataStart_ = 0;     // file offset of data_[0]
  std::size_t dataFill_ = 0;        // bytes of data_ that hold file data
};

}  // namespace zentova::audio::detail
