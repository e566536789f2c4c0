#pragma once
// The edit list of a track (`elst` in trak/edts): which stretches of the track's media its
// presentation shows, one entry after the other. This is the one reader of edit lists; the
// demuxer of the audio library and the cutter both use it, and each applies the entries as it
// must.

#include <cstdint>
#include <vector>

#include "mp4tag/Boxes.h"
#include "mp4tag/Stream.h"

namespace zentova::mp4tag {

struct TEditListEntry {
  std::uint64_t Duration = 0;    // in the movie's timescale
  std::int64_t MediaTime = -1;   // in the media's timescale; -1: an empty edit, nothing shown
  std::int16_t RateInteger = 1;  // the playback rate, 16.16
  std::uint16_t RateFraction = 0;
  bool Empty() const { return MediaTime == -1; }
};

// The entries of the `elst` box whose header is Elst. Throws TMP4Error (naming the box) when
// its version is not 0 or 1, when it holds fewer entries than it says, or when an entry starts
// before the media (a media time below -1).
std::vector<TEditListEntry> ReadEditList(TStream& Stream, const TBoxHeader& Elst);

}  // namespace zentova::mp4tag
