#include "mp4cut/cutter/Plan.h"

#include <algorithm>
#include <limits>
#include <string>

namespace zentova::cutter {
namespace {

// Appends an edit, joining it to the last one when it continues it.
void AppendEdit(std::vector<Edit>& edits, const Edit& edit) {
  if (edit.duration <= 0) return;
  if (!edits.empty()) {
    Edit& last = edits.back();
    const bool continues = last.empty() ? edit.empty() : !edit.empty() && edit.mediaTime == last.mediaTime + last.duration;
    if (continues) {
      last.duration += edit.duration;
      return;
    }
  }
  edits.push_back(edit);
}

// The part [from, to) of a track's presentation timeline.
std::vector<Edit> SliceEdits(const std::vector<Edit>& edits, std::int64_t from, std::int64_t to) {
  std::vector<Edit> slice;
  std::int64_t position = 0;
  for (const Edit& e : edits) {
    const std::int64_t begin = std::max(from, position);
    const std::int64_t end = std::min(to, position + e.duration);
    if (begin < end) AppendEdit(slice, Edit{end - begin, e.empty() ? -1 : e.mediaTime + (begin - position)});
    position += e.duration;
  }
  return slice;
}

// Decode-order index range [first, last] of the samples presented during the media (composition)
// time span [from, to); nothing when the span lies past the media.
struct IndexRange {
  std::size_t first = std::numeric_limits<std::size_t>::max();
  std::size_t last = 0;
  bool empty() const { return first > last; }
};

// The samples presented during the media (composition) time span [from, to): the one on screen
// at `from` (the last to start at or before it) and every one that starts before `to`.
IndexRange Presenting(const SampleTable& table, std::int64_t from, std::int64_t to) {
  IndexRange range;
  if (table.Count() == 0 || from >= to || from >= table.MediaDuration() + table.LargestCompositionOffset()) return range;
  if (!table.HasCompositionOffsets()) {
    range.first = table.SampleAt(from);
    range.last = table.SampleAt(std::min(to, table.MediaDuration()) - 1);
    return range;
  }
  // Presentation times differ from decode times by the composition offsets, so the candidates
  // lie in a window of decode times; it is widened backwards until it holds a sample that
  // starts at or before `from` (or reaches the first sample).
  const std::size_t end = table.SampleAt(to - table.SmallestCompositionOffset()) + 1;
  std::size_t begin = table.SampleAt(from - table.LargestCompositionOffset());
  for (std::size_t step = 1;; step *= 2) {
    bool covered = false;
    for (std::size_t i = begin; i < end && !covered; ++i) covered = table.PresentationTime(i) <= from;
    if (covered || begin == 0) break;
    begin -= std::min(begin, step);
  }
  std::int64_t onScreen = std::numeric_limits<std::int64_t>::min();
  std::size_t onScreenIndex = begin;
  for (std::size_t i = begin; i < end; ++i) {
    const std::int64_t t = table.PresentationTime(i);
    if (t <= from && t >= onScreen) {
      onScreen = t;
      onScreenIndex = i;
    }
  }
  range.first = range.last = onScreenIndex;
  for (std::size_t i = begin; i < end; ++i) {
    const std::int64_t t = table.PresentationTime(i);
    if (t > from && t < to) {
      range.first = std::min(range.first, i);
      range.last = std::max(range.last, i);
    }
  }
  return range;
}

// The last sync sample at or before sample i (in decode order) that is also presented at or
// before `time`. The second condition matters for video with open groups of pictures: frames
// decoded after a sync sample but shown before it may refer to the group before, so a cut that
// shows them starts one sync sample earlier.
std::size_t SyncAtOrBefore(const SampleTable& table, std::size_t i, std::int64_t time) {
  i = table.SyncAtOrBefore(i);
  while (i > 0 && table.PresentationTime(i) > time) i = table.SyncAtOrBefore(i - 1);
  return i;
}

void CopySamples(const SourceTrack& track, std::size_t first, std::size_t last, std::uint32_t input,
                 OutputTrack& out) {
  const std::vector<Sample> samples = track.table.Expand(first, last);
  out.samples.reserve(out.samples.size() + samples.size());
  for (const Sample& sample : samples) {
    OutputSample s;
    static_cast<Sample&>(s) = sample;
    s.input = input;
    out.samples.push_back(s);
  }
}

// Tracks that are neither audio nor video (chapter titles, subtitles) are cut by time: their
// first and last samples are shortened to the range, so that every sample time in the output is
// a time of the output's own timeline.
bool CutsByTime(const SourceTrack& track, const std::vector<Edit>& edits, const std::vector<OutputSample>& samples,
                std::int64_t base) {
  if (track.IsAudio() || track.IsVideo() || track.table.HasCompositionOffsets()) return false;
  if (edits.size() != 1 || edits[0].empty()) return false;
  const std::int64_t from = edits[0].mediaTime;
  if (base > from || base + samples.front().duration <= from) return false;
  return std::all_of(samples.begin(), samples.end(), [](const OutputSample& s) { return s.sync; });
}

// One track cut to [from, to) of its presentation timeline (media timescale units); nothing when
// no sample of it is presented there.
std::optional<OutputTrack> CutTrack(const SourceTrack& track, std::int64_t from, std::int64_t to) {
  OutputTrack out;
  out.source = &track;
  out.edits = SliceEdits(track.edits, from, to);
  const SampleTable& table = track.table;
  IndexRange needed;
  for (const Edit& e : out.edits) {
    if (e.empty()) continue;
    IndexRange presented = Presenting(table, e.mediaTime, e.mediaTime + e.duration);
    if (presented.empty()) continue;
    const std::size_t decodeFrom =
        SyncAtOrBefore(table, presented.first - std::min<std::size_t>(presented.first, track.preroll), e.mediaTime);
    needed.first = std::min(needed.first, decodeFrom);
    needed.last = std::max(needed.last, presented.last);
  }
  if (needed.empty()) return std::nullopt;
  // Tables of a few bytes can describe billions of samples (one run of a constant size and
  // duration, chunks that all point at the same bytes); listing them would take all memory.
  const std::size_t count = needed.last - needed.first + 1;
  if (count > kMaxSamplesPerCut)
    throw CutError("the range holds " + std::to_string(count) + " samples of one track, more than a cut can take (" +
                   std::to_string(kMaxSamplesPerCut) + ")");

  CopySamples(track, needed.first, needed.last, 0, out);
  const std::int64_t base = table.DecodeTime(needed.first);
  if (CutsByTime(track, out.edits, out.samples, base)) {
    const std::int64_t begin = out.edits[0].mediaTime;
    const std::int64_t end = begin + out.edits[0].duration;
    OutputSample& head = out.samples.front();
    head.duration = static_cast<std::uint32_t>(std::min(table.DecodeTime(needed.first + 1), end) - begin);
    if (out.samples.size() > 1) out.samples.back().duration = static_cast<std::uint32_t>(end - table.DecodeTime(needed.last));
    out.edits[0].mediaTime = 0;
  } else {
    // The output's media start with its first sample. Where an edit begins before that sample
    // decodes (media that start later than the track's timeline, as fragments with a later base
    // decode time do), that stretch presented nothing in the source and becomes an empty edit.
    std::vector<Edit> shifted;
    for (const Edit& e : out.edits) {
      if (e.empty()) {
        AppendEdit(shifted, e);
        continue;
      }
      Edit media{e.duration, e.mediaTime - base};
      if (media.mediaTime < 0) {
        const std::int64_t gap = std::min(-media.mediaTime, media.duration);
        AppendEdit(shifted, Edit{gap, -1});
        media = Edit{media.duration - gap, 0};
      }
      AppendEdit(shifted, media);
    }
    // A range wholly before the media presents none of them.
    if (std::all_of(shifted.begin(), shifted.end(), [](const Edit& e) { return e.empty(); })) return std::nullopt;
    out.edits = std::move(shifted);
  }

  out.compositionOffsets = table.HasCompositionOffsets();
  out.compositionOffsetVersion = table.CompositionOffsetVersion();
  out.dependencies = table.Dependencies(needed.first, needed.last);
  out.groups = table.Groups(needed.first, needed.last);
  out.groupDescriptions = track.groupDescriptions;
  return out;
}

// The output's movie timescale: the media timescale of its first audio track, so that audio
// edits are exact to the sample; without audio, the source's movie timescale.
std::uint32_t MovieTimescale(const OutputMovie& movie) {
  for (const OutputTrack& t : movie.tracks)
    if (t.source->IsAudio()) return t.source->timescale;
  return movie.source->timescale;
}

// The longest track of a movie, in units of `timescale`.
std::int64_t MovieLength(const SourceMovie& movie, std::uint32_t timescale) {
  std::int64_t longest = 0;
  for (const SourceTrack& t : movie.tracks)
    longest = std::max(longest, Rescale(t.presentationDuration, t.timescale, timescale));
  return longest;
}

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool SameGroupDescriptions(const SourceTrack& a, const SourceTrack& b) {
  if (a.groupDescriptions.size() != b.groupDescriptions.size()) return false;
  for (std::size_t i = 0; i < a.groupDescriptions.size(); ++i)
    if (!SameBytes(a.groupDescriptions[i].bytes, b.groupDescriptions[i].bytes)) return false;
  return true;
}

bool SameGroupings(const std::vector<SampleGroup>& a, const std::vector<SampleGroup>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SampleGroup& x, const SampleGroup& y) {
    return x.groupingType == y.groupingType && x.version == y.version && x.parameter == y.parameter;
  });
}

void RequireJoinable(const SourceMovie& first, const SourceMovie& other) {
  const std::string prefix = "cannot join " + first.path.string() + " and " + other.path.string() + ": ";
  if (first.tracks.size() != other.tracks.size())
    throw CutError(prefix + "they have " + std::to_string(first.tracks.size()) + " and " +
                   std::to_string(other.tracks.size()) + " tracks");
  for (std::size_t k = 0; k < first.tracks.size(); ++k) {
    const SourceTrack& a = first.tracks[k];
    const SourceTrack& b = other.tracks[k];
    const std::string track = "track " + std::to_string(k + 1) + " ";
    if (a.handler != b.handler) throw CutError(prefix + track + "holds different kinds of media");
    if (a.timescale != b.timescale) throw CutError(prefix + track + "has different timescales");
    if (!SameBytes(a.sampleDescriptions.bytes, b.sampleDescriptions.bytes))
      throw CutError(prefix + track + "has a different codec configuration");
  }
}

}  // namespace

std::int64_t OutputTrack::MediaDuration() const {
  std::int64_t sum = 0;
  for (const OutputSample& s : samples) sum += s.duration;
  return sum;
}

std::int64_t OutputTrack::PresentationDuration() const {
  std::int64_t sum = 0;
  for (const Edit& e : edits) sum += e.duration;
  return sum;
}

OutputMovie PlanCut(const SourceMovie& movie, Nanoseconds start, Nanoseconds end) {
  const Nanoseconds length = movie.DurationNanoseconds();
  if (start >= length)
    throw CutError("the range starts at " + FormatSeconds(start) + " s, at or past the end of the source (" +
                   FormatSeconds(length) + " s)");
  OutputMovie out;
  out.source = &movie;
  for (const SourceTrack& track : movie.tracks) {
    const std::int64_t from = Rescale(start, kNanosecondsPerSecond, track.timescale);
    const std::int64_t to = std::min(Rescale(end, kNanosecondsPerSecond, track.timescale), track.presentationDuration);
    if (from >= to) continue;
    if (auto cut = CutTrack(track, from, to)) out.tracks.push_back(std::move(*cut));
  }
  if (out.tracks.empty())
    throw CutError("the range " + FormatSeconds(start) + " to " + FormatSeconds(end) + " s holds no samples");
  out.timescale = MovieTimescale(out);
  out.duration = Rescale(std::min(end, length), kNanosecondsPerSecond, out.timescale) -
                 Rescale(start, kNanosecondsPerSecond, out.timescale);

  if (movie.chapters) {
    const std::int64_t from = Rescale(start, kNanosecondsPerSecond, kChapterTimescale);
    const std::int64_t to = Rescale(std::min(end, length), kNanosecondsPerSecond, kChapterTimescale);
    ChapterList chapters = *movie.chapters;
    chapters.entries.clear();
    const auto& entries = movie.chapters->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool endsBeforeRange = i + 1 < entries.size() && entries[i + 1].start <= from;
      if (entries[i].start >= to || endsBeforeRange) continue;
      ChapterList::Entry entry = entries[i];
      entry.start = std::max<std::int64_t>(0, entry.start - from);
      chapters.entries.push_back(std::move(entry));
    }
    out.chapters = std::move(chapters);
  }
  return out;
}

OutputMovie PlanConcatenation(std::span<const SourceMovie> movies) {
  const SourceMovie& first = movies.front();
  for (const SourceMovie& other : movies.subspan(1)) RequireJoinable(first, other);

  OutputMovie out;
  out.source = &first;
  for (std::size_t k = 0; k < first.tracks.size(); ++k) {
    OutputTrack track;
    track.source = &first.tracks[k];
    // Sample groups and dependencies are kept when every part has them alike.
    std::vector<std::vector<SampleGroup>> groups;
    std::vector<std::vector<std::uint8_t>> dependencies;
    bool keepGroups = true;
    bool keepDependencies = true;
    for (const SourceMovie& m : movies) {
      const SampleTable& table = m.tracks[k].table;
      const std::size_t last = table.Count() == 0 ? 0 : table.Count() - 1;
      groups.push_back(table.Count() == 0 ? std::vector<SampleGroup>{} : table.Groups(0, last));
      dependencies.push_back(table.Count() == 0 ? std::vector<std::uint8_t>{} : table.Dependencies(0, last));
      keepGroups = keepGroups && SameGroupDescriptions(first.tracks[k], m.tracks[k]) && SameGroupings(groups.front(), groups.back());
      keepDependencies = keepDependencies && dependencies.back().size() == table.Count();
    }
    if (keepGroups) {
      track.groups = groups.front();
      for (SampleGroup& g : track.groups) g.indexes.clear();
      track.groupDescriptions = first.tracks[k].groupDescriptions;
    }
    std::int64_t mediaOffset = 0;
    for (std::size_t i = 0; i < movies.size(); ++i) {
      const SourceTrack& part = movies[i].tracks[k];
      const SampleTable& table = part.table;
      if (table.Count() > 0) CopySamples(part, 0, table.Count() - 1, static_cast<std::uint32_t>(i), track);
      for (const Edit& e : part.edits) AppendEdit(track.edits, e.empty() ? e : Edit{e.duration, e.mediaTime + mediaOffset});
      // A track shorter than its movie waits for the others before the next part begins.
      if (i + 1 < movies.size())
        AppendEdit(track.edits, Edit{MovieLength(movies[i], part.timescale) - part.presentationDuration, -1});
      mediaOffset += part.MediaDuration();
      track.compositionOffsets = track.compositionOffsets || table.HasCompositionOffsets();
      track.compositionOffsetVersion = std::max(track.compositionOffsetVersion, table.CompositionOffsetVersion());
      if (keepDependencies) track.dependencies.insert(track.dependencies.end(), dependencies[i].begin(), dependencies[i].end());
      if (keepGroups)
        for (std::size_t g = 0; g < track.groups.size(); ++g)
          track.groups[g].indexes.insert(track.groups[g].indexes.end(), groups[i][g].indexes.begin(), groups[i][g].indexes.end());
    }
    out.tracks.push_back(std::move(track));
  }
  out.timescale = MovieTimescale(out);

  if (first.chapters) {
    ChapterList chapters = *first.chapters;
    chapters.entries.clear();
    std::int64_t offset = 0;
    for (const SourceMovie& m : movies) {
      if (m.chapters)
        for (ChapterList::Entry entry : m.chapters->entries) {
          entry.start += offset;
          chapters.entries.push_back(std::move(entry));
        }
      offset += MovieLength(m, kChapterTimescale);
    }
    out.chapters = std::move(chapters);
  }
  return out;
}

}  // namespace zentova::cutter
