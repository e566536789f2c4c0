#pragma once
// The first audio track of an MPEG-4 file as the movie box describes it: its codec (AAC or
// Apple Lossless) with the decoder's configuration, its timescales and edit, the encoder
// delay an iTunes-style "iTunSMPB" item gives, and where its sample tables lie. Reads only
// the boxes on the way to those; the sample tables themselves are left for the MP4 library's
// reader (mp4tag::TSampleTables).

#include <cstdint>
#include <optional>
#include <string>

#include "audio/FfmpegHandles.h"
#include "mp4tag/SampleTables.h"
#include "mp4tag/Stream.h"

namespace zentova::audio::detail {

struct Mp4Track {
  CodecParametersPtr parameters;   // codec, decoder configuration (extradata), rate, channels
  mp4tag::TSampleTableBoxes tables;
  std::uint32_t mediaTimescale = 0;
  std::int64_t mediaDuration = 0;  // mdhd
  std::uint32_t movieTimescale = 0;
  // The one edit of the track's edit list, if it has one: it presents the media from
  // `editMediaTime` (media timescale) for `editDuration` (movie timescale).
  bool hasEdit = false;
  std::int64_t editMediaTime = 0;
  std::uint64_t editDuration = 0;
  // Encoder delay from an "iTunSMPB" item that applies to this track, and whether that item
  // lies in the track's own box (rather than after it in the movie box).
  std::optional<std::uint32_t> priming;
  bool primingInTrack = false;
};

// Reads the movie box of `file` (whose size is `fileSize`) and describes its first audio
// track. Returns nothing and says why when the file is not an MPEG-4 file, or is one whose
// first audio track this reader does not take on: fragmented files, codecs other than AAC
// (without SBR signalling) and Apple Lossless, edit lists other than a single edit, several
// sample descriptions, sync or composition tables, and anything malformed. Throws
// mp4tag::TStreamError when the file cannot be read.
std::optional<Mp4Track> ReadFirstAudioTrack(mp4tag::TStream& file, std::int64_t fileSize, std::string& why);

}  // namespace zentova::audio::detail
