/*
 * Turns an MP4's chapters into consecutive parts from 0 up to the file's length, and notes when
 * its chapter track and chapter list disagree. ChapterParts uses the track when it has entries,
 * else the list; SameChapters compares the two forms; ReadChapterParts opens the file read-only
 * and runs the same path.
 */
#include "mp4cut/ChapterParts.h"

#include <algorithm>
#include <cmath>

#include "mp4tag/Stream.h"

namespace zentova {

const char* const kNoChaptersText = "has no chapters (neither a chapter track nor a chapter list)";

namespace {

// Chapter times the two forms may keep differently (the list to 100 ns, the track to a
// sample, the movie's ticks) still name the same chapter.
constexpr double kSameStart = 0.01;

bool SameChapters(const std::vector<TMP4Chapter>& track, const std::vector<TMP4Chapter>& list) {
  // A full list may lack the track's later chapters, so a longer track still matches; only the
  // listed chapters are compared.
  const bool listFull = list.size() >= kMaxListedChapters;
  if (list.size() != track.size() && !(listFull && track.size() > list.size())) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (std::abs(track[i].Start - list[i].Start) > kSameStart) return false;
    // A list title may be a cut prefix of the track's, so it must match in full only when shorter
    // than 255 characters.
    if (track[i].Title.compare(0, list[i].Title.size(), list[i].Title) != 0) return false;
    if (list[i].Title.size() < 255 && track[i].Title.size() != list[i].Title.size()) return false;
  }
  return true;
}

}  // namespace

std::string TChapterParts::Note() const {
  if (!formsDiffer) return {};
  return from == TFrom::kTrack ? "the chapter track and the chapter list (chpl) differ; the chapter track is used"
                               : "the chapter track and the chapter list (chpl) differ; the chapter list is used";
}

TChapterParts ChapterParts(const TMP4ChapterLists& chapters, double length) {
  TChapterParts parts;
  if (chapters.Empty()) return parts;
  parts.from = chapters.Track.empty() ? TChapterParts::TFrom::kList : TChapterParts::TFrom::kTrack;
  parts.formsDiffer = !chapters.Track.empty() && !chapters.List.empty() && !SameChapters(chapters.Track, chapters.List);

  std::vector<TMP4Chapter> used = chapters.Chapters();
  std::stable_sort(used.begin(), used.end(), [](const TMP4Chapter& a, const TMP4Chapter& b) { return a.Start < b.Start; });
  for (std::size_t i = 0; i < used.size(); ++i) {
    // The first part always starts at 0, even when its chapter starts later.
    const double start = parts.entries.empty() ? 0.0 : used[i].Start;
    if (!(start < length)) break;
    // E.g. starts 0, 0, 30 with length 60: the first chapter gives 0..0 and is skipped, leaving
    // parts 0..30 and 30..60.
    const double end = i + 1 < used.size() ? std::min(used[i + 1].Start, length) : length;
    if (end <= start) continue;  // a chapter that starts together with the next one
    parts.entries.push_back({start, end, used[i].Title, 0, {}});
  }
  return parts;
}

TChapterParts ReadChapterParts(const std::filesystem::path& file, double length) {
  mp4tag::TFileStream stream(file, mp4tag::TFileMode::fmOpenRead);
  return ChapterParts(ReadChapters(stream), length);
}

}  // namespace zentova
