/*
 * Reads an MP4 source into the cutter's model. One walk over the top-level boxes keeps the ftyp
 * box and finds the moov box, which is then held in memory, so every RawBox below is a span into
 * that copy. Each trak is read, in file order, into a SourceTrack: its headers, a SampleTable
 * built from the stbl children (for tracks the movie extends, plus a reader of their track runs),
 * a roll pre-roll, track references, and an edit list converted to the media timescale. Library
 * read and stream errors become CutError messages at the ReadMovie boundary, and WriteChapterList
 * writes back the chpl form parsed here.
 */
#include "mp4cut/cutter/Movie.h"

#include <algorithm>
#include <array>
#include <limits>

#include "mp4cut/cutter/TimeMath.h"
#include "mp4tag/Boxes.h"
#include "mp4tag/EditList.h"
#include "mp4tag/Fragments.h"
#include "mp4tag/MovieHeaders.h"

namespace zentova::cutter {
namespace {

using mp4tag::TBoxHeader;

// The header of a box of the movie box in memory, as the library's readers take it.
TBoxHeader HeaderOf(ByteStream& moov, const RawBox& box) {
  TBoxHeader header;
  header.Type = box.type;
  // Positions are file positions, so the library readers see the box where it stands in the file
  // even though its bytes come from the in-memory copy.
  header.Position = moov.PositionOf(box.bytes.data());
  header.Size = static_cast<std::int64_t>(box.bytes.size());
  // The header size is derived from the spans: whatever bytes come before the payload count as the
  // header.
  header.HeaderSize = static_cast<std::int32_t>(box.bytes.size() - box.payload.size());
  return header;
}

// The boxes inside `parent`, after `skip` bytes of its payload (the version and flags of a full
// box, the entry count of a sample description box).
std::vector<RawBox> ChildBoxes(ByteStream& moov, const RawBox& parent, std::size_t skip = 0) {
  // A skip larger than the payload, as in a truncated full box, yields no children instead of a
  // range whose begin lies after its end.
  if (skip > parent.payload.size()) return {};
  const std::int64_t begin = moov.PositionOf(parent.payload.data()) + static_cast<std::int64_t>(skip);
  const std::int64_t end = moov.PositionOf(parent.payload.data()) + static_cast<std::int64_t>(parent.payload.size());
  std::vector<RawBox> children;
  mp4tag::ForEachBox(moov, begin, end, [&](const TBoxHeader& box) {
    RawBox child;
    child.type = box.Type;
    child.position = box.Position;
    // Position minus Origin turns a file position back into an index into the moov bytes, so each
    // child span shares the moov buffer and is valid only while that buffer is.
    child.bytes = moov.Bytes().subspan(static_cast<std::size_t>(box.Position - moov.Origin()), static_cast<std::size_t>(box.Size));
    child.payload = child.bytes.subspan(static_cast<std::size_t>(box.HeaderSize));
    children.push_back(child);
    // Returning true keeps the walk going to the end of the parent's payload.
    return true;
  });
  return children;
}

const RawBox& RequireChild(const std::vector<RawBox>& boxes, std::string_view type, std::string_view parent) {
  const RawBox* box = FindChild(boxes, type);
  // A missing required box ends the read with a message naming both types, e.g. "a 'trak' box has
  // no 'mdia' box".
  if (!box) throw CutError("malformed MP4 file: a '" + std::string(parent) + "' box has no '" + std::string(type) + "' box");
  return *box;
}

// Copies the fields that mvhd, tkhd and mdhd share. `word` and `reserved` are passed in because
// their meaning differs per box, and the tail span (the payload from TailOffset on) lets the
// writer copy the rest of the header unchanged.
TimeHeader ToTimeHeader(const RawBox& box, const mp4tag::TTimedHeader& read, std::uint32_t word, std::uint32_t reserved) {
  TimeHeader h;
  h.version = read.Version;
  h.flags = read.Flags;
  h.creationTime = read.CreationTime;
  h.modificationTime = read.ModificationTime;
  h.word = word;
  h.reserved = reserved;
  h.duration = read.Duration;
  h.tail = box.payload.subspan(read.TailOffset);
  return h;
}

TimeHeader ReadMovieHeader(ByteStream& moov, const RawBox& box) {
  const mp4tag::TMovieHeaderBox h = mp4tag::ReadMovieHeaderBox(box.payload, HeaderOf(moov, box));
  // For mvhd the 32-bit word is the movie timescale and there is no reserved word.
  return ToTimeHeader(box, h, h.Timescale, 0);
}

TimeHeader ReadTrackHeader(ByteStream& moov, const RawBox& box) {
  const mp4tag::TTrackHeaderBox h = mp4tag::ReadTrackHeaderBox(box.payload, HeaderOf(moov, box));
  // For tkhd the word is the track ID, and the reserved word after it is kept so it can be written
  // back.
  return ToTimeHeader(box, h, h.TrackId, h.Reserved);
}

TimeHeader ReadMediaHeader(ByteStream& moov, const RawBox& box) {
  const mp4tag::TMediaHeaderBox h = mp4tag::ReadMediaHeaderBox(box.payload, HeaderOf(moov, box));
  return ToTimeHeader(box, h, h.Timescale, 0);
}

// The largest negative roll distance of a 'roll' or 'prol' group description: how many samples
// before the first one presented must be decoded.
std::uint32_t RollDistance(const RawBox& sgpd) {
  TFieldReader in = Fields(sgpd);
  // The version decides the layout. Version 1 carries a default entry length (0 means each entry
  // states its own), version 2 and above carry a default description index that is skipped, and
  // version 0 has neither, so each entry is read as its 2-byte distance alone.
  const std::uint8_t version = in.U8();
  in.Skip(3);
  const FourCC type = in.Type();
  if (type != ToAtomName("roll") && type != ToAtomName("prol")) return 0;
  std::uint32_t defaultLength = 0;
  if (version == 1) defaultLength = in.U32();
  if (version >= 2) in.Skip(4);
  const std::uint32_t entries = in.U32();
  std::uint32_t preroll = 0;
  for (std::uint32_t e = 0; e < entries; ++e) {
    std::uint32_t length = defaultLength;
    if (version == 1 && defaultLength == 0) length = in.U32();
    // An entry too short to hold the 2-byte distance is reported as malformed.
    if (version == 1 && length < 2) in.Malformed("a roll entry is shorter than 2 bytes");
    const auto distance = static_cast<std::int16_t>(in.U16());
    // Skips the rest of a version 1 entry, so the next entry starts at its own length boundary.
    if (version == 1) in.Skip(length - 2);
    // Only negative distances name samples before the presented one. Entries of -1, 2 and -3 give
    // a preroll of 3.
    if (distance < 0) preroll = std::max<std::uint32_t>(preroll, static_cast<std::uint32_t>(-distance));
  }
  return preroll;
}

// The edit list as a timeline in the media timescale. Boundaries are converted from the movie
// timescale one by one, so that the converted entries add up to the converted total.
std::vector<Edit> ReadEdits(ByteStream& moov, const RawBox* elst, std::uint32_t movieTimescale, const SourceTrack& track) {
  std::vector<Edit> edits;
  if (elst) {
    const std::vector<mp4tag::TEditListEntry> entries = mp4tag::ReadEditList(moov, HeaderOf(moov, *elst));
    std::int64_t movieTime = 0;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const mp4tag::TEditListEntry& entry = entries[e];
      // Durations above half the int64 range are rejected before they are added to the running
      // movie time.
      if (entry.Duration > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2))
        Fields(*elst).Malformed("an edit is too long");
      // Empty edits may carry any rate. A presented edit at any rate but 1.0 cannot be cut, so the
      // whole track is refused.
      if (!entry.Empty() && (entry.RateInteger != 1 || entry.RateFraction != 0))
        throw CutError("track " + std::to_string(track.id) + " has an edit list that changes the playback rate");
      Edit edit;
      edit.mediaTime = entry.MediaTime;
      // For example, with a movie timescale of 600, a media timescale of 44100 and two edits of
      // 300, the boundaries 0, 300 and 600 become 0, 22050 and 44100, so each edit lasts 22050.
      const std::int64_t begin = Rescale(movieTime, movieTimescale, track.timescale);
      movieTime += static_cast<std::int64_t>(entry.Duration);
      edit.duration = Rescale(movieTime, movieTimescale, track.timescale) - begin;
      // A last entry of duration 0 presents the rest of the media.
      if (entry.Duration == 0 && e + 1 == entries.size() && !entry.Empty())
        edit.duration = track.MediaDuration() - entry.MediaTime;
      // Edits that come to 0 or less after conversion are dropped.
      if (edit.duration > 0) edits.push_back(edit);
    }
  }
  // If only empty edits remain, they are replaced as well, so a list holding only empty edits
  // becomes the whole media from time 0.
  bool presents = false;
  for (const Edit& e : edits) presents = presents || !e.empty();
  if (!presents) {
    // No edit list (or one that presents nothing): the media as it stands.
    edits.assign(1, Edit{track.MediaDuration(), 0});
  }
  return edits;
}

FourCC FirstSampleEntryType(const RawBox& stsd) {
  TFieldReader in = Fields(stsd);
  // Only the type of the first entry is read: after version and flags, an entry count of 0 is
  // malformed, then the first entry's 32-bit size is skipped.
  in.Skip(4);
  if (in.U32() == 0) in.Malformed("it holds no sample description");
  in.Skip(4);  // size of the first entry
  return in.Type();
}

// Reads one trak in a fixed order: tkhd for the ID, mdhd for the timescale, hdlr, dinf, stbl, then
// the optional tref and edts. The edit list comes last because ReadEdits uses the sample table's
// media duration.
SourceTrack ReadTrack(ByteStream& moov, const RawBox& trak, std::uint32_t movieTimescale, std::int64_t fileSize,
                      const std::function<SampleTable::FragmentsFrom(std::uint32_t trackId)>& fragmentsOf) {
  SourceTrack t;
  t.trakChildren = ChildBoxes(moov, trak);
  t.trackHeader = ReadTrackHeader(moov, RequireChild(t.trakChildren, "tkhd", "trak"));
  t.id = t.trackHeader.word;
  const RawBox& mdia = RequireChild(t.trakChildren, "mdia", "trak");
  t.mdiaChildren = ChildBoxes(moov, mdia);
  t.mediaHeader = ReadMediaHeader(moov, RequireChild(t.mdiaChildren, "mdhd", "mdia"));
  t.timescale = t.mediaHeader.word;
  const std::string name = "track " + std::to_string(t.id);
  // The timescale divides every later time conversion, so 0 is refused here.
  if (t.timescale == 0) throw CutError(name + " has a media timescale of 0");
  {
    const RawBox& hdlr = RequireChild(t.mdiaChildren, "hdlr", "mdia");
    t.handler = mp4tag::ReadHandlerBox(hdlr.payload, HeaderOf(moov, hdlr)).HandlerType;
  }
  const RawBox& minf = RequireChild(t.mdiaChildren, "minf", "mdia");
  t.minfChildren = ChildBoxes(moov, minf);
  if (const RawBox* dinf = FindChild(t.minfChildren, "dinf")) {
    for (const RawBox& dref : ChildBoxes(moov, *dinf)) {
      if (dref.type != ToAtomName("dref")) continue;
      // Each dref entry is a full box, read after the 8 skipped bytes of version, flags and entry
      // count. Flag bit 1 marks media in this same file, so any entry without it refuses the
      // track.
      for (const RawBox& entry : ChildBoxes(moov, dref, 8)) {
        TFieldReader in = Fields(entry);
        in.Skip(1);
        if ((in.U24() & 1) == 0) throw CutError(name + " keeps its media in another file");
      }
    }
  }
  const RawBox& stbl = RequireChild(t.minfChildren, "stbl", "minf");
  t.stblChildren = ChildBoxes(moov, stbl);
  const auto& boxes = t.stblChildren;
  t.sampleDescriptions = RequireChild(boxes, "stsd", "stbl");
  t.codec = FirstSampleEntryType(t.sampleDescriptions);

  // fragmentsOf gives a default value for a track without an extends entry, so only extended
  // tracks get fragment samples.
  t.table = SampleTable::Read(moov, boxes, fileSize, fragmentsOf(t.id));
  for (const RawBox& box : boxes) {
    if (box.type == ToAtomName("sgpd")) {
      t.groupDescriptions.push_back(box);
      // Every sgpd is kept for copying, and the largest pre-roll among the roll groups wins.
      t.preroll = std::max(t.preroll, RollDistance(box));
    }
  }
  // Without a roll group, AAC (and MPEG audio in general) still needs the frame before the
  // first one presented: each frame's output overlaps with the one before.
  if (t.preroll == 0 && t.IsAudio() && t.codec == ToAtomName("mp4a")) t.preroll = 1;

  if (const RawBox* tref = FindChild(t.trakChildren, "tref")) {
    for (const RawBox& box : ChildBoxes(moov, *tref)) {
      TFieldReader in = Fields(box);
      TrackReference reference{box.type, {}};
      while (in.Remaining() >= 4) reference.trackIds.push_back(in.U32());
      t.references.push_back(std::move(reference));
    }
  }
  const RawBox* edts = FindChild(t.trakChildren, "edts");
  // Without edts, ReadEdits gets a null elst and falls back to the whole media.
  const std::vector<RawBox> edtsChildren = edts ? ChildBoxes(moov, *edts) : std::vector<RawBox>{};
  t.edits = ReadEdits(moov, FindChild(edtsChildren, "elst"), movieTimescale, t);
  // presentationDuration stays in the media timescale.
  for (const Edit& e : t.edits) t.presentationDuration += e.duration;
  return t;
}

// Parses a chpl: version and flags, a reserved word in version 1 only, an 8-bit count, and for
// each chapter a 64-bit start and a title prefixed by its 8-bit length. A library read error gives
// no chapter list instead of failing the movie.
std::optional<ChapterList> ReadChapterList(const RawBox& chpl) {
  try {
    TFieldReader in = Fields(chpl);
    ChapterList list;
    list.version = in.U8();
    list.flags = in.U24();
    if (list.version == 1) list.reserved = in.U32();
    const unsigned count = in.U8();
    for (unsigned i = 0; i < count; ++i) {
      ChapterList::Entry entry;
      entry.start = static_cast<std::int64_t>(in.U64());
      const auto title = in.Take(in.U8());
      entry.title.assign(title.begin(), title.end());
      list.entries.push_back(std::move(entry));
    }
    return list;
  } catch (const mp4tag::TMP4Error&) {
    return std::nullopt;  // kept as it stands
  }
}

}  // namespace

void WriteChapterList(TBoxWriter& out, const ChapterList& chapters) {
  out.BeginFullBox(ToAtomName("chpl"), chapters.version, chapters.flags);
  if (chapters.version == 1) out.U32(chapters.reserved);
  // The count is a single byte, so a longer list is cut to its first 255 entries.
  const std::size_t count = std::min<std::size_t>(chapters.entries.size(), 255);
  out.U8(static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& entry = chapters.entries[i];
    out.U64(static_cast<std::uint64_t>(entry.start));
    out.U8(static_cast<std::uint8_t>(entry.title.size()));
    out.Bytes(entry.title);
  }
  out.EndBox();
}

std::int64_t SourceMovie::DurationNanoseconds() const {
  // Each track's length is rescaled from its own timescale: 441000 ticks at 44100 give
  // 10,000,000,000 ns. With no tracks the result is 0.
  std::int64_t longest = 0;
  for (const SourceTrack& t : tracks)
    longest = std::max(longest, Rescale(t.presentationDuration, t.timescale, kNanosecondsPerSecond));
  return longest;
}

// The mvhd is read before the tracks because each track converts its edits with the movie
// timescale.
SourceMovie ReadMovie(mp4tag::TStream& file) {
  SourceMovie movie;
  // Samples are later copied through this pointer; the fragment readers use `file` directly.
  movie.stream = &file;
  try {
    movie.fileSize = file.Size();
    {
      std::array<std::uint8_t, 8> head{};
      file.SetPosition(0);
      // Bytes 4 to 7 of the first box header must spell ftyp; a file shorter than 8 bytes fails
      // the same way.
      if (file.Read(head.data(), head.size()) != head.size() || !std::equal(head.begin() + 4, head.end(), "ftyp"))
        throw CutError("not an MP4 file (it does not begin with an 'ftyp' box)");
    }
    std::optional<TBoxHeader> moovHeader;
    bool first = true;
    mp4tag::ForEachBox(
        file, 0, movie.fileSize,
        [&](const TBoxHeader& box) {
          // The parsed first box is checked again, and the whole ftyp box is kept to be written
          // into outputs.
          if (first && !box.Is("ftyp")) throw CutError("not an MP4 file (it does not begin with an 'ftyp' box)");
          if (first) {
            movie.ftyp.resize(static_cast<std::size_t>(box.Size));
            file.SetPosition(box.Position);
            file.ReadBuffer(movie.ftyp);
          }
          first = false;
          // Only the first moov counts; any later one is ignored.
          if (box.Is("moov") && !moovHeader) moovHeader = box;
          return true;
        },
        true);
    // If `first` is still true, the walk found no box at all.
    if (first) throw CutError("not an MP4 file (it does not begin with an 'ftyp' box)");
    if (!moovHeader) throw CutError("not a complete MP4 file (it has no 'moov' box)");

    file.SetPosition(moovHeader->Position);
    movie.moov = std::make_unique<ByteStream>(file, static_cast<std::size_t>(moovHeader->Size));
    RawBox moov;
    moov.type = moovHeader->Type;
    moov.bytes = movie.moov->Bytes();
    // The moov RawBox itself is local. Only its children are kept, and their spans point into
    // movie.moov, whose heap buffer stays put when the movie is moved.
    moov.payload = moov.bytes.subspan(static_cast<std::size_t>(moovHeader->HeaderSize));
    moov.position = moovHeader->Position;

    movie.moovChildren = ChildBoxes(*movie.moov, moov);
    movie.movieHeader = ReadMovieHeader(*movie.moov, RequireChild(movie.moovChildren, "mvhd", "moov"));
    movie.timescale = movie.movieHeader.word;
    if (movie.timescale == 0) throw CutError("malformed MP4 file: the movie timescale is 0");
    // A fragmented file: the tracks that have fragment defaults go on in the movie fragments.
    const std::vector<mp4tag::TFragmentedTrack> extends = mp4tag::ReadTrackExtends(*movie.moov, HeaderOf(*movie.moov, moov));
    // The file is fragmented when moov carries track extends; tracks without an entry are read
    // from their tables alone.
    movie.fragmented = !extends.empty();
    auto fragmentsOf = [&](std::uint32_t trackId) -> SampleTable::FragmentsFrom {
      for (const mp4tag::TFragmentedTrack& extend : extends) {
        if (extend.TrackId != trackId) continue;
        // The reader holds a copy of the extends entry and a reference to the stream, so it can
        // later read the track's runs from any start time. It depends on the stream outliving the
        // movie.
        return [&file, extend](std::int64_t start) {
          mp4tag::TFragmentedTrack track = extend;
          track.StartTime = start;
          return mp4tag::TFragmentSamples{&file, mp4tag::ReadTrackRuns(file, std::span(&track, 1))};
        };
      }
      return {};
    };
    for (const RawBox& box : movie.moovChildren)
      if (box.type == ToAtomName("trak"))
        movie.tracks.push_back(ReadTrack(*movie.moov, box, movie.timescale, movie.fileSize, fragmentsOf));
    if (movie.tracks.empty()) throw CutError("the file has no tracks");
    if (const RawBox* udta = FindChild(movie.moovChildren, "udta")) {
      try {
        movie.userData = ChildBoxes(*movie.moov, *udta);
        // ReadChapterList handles its own read errors, so an unreadable chpl leaves chapters empty
        // while userData is kept.
        if (const RawBox* chpl = FindChild(movie.userData, "chpl")) movie.chapters = ReadChapterList(*chpl);
      } catch (const mp4tag::TMP4Error&) {
        movie.userData.clear();  // user data the cutter cannot walk is copied as it stands
      }
    }
  } catch (const mp4tag::TMP4Error& e) {
    // These catches also cover library errors raised inside ReadTrack and SampleTable::Read.
    throw CutError(std::string("damaged or incomplete MP4 file (") + e.what() + ")");
  } catch (const mp4tag::TStreamError& e) {
    throw CutError(std::string("cannot read the file: ") + e.what());
  }
  return movie;
}

SourceMovie ReadMovie(const std::filesystem::path& path) {
  std::unique_ptr<mp4tag::TFileStream> file;
  try {
    // Open failures become a CutError carrying the library's message as it stands.
    file = std::make_unique<mp4tag::TFileStream>(path, mp4tag::TFileMode::fmOpenRead);
  } catch (const mp4tag::TStreamError& e) {
    throw CutError(e.what());
  }
  // The movie points at *file, and moving the unique_ptr into it afterwards leaves that pointer
  // valid, because the stream object itself does not move.
  SourceMovie movie = ReadMovie(*file);
  movie.path = path;
  movie.file = std::move(file);
  return movie;
}

}  // namespace zentova::cutter
