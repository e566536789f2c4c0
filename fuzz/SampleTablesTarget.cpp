/*
 * Fuzzes the reading of sample tables. It takes the first track of the first moov, reads its track
 * ID and edit list, and collects the stbl child boxes into TSampleTableBoxes. When trex entries
 * name that track ID, it attaches that track's fragment runs. It then opens TSampleTables and
 * walks up to kWalked samples. MoveTo, SampleAt, SyncAtOrBefore and LongestDuration must agree
 * with that walk. A failed check traps, while TMP4Error and TStreamError end the run quietly.
 */
#include <algorithm>
#include <vector>

#include "FuzzTargets.h"
#include "mp4tag/EditList.h"
#include "mp4tag/Fragments.h"
#include "mp4tag/SampleTables.h"

namespace zentova::fuzz {

using namespace zentova::mp4tag;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Samples walked and checked; longer tracks are walked this far.
constexpr std::uint64_t kWalked = 20000;

TBoxSpan Span(const TBoxHeader& box) { return {box.PayloadPosition(), box.PayloadSize()}; }

}  // namespace

int FuzzSampleTables(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  TMemoryStream s(bytes);
  try {
    const auto moov = FindBox(s, 0, s.Size(), "moov", true);
    const auto trak = moov ? FindBox(s, moov->PayloadPosition(), moov->End(), "trak") : std::nullopt;
    if (!trak) return 0;
    std::uint32_t trackId = 0;
    if (const auto tkhd = FindBox(s, trak->PayloadPosition(), trak->End(), "tkhd")) {
      s.SetPosition(tkhd->PayloadPosition());
      const bool wide = ReadUInt8(s) == 1;
      // Skips the three flag bytes and the two time fields, which are 4 bytes each in version 0
      // and 8 bytes each in version 1, so the next read lands on the track ID.
      s.Seek(3 + (wide ? 16 : 8), TSeekOrigin::soCurrent);
      trackId = ReadUInt32(s);
    }
    if (const auto elst = FindBoxPath(s, {"moov", "trak", "edts", "elst"})) {
      const std::vector<TEditListEntry> edits = ReadEditList(s, *elst);
      // A version 0 entry takes 12 bytes, so no more entries can be returned than the payload
      // holds at that width.
      Require(edits.size() * 12 <= static_cast<std::uint64_t>(elst->PayloadSize()));
      for (const TEditListEntry& e : edits) Require(e.MediaTime >= -1);
    }
    std::optional<TBoxHeader> box = trak;
    for (const char* type : {"mdia", "minf", "stbl"}) {
      // Each pass searches inside the previous box, so after the loop `box` is stbl, and the
      // lambda and the optional lookups below search there.
      box = FindBox(s, box->PayloadPosition(), box->End(), type);
      if (!box) return 0;
    }
    TSampleTableBoxes boxes;
    bool complete = true;
    // Looks for `a` first, then the alternative `b`; finding `b` sets the flag that tells the
    // tables which layout to read, and finding neither clears `complete`.
    auto need = [&](const char* a, const char* b, TBoxSpan& span, bool* second) {
      auto found = FindBox(s, box->PayloadPosition(), box->End(), a);
      if (!found && b) {
        found = FindBox(s, box->PayloadPosition(), box->End(), b);
        if (found && second) *second = true;
      }
      if (found) span = Span(*found);
      else complete = false;
    };
    need("stts", nullptr, boxes.times, nullptr);
    need("stsc", nullptr, boxes.chunks, nullptr);
    need("stsz", "stz2", boxes.sizes, &boxes.compactSizes);
    need("stco", "co64", boxes.offsets, &boxes.wideOffsets);
    if (!complete) return 0;
    if (const auto ctts = FindBox(s, box->PayloadPosition(), box->End(), "ctts")) boxes.compositionOffsets = Span(*ctts);
    if (const auto stss = FindBox(s, box->PayloadPosition(), box->End(), "stss")) boxes.syncSamples = Span(*stss);

    // The fragments of the track, when the movie has any.
    TFragmentSamples fragments{&s, {}};
    for (TFragmentedTrack& t : ReadTrackExtends(s, *moov)) {
      if (t.TrackId != trackId) continue;
      std::string ignored;
      // The tables opened without fragments give the total duration of the moov's own samples, and
      // the track's runs start at that time.
      if (auto alone = TSampleTables::Open(s, boxes, ignored, 64)) t.StartTime = alone->totalDuration();
      fragments.runs = ReadTrackRuns(s, std::span(&t, 1));
      for (const TTrackRun& run : fragments.runs) Require(run.TrackId == trackId && run.SampleCount > 0);
    }

    std::string why;
    const auto tables = TSampleTables::Open(s, boxes, why, 64, fragments);
    if (!tables) {
      // A refusal must always come with a reason.
      Require(!why.empty());
      return 0;
    }
    const std::uint64_t count = tables->count();
    if (count == 0) return 0;
    // The walk: consecutive indexes, times that never go back, the tables' own total at the end.
    std::vector<TSampleInfo> walked;
    do {
      const TSampleInfo& sample = tables->current();
      Require(sample.index == walked.size());
      if (!walked.empty()) Require(sample.time >= walked.back().time);
      walked.push_back(sample);
    } while (walked.size() < kWalked && tables->Next());
    // The end can be checked against the total only when every sample was walked; a last sample of
    // zero duration is exempt.
    if (walked.size() == count) Require(walked.back().time + walked.back().duration <= tables->totalDuration() ||
                                        walked.back().duration == 0);

    // Moves, lookups and the longest durations agree with the walk.
    const std::uint8_t* pick = data;
    for (int i = 0; i < 16; ++i, ++pick) {
      // Spreads 16 picks over the walk from the input bytes; for example, a byte of 0 at i = 1
      // gives 40503 modulo the walk's length.
      const std::uint64_t k = (std::uint64_t{*pick} * 2654435761u + static_cast<std::uint64_t>(i) * 40503u) % walked.size();
      tables->MoveTo(k);
      const TSampleInfo& moved = tables->current();
      const TSampleInfo& want = walked[k];
      Require(moved.index == k && moved.offset == want.offset && moved.size == want.size && moved.time == want.time &&
              moved.duration == want.duration && moved.compositionOffset == want.compositionOffset &&
              moved.sync == want.sync && moved.descriptionIndex == want.descriptionIndex);
      const std::uint64_t at = tables->SampleAt(want.time);
      Require(at < count);
      // SampleAt must give the last sample that starts at or before the time, so the sample after
      // it must start later.
      if (at < walked.size()) Require(walked[at].time <= want.time);
      if (at + 1 < walked.size()) Require(walked[at + 1].time > want.time);
      const std::uint64_t sync = tables->SyncAtOrBefore(k);
      // Index 0 is accepted without a sync flag, as the answer when no earlier sync sample exists.
      Require(sync <= k && (sync == 0 || walked[sync].sync));
      for (std::uint64_t j = sync + 1; j <= k; ++j) Require(!walked[j].sync);
      // The range covers up to *pick further samples and is clamped to the last walked one.
      const std::uint64_t last = std::min<std::uint64_t>(k + *pick, walked.size() - 1);
      std::uint32_t longest = 0;
      for (std::uint64_t j = k; j <= last; ++j) longest = std::max(longest, walked[j].duration);
      Require(tables->LongestDuration(k, last) == longest);
    }
  } catch (const TMP4Error&) {
    // A corrupt box: refused, as it must be.
  } catch (const TStreamError&) {
    // The bytes end before a table does.
  }
  return 0;
}

}  // namespace zentova::fuzz
