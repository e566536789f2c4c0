/*
 * Reads one track's sample table boxes into mp4tag::TSampleTables (extended by fragments when the
 * track has them), checks that sizes and offsets fit the file, and keeps the sdtp bytes and the
 * sbgp runs of unfragmented tables. Lookups go through the tables' cursor: At moves it only when
 * it is not at the wanted sample, and Expand steps it forward one sample at a time. Stream errors
 * from the library become CutError.
 */
#include "mp4cut/cutter/SampleTable.h"

#include <algorithm>
#include <string>

namespace zentova::cutter {
namespace {

// A full box's reader positioned after its version and flags.
TFieldReader FullBox(const RawBox& box, std::uint8_t* version = nullptr) {
  // A full box's payload starts with a version byte and three bytes of flags.
  TFieldReader in = Fields(box);
  const std::uint8_t v = in.U8();
  in.Skip(3);
  if (version) *version = v;
  return in;
}

// The run whose first sample is the last at or before `sample`.
template <typename Run>
const Run& RunOf(const std::vector<Run>& runs, std::size_t sample) {
  // upper_bound finds the first run starting after `sample`; the run before it holds the sample.
  // With runs starting at 0, 10 and 25, sample 12 stops at 25 and steps back to 10. `runs` must
  // not be empty.
  auto it = std::upper_bound(runs.begin(), runs.end(), sample,
                             [](std::size_t s, const Run& r) { return s < r.firstSample; });
  return *(it == runs.begin() ? it : it - 1);
}

const RawBox& Require(const std::vector<RawBox>& stbl, const char* type, const char* other, const char* what) {
  const RawBox* box = FindChild(stbl, type);
  if (!box && other) box = FindChild(stbl, other);
  if (!box) throw CutError(std::string("malformed MP4 file: a track has no ") + what);
  return *box;
}

}  // namespace

SampleTable SampleTable::Read(ByteStream& moov, const std::vector<RawBox>& stbl, std::int64_t fileSize,
                              const FragmentsFrom& fragments) {
  SampleTable t;
  t.fileSize_ = fileSize;
  // The library reads boxes by their position in the moov stream, found from the payload pointer.
  auto span = [&](const RawBox& box) {
    return mp4tag::TBoxSpan{moov.PositionOf(box.payload.data()), static_cast<std::int64_t>(box.payload.size())};
  };
  mp4tag::TSampleTableBoxes boxes;
  const RawBox& sizes = Require(stbl, "stsz", "stz2", "sample size table");
  const RawBox& offsets = Require(stbl, "stco", "co64", "chunk offset table");
  boxes.sizes = span(sizes);
  boxes.compactSizes = sizes.type == ToAtomName("stz2");
  boxes.offsets = span(offsets);
  boxes.wideOffsets = offsets.type == ToAtomName("co64");
  boxes.times = span(Require(stbl, "stts", nullptr, "time-to-sample table"));
  boxes.chunks = span(Require(stbl, "stsc", nullptr, "sample-to-chunk table"));
  if (const RawBox* ctts = FindChild(stbl, "ctts")) boxes.compositionOffsets = span(*ctts);
  if (const RawBox* stss = FindChild(stbl, "stss")) boxes.syncSamples = span(*stss);
  std::string why;
  try {
    // Opened once to learn the tables' total duration, then reopened with the fragments that
    // continue from that time.
    t.tables_ = mp4tag::TSampleTables::Open(moov, boxes, why);
    // The fragments go on from the end of the tables' samples.
    if (t.tables_ && fragments)
      t.tables_ = mp4tag::TSampleTables::Open(moov, boxes, why, mp4tag::TSampleTables::kDefaultWindowBytes,
                                              fragments(t.tables_->totalDuration()));
  } catch (const mp4tag::TStreamError& e) {
    throw CutError(std::string("cannot read the file: ") + e.what());
  }
  if (!t.tables_) throw CutError("malformed MP4 file: " + why);

  // A size for every sample: they must fit the file.
  if (sizes.type == ToAtomName("stsz")) {
    TFieldReader in = FullBox(sizes);
    const std::uint32_t constant = in.U32();
    const std::uint32_t count = in.U32();
    // Division keeps count times constant from overflowing: a 1000-byte file with a constant size
    // of 100 admits at most 10 samples. Constant 0 means a size per sample, which this check
    // leaves alone.
    if (constant != 0 && count > static_cast<std::uint64_t>(fileSize) / constant)
      in.Malformed("it lists more samples than the file holds");
  }

  // Samples described by the tables themselves, not by fragments; sdtp and sbgp describe only
  // these.
  const std::size_t tableCount = static_cast<std::size_t>(t.tables_->tableCount());
  // Dependencies are kept only when there is one byte for every sample.
  if (const RawBox* sdtp = FindChild(stbl, "sdtp");
      sdtp && !t.tables_->fragmented() && sdtp->payload.size() == 4 + tableCount)
    t.dependencies_ = sdtp->payload.subspan(4);

  for (const RawBox& box : stbl) {
    if (box.type != ToAtomName("sbgp") || t.tables_->fragmented()) continue;
    GroupRuns group;
    TFieldReader in = FullBox(box, &group.version);
    group.groupingType = in.Type();
    if (group.version == 1) group.parameter = in.U32();
    const std::uint32_t entries = in.TableCount(8);
    std::size_t sample = 0;
    // Stops once every sample is covered, and clips each count so an overlong box cannot run past
    // tableCount; entries with count 0 add no run.
    for (std::uint32_t e = 0; e < entries && sample < tableCount; ++e) {
      const std::uint32_t count = in.U32();
      const std::uint32_t index = in.U32();
      if (count == 0) continue;
      group.runs.push_back({sample, index});
      sample += std::min<std::size_t>(count, tableCount - sample);
    }
    // Group description index 0 means the sample belongs to no group of this type.
    if (sample < tableCount) group.runs.push_back({sample, 0});  // samples the box does not reach: no group
    t.groups_.push_back(std::move(group));
  }
  return t;
}

const mp4tag::TSampleInfo& SampleTable::At(std::size_t i) const {
  try {
    // The reference returned points at the cursor's current sample and stays valid only until the
    // cursor moves again.
    if (tables_->current().index != i) tables_->MoveTo(i);
  } catch (const mp4tag::TStreamError& e) {
    throw CutError(std::string("cannot read the file: ") + e.what());
  }
  return tables_->current();
}

std::int64_t SampleTable::DecodeTime(std::size_t i) const {
  // An index past the last sample yields the media's end, so the end of sample i is always
  // DecodeTime(i + 1).
  if (i >= Count()) return MediaDuration();
  return At(i).time;
}

std::size_t SampleTable::SampleAt(std::int64_t time) const {
  if (Count() == 0) return 0;
  return static_cast<std::size_t>(tables_->SampleAt(time));
}

std::size_t SampleTable::SyncAtOrBefore(std::size_t i) const {
  if (Count() == 0) return 0;
  return static_cast<std::size_t>(tables_->SyncAtOrBefore(i));
}

std::vector<Sample> SampleTable::Expand(std::size_t first, std::size_t last) const {
  std::vector<Sample> samples;
  if (first > last || last >= Count()) return samples;
  samples.reserve(last - first + 1);
  for (std::size_t i = first; i <= last; ++i) {
    try {
      // The cursor advances one sample at a time; At(i) repositions it with MoveTo only when it is
      // not already at i, which includes the first sample.
      if (i > first) tables_->Next();
    } catch (const mp4tag::TStreamError& e) {
      throw CutError(std::string("cannot read the file: ") + e.what());
    }
    const mp4tag::TSampleInfo& info = At(i);
    Sample s;
    s.offset = info.offset;
    s.size = info.size;
    s.duration = info.duration;
    s.compositionOffset = info.compositionOffset;
    s.descriptionIndex = info.descriptionIndex;
    s.sync = info.sync;
    // Written as size > fileSize - offset so that offset + size cannot overflow.
    if (s.offset > static_cast<std::uint64_t>(fileSize_) || s.size > static_cast<std::uint64_t>(fileSize_) - s.offset)
      throw CutError("malformed MP4 file: a sample lies outside the file");
    samples.push_back(s);
  }
  return samples;
}

std::vector<std::uint8_t> SampleTable::Dependencies(std::size_t first, std::size_t last) const {
  if (dependencies_.empty() || first > last) return {};
  return {dependencies_.begin() + static_cast<std::ptrdiff_t>(first),
          dependencies_.begin() + static_cast<std::ptrdiff_t>(last) + 1};
}

std::vector<SampleGroup> SampleTable::Groups(std::size_t first, std::size_t last) const {
  std::vector<SampleGroup> out;
  for (const GroupRuns& g : groups_) {
    SampleGroup part{g.groupingType, g.version, g.parameter, {}};
    // One description index per sample in [first, last], clipped to the table's count.
    for (std::size_t i = first; i <= last && i < Count(); ++i) part.indexes.push_back(RunOf(g.runs, i).index);
    out.push_back(std::move(part));
  }
  return out;
}

}  // namespace zentova::cutter
