/*
 * Builds the ListedSource entries a command works on, either from a segment list file or from a
 * file's own chapters. SourcesFromSegmentList reads the list and pairs each source with a file,
 * where the rows must either all name their file or none do. It then probes each file and fits the
 * entries to its length, rethrowing list errors as runtime_error prefixed with the list path.
 * SourceFromChapters does not throw for unreadable files: it reports failure by clearing
 * info.opened and setting info.error.
 */
#include "cli/SegmentLists.h"

#include <filesystem>
#include <optional>

#include "mp4cut/ChapterParts.h"

namespace zentova::cli {
namespace {
namespace fs = std::filesystem;

std::runtime_error ListError(const std::string& listFile, const std::string& reason) {
  return std::runtime_error(listFile + ": " + reason);
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  // The error_code overload does not throw, so a path it cannot check counts as missing.
  return fs::exists(p, ec);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Where a file the list names is: as written, else beside the list.
fs::path Resolve(const std::string& named, const fs::path& listFile) {
  const fs::path path(named);
  // An absolute path, or one that exists relative to the working directory, is used as written. If
  // the name is found in neither place nor beside the list, it is returned unchanged, so probing
  // it later reports the error.
  if (path.is_absolute() || Exists(path)) return path;
  const fs::path beside = listFile.parent_path() / path;
  return Exists(beside) ? beside : path;
}

// The list's entry for `file`: the same path (as written, or the same file on disk), else the
// only entry with the same file name.
const TSegmentListSource* Match(const TSegmentList& list, const std::string& file, const fs::path& listFile) {
  // An exact or same-file match wins before any match by file name alone.
  for (const TSegmentListSource& s : list.Sources)
    if (s.File == file || SameFile(Resolve(s.File, listFile), file)) return &s;
  const TSegmentListSource* byName = nullptr;
  for (const TSegmentListSource& s : list.Sources)
    if (fs::path(s.File).filename() == fs::path(file).filename()) {
      if (byName) return nullptr;  // two of that name: not a match
      byName = &s;
    }
  return byName;
}

}  // namespace

std::vector<ListedSource> SourcesFromSegmentList(const std::string& listFile, const std::vector<std::string>& files,
                                                 bool rangesNeeded) {
  TSegmentList list;
  try {
    list = ReadSegmentListFile(listFile);
  } catch (const TSegmentListError& e) {
    throw ListError(listFile, e.what());
  }
  // The first row decides whether the list names files, and the loop rejects any row that
  // disagrees.
  const bool namesFiles = !list.Sources.empty() && !list.Sources.front().File.empty();
  for (const TSegmentListSource& s : list.Sources)
    if (s.File.empty() != !namesFiles)
      throw ListError(listFile, "line " + std::to_string(s.Line) + ": some rows name their file and some do not");

  std::vector<std::pair<std::string, const TSegmentListSource*>> pairs;
  // With no files given, the list's own named files are used. An unnamed list takes exactly one
  // given file. Otherwise each given file must match a row.
  if (files.empty()) {
    if (!namesFiles)
      throw ListError(listFile, "the list names no file: give the file the segments belong to after the options");
    for (const TSegmentListSource& s : list.Sources) pairs.emplace_back(Resolve(s.File, listFile).string(), &s);
  } else if (!namesFiles) {
    if (files.size() > 1)
      throw ListError(listFile, "the list names no file, so it holds the segments of one file, and " +
                                    std::to_string(files.size()) + " were given");
    pairs.emplace_back(files.front(), &list.Sources.front());
  } else {
    for (const std::string& file : files) {
      const TSegmentListSource* s = Match(list, file, listFile);
      if (s == nullptr) throw ListError(listFile, "names no segments for " + file);
      pairs.emplace_back(file, s);
    }
  }

  std::vector<ListedSource> sources;
  for (const auto& [file, listed] : pairs) {
    ListedSource source;
    source.file = file;
    source.format = list.Format;
    source.info = ProbeAudioFile(file);
    // Entries are fitted only to a file that opened; an unopened file is still returned, carrying
    // the probe's error.
    if (source.info.opened) {
      try {
        source.entries = FitEntriesToLength(listed->Entries, source.info.length, rangesNeeded);
      } catch (const TSegmentListError& e) {
        throw ListError(listFile, std::string(e.what()) + " (" + file + ")");
      }
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

ListedSource SourceFromChapters(const std::string& file, std::string& note) {
  ListedSource source;
  source.file = file;
  source.info = ProbeAudioFile(file);
  // A file the probe could not open is returned with the probe's error, and its chapters are not
  // read.
  if (!source.info.opened) return source;
  try {
    const TChapterParts parts = ReadChapterParts(file, source.info.length);
    note = parts.Note();
    source.entries = parts.entries;
  } catch (const std::exception& e) {  // mp4tag's TMP4Error and TStreamError: boxes it cannot read
    source.info.error = std::string("its chapters cannot be read: ") + e.what();
    // Clearing opened makes callers treat a file with unreadable chapters like one that failed to
    // open.
    source.info.opened = false;
    return source;
  }
  // A file without chapters is marked unopened as well, with kNoChaptersText. The note is set only
  // when reading succeeded.
  if (source.entries.empty()) {
    source.info.error = kNoChaptersText;
    source.info.opened = false;
  }
  return source;
}

}  // namespace zentova::cli
