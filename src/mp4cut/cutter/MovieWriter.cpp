/*
 * Writes a cut as one non-fragmented MP4: ftyp, a rebuilt moov, a padding free box, then one mdat
 * with the chosen samples copied from their sources. PlanLayout sorts every sample by source and
 * offset to fix its place in mdat, merges neighbouring copies, and groups each track's samples
 * into chunks. BuildMovieBox rewrites the source moov with new sample tables, edit lists and
 * header durations, copying other boxes as they stand. WriteMovie sizes moov before the final
 * offsets are known, repeating until each track's choice of 32- or 64-bit chunk offsets settles,
 * and only then streams the media.
 */
#include "mp4cut/cutter/MovieWriter.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "mp4cut/cutter/PendingFile.h"
#include "mp4tag/Stream.h"

namespace zentova::cutter {
namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// One contiguous byte range of one input, written into mdat in turn.
struct MediaCopy {
  std::uint32_t input = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A run of one track's samples that lie back to back in mdat and share one sample description.
struct Chunk {
  std::uint64_t offset = 0;  // from the start of the mdat payload
  std::uint32_t samples = 0;
  std::uint32_t descriptionIndex = 1;
};

// Where every sample goes: samples are written in the order they stand in their sources, so the
// source's interleaving is kept and neighbouring samples are copied as one block.
struct Layout {
  std::vector<std::vector<Chunk>> chunks;  // per output track, in decode order
  std::vector<MediaCopy> copies;
  std::uint64_t mediaBytes = 0;
};

Layout PlanLayout(const OutputMovie& movie) {
  struct Entry {
    std::uint32_t input;
    std::uint64_t offset;
    std::uint32_t track;
    std::uint32_t index;
  };
  std::vector<Entry> entries;
  for (std::size_t t = 0; t < movie.tracks.size(); ++t)
    for (std::size_t i = 0; i < movie.tracks[t].samples.size(); ++i) {
      const OutputSample& s = movie.tracks[t].samples[i];
      entries.push_back({s.input, s.offset, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i)});
    }
  // Sorting by input and source offset keeps the sources' interleaving. Equal offsets, such as a
  // sample listed twice, fall back to track and index, so the order is fully determined.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.input != b.input) return a.input < b.input;
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.track != b.track ? a.track < b.track : a.index < b.index;
  });

  Layout layout;
  std::vector<std::vector<std::uint64_t>> positions(movie.tracks.size());
  for (std::size_t t = 0; t < movie.tracks.size(); ++t) positions[t].resize(movie.tracks[t].samples.size());
  for (const Entry& e : entries) {
    const std::uint32_t size = movie.tracks[e.track].samples[e.index].size;
    // Positions are handed out in sorted order, so within one input the mdat position grows with
    // the source offset.
    positions[e.track][e.index] = layout.mediaBytes;
    layout.mediaBytes += size;
    // A zero-size sample gets a position but no copy.
    if (size == 0) continue;
    MediaCopy* last = layout.copies.empty() ? nullptr : &layout.copies.back();
    // A sample that starts where the last copy ends in the same input extends that copy: samples
    // at 100 (10 bytes) and 110 (5 bytes) become one 15-byte copy at 100. A repeated offset starts
    // a new copy, so those bytes are written again.
    if (last && last->input == e.input && last->offset + last->length == e.offset)
      last->length += size;
    else
      layout.copies.push_back({e.input, e.offset, size});
  }

  layout.chunks.resize(movie.tracks.size());
  for (std::size_t t = 0; t < movie.tracks.size(); ++t) {
    const auto& samples = movie.tracks[t].samples;
    auto& chunks = layout.chunks[t];
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // A sample joins the previous chunk only if it directly follows the track's previous sample
      // in mdat with the same description. Ten-byte samples at 0, 10 and 50 give chunks of 2 and
      // 1.
      const bool continues = i > 0 && positions[t][i] == positions[t][i - 1] + samples[i - 1].size &&
                             samples[i].descriptionIndex == samples[i - 1].descriptionIndex;
      if (continues)
        ++chunks.back().samples;
      else
        chunks.push_back({positions[t][i], 1, samples[i].descriptionIndex});
    }
  }
  return layout;
}

bool NeedsWideTime(const TimeHeader& h, std::uint64_t duration) {
  // A source header in version 1 stays in version 1; otherwise version 1 is chosen only when a
  // time or the duration needs more than 32 bits.
  return h.version == 1 || h.creationTime > kMax32 || h.modificationTime > kMax32 || duration > kMax32;
}

void WriteTimeHeader(TBoxWriter& w, const RawBox& box, const TimeHeader& h, std::uint64_t duration, bool trackHeader,
                     std::uint32_t word) {
  const bool wide = NeedsWideTime(h, duration);
  // Flags, times and the tail are written back as read; only the version, word and duration may
  // differ.
  w.BeginFullBox(box.type, wide ? 1 : 0, h.flags);
  w.Sized(wide, h.creationTime);
  w.Sized(wide, h.modificationTime);
  w.U32(word);
  // Only tkhd has a reserved word between its track ID and its duration.
  if (trackHeader) w.U32(h.reserved);
  w.Sized(wide, duration);
  w.Bytes(h.tail);
  w.EndBox();
}

// Run-length table of one 32-bit value per sample (stts, ctts, sbgp entries).
template <typename Value>
std::vector<std::pair<std::uint32_t, std::uint32_t>> Runs(std::size_t count, Value value) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t v = value(i);
    // Equal neighbours merge: 512, 512, 1024 give (2, 512) and (1, 1024).
    if (!runs.empty() && runs.back().second == v)
      ++runs.back().first;
    else
      runs.emplace_back(1, v);
  }
  return runs;
}

void WriteRuns(TBoxWriter& w, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
  // An entry count, then count and value pairs: the layout that stts, ctts and sbgp share.
  w.U32(static_cast<std::uint32_t>(runs.size()));
  for (const auto& [count, value] : runs) {
    w.U32(count);
    w.U32(value);
  }
}

void WriteSampleTable(TBoxWriter& w, const OutputTrack& track, const std::vector<Chunk>& chunks, std::uint64_t mediaStart,
                      bool wideOffsets) {
  const auto& samples = track.samples;
  const std::size_t count = samples.size();
  w.BeginBox(ToAtomName("stbl"));
  // The source's stsd is copied as it stands, so description indexes still refer to its entries.
  w.Bytes(track.source->sampleDescriptions.bytes);

  w.BeginFullBox(ToAtomName("stts"), 0, 0);
  WriteRuns(w, Runs(count, [&](std::size_t i) { return samples[i].duration; }));
  w.EndBox();

  if (track.compositionOffsets) {
    bool negative = false;
    for (const OutputSample& s : samples) negative = negative || s.compositionOffset < 0;
    // Version 1 is forced when any offset is negative. The cast below stores it as 32-bit two's
    // complement, so -512 becomes 0xFFFFFE00.
    w.BeginFullBox(ToAtomName("ctts"), negative ? 1 : track.compositionOffsetVersion, 0);
    WriteRuns(w, Runs(count, [&](std::size_t i) { return static_cast<std::uint32_t>(samples[i].compositionOffset); }));
    w.EndBox();
  }

  // With no stss every sample counts as sync, so the box is written only when some sample is not.
  // Its numbers are 1-based sample positions.
  if (!std::all_of(samples.begin(), samples.end(), [](const OutputSample& s) { return s.sync; })) {
    w.BeginFullBox(ToAtomName("stss"), 0, 0);
    w.U32(static_cast<std::uint32_t>(std::count_if(samples.begin(), samples.end(), [](const OutputSample& s) { return s.sync; })));
    for (std::size_t i = 0; i < count; ++i)
      if (samples[i].sync) w.U32(static_cast<std::uint32_t>(i + 1));
    w.EndBox();
  }

  if (!track.dependencies.empty()) {
    w.BeginFullBox(ToAtomName("sdtp"), 0, 0);
    w.Bytes(track.dependencies);
    w.EndBox();
  }

  w.BeginFullBox(ToAtomName("stsc"), 0, 0);
  {
    struct Entry {
      std::uint32_t firstChunk, samplesPerChunk, descriptionIndex;
    };
    std::vector<Entry> entries;
    // A new entry starts only when samples per chunk or the description changes. Chunks of 5, 5
    // and 3 samples give (1, 5) and (3, 3), with 1-based chunk numbers.
    for (std::size_t c = 0; c < chunks.size(); ++c)
      if (entries.empty() || entries.back().samplesPerChunk != chunks[c].samples ||
          entries.back().descriptionIndex != chunks[c].descriptionIndex)
        entries.push_back({static_cast<std::uint32_t>(c + 1), chunks[c].samples, chunks[c].descriptionIndex});
    w.U32(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
      w.U32(e.firstChunk);
      w.U32(e.samplesPerChunk);
      w.U32(e.descriptionIndex);
    }
  }
  w.EndBox();

  w.BeginFullBox(ToAtomName("stsz"), 0, 0);
  // A shared size is written only when every sample has the same nonzero size, because a 0 in that
  // field means a per-sample list follows. Samples that are all empty therefore take the list
  // form.
  const bool constant = count > 0 && samples.front().size > 0 &&
                        std::all_of(samples.begin(), samples.end(), [&](const OutputSample& s) { return s.size == samples.front().size; });
  w.U32(constant ? samples.front().size : 0);
  w.U32(static_cast<std::uint32_t>(count));
  if (!constant)
    for (const OutputSample& s : samples) w.U32(s.size);
  w.EndBox();

  w.BeginFullBox(ToAtomName(wideOffsets ? "co64" : "stco"), 0, 0);
  w.U32(static_cast<std::uint32_t>(chunks.size()));
  // Offsets are absolute in the file: mediaStart is where the mdat payload begins.
  for (const Chunk& c : chunks) w.Sized(wideOffsets, mediaStart + c.offset);
  w.EndBox();

  for (const RawBox& sgpd : track.groupDescriptions) w.Bytes(sgpd.bytes);
  // sbgp is rebuilt from each sample's group index, run-length coded; version 1 adds the grouping
  // parameter.
  for (const SampleGroup& g : track.groups) {
    w.BeginFullBox(ToAtomName("sbgp"), g.version, 0);
    w.Type(g.groupingType);
    if (g.version == 1) w.U32(g.parameter);
    WriteRuns(w, Runs(count, [&](std::size_t i) { return g.indexes[i]; }));
    w.EndBox();
  }
  w.EndBox();
}

// The edit list in the movie timescale. Boundaries are converted one by one, so the entries add
// up to the converted presentation length; entries that vanish in the conversion are left out.
std::vector<Edit> MovieEdits(const OutputTrack& track, const OutputMovie& movie) {
  std::vector<Edit> edits;
  std::int64_t mediaPosition = 0;
  std::int64_t moviePosition = 0;
  for (const Edit& e : track.edits) {
    mediaPosition += e.duration;
    // With a media timescale of 44100, a movie timescale of 1000 and edits of 22050 and 22050, the
    // boundaries are 500 and 1000, giving entries of 500 each. mediaTime stays in the media
    // timescale.
    std::int64_t next = Rescale(mediaPosition, track.source->timescale, movie.timescale);
    // A set movie duration clips each boundary, so edits past it vanish and the edit crossing it
    // is shortened.
    if (movie.duration) next = std::min(next, *movie.duration);
    if (next > moviePosition) edits.push_back(Edit{next - moviePosition, e.mediaTime});
    moviePosition = next;
  }
  return edits;
}

std::int64_t Sum(const std::vector<Edit>& edits) {
  std::int64_t sum = 0;
  for (const Edit& e : edits) sum += e.duration;
  return sum;
}

void WriteEditList(TBoxWriter& w, const std::vector<Edit>& edits) {
  bool wide = false;
  for (const Edit& e : edits)
    wide = wide || static_cast<std::uint64_t>(e.duration) > kMax32 || e.mediaTime > std::numeric_limits<std::int32_t>::max();
  w.BeginBox(ToAtomName("edts"));
  w.BeginFullBox(ToAtomName("elst"), wide ? 1 : 0, 0);
  w.U32(static_cast<std::uint32_t>(edits.size()));
  for (const Edit& e : edits) {
    w.Sized(wide, static_cast<std::uint64_t>(e.duration));
    w.Sized(wide, static_cast<std::uint64_t>(e.mediaTime));
    w.U32(0x00010000);  // rate 1.0
  }
  w.EndBox();
  w.EndBox();
}

// A container rebuilt from the source's children, in their order: `write` writes a child in a
// new form and returns true, or returns false to have it copied as it stands.
template <typename Write>
void WriteContainer(TBoxWriter& w, const FourCC& type, const std::vector<RawBox>& children, Write write) {
  w.BeginBox(type);
  for (const RawBox& child : children)
    if (!write(child)) w.Bytes(child.bytes);
  w.EndBox();
}

// References to tracks the output does not have are dropped, and so is a tref left empty.
void WriteTrackReferences(TBoxWriter& w, const OutputMovie& movie, const SourceTrack& source, const FourCC& type) {
  auto kept = [&](std::uint32_t id) {
    return std::any_of(movie.tracks.begin(), movie.tracks.end(), [&](const OutputTrack& t) { return t.source->id == id; });
  };
  // References are gathered in a separate writer first, so an empty result can drop the whole
  // tref.
  TBoxWriter refs;
  for (const TrackReference& r : source.references) {
    std::vector<std::uint32_t> ids;
    // IDs of tracks missing from the output are dropped, and a reference type left with no IDs is
    // skipped.
    std::copy_if(r.trackIds.begin(), r.trackIds.end(), std::back_inserter(ids), kept);
    if (ids.empty()) continue;
    refs.BeginBox(r.type);
    for (std::uint32_t id : ids) refs.U32(id);
    refs.EndBox();
  }
  if (refs.Size() == 0) return;
  w.BeginBox(type);
  w.Bytes(refs.Result());
  w.EndBox();
}

void WriteTrack(TBoxWriter& w, const OutputMovie& movie, const OutputTrack& track, const std::vector<Chunk>& chunks,
                std::uint64_t mediaStart, bool wideOffsets) {
  const SourceTrack& source = *track.source;
  const std::vector<Edit> edits = MovieEdits(track, movie);
  auto is = [](const RawBox& box, const char* type) { return box.type == ToAtomName(type); };

  WriteContainer(w, ToAtomName("trak"), source.trakChildren, [&](const RawBox& box) {
    if (is(box, "tkhd")) {
      // The tkhd duration is the sum of this track's movie-timescale edits. The new edts follows
      // at once, so a track gets an edit list even when its source had none.
      WriteTimeHeader(w, box, source.trackHeader, static_cast<std::uint64_t>(Sum(edits)), true, source.id);
      WriteEditList(w, edits);
    } else if (is(box, "edts")) {
      // replaced by the edit list written after tkhd
    } else if (is(box, "tref")) {
      WriteTrackReferences(w, movie, source, box.type);
    } else if (is(box, "mdia")) {
      WriteContainer(w, box.type, source.mdiaChildren, [&](const RawBox& m) {
        if (is(m, "mdhd")) {
          // mdhd keeps the source timescale, in which the sample durations stay, and takes the
          // output media duration.
          WriteTimeHeader(w, m, source.mediaHeader, static_cast<std::uint64_t>(track.MediaDuration()), false,
                          source.timescale);
        } else if (is(m, "minf")) {
          WriteContainer(w, m.type, source.minfChildren, [&](const RawBox& i) {
            // Inside minf only stbl is rebuilt; every other child is copied.
            if (!is(i, "stbl")) return false;
            WriteSampleTable(w, track, chunks, mediaStart, wideOffsets);
            return true;
          });
        } else {
          return false;
        }
        return true;
      });
    } else {
      return false;
    }
    return true;
  });
}

std::vector<std::uint8_t> BuildMovieBox(const OutputMovie& movie, const Layout& layout, std::uint64_t mediaStart,
                                        const std::vector<bool>& wideOffsets) {
  const SourceMovie& source = *movie.source;
  std::int64_t movieDuration = 0;
  // The mvhd duration is the longest track's edit sum in the movie timescale.
  for (const OutputTrack& t : movie.tracks) movieDuration = std::max(movieDuration, Sum(MovieEdits(t, movie)));

  TBoxWriter w;
  std::size_t sourceTrack = 0;
  WriteContainer(w, ToAtomName("moov"), source.moovChildren, [&](const RawBox& box) {
    if (box.type == ToAtomName("mvhd")) {
      WriteTimeHeader(w, box, source.movieHeader, static_cast<std::uint64_t>(movieDuration), false, movie.timescale);
    } else if (box.type == ToAtomName("trak")) {
      // Tracks the cut left out are not written.
      const SourceTrack* wanted = &source.tracks[sourceTrack++];
      for (std::size_t t = 0; t < movie.tracks.size(); ++t)
        if (movie.tracks[t].source == wanted) WriteTrack(w, movie, movie.tracks[t], layout.chunks[t], mediaStart, wideOffsets[t]);
    } else if (box.type == ToAtomName("mvex")) {
      // The output holds every sample in its own tables: it is not fragmented.
    } else if (box.type == ToAtomName("udta") && movie.chapters && !source.userData.empty()) {
      WriteContainer(w, box.type, source.userData, [&](const RawBox& child) {
        if (child.type != ToAtomName("chpl")) return false;
        WriteChapterList(w, *movie.chapters);
        return true;
      });
    } else {
      return false;
    }
    return true;
  });
  return w.Take();
}

std::vector<std::uint8_t> BoxHeader(const char* type, std::uint64_t size) {
  TBoxWriter w;
  // Only the header is written, with `size` covering the whole box; the caller supplies the
  // payload.
  w.Header(type, size);
  return w.Take();
}

// Copies the media ranges from the sources into the output through one large buffer.
void CopyMedia(const std::vector<MediaCopy>& copies, std::uint64_t total, std::span<const SourceMovie> inputs,
               PendingFile& out) {
  // The buffer holds 1 MiB at most and never more than the media total. Copies fill it back to
  // back and it is flushed whenever it is full: copies of 700 KiB and 500 KiB flush 1024 KiB, then
  // 176 KiB at the end.
  const auto kBlock = static_cast<std::size_t>(std::min<std::uint64_t>(total, 1 << 20));
  if (kBlock == 0) return;
  std::vector<std::uint8_t> buffer(kBlock);
  std::size_t filled = 0;
  for (const MediaCopy& copy : copies) {
    mp4tag::TStream* file = inputs[copy.input].stream;
    if (!file) throw CutError("the source " + inputs[copy.input].path.string() + " is not open");
    // Each copy seeks once; reads go on in sequence across the buffer flushes.
    file->SetPosition(static_cast<std::int64_t>(copy.offset));
    std::uint64_t left = copy.length;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock - filled));
      file->ReadBuffer(buffer.data() + filled, n);
      filled += n;
      left -= n;
      if (filled == kBlock) {
        out.Write(buffer);
        filled = 0;
      }
    }
  }
  out.Write(std::span(buffer).first(filled));
}

}  // namespace

WrittenFile WriteMovie(const OutputMovie& movie, std::span<const SourceMovie> inputs, const std::filesystem::path& output,
                       const WriteOptions& options) {
  const Layout layout = PlanLayout(movie);
  const std::vector<std::uint8_t>& ftyp = movie.source->ftyp;
  // mdat takes a 16-byte header with a 64-bit size once its total size would exceed 32 bits.
  const std::uint64_t mdatHeaderSize = layout.mediaBytes + 8 > kMax32 ? 16 : 8;

  // A track's chunk offsets become 64-bit when they do not fit into 32 bits. That makes the moov
  // box larger and moves the media further, so repeat until nothing changes.
  std::vector<bool> wide(movie.tracks.size(), false);
  std::vector<std::uint8_t> moov;
  std::uint64_t mediaStart = 0;
  for (bool changed = true; changed;) {
    // Built with mediaStart 0 only to learn its size, which depends on the wide flags and not on
    // the offset values. Flags only ever turn on, so there are at most one more pass than there
    // are tracks.
    moov = BuildMovieBox(movie, layout, 0, wide);
    mediaStart = ftyp.size() + moov.size() + kPaddingAfterMovieBox + mdatHeaderSize;
    changed = false;
    for (std::size_t t = 0; t < movie.tracks.size(); ++t)
      for (const Chunk& c : layout.chunks[t])
        if (!wide[t] && mediaStart + c.offset > options.largest32BitOffset) wide[t] = changed = true;
  }
  // The final build uses the real mediaStart; its size matches the last measured one because the
  // flags no longer change.
  moov = BuildMovieBox(movie, layout, mediaStart, wide);

  PendingFile out(output);
  try {
    out.Write(ftyp);
    out.Write(moov);
    // The free box's size covers its header, and zero bytes fill it out to kPaddingAfterMovieBox,
    // the padding counted in mediaStart.
    std::vector<std::uint8_t> padding = BoxHeader("free", kPaddingAfterMovieBox);
    padding.resize(kPaddingAfterMovieBox, 0);
    out.Write(padding);
    // The mdat size includes its header, the same mdatHeaderSize counted in mediaStart.
    out.Write(BoxHeader("mdat", layout.mediaBytes + mdatHeaderSize));
    CopyMedia(layout.copies, layout.mediaBytes, inputs, out);
  } catch (const mp4tag::TStreamError& e) {
    throw CutError(std::string("cannot read the source: ") + e.what());
  }
  WrittenFile written;
  // The figures are taken before Commit, which is the last step after every byte has been written.
  written.fileSize = out.Size();
  written.mediaBytes = static_cast<std::int64_t>(layout.mediaBytes);
  written.copies = static_cast<std::int64_t>(layout.copies.size());
  out.Commit();
  return written;
}

}  // namespace zentova::cutter
