#include "mp4tag/MovieHeaders.h"

#include <algorithm>
#include <cstring>

namespace zentova::mp4tag {

namespace {

// The stream variants read no more than this of a payload: every field lies in it.
constexpr std::size_t kHeaderBytes = 1024;

// Version and flags, checking the version.
void ReadVersion(TFieldReader& in, TTimedHeader& h) {
  h.Version = in.U8();
  h.Flags = in.U24();
  if (h.Version > 1) in.Malformed("version " + std::to_string(h.Version) + " is not known");
}

// The times and the 32-bit word(s) between them and the duration; `words` is 1, or 2 for tkhd.
void ReadTimes(TFieldReader& in, TTimedHeader& h, std::uint32_t* words, int count) {
  const bool wide = h.Version == 1;
  h.CreationTime = in.Sized(wide);
  h.ModificationTime = in.Sized(wide);
  for (int i = 0; i < count; ++i) words[i] = in.U32();
  h.Duration = in.Sized(wide);
  h.TailOffset = in.Position();
}

}  // namespace

TMovieHeaderBox ReadMovieHeaderBox(std::span<const std::uint8_t> Payload, const TBoxHeader& Box) {
  TFieldReader in(Payload, Box);
  TMovieHeaderBox h;
  ReadVersion(in, h);
  ReadTimes(in, h, &h.Timescale, 1);
  in.Skip(4 + 2 + 2 + 8 + 36 + 24);  // rate, volume, reserved, matrix, pre-defined
  h.NextTrackIdOffset = in.Position();
  h.NextTrackId = in.U32();
  return h;
}

TTrackHeaderBox ReadTrackHeaderBox(std::span<const std::uint8_t> Payload, const TBoxHeader& Box) {
  TFieldReader in(Payload, Box);
  TTrackHeaderBox h;
  ReadVersion(in, h);
  std::uint32_t words[2] = {};
  ReadTimes(in, h, words, 2);
  h.TrackId = words[0];
  h.Reserved = words[1];
  in.Skip(8 + 2 + 2 + 2 + 2 + 36);  // reserved, layer, alternate group, volume, reserved, matrix
  h.Width = in.U32();
  h.Height = in.U32();
  return h;
}

TMediaHeaderBox ReadMediaHeaderBox(std::span<const std::uint8_t> Payload, const TBoxHeader& Box) {
  TFieldReader in(Payload, Box);
  TMediaHeaderBox h;
  ReadVersion(in, h);
  ReadTimes(in, h, &h.Timescale, 1);
  h.Language = in.U16();
  in.Skip(2);  // pre-defined
  return h;
}

THandlerBox ReadHandlerBox(std::span<const std::uint8_t> Payload, const TBoxHeader& Box) {
  TFieldReader in(Payload, Box);
  THandlerBox h;
  in.Skip(4 + 4);  // version and flags, pre-defined (QuickTime: the component type)
  h.HandlerType = in.Type();
  // Three reserved words, then the name; some writers stop after the type.
  if (in.Remaining() > 12) {
    in.Skip(12);
    const auto name = in.Rest();
    const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
    h.Name.assign(name.begin(), end);
  }
  return h;
}

TMovieHeaderBox ReadMovieHeaderBox(TStream& Stream, const TBoxHeader& Box) {
  return ReadMovieHeaderBox(ReadBoxPayload(Stream, Box, kHeaderBytes), Box);
}

TTrackHeaderBox ReadTrackHeaderBox(TStream& Stream, const TBoxHeader& Box) {
  return ReadTrackHeaderBox(ReadBoxPayload(Stream, Box, kHeaderBytes), Box);
}

TMediaHeaderBox ReadMediaHeaderBox(TStream& Stream, const TBoxHeader& Box) {
  return ReadMediaHeaderBox(ReadBoxPayload(Stream, Box, kHeaderBytes), Box);
}

THandlerBox ReadHandlerBox(TStream& Stream, const TBoxHeader& Box) {
  return ReadHandlerBox(ReadBoxPayload(Stream, Box, kHeaderBytes), Box);
}

}  // namespace zentova::mp4tag
