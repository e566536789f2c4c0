#pragma once
// The movie of one MP4 source as the cutter sees it: its boxes as they stand (to be copied
// into an output) and, for every track, its sample tables and its edit list as a presentation
// timeline in the track's media timescale.
//
// The model keeps the source's `moov` box in memory; the RawBox spans point into it, so a
// SourceMovie can be moved but not copied.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mp4cut/cutter/ByteStream.h"
#include "mp4cut/cutter/Fields.h"
#include "mp4cut/cutter/SampleTable.h"
#include "mp4tag/Stream.h"

namespace zentova::cutter {

// mvhd, tkhd and mdhd begin alike: version and flags, creation and modification times, a
// 32-bit word (the timescale; for tkhd the track ID followed by a reserved word) and a duration.
// What follows is kept as it stands.
struct TimeHeader {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  std::uint64_t creationTime = 0;
  std::uint64_t modificationTime = 0;
  std::uint32_t word = 0;      // timescale (mvhd, mdhd) or track ID (tkhd)
  std::uint32_t reserved = 0;  // tkhd only
  std::uint64_t duration = 0;
  std::span<const std::uint8_t> tail;
};

// One entry of a presentation timeline, in the track's media timescale.
struct Edit {
  std::int64_t duration = 0;
  std::int64_t mediaTime = -1;  // -1: nothing is presented (an empty edit)
  bool empty() const { return mediaTime < 0; }
};

// A reference from one track to others (a child of tref): "chap" names the chapter track.
struct TrackReference {
  FourCC type{};
  std::vector<std::uint32_t> trackIds;
};

struct SourceTrack {
  std::uint32_t id = 0;
  FourCC handler{};  // "soun", "vide", "text", ...
  FourCC codec{};    // type of the first sample entry
  std::uint32_t timescale = 0;
  TimeHeader trackHeader;
  TimeHeader mediaHeader;
  std::vector<RawBox> trakChildren, mdiaChildren, minfChildren, stblChildren;
  RawBox sampleDescriptions;

  SampleTable table;
  std::vector<RawBox> groupDescriptions;   // sgpd boxes, as they stand
  std::vector<TrackReference> references;  // tref

  std::vector<Edit> edits;            // the presentation timeline (at least one entry)
  std::int64_t presentationDuration = 0;  // the sum of the edits
  std::uint32_t preroll = 0;          // samples to decode before the first one presented

  std::int64_t MediaDuration() const { return table.MediaDuration(); }
  bool IsAudio() const { return handler == ToAtomName("soun"); }
  bool IsVideo() const { return handler == ToAtomName("vide"); }
};

// The chapter list some writers keep in the movie's user data ('chpl'): start times in units of
// 100 nanoseconds, and titles. At most 255 entries.
struct ChapterList {
  struct Entry {
    std::int64_t start = 0;
    std::vector<std::uint8_t> title;
  };
  std::uint8_t version = 1;
  std::uint32_t flags = 0;
  std::uint32_t reserved = 0;  // version 1 only
  std::vector<Entry> entries;
};
inline constexpr std::uint64_t kChapterTimescale = 10'000'000;

struct SourceMovie {
  SourceMovie() = default;
  SourceMovie(SourceMovie&&) = default;
  SourceMovie& operator=(SourceMovie&&) = default;
  SourceMovie(const SourceMovie&) = delete;
  SourceMovie& operator=(const SourceMovie&) = delete;

  std::filesystem::path path;
  std::int64_t fileSize = 0;
  std::unique_ptr<mp4tag::TStream> file;  // the source, when ReadMovie opened it
  mp4tag::TStream* stream = nullptr;       // the source as read: samples and fragments come from it
  bool fragmented = false;           // samples lie in movie fragments after the moov box
  std::vector<std::uint8_t> ftyp;  // the whole box
  std::unique_ptr<ByteStream> moov;  // the whole box; every RawBox below points into it
  TimeHeader movieHeader;
  std::uint32_t timescale = 0;
  std::vector<RawBox> moovChildren;  // in file order, mvhd and trak included
  std::vector<SourceTrack> tracks;   // in the order of their trak boxes
  std::vector<RawBox> userData;      // the children of moov/udta, in file order
  std::optional<ChapterList> chapters;  // from moov/udta/chpl, when present and readable

  // Presentation length: the longest track, in seconds as nanoseconds.
  std::int64_t DurationNanoseconds() const;
};

void WriteChapterList(TBoxWriter& out, const ChapterList& chapters);

// Reads the movie of an MP4 file, fragmented or not. Throws CutError for a file that cannot be
// read, is not an MP4 file, keeps its media in other files or whose tables or fragments
// contradict each other.
SourceMovie ReadMovie(const std::filesystem::path& path);
// The same for a file image in any stream (tests build small ones in memory); the stream must
// outlive the movie.
SourceMovie ReadMovie(mp4tag::TStream& file);

}  // namespace zentova::cutter
