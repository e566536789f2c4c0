#include "audio/Mp4Track.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "mp4tag/BoxFields.h"
#include "mp4tag/Boxes.h"
#include "mp4tag/BufferedStream.h"
#include "mp4tag/EditList.h"
#include "mp4tag/MovieHeaders.h"

namespace zentova::audio::detail {

using mp4tag::ForEachBox;
using mp4tag::GetUInt32BE;
using mp4tag::ReadBoxHeaderWithin;
using mp4tag::TBoxHeader;
using mp4tag::TFieldReader;
using mp4tag::ToAtomName;
using mp4tag::TMemoryStream;
using mp4tag::TMP4Error;
using mp4tag::TSeekOrigin;
using mp4tag::TStream;

namespace {

// Boxes read whole into memory (headers, sample descriptions, tag items) are at most this
// large; the sample tables are never read whole.
constexpr std::int64_t kMaxBoxBytes = 1 << 20;

// The reason a file is left to the other demuxer, thrown out of the nested walks.
struct Declined {
  std::string why;
};

[[noreturn]] void Decline(std::string why) { throw Declined{std::move(why)}; }

std::vector<std::uint8_t> ReadPayload(TStream& in, const TBoxHeader& box) {
  if (box.PayloadSize() > kMaxBoxBytes) Decline("the " + mp4tag::AtomNameText(box.Type) + " box is too large");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(box.PayloadSize()));
  in.Seek(box.PayloadPosition(), TSeekOrigin::soBeginning);
  in.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

// The child boxes of a payload held in memory, each with its payload.
void ForEachChild(std::span<const std::uint8_t> bytes,
                  const std::function<void(const TBoxHeader&, std::span<const std::uint8_t>)>& visit) {
  TMemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ForEachBox(stream, 0, stream.Size(), [&](const TBoxHeader& box) {
    visit(box, bytes.subspan(static_cast<std::size_t>(box.PayloadPosition()), static_cast<std::size_t>(box.PayloadSize())));
    return true;
  });
}

// Keeps the one box of a type, declining a track that has two.
void KeepOnce(std::optional<TBoxHeader>& slot, const TBoxHeader& box) {
  if (slot) Decline("the track has two " + mp4tag::AtomNameText(box.Type) + " boxes");
  slot = box;
}

// ---- Decoder configurations ----------------------------------------------------------------

class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() * 8 - position_; }
  bool ok() const { return ok_; }
  std::uint32_t Peek(unsigned count) const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t bit = position_ + i;
      const unsigned b = bit < bytes_.size() * 8 ? (bytes_[bit / 8] >> (7 - bit % 8)) & 1 : 0;
      value = value << 1 | b;
    }
    return value;
  }
  std::uint32_t Read(unsigned count) {
    if (left() < count) ok_ = false;
    const std::uint32_t value = Peek(count);
    position_ = std::min(position_ + count, bytes_.size() * 8);
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

struct AacConfig {
  int sampleRate = 0;
  int channels = 0;
};

// The parts of an AudioSpecificConfig that decide the stream's parameters. AAC whose
// spectral band replication is signalled in the configuration (explicitly or by a sync
// extension) is left to the other demuxer, which derives the stream's rate from it.
AacConfig ParseAudioSpecificConfig(std::span<const std::uint8_t> config) {
  static constexpr int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  static constexpr int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  Bits bits(config);
  std::uint32_t objectType = bits.Read(5);
  if (objectType == 31) objectType = 32 + bits.Read(6);
  const std::uint32_t rateIndex = bits.Read(4);
  const int rate = rateIndex == 15 ? static_cast<int>(bits.Read(24)) : kRates[rateIndex];
  const std::uint32_t channelConfig = bits.Read(4);
  if (!bits.ok()) Decline("the AAC configuration is cut short");
  if (objectType == 5 || objectType == 29) Decline("the AAC configuration signals SBR or PS");
  if (objectType < 1 || objectType > 4) Decline("AAC object type " + std::to_string(objectType));
  if (rate <= 0) Decline("the AAC configuration has no sample rate");
  if (channelConfig < 1 || channelConfig > 7) Decline("AAC channel configuration " + std::to_string(channelConfig));
  // A backward-compatible extension may follow anywhere in the rest; encoders write one
  // that says "no SBR" as often as one that signals it.
  while (bits.left() > 15) {
    if (bits.Peek(11) == 0x2b7) {
      bits.Read(11);
      std::uint32_t extensionType = bits.Read(5);
      if (extensionType == 31) extensionType = 32 + bits.Read(6);
      if (extensionType == 5 && bits.Read(1) == 1) Decline("the AAC configuration signals SBR");
      break;
    }
    bits.Read(1);
  }
  return {rate, kChannels[channelConfig]};
}

// An MPEG-4 descriptor's tag and length (up to four bytes of seven bits).
std::uint32_t ReadDescriptor(TFieldReader& in, std::uint8_t& tag) {
  tag = in.U8();
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = in.U8();
    length = length << 7 | (c & 0x7F);
    if (!(c & 0x80)) break;
  }
  return length;
}

// The AudioSpecificConfig from an elementary stream descriptor box.
std::vector<std::uint8_t> AacConfigFromEsds(std::span<const std::uint8_t> esds, std::uint32_t& averageBitrate) {
  TFieldReader in(esds, ToAtomName("esds"));
  in.Skip(4);  // version and flags
  std::uint8_t tag = 0;
  ReadDescriptor(in, tag);
  if (tag == 0x03) {  // ES_Descriptor
    in.Skip(2);       // ES_ID
    const std::uint8_t flags = in.U8();
    if (flags & 0x80) in.Skip(2);
    if (flags & 0x40) in.Skip(in.U8());
    if (flags & 0x20) in.Skip(2);
  } else {
    in.Skip(2);
  }
  ReadDescriptor(in, tag);
  if (tag != 0x04) Decline("the elementary stream descriptor has no decoder configuration");
  const std::uint8_t objectTypeIndication = in.U8();
  in.Skip(1 + 3 + 4);  // stream type, buffer size, maximum bit rate
  averageBitrate = in.U32();
  // MPEG-4 AAC, and MPEG-2 AAC Main, LC and SSR.
  if (objectTypeIndication != 0x40 && (objectTypeIndication < 0x66 || objectTypeIndication > 0x68))
    Decline("object type indication " + std::to_string(objectTypeIndication));
  const std::uint32_t length = ReadDescriptor(in, tag);
  if (tag != 0x05 || length == 0 || length > in.Remaining())
    Decline("the elementary stream descriptor has no decoder-specific configuration");
  const auto config = in.Take(length);
  return {config.begin(), config.end()};
}

CodecParametersPtr NewParameters(AVCodecID codec, std::uint32_t tag, std::span<const std::uint8_t> extradata,
                                 int sampleRate, int channels) {
  CodecParametersPtr parameters(avcodec_parameters_alloc());
  if (!parameters) throw std::bad_alloc();
  parameters->codec_type = AVMEDIA_TYPE_AUDIO;
  parameters->codec_id = codec;
  parameters->codec_tag = tag;
  parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!parameters->extradata) throw std::bad_alloc();
  std::memcpy(parameters->extradata, extradata.data(), extradata.size());
  parameters->extradata_size = static_cast<int>(extradata.size());
  parameters->sample_rate = sampleRate;
  parameters->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  parameters->ch_layout.nb_channels = channels;
  return parameters;
}

// The one sample description of the track: an 'mp4a' entry with an elementary stream
// descriptor, or an 'alac' entry with its 'alac' configuration box (either may sit in a
// QuickTime 'wave' box).
CodecParametersPtr ParseSampleDescription(std::span<const std::uint8_t> stsd) {
  TFieldReader in(stsd, ToAtomName("stsd"));
  const std::uint8_t stsdVersion = in.U8();
  in.Skip(3);
  if (in.U32() != 1) Decline("the track has more than one sample description");
  const std::uint32_t size = in.U32();
  const auto type = in.Take(4);
  if (size < 8 + 28 || size - 8 > in.Remaining()) Decline("the sample description is malformed");
  TFieldReader entry(in.Take(size - 8), mp4tag::TAtomName{type[0], type[1], type[2], type[3]});
  entry.Skip(6 + 2);  // reserved, data reference index
  const std::uint16_t version = entry.U16();
  entry.Skip(2 + 4);  // revision, vendor
  entry.Skip(2);  // channel count: the codec's configuration gives it
  const std::uint16_t sampleSize = entry.U16();
  entry.Skip(2 + 2 + 4);  // compression id, packet size, sample rate
  // QuickTime's version 1 adds four fields; others lay the entry out otherwise.
  if (version == 1 && stsdVersion == 0)
    entry.Skip(16);
  else if (version != 0)
    Decline("sound sample description version " + std::to_string(version));

  const std::string format(type.begin(), type.end());
  const char* wanted = format == "mp4a" ? "esds" : format == "alac" ? "alac" : nullptr;
  if (!wanted) Decline("codec " + format);
  std::vector<std::vector<std::uint8_t>> found;
  const auto collect = [&](const TBoxHeader& box, std::span<const std::uint8_t> payload) {
    if (box.Is(wanted)) found.emplace_back(payload.begin(), payload.end());
  };
  const auto children = entry.Rest();
  ForEachChild(children, [&](const TBoxHeader& box, std::span<const std::uint8_t> payload) {
    collect(box, payload);
    if (box.Is("wave")) ForEachChild(payload, collect);
  });
  if (found.size() != 1) Decline(std::string("the sample description has no single ") + wanted + " box");

  if (format == "mp4a") {
    std::uint32_t bitrate = 0;
    const std::vector<std::uint8_t> config = AacConfigFromEsds(found.front(), bitrate);
    const AacConfig aac = ParseAudioSpecificConfig(config);
    CodecParametersPtr parameters = NewParameters(AV_CODEC_ID_AAC, MKTAG('m', 'p', '4', 'a'), config, aac.sampleRate, aac.channels);
    parameters->bits_per_coded_sample = sampleSize;
    parameters->bit_rate = bitrate;
    return parameters;
  }
  // The decoder takes the whole box, header included; its 24-byte configuration gives the
  // channels at byte 21 and the rate at byte 32.
  const std::vector<std::uint8_t>& payload = found.front();
  if (payload.size() != 28) Decline("the Apple Lossless configuration has " + std::to_string(payload.size()) + " bytes");
  std::array<std::uint8_t, 36> extradata{};
  mp4tag::PutUInt32BE(extradata.data(), 36);
  std::memcpy(extradata.data() + 4, "alac", 4);
  std::memcpy(extradata.data() + 8, payload.data(), payload.size());
  const int channels = extradata[21];
  const auto rate = static_cast<int>(GetUInt32BE(extradata.data() + 32));
  if (channels == 0 || rate <= 0) Decline("the Apple Lossless configuration gives no channels or rate");
  CodecParametersPtr parameters = NewParameters(AV_CODEC_ID_ALAC, MKTAG('a', 'l', 'a', 'c'), extradata, rate, channels);
  parameters->bits_per_coded_sample = sampleSize;
  return parameters;
}

// ---- Encoder delay from iTunSMPB ---------------------------------------------------------

// The encoder delay of one freeform item ("----" with mean, name and data): the second of
// the hexadecimal numbers of an "iTunSMPB" value, when it lies between 1 and 16383.
std::optional<std::uint32_t> PrimingOfItem(std::span<const std::uint8_t> item) {
  std::optional<std::string> mean, name, value;
  TFieldReader in(item, ToAtomName("----"));
  for (int i = 0; i < 3 && in.Remaining() > 12; ++i) {
    const std::uint32_t length = in.U32();
    const auto type = in.Take(4);
    in.Skip(4);  // version and flags
    if (length < 12 || length - 12 > in.Remaining()) break;
    std::size_t bytes = length - 12;
    std::optional<std::string>* slot = nullptr;
    if (std::memcmp(type.data(), "mean", 4) == 0) {
      slot = &mean;
    } else if (std::memcmp(type.data(), "name", 4) == 0) {
      slot = &name;
    } else if (std::memcmp(type.data(), "data", 4) == 0 && bytes > 4) {
      in.Skip(4);  // locale
      bytes -= 4;
      slot = &value;
    } else {
      break;
    }
    if (*slot) break;
    const auto text = in.Take(bytes);
    // Read as C strings: up to the first zero byte.
    *slot = std::string(reinterpret_cast<const char*>(text.data()),
                        strnlen(reinterpret_cast<const char*>(text.data()), text.size()));
  }
  if (!mean || !name || !value || *name != "iTunSMPB") return std::nullopt;
  unsigned priming = 0, padding = 0, samples = 0;
  if (std::sscanf(value->c_str(), "%*X %X %X %X", &priming, &padding, &samples) != 3) return std::nullopt;
  if (priming == 0 || priming >= 16384) return std::nullopt;
  return priming;
}

// The encoder delay of the last valid iTunSMPB item among the tags of a udta, meta or ilst
// box; a meta box's children start at its handler box, wherever that is.
std::optional<std::uint32_t> FindPriming(TStream& in, const TBoxHeader& box) {
  std::optional<std::uint32_t> priming;
  const auto visitChildren = [&](std::int64_t begin, std::int64_t end) {
    ForEachBox(in, begin, end, [&](const TBoxHeader& child) {
      if (child.Is("meta") || child.Is("ilst")) {
        if (auto p = FindPriming(in, child)) priming = p;
      } else if (child.Is("----") && child.PayloadSize() <= kMaxBoxBytes) {
        if (auto p = PrimingOfItem(ReadPayload(in, child))) priming = p;
      }
      return true;
    });
  };
  if (box.Is("meta")) {
    std::array<std::uint8_t, 64> head{};
    const auto bytes = static_cast<std::size_t>(std::min<std::int64_t>(box.PayloadSize(), head.size()));
    in.Seek(box.PayloadPosition(), TSeekOrigin::soBeginning);
    in.ReadBuffer(head.data(), bytes);
    for (std::size_t at = 4; at + 4 <= bytes && box.PayloadSize() - static_cast<std::int64_t>(at) > 8; at += 4) {
      if (std::memcmp(head.data() + at, "hdlr", 4) == 0) {
        visitChildren(box.PayloadPosition() + static_cast<std::int64_t>(at) - 4, box.End());
        break;
      }
    }
  } else if (box.Is("udta") || box.Is("ilst")) {
    visitChildren(box.PayloadPosition(), box.End());
  }
  return priming;
}

// ---- The movie box ------------------------------------------------------------------------

std::optional<TBoxHeader> ChildOf(TStream& in, const TBoxHeader& box, std::string_view type) {
  return mp4tag::FindBox(in, box.PayloadPosition(), box.End(), type);
}

// Whether a trak box holds audio: its media handler is 'soun' (or 'm1a ').
bool IsAudioTrack(TStream& in, const TBoxHeader& trak) {
  const auto mdia = ChildOf(in, trak, "mdia");
  const auto hdlr = mdia ? ChildOf(in, *mdia, "hdlr") : std::nullopt;
  if (!hdlr || hdlr->PayloadSize() < 12) return false;
  const mp4tag::TAtomName handler = mp4tag::ReadHandlerBox(in, *hdlr).HandlerType;
  return handler == ToAtomName("soun") || handler == ToAtomName("m1a ");
}

// A timescale the decoder's arithmetic takes.
void CheckTimescale(std::uint32_t timescale) {
  if (timescale == 0 || timescale > 0x7FFFFFFF) Decline("a timescale of " + std::to_string(timescale));
}

void ReadMediaHeader(TStream& in, const TBoxHeader& mdhd, Mp4Track& track) {
  const mp4tag::TMediaHeaderBox h = mp4tag::ReadMediaHeaderBox(in, mdhd);
  CheckTimescale(h.Timescale);
  if (h.Duration > 0x7FFFFFFFFFFFFFFF) Decline("a negative media duration");
  track.mediaTimescale = h.Timescale;
  track.mediaDuration = static_cast<std::int64_t>(h.Duration);
}

void ReadEdits(TStream& in, const TBoxHeader& edts, Mp4Track& track) {
  std::optional<TBoxHeader> elst;
  ForEachBox(in, edts.PayloadPosition(), edts.End(), [&](const TBoxHeader& box) {
    if (box.Is("elst")) KeepOnce(elst, box);
    return true;
  });
  if (!elst) return;
  if (elst->PayloadSize() > kMaxBoxBytes) Decline("the elst box is too large");
  const std::vector<mp4tag::TEditListEntry> entries = mp4tag::ReadEditList(in, *elst);
  if (entries.empty()) return;
  if (entries.size() > 1) Decline("the edit list has " + std::to_string(entries.size()) + " edits");
  if (entries[0].Empty()) Decline("the edit list starts with an empty edit");
  track.hasEdit = true;
  track.editMediaTime = entries[0].MediaTime;
  track.editDuration = entries[0].Duration;
}

void ReadSampleTable(TStream& in, const TBoxHeader& stbl, Mp4Track& track) {
  std::optional<TBoxHeader> stsd, stts, stsc, sizes, offsets;
  ForEachBox(in, stbl.PayloadPosition(), stbl.End(), [&](const TBoxHeader& box) {
    if (box.Is("stsd")) {
      KeepOnce(stsd, box);
    } else if (box.Is("stts")) {
      KeepOnce(stts, box);
    } else if (box.Is("stsc")) {
      KeepOnce(stsc, box);
    } else if (box.Is("stsz") || box.Is("stz2")) {
      KeepOnce(sizes, box);
    } else if (box.Is("stco") || box.Is("co64")) {
      KeepOnce(offsets, box);
    } else if (box.Is("stss") || box.Is("stps") || box.Is("ctts")) {
      Decline("the audio track has a " + mp4tag::AtomNameText(box.Type) + " table");
    }
    return true;
  });
  if (!stsd || !stts || !stsc || !sizes || !offsets) Decline("the track lacks a sample table");
  track.parameters = ParseSampleDescription(ReadPayload(in, *stsd));
  const auto span = [](const TBoxHeader& box) { return mp4tag::TBoxSpan{box.PayloadPosition(), box.PayloadSize()}; };
  track.tables.times = span(*stts);
  track.tables.chunks = span(*stsc);
  track.tables.sizes = span(*sizes);
  track.tables.offsets = span(*offsets);
  track.tables.compactSizes = sizes->Is("stz2");
  track.tables.wideOffsets = offsets->Is("co64");
}

// Samples that live in another file (a QuickTime alias) are not read.
void CheckDataReferences(TStream& in, const TBoxHeader& dinf) {
  const auto dref = ChildOf(in, dinf, "dref");
  if (!dref || dref->PayloadSize() < 8) return;
  ForEachBox(in, dref->PayloadPosition() + 8, dref->End(), [&](const TBoxHeader& entry) {
    if (entry.Is("alis")) Decline("the track's samples lie in another file");
    return true;
  });
}

void ReadTrack(TStream& in, const TBoxHeader& trak, Mp4Track& track) {
  std::optional<TBoxHeader> mdia, edts;
  ForEachBox(in, trak.PayloadPosition(), trak.End(), [&](const TBoxHeader& box) {
    if (box.Is("mdia")) {
      KeepOnce(mdia, box);
    } else if (box.Is("edts")) {
      KeepOnce(edts, box);
    } else if (box.Is("udta") || box.Is("meta")) {
      if (auto p = FindPriming(in, box)) track.priming = p, track.primingInTrack = true;
    }
    return true;
  });
  if (!mdia) Decline("the track has no media box");
  if (edts) ReadEdits(in, *edts, track);
  std::optional<TBoxHeader> mdhd, minf;
  ForEachBox(in, mdia->PayloadPosition(), mdia->End(), [&](const TBoxHeader& box) {
    if (box.Is("mdhd")) KeepOnce(mdhd, box);
    if (box.Is("minf")) KeepOnce(minf, box);
    return true;
  });
  if (!mdhd || !minf) Decline("the track has no media header or information box");
  ReadMediaHeader(in, *mdhd, track);
  std::optional<TBoxHeader> stbl;
  ForEachBox(in, minf->PayloadPosition(), minf->End(), [&](const TBoxHeader& box) {
    if (box.Is("stbl")) KeepOnce(stbl, box);
    if (box.Is("dinf")) CheckDataReferences(in, box);
    return true;
  });
  if (!stbl) Decline("the track has no sample table box");
  ReadSampleTable(in, *stbl, track);
}

}  // namespace

std::optional<Mp4Track> ReadFirstAudioTrack(TStream& file, std::int64_t fileSize, std::string& why) {
  mp4tag::TBufferedStream in(file);
  try {
    // The top level, up to a box that runs past the end of the file (as a cut-short file's
    // media data does).
    std::optional<TBoxHeader> moov;
    for (std::int64_t position = 0;;) {
      in.Seek(position, TSeekOrigin::soBeginning);
      TBoxHeader box;
      try {
        if (!ReadBoxHeaderWithin(in, fileSize, box, true)) break;
      } catch (const TMP4Error&) {
        break;
      }
      if (box.Is("moof")) Decline("a fragmented file");
      if (box.Is("moov") && !moov) moov = box;
      position = box.End();
    }
    if (!moov) Decline("no movie box");

    Mp4Track track;
    std::optional<TBoxHeader> audio;
    bool audioLast = false;  // the last track so far is the audio track
    bool movieHeader = false;
    std::optional<std::uint32_t> moviePriming;
    ForEachBox(in, moov->PayloadPosition(), moov->End(), [&](const TBoxHeader& box) {
      if (box.Is("mvhd") && !movieHeader) {
        track.movieTimescale = mp4tag::ReadMovieHeaderBox(in, box).Timescale;
        CheckTimescale(track.movieTimescale);
        movieHeader = true;
      } else if (box.Is("mvex")) {
        Decline("a fragmented file");
      } else if (box.Is("trak")) {
        audioLast = !audio && IsAudioTrack(in, box);
        if (audioLast) audio = box;
      } else if ((box.Is("udta") || box.Is("meta")) && audioLast) {
        // Tags after the audio track's box apply to it.
        if (auto p = FindPriming(in, box)) moviePriming = p;
      }
      return true;
    });
    if (!audio) Decline("no audio track");
    ReadTrack(in, *audio, track);
    if (moviePriming) track.priming = moviePriming, track.primingInTrack = false;
    if (track.hasEdit && !movieHeader) Decline("the edit list has no movie timescale");
    return track;
  } catch (const Declined& declined) {
    why = declined.why;
  } catch (const TMP4Error& error) {
    why = error.what();
  }
  return std::nullopt;
}

}  // namespace zentova::audio::detail
