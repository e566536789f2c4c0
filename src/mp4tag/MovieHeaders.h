#pragma once
// The header boxes of a movie and its tracks: `mvhd` (moov), `tkhd` (trak), `mdhd` (trak/mdia)
// and `hdlr` (trak/mdia, and meta). This is the one reader of each; the tag library, the chapter
// code, the cutter and the demuxer all read them here.
//
// mvhd, tkhd and mdhd begin alike: version and flags, then the creation and modification times,
// a 32-bit word (the timescale; for tkhd the track ID and a reserved word) and the duration, each
// time 32 bits wide in version 0 and 64 in version 1. Other versions are refused: their layout is
// not known. What follows the duration is read too (the box must hold it) and is also given as a
// tail, so that a writer that changes the times can copy the rest as it stands.
//
// Errors: a box shorter than its fields, or of an unknown version, throws TMP4Error naming it and
// where it starts (BoxFields.h). Values are given as stored: a timescale of 0 is for the caller to
// refuse.

#include <cstdint>
#include <span>
#include <string>

#include "mp4tag/BoxFields.h"

namespace zentova::mp4tag {

// What mvhd, tkhd and mdhd share.
struct TTimedHeader {
  std::uint8_t Version = 0;
  std::uint32_t Flags = 0;
  std::uint64_t CreationTime = 0;
  std::uint64_t ModificationTime = 0;
  std::uint64_t Duration = 0;  // in the movie's timescale (mvhd, tkhd) or the media's (mdhd)
  std::size_t TailOffset = 0;  // where the fields after the duration begin in the payload
};

struct TMovieHeaderBox : TTimedHeader {
  std::uint32_t Timescale = 0;
  std::uint32_t NextTrackId = 0;
  std::size_t NextTrackIdOffset = 0;  // in the payload
};

struct TTrackHeaderBox : TTimedHeader {
  std::uint32_t TrackId = 0;
  std::uint32_t Reserved = 0;  // the word after the track ID
  std::uint32_t Width = 0;     // 16.16
  std::uint32_t Height = 0;    // 16.16
  bool Enabled() const { return (Flags & 1) != 0; }
};

struct TMediaHeaderBox : TTimedHeader {
  std::uint32_t Timescale = 0;
  std::uint16_t Language = 0;  // ISO 639-2/T, three 5-bit letters
};

struct THandlerBox {
  TAtomName HandlerType{};  // "soun", "vide", "text", "mdir" ...
  std::string Name;         // as stored (up to a terminating zero), empty when the box has none
};

// From a payload in memory; Box names the box in errors.
TMovieHeaderBox ReadMovieHeaderBox(std::span<const std::uint8_t> Payload, const TBoxHeader& Box);
TTrackHeaderBox ReadTrackHeaderBox(std::span<const std::uint8_t> Payload, const TBoxHeader& Box);
TMediaHeaderBox ReadMediaHeaderBox(std::span<const std::uint8_t> Payload, const TBoxHeader& Box);
THandlerBox ReadHandlerBox(std::span<const std::uint8_t> Payload, const TBoxHeader& Box);

// From the box's payload in a stream (TStreamError when the stream cannot deliver it).
TMovieHeaderBox ReadMovieHeaderBox(TStream& Stream, const TBoxHeader& Box);
TTrackHeaderBox ReadTrackHeaderBox(TStream& Stream, const TBoxHeader& Box);
TMediaHeaderBox ReadMediaHeaderBox(TStream& Stream, const TBoxHeader& Box);
THandlerBox ReadHandlerBox(TStream& Stream, const TBoxHeader& Box);

}  // namespace zentova::mp4tag
