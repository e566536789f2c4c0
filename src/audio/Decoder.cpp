#include "audio/Decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

#include "audio/FfmpegSource.h"
#include "audio/Mp4Source.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace zentova::audio::detail {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNoStart = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kUnknownLength = std::numeric_limits<std::int64_t>::max();

// Stores one sample into a caller's buffer, which need not be aligned for T.
template <typename T>
inline void Store(std::byte* out, std::int64_t index, T value) {
  std::memcpy(out + index * static_cast<std::int64_t>(sizeof(T)), &value, sizeof(T));
}

// Planar decoder output to interleaved frames, one plane per channel.
template <typename T>
void Interleave(const AVFrame& frame, int channels, std::int64_t offset, std::int64_t frames, std::byte* out) {
  if (channels == 2) {
    const T* left = reinterpret_cast<const T*>(frame.extended_data[0]) + offset;
    const T* right = reinterpret_cast<const T*>(frame.extended_data[1]) + offset;
    for (std::int64_t i = 0; i < frames; ++i) {
      Store(out, 2 * i, left[i]);
      Store(out, 2 * i + 1, right[i]);
    }
    return;
  }
  for (int c = 0; c < channels; ++c) {
    const T* plane = reinterpret_cast<const T*>(frame.extended_data[c]) + offset;
    for (std::int64_t i = 0; i < frames; ++i) Store(out, i * channels + c, plane[i]);
  }
}

}  // namespace

Decoder::~Decoder() = default;

std::unique_ptr<Decoder> Decoder::Open(const fs::path& file, SampleType type, Failure& failure, Demuxer demuxer) {
  auto decoder = OpenUncounted(file, type, demuxer, failure);
  if (!decoder) return nullptr;
  if (!decoder->LengthFromContainer()) {
    // No reliable length in the container: decode the file once and count.
    auto counter = OpenUncounted(file, type, decoder->demuxer_, failure);
    if (!counter) return nullptr;
    decoder->length_ = counter->Advance(nullptr, kUnknownLength);
  }
  decoder->lengthKnown_ = true;
  return decoder;
}

std::unique_ptr<Decoder> Decoder::OpenUncounted(const fs::path& file, SampleType type, Demuxer demuxer,
                                                Failure& failure) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return Fail(failure, aeFileOpen, "file not found: " + file.string()), nullptr;
  if (fs::is_directory(status)) return Fail(failure, aeFileOpen, "not a file: " + file.string()), nullptr;

  if (demuxer != Demuxer::Ffmpeg) {
    std::string why;
    if (auto source = Mp4Source::Open(file, why)) {
      Failure ours;
      if (auto decoder = Start(std::move(source), file, type, Demuxer::Mp4, ours)) return decoder;
      if (demuxer == Demuxer::Mp4) return failure = std::move(ours), nullptr;
      // Whatever fails here is left to libavformat, which reports it as it always has.
    } else if (demuxer == Demuxer::Mp4) {
      return Fail(failure, aeFormat, "not read by the MPEG-4 demuxer: " + file.string() + " (" + why + ")"), nullptr;
    }
  }
  auto source = FfmpegSource::Open(file, failure);
  if (!source) return nullptr;
  return Start(std::move(source), file, type, Demuxer::Ffmpeg, failure);
}

std::unique_ptr<Decoder> Decoder::Start(std::unique_ptr<PacketSource> source, const fs::path& file, SampleType type,
                                        Demuxer demuxer, Failure& failure) {
  auto decoder = std::make_unique<Decoder>(Key{});
  decoder->path_ = file;
  decoder->type_ = type;
  decoder->demuxer_ = demuxer;
  decoder->length_ = kUnknownLength;
  decoder->source_ = std::move(source);
  decoder->timeBase_ = decoder->source_->timeBase();
  decoder->exactTimestamps_ = decoder->source_->exactTimestamps();
  if (!decoder->OpenCodec(failure)) return nullptr;
  // The first decoded frame tells the output's true shape (the container's may differ, as
  // with implicitly signalled HE-AAC).
  do {
    if (!decoder->ReceiveFrame()) {
      Fail(failure, aeDecode, "no audio could be decoded from " + file.string());
      return nullptr;
    }
  } while (decoder->frame_->nb_samples <= 0);
  if (!decoder->SetUpOutput(failure)) return nullptr;
  if (!decoder->PlaceFrame() && !decoder->NextFrame()) {
    Fail(failure, aeDecode, "no audio could be decoded from " + file.string());
    return nullptr;
  }
  return decoder;
}

bool Decoder::OpenCodec(Failure& failure) {
  const AVCodecParameters& parameters = source_->parameters();
  const AVCodecID id = parameters.codec_id;
  codecName_ = avcodec_get_name(id);
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return Fail(failure, aeCodec, "no decoder for the audio track's codec " + codecName_);
  codec_.reset(avcodec_alloc_context3(codec));
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!codec_ || !packet_ || !frame_) return Fail(failure, aeMemory, "out of memory");
  int rc = avcodec_parameters_to_context(codec_.get(), &parameters);
  // With the packets' time base the decoder keeps frame timestamps right when it drops the
  // encoder's priming samples.
  codec_->pkt_timebase = timeBase_;
  if (rc >= 0) rc = avcodec_open2(codec_.get(), codec, nullptr);
  if (rc < 0) return Fail(failure, aeCodec, "cannot open the " + codecName_ + " decoder: " + FfmpegErrorText(rc));
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  // Lossless audio codecs decode every packet on its own; lossy ones overlap neighbouring
  // frames (and FFmpeg marks them all intra-only all the same).
  lossless_ = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS);
  return true;
}

bool Decoder::SetUpOutput(Failure& failure) {
  sampleRate_ = frame_->sample_rate;
  channels_ = frame_->ch_layout.nb_channels;
  if (sampleRate_ <= 0 || channels_ <= 0)
    return Fail(failure, aeDecode, "the " + codecName_ + " decoder delivers no usable audio");
  bytesPerFrame_ = channels_ * (type_ == SampleType::Float32 ? 4 : 2);
  // Timestamps coarser than a frame jitter by up to one tick; within that, frames are
  // taken as contiguous.
  const AVRational tb = timeBase_;
  const std::int64_t tick = tb.den > 0 ? av_rescale_rnd(sampleRate_, tb.num, tb.den, AV_ROUND_UP) : 0;
  tolerance_ = tick > 1 ? tick : 0;
  if (!ConfigureConversion(frame_->format))
    return Fail(failure, aeDecode, "cannot convert the " + codecName_ + " decoder's samples");
  return true;
}

bool Decoder::ConfigureConversion(int format) {
  const AVSampleFormat packed = type_ == SampleType::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
  const AVSampleFormat planar = av_get_planar_sample_fmt(packed);
  decodedFormat_ = format;
  copyPacked_ = format == packed || (channels_ == 1 && format == planar);
  interleave_ = !copyPacked_ && format == planar;
  swr_.reset();
  if (copyPacked_ || interleave_) return true;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels_);
  SwrContext* swr = nullptr;
  const int rc = swr_alloc_set_opts2(&swr, &layout, packed, sampleRate_, &layout, static_cast<AVSampleFormat>(format),
                                     sampleRate_, 0, nullptr);
  av_channel_layout_uninit(&layout);
  swr_.reset(swr);
  if (rc < 0 || !swr_ || swr_init(swr_.get()) < 0) {
    swr_.reset();
    return false;
  }
  const bool isPlanar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format));
  planes_.assign(isPlanar ? static_cast<size_t>(channels_) : 1, nullptr);
  return true;
}

bool Decoder::LengthFromContainer() {
  const std::int64_t duration = source_->duration();
  if (!exactTimestamps_ || duration == AV_NOPTS_VALUE || duration <= 0) return false;
  // No frame has told where the timeline starts (none carried a timestamp): count instead.
  if (origin_ == AV_NOPTS_VALUE) return false;
  // The packet table bounds the audio: a file cut short ends where its complete data end,
  // and a damaged duration field cannot stretch the stream past its last packet.
  const std::optional<std::int64_t> end = source_->completeDataEnd();
  length_ = std::min(ToFrames(duration), end ? ToFrames(*end - origin_) : kUnknownLength);
  length_ = std::max<std::int64_t>(length_, 0);
  return true;
}

std::int64_t Decoder::ToFrames(std::int64_t timestamp) const {
  return av_rescale_q_rnd(timestamp, timeBase_, AVRational{1, sampleRate_},
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

std::int64_t Decoder::ToTimestamp(std::int64_t frames) const {
  return av_rescale_q_rnd(frames, AVRational{1, sampleRate_}, timeBase_,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

std::int64_t Decoder::Read(std::span<std::byte> out) {
  if (bytesPerFrame_ <= 0) return 0;
  return Advance(out.data(), static_cast<std::int64_t>(out.size()) / bytesPerFrame_);
}

std::int64_t Decoder::Advance(std::byte* out, std::int64_t frames) {
  std::int64_t done = 0;
  while (done < frames && position_ < length_) {
    const std::int64_t wanted = std::min(frames - done, length_ - position_);
    std::byte* target = out ? out + done * bytesPerFrame_ : nullptr;
    std::int64_t n = 0;
    if (silence_ > 0) {
      n = std::min(wanted, silence_);
      if (target) std::memset(target, 0, static_cast<size_t>(n * bytesPerFrame_));
      silence_ -= n;
    } else if (frameLeft_ > 0) {
      n = std::min(wanted, frameLeft_);
      if (target) Convert(frameOffset_, n, target);
      frameOffset_ += n;
      frameLeft_ -= n;
    } else if (!NextFrame()) {
      if (!lengthKnown_) break;  // counting pass: the end of the data is the length
      silence_ = length_ - position_;  // the data end early: silence up to the length
      continue;
    }
    position_ += n;
    done += n;
  }
  return done;
}

void Decoder::Convert(std::int64_t offset, std::int64_t frames, std::byte* out) {
  const AVFrame& frame = *frame_;
  if (copyPacked_) {
    std::memcpy(out, frame.extended_data[0] + offset * bytesPerFrame_, static_cast<size_t>(frames * bytesPerFrame_));
  } else if (interleave_) {
    if (type_ == SampleType::Float32)
      Interleave<float>(frame, channels_, offset, frames, out);
    else
      Interleave<std::int16_t>(frame, channels_, offset, frames, out);
  } else {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int bytes = av_get_bytes_per_sample(format);
    const std::int64_t step = planes_.size() > 1 ? bytes : static_cast<std::int64_t>(bytes) * channels_;
    for (size_t c = 0; c < planes_.size(); ++c) planes_[c] = frame.extended_data[c] + offset * step;
    auto* target = reinterpret_cast<std::uint8_t*>(out);
    const int converted = swr_convert(swr_.get(), &target, static_cast<int>(frames), planes_.data(),
                                      static_cast<int>(frames));
    if (converted < frames) {
      const std::int64_t done = std::max(converted, 0);
      std::memset(out + done * bytesPerFrame_, 0, static_cast<size_t>((frames - done) * bytesPerFrame_));
    }
  }
}

bool Decoder::ReceiveFrame() {
  while (!finished_) {
    const int rc = avcodec_receive_frame(codec_.get(), frame_.get());
    if (rc == 0) return true;
    if (rc == AVERROR_EOF) break;
    if (rc != AVERROR(EAGAIN)) continue;  // this packet did not decode; its time stays silent
    if (draining_) break;
    if (!source_->ReadPacket(*packet_)) {
      // End of the file (or of what can be read of it): flush the decoder.
      draining_ = true;
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
  }
  finished_ = true;
  return false;
}

std::int64_t Decoder::FrameStart() {
  std::int64_t pts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) return kNoStart;
  if (origin_ == AV_NOPTS_VALUE) {
    const std::int64_t start = source_->startTime();
    origin_ = start != AV_NOPTS_VALUE ? start : pts;
  }
  return ToFrames(pts - origin_);
}

bool Decoder::NextFrame() {
  while (ReceiveFrame())
    if (PlaceFrame()) return true;
  return false;
}

bool Decoder::PlaceFrame() {
  const std::int64_t n = frame_->nb_samples;
  if (n <= 0) return false;
  // A frame whose shape differs from the stream's (a damaged file) is dropped.
  if (frame_->sample_rate != sampleRate_ || frame_->ch_layout.nb_channels != channels_) return false;
  if (frame_->format != decodedFormat_ && !ConfigureConversion(frame_->format)) return false;
  std::int64_t start = FrameStart();
  if (start == kNoStart) {
    start = anchorOnNextFrame_ ? position_ : decodedEnd_;
  } else if (!anchorOnNextFrame_ && (!exactTimestamps_ || std::abs(start - decodedEnd_) <= tolerance_)) {
    // MPEG-4 timestamps are an exact table of the samples and show where data are
    // missing; elsewhere, as within their jitter, decoded frames follow each other.
    start = decodedEnd_;
  }
  anchorOnNextFrame_ = false;
  decodedEnd_ = start + n;
  if (decodedEnd_ <= position_) return false;  // wholly before the position (pre-roll after a seek)
  frameOffset_ = std::max<std::int64_t>(position_ - start, 0);
  frameLeft_ = n - frameOffset_;
  silence_ = std::max<std::int64_t>(start - position_, 0);
  return true;
}

bool Decoder::Seek(std::int64_t frame, Failure& failure) {
  if (frame < 0 || frame > length_) return Fail(failure, aeIllegalParam, "position beyond the end of the stream");
  // Only an MPEG-4 packet table gives every packet's exact time; other containers (Ogg, for
  // one) guess the first timestamps after a seek. There the stream is decoded to the target.
  if (!exactTimestamps_) return SeekByDecoding(frame, failure);
  // Lossy codecs overlap neighbouring frames: start decoding a few frames early so that the
  // samples at the target come out as they do in a continuous decode.
  const std::int64_t preRoll = lossless_ ? 0 : std::max<std::int64_t>(4 * std::max(codec_->frame_size, 1024), 4096);
  const std::int64_t from = frame - preRoll;
  std::int64_t timestamp = 0;
  if (from > 0) {
    timestamp = origin_ + ToTimestamp(from);
  } else if (const auto first = source_->firstTimestamp()) {
    timestamp = *first;  // the very first packet
  } else {
    const std::int64_t start = source_->startTime();
    timestamp = start != AV_NOPTS_VALUE ? start : origin_;
  }
  if (!source_->Seek(timestamp)) return SeekByDecoding(frame, failure);
  avcodec_flush_buffers(codec_.get());
  position_ = frame;
  silence_ = 0;
  frameOffset_ = 0;
  frameLeft_ = 0;
  anchorOnNextFrame_ = true;
  draining_ = false;
  finished_ = false;
  return true;
}

bool Decoder::SeekByDecoding(std::int64_t frame, Failure& failure) {
  if (frame < position_) {
    // Back to the state right after opening, by opening the file again.
    auto fresh = OpenUncounted(path_, type_, demuxer_, failure);
    if (!fresh) return false;
    if (fresh->sampleRate_ != sampleRate_ || fresh->channels_ != channels_)
      return Fail(failure, aeDecode, "the file changed while it was open");
    fresh->length_ = length_;
    fresh->lengthKnown_ = lengthKnown_;
    *this = std::move(*fresh);
  }
  Advance(nullptr, frame - position_);
  return true;
}

}  // namespace zentova::audio::detail
