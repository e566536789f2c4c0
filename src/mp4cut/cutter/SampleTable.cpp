#include "mp4cut/cutter/SampleTable.h"

#include <algorithm>
#include <limits>
#include <string>

namespace zentova::cutter {
namespace {

// A full box's reader positioned after its version and flags.
FieldReader FullBox(const RawBox& box, std::uint8_t* version = nullptr) {
  FieldReader in(box.payload, box.type);
  const std::uint8_t v = in.U8();
  in.Skip(3);
  if (version) *version = v;
  return in;
}

// The run whose first sample is the last at or before `sample`.
template <typename Run>
const Run& RunOf(const std::vector<Run>& runs, std::size_t sample) {
  auto it = std::upper_bound(runs.begin(), runs.end(), sample,
                             [](std::size_t s, const Run& r) { return s < r.firstSample; });
  return *(it == runs.begin() ? it : it - 1);
}

}  // namespace

SampleTable SampleTable::Read(const std::vector<RawBox>& stbl, std::int64_t fileSize) {
  SampleTable t;
  t.fileSize_ = fileSize;

  // Sizes, which fix the number of samples.
  if (const RawBox* stsz = FindChild(stbl, "stsz")) {
    FieldReader in = FullBox(*stsz);
    t.constantSize_ = in.U32();
    const std::uint32_t count = in.U32();
    t.count_ = count;
    if (t.constantSize_ == 0) {
      in.RequireEntries(count, 4);
      t.sizeTable_ = in.Take(std::size_t{count} * 4);
    } else if (count > static_cast<std::uint64_t>(fileSize) / t.constantSize_) {
      in.Malformed("it lists more samples than the file holds");
    }
  } else if (const RawBox* stz2 = FindChild(stbl, "stz2")) {
    FieldReader in = FullBox(*stz2);
    in.Skip(3);
    const unsigned fieldSize = in.U8();
    if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16) in.Malformed("its field size is not 4, 8 or 16");
    const std::uint32_t count = in.U32();
    in.RequireEntries((std::uint64_t{count} * fieldSize + 7) / 8, 1);
    t.count_ = count;
    t.compactSizes_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (fieldSize == 16) {
        t.compactSizes_.push_back(in.U16());
      } else if (fieldSize == 8) {
        t.compactSizes_.push_back(in.U8());
      } else if (i % 2 == 0) {
        const std::uint8_t pair = in.U8();
        t.compactSizes_.push_back(pair >> 4);
        if (i + 1 < count) t.compactSizes_.push_back(pair & 0x0F);
      }
    }
  } else {
    throw CutError("malformed MP4 file: a track has no sample size table");
  }

  // Decode times.
  {
    const RawBox* stts = FindChild(stbl, "stts");
    if (!stts) throw CutError("malformed MP4 file: a track has no time-to-sample table");
    FieldReader in = FullBox(*stts);
    const std::uint32_t entries = in.TableCount(8);
    std::size_t sample = 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
      const std::uint32_t count = in.U32();
      const std::uint32_t delta = in.U32();
      if (count > t.count_ - sample) in.Malformed("it describes more samples than the track has");
      if (count == 0) continue;
      t.timeRuns_.push_back({sample, count, delta, t.mediaDuration_});
      sample += count;
      t.mediaDuration_ += std::int64_t{count} * delta;
    }
    if (sample != t.count_) in.Malformed("it describes fewer samples than the track has");
  }

  // Composition offsets.
  if (const RawBox* ctts = FindChild(stbl, "ctts")) {
    FieldReader in = FullBox(*ctts, &t.compositionVersion_);
    const std::uint32_t entries = in.TableCount(8);
    std::size_t sample = 0;
    t.smallestOffset_ = std::numeric_limits<std::int32_t>::max();
    t.largestOffset_ = std::numeric_limits<std::int32_t>::min();
    for (std::uint32_t e = 0; e < entries; ++e) {
      const std::uint32_t count = in.U32();
      const auto offset = static_cast<std::int32_t>(in.U32());
      if (count > t.count_ - sample) in.Malformed("it describes more samples than the track has");
      if (count == 0) continue;
      t.compositionRuns_.push_back({sample, offset});
      t.smallestOffset_ = std::min(t.smallestOffset_, offset);
      t.largestOffset_ = std::max(t.largestOffset_, offset);
      sample += count;
    }
    if (sample != t.count_) in.Malformed("it describes fewer samples than the track has");
    if (t.compositionRuns_.empty()) t.smallestOffset_ = t.largestOffset_ = 0;
  }

  // Chunks.
  {
    const RawBox* offsets = FindChild(stbl, "stco");
    if (!offsets) offsets = FindChild(stbl, "co64");
    if (!offsets) throw CutError("malformed MP4 file: a track has no chunk offset table");
    const bool wide = offsets->type == ToAtomName("co64");
    FieldReader in = FullBox(*offsets);
    const std::uint32_t count = in.TableCount(wide ? 8 : 4);
    t.chunkOffsets_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) t.chunkOffsets_.push_back(in.Sized(wide));
  }
  {
    const RawBox* stsc = FindChild(stbl, "stsc");
    if (!stsc) throw CutError("malformed MP4 file: a track has no sample-to-chunk table");
    FieldReader in = FullBox(*stsc);
    const std::uint32_t entries = in.TableCount(12);
    struct Entry {
      std::uint32_t firstChunk, samplesPerChunk, descriptionIndex;
    };
    std::vector<Entry> list;
    for (std::uint32_t e = 0; e < entries; ++e) {
      const Entry entry{in.U32(), in.U32(), in.U32()};
      if (entry.firstChunk == 0 || entry.firstChunk > t.chunkOffsets_.size() ||
          (!list.empty() && entry.firstChunk <= list.back().firstChunk))
        in.Malformed("its chunk numbers are out of order or out of range");
      list.push_back(entry);
    }
    if (!list.empty() && list.front().firstChunk != 1) in.Malformed("it does not begin with the first chunk");
    std::uint64_t sample = 0;
    for (std::size_t e = 0; e < list.size(); ++e) {
      const std::uint64_t chunks =
          (e + 1 < list.size() ? list[e + 1].firstChunk : t.chunkOffsets_.size() + 1) - list[e].firstChunk;
      if (list[e].samplesPerChunk == 0) continue;
      t.chunkRuns_.push_back({static_cast<std::size_t>(sample), list[e].firstChunk - std::size_t{1},
                              list[e].samplesPerChunk, list[e].descriptionIndex});
      sample += chunks * list[e].samplesPerChunk;
      if (sample > t.count_) in.Malformed("it places more samples than the track has");
    }
    if (sample != t.count_) in.Malformed("it places fewer samples than the track has");
  }

  if (const RawBox* stss = FindChild(stbl, "stss")) {
    t.hasSyncTable_ = true;
    FieldReader in = FullBox(*stss);
    const std::uint32_t count = in.TableCount(4);
    t.syncSamples_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t number = in.U32();
      if (number == 0 || number > t.count_) in.Malformed("it names a sample the track does not have");
      t.syncSamples_.push_back(number - 1);
    }
    std::sort(t.syncSamples_.begin(), t.syncSamples_.end());
  }

  // Dependencies are kept only when there is one byte for every sample.
  if (const RawBox* sdtp = FindChild(stbl, "sdtp"); sdtp && sdtp->payload.size() == 4 + t.count_)
    t.dependencies_ = sdtp->payload.subspan(4);

  for (const RawBox& box : stbl) {
    if (box.type != ToAtomName("sbgp")) continue;
    GroupRuns group;
    FieldReader in = FullBox(box, &group.version);
    group.groupingType = in.Type();
    if (group.version == 1) group.parameter = in.U32();
    const std::uint32_t entries = in.TableCount(8);
    std::size_t sample = 0;
    for (std::uint32_t e = 0; e < entries && sample < t.count_; ++e) {
      const std::uint32_t count = in.U32();
      const std::uint32_t index = in.U32();
      if (count == 0) continue;
      group.runs.push_back({sample, index});
      sample += std::min<std::size_t>(count, t.count_ - sample);
    }
    if (sample < t.count_) group.runs.push_back({sample, 0});  // samples the box does not reach: no group
    t.groups_.push_back(std::move(group));
  }
  return t;
}

std::int64_t SampleTable::DecodeTime(std::size_t i) const {
  if (i >= count_) return mediaDuration_;
  const TimeRun& run = RunOf(timeRuns_, i);
  return run.firstTime + static_cast<std::int64_t>(i - run.firstSample) * run.delta;
}

std::uint32_t SampleTable::Duration(std::size_t i) const { return RunOf(timeRuns_, i).delta; }

std::int32_t SampleTable::CompositionOffset(std::size_t i) const {
  return compositionRuns_.empty() ? 0 : RunOf(compositionRuns_, i).offset;
}

std::size_t SampleTable::SampleAt(std::int64_t time) const {
  if (count_ == 0 || time <= 0) return 0;
  if (time >= mediaDuration_) return count_ - 1;
  auto it = std::upper_bound(timeRuns_.begin(), timeRuns_.end(), time,
                             [](std::int64_t t, const TimeRun& r) { return t < r.firstTime; });
  const TimeRun& run = *(it - 1);
  const std::int64_t step = run.delta == 0 ? 0 : (time - run.firstTime) / run.delta;
  return run.firstSample + static_cast<std::size_t>(std::min<std::int64_t>(step, run.count - 1));
}

bool SampleTable::IsSync(std::size_t i) const {
  return !hasSyncTable_ || std::binary_search(syncSamples_.begin(), syncSamples_.end(), i);
}

std::size_t SampleTable::SyncAtOrBefore(std::size_t i) const {
  if (!hasSyncTable_) return i;
  auto it = std::upper_bound(syncSamples_.begin(), syncSamples_.end(), i);
  return it == syncSamples_.begin() ? 0 : *(it - 1);
}

std::uint32_t SampleTable::Size(std::size_t i) const {
  if (constantSize_ != 0) return constantSize_;
  if (!compactSizes_.empty()) return compactSizes_[i];
  return mp4tag::GetUInt32BE(sizeTable_.data() + 4 * i);
}

std::vector<Sample> SampleTable::Expand(std::size_t first, std::size_t last) const {
  std::vector<Sample> samples;
  if (first > last || last >= count_) return samples;
  samples.reserve(last - first + 1);
  // The chunk that holds `first`, and the bytes of the samples before it in that chunk.
  auto run = std::upper_bound(chunkRuns_.begin(), chunkRuns_.end(), first,
                              [](std::size_t s, const ChunkRun& r) { return s < r.firstSample; }) - 1;
  std::size_t chunk = run->firstChunk + (first - run->firstSample) / run->samplesPerChunk;
  std::size_t chunkStart = run->firstSample + (chunk - run->firstChunk) * run->samplesPerChunk;
  std::uint64_t offset = chunkOffsets_[chunk];
  for (std::size_t i = chunkStart; i < first; ++i) offset += Size(i);

  for (std::size_t i = first; i <= last; ++i) {
    if (i == chunkStart + run->samplesPerChunk) {  // the next chunk
      chunkStart = i;
      ++chunk;
      if (run + 1 != chunkRuns_.end() && (run + 1)->firstSample == i) ++run;
      offset = chunkOffsets_[chunk];
    }
    Sample s;
    s.offset = offset;
    s.size = Size(i);
    s.duration = Duration(i);
    s.compositionOffset = CompositionOffset(i);
    s.descriptionIndex = run->descriptionIndex;
    s.sync = IsSync(i);
    if (offset > static_cast<std::uint64_t>(fileSize_) || s.size > static_cast<std::uint64_t>(fileSize_) - offset)
      throw CutError("malformed MP4 file: a sample lies outside the file");
    offset += s.size;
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
    for (std::size_t i = first; i <= last && i < count_; ++i) part.indexes.push_back(RunOf(g.runs, i).index);
    out.push_back(std::move(part));
  }
  return out;
}

}  // namespace zentova::cutter
