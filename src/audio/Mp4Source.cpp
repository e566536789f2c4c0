#include "audio/Mp4Source.h"

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

#include "audio/Mp4Track.h"

namespace zentova::audio::detail {

using mp4tag::TSeekOrigin;

namespace {

// Edits and media times of real files stay far below this; it keeps their sums clear of
// overflow.
constexpr std::int64_t kMaxTime = std::int64_t{1} << 62;
// libavformat's index keeps sample sizes in 30 signed bits: larger samples (no audio packet
// comes near) are left to it, whatever it makes of them.
constexpr std::uint32_t kMaxSampleBytes = (1u << 29) - 1;

}  // namespace

std::unique_ptr<Mp4Source> Mp4Source::Open(const std::filesystem::path& file, std::string& why, Buffers buffers) {
  auto source = std::make_unique<Mp4Source>(Key{});
  try {
    source->file_ = std::make_unique<mp4tag::TFileStream>(file, mp4tag::TFileMode::fmOpenRead);
    source->fileSize_ = source->file_->Size();
    std::optional<Mp4Track> track = ReadFirstAudioTrack(*source->file_, source->fileSize_, why);
    if (!track) return nullptr;
    source->tables_ = mp4tag::TSampleTables::Open(*source->file_, track->tables, why, buffers.tableWindowBytes);
    if (!source->tables_) return nullptr;
    // Tables libavformat reads otherwise than its index shows them are left to it.
    if (source->tables_->count() == 0) return why = "the track has no samples", nullptr;
    if (!source->tables_->Irregularity().empty()) return why = "the sample tables have " + source->tables_->Irregularity(), nullptr;
    if (!source->Present(*track, why) || !source->CheckSamples(why)) return nullptr;
    source->data_.resize(std::max<std::size_t>(buffers.dataBytes, 1));
    source->tables_->MoveTo(source->first_);
  } catch (const std::exception& error) {  // unreadable, or out of memory
    why = error.what();
    return nullptr;
  }
  return source;
}

bool Mp4Source::Present(Mp4Track& track, std::string& why) {
  parameters_ = std::move(track.parameters);
  timeBase_ = AVRational{1, static_cast<int>(track.mediaTimescale)};
  mp4tag::TSampleTables& tables = *tables_;
  const std::uint64_t count = tables.count();
  // The stream lasts as long as the media header says, at most as long as its samples.
  duration_ = std::min(track.mediaDuration, tables.totalDuration());
  first_ = 0;
  last_ = count - 1;
  std::int64_t editSkip = 0;  // samples before the edit in the first packets
  if (track.hasEdit) {
    // The edit presents media time editStart_ ... editEnd_; demuxing starts up to one second
    // before it (the decoder's pre-roll), and ends with the sample that reaches its end.
    if (track.editDuration > static_cast<std::uint64_t>(kMaxTime) || track.editMediaTime > kMaxTime)
      return why = "the edit is too long", false;
    editLength_ = av_rescale(static_cast<std::int64_t>(track.editDuration), track.mediaTimescale, track.movieTimescale);
    if (editLength_ <= 0) return why = "the edit is empty", false;
    if (track.editMediaTime >= tables.totalDuration()) return why = "the edit starts after the media", false;
    hasEdit_ = true;
    editStart_ = track.editMediaTime;
    editEnd_ = editStart_ + editLength_;
    first_ = tables.SampleAt(std::max<std::int64_t>(editStart_ - track.mediaTimescale, 0));
    last_ = tables.SampleAt(editEnd_ - 1);
    duration_ = std::min(duration_, editLength_);
  }
  if (hasEdit_) {
    // Seeks count from the first sample that starts inside the edit (the mov demuxer's
    // smallest presented timestamp); none of the samples may do so.
    std::uint64_t inside = tables.SampleAt(editStart_);
    tables.MoveTo(inside);
    if (tables.current().time < editStart_ && inside < last_) tables.MoveTo(++inside);
    const std::int64_t time = tables.current().time;
    seekOrigin_ = time >= editStart_ && time < editEnd_ ? Timestamp(time) : -1;
  }
  tables.MoveTo(first_);
  firstTime_ = tables.current().time;
  if (hasEdit_) editSkip = editStart_ - firstTime_;
  // An iTunSMPB item after the track overrides what the edit says; one inside the track
  // only counts without an edit.
  if (track.priming && (!track.primingInTrack || !hasEdit_))
    startPad_ = *track.priming;
  else
    startPad_ = editSkip;
  // AAC decoders are told the encoder delay; other codecs only the samples before the edit.
  const std::int64_t firstSkip = parameters_->codec_id == AV_CODEC_ID_AAC ? startPad_ : editSkip;
  pendingSkip_ = firstSkip;
  next_ = first_;
  // With an edit the presentation starts at timestamp 0; without one, at the first packet
  // after the samples the decoder drops.
  startTime_ = hasEdit_ ? 0
                        : Timestamp(firstTime_) + av_rescale_q(firstSkip, AVRational{1, parameters_->sample_rate}, timeBase_);
  return true;
}

bool Mp4Source::CheckSamples(std::string& why) {
  // Every sample must fit the demuxer's limits. The first one within the presentation that
  // reaches past the end of the file ends the complete data; otherwise, when every sample
  // is demuxed, they end one longest duration after the last one starts.
  mp4tag::TSampleTables& tables = *tables_;
  tables.MoveTo(0);
  for (;;) {
    const mp4tag::TSampleInfo& sample = tables.current();
    if (sample.size > kMaxSampleBytes) return why = "a sample of " + std::to_string(sample.size) + " bytes", false;
    if (sample.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - sample.size))
      return why = "a sample lies beyond any file", false;
    if (!completeDataEnd_ && sample.index >= first_ && sample.index <= last_ &&
        sample.offset + sample.size > static_cast<std::uint64_t>(fileSize_))
      completeDataEnd_ = Timestamp(sample.time);
    if (!tables.Next()) break;
  }
  if (!completeDataEnd_ && first_ == 0 && last_ == tables.count() - 1 && tables.count() > 1) {
    tables.MoveTo(last_);
    completeDataEnd_ = Timestamp(tables.current().time) + tables.LongestDuration(0, last_ - 1);
  }
  return true;
}

bool Mp4Source::Discarded(const mp4tag::TSampleInfo& sample) const {
  if (!hasEdit_) return false;
  // The last sample is taken to last as long as the edit.
  const std::int64_t duration = sample.index + 1 < tables_->count() ? sample.duration : editLength_;
  return (sample.time < editStart_ && sample.time + duration <= editStart_) || sample.time >= editEnd_;
}

void Mp4Source::ReadData(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) {
  if (size > data_.size()) {
    file_->Seek(static_cast<std::int64_t>(offset), TSeekOrigin::soBeginning);
    file_->ReadBuffer(out, size);
    return;
  }
  if (offset < dataStart_ || offset + size > dataStart_ + dataFill_) {
    const auto fill = static_cast<std::size_t>(
        std::min<std::uint64_t>(data_.size(), static_cast<std::uint64_t>(fileSize_) - offset));
    dataFill_ = 0;
    file_->Seek(static_cast<std::int64_t>(offset), TSeekOrigin::soBeginning);
    file_->ReadBuffer(data_.data(), fill);
    dataStart_ = offset;
    dataFill_ = fill;
  }
  std::memcpy(out, data_.data() + (offset - dataStart_), size);
}

bool Mp4Source::ReadPacket(AVPacket& packet) {
  if (next_ > last_) return false;
  try {
    mp4tag::TSampleTables& tables = *tables_;
    if (tables.current().index != next_) tables.MoveTo(next_);
    const mp4tag::TSampleInfo sample = tables.current();
    // The file ends inside this packet: what follows cannot be read either.
    if (sample.offset + sample.size > static_cast<std::uint64_t>(fileSize_)) return false;
    if (av_new_packet(&packet, static_cast<int>(sample.size)) < 0) return false;
    ReadData(sample.offset, sample.size, packet.data);
    const std::int64_t timestamp = Timestamp(sample.time);
    packet.pts = packet.dts = timestamp;
    packet.duration = next_ < last_ ? sample.duration : std::max<std::int64_t>(duration_ - timestamp, 0);
    packet.flags = AV_PKT_FLAG_KEY | (Discarded(sample) ? AV_PKT_FLAG_DISCARD : 0);
    packet.pos = static_cast<std::int64_t>(sample.offset);
    if (pendingSkip_ > 0) {
      std::uint8_t* side = av_packet_new_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
      if (side) {
        AV_WL32(side, static_cast<std::uint32_t>(std::min<std::int64_t>(pendingSkip_, INT32_MAX)));
        AV_WL32(side + 4, 0);
      }
      pendingSkip_ = 0;
    }
    ++next_;
    if (next_ <= last_) tables.Next();
    return true;
  } catch (const std::exception&) {  // the file cannot be read any further
    av_packet_unref(&packet);
    return false;
  }
}

bool Mp4Source::Seek(std::int64_t timestamp) {
  try {
    mp4tag::TSampleTables& tables = *tables_;
    // The last packet that starts at or before the timestamp, within the presentation.
    const std::int64_t time = std::clamp<std::int64_t>(timestamp, -kMaxTime, kMaxTime) - seekOrigin_ + editStart_;
    const std::uint64_t sample = time < firstTime_ ? first_ : std::clamp(tables.SampleAt(time), first_, last_);
    tables.MoveTo(sample);
    next_ = sample;
    // The decoder drops what is left of the encoder delay after the packets skipped.
    const std::int64_t skipped =
        av_rescale_q(tables.current().time - firstTime_, timeBase_, AVRational{1, parameters_->sample_rate});
    pendingSkip_ = std::max<std::int64_t>(startPad_ - skipped, 0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zentova::audio::detail
