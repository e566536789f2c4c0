#pragma once
// Writing a new movie box into an MP4 file without ever losing the file.
//
// The movie region of a file is its first `moov` box and the `free` boxes right after it. A
// save replaces the region with new bytes (a new `moov` box, and whatever padding or other
// boxes its writer puts after it):
//
// - in place, when the new bytes are exactly as long as the region: one write over the region,
//   nothing else in the file changes, and a failed write puts the old bytes back;
// - otherwise as a new file written beside the target ("<name>.<pid>.rest.tmp"), which holds
//   the bytes before the region, the new region and the bytes after it, moved by the growth with
//   every chunk offset (`stco`, `co64`) and fragment offset (`tfhd` base data offset, `tfra`
//   fragment position) that points at them corrected; it is flushed to the disk and then
//   renamed over the target. Until that rename the target is untouched, so a process that dies
//   at any point (a kill, a full disk, a file-size limit, a power loss) leaves either the old
//   file or the new one. A signal the program catches takes the new file away with it
//   (TempFiles.h); what a process killed outright leaves, the next save of the target removes. The replacement keeps the target's permissions and, where allowed, its
//   owner; a target named through a symbolic link is replaced where the link points.
//
// A file with no `moov` box gets the new region at its end (by the same new-file route); a
// missing or empty file becomes an 8-byte `ftyp` box followed by the new region.
//
// Errors: the save functions return the result codes below and never throw; TMP4SaveReport says
// what was done or, after a failure, why.
//
// Thread rules: none inside; a save must be the only writer of its target.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mp4tag/Boxes.h"
#include "mp4tag/Stream.h"
#include "mp4tag/TempFiles.h"

namespace zentova::mp4tag {

// Result codes of loading and saving.
enum TMP4Result : int {
  mp4rSuccess = 0,       // load: at least one `ilst` item was read; save: written
  mp4rNoItems = 1,       // load: a valid file without `ilst` items (Xtra entries may be loaded)
  mp4rItemsSkipped = 2,  // load: damaged items were skipped (SkippedItems), the others were read
  mp4rFileError = 4,     // LoadFromFile: cannot open; save: cannot open/create, or the save failed
  mp4rCorrupted = 5,     // load: an error interrupted the walk; what was read before stays
  mp4rNotMP4 = 9,        // the first box is not `ftyp` (save: nothing was written)
  mp4rStcoFailed = 11,   // save: a 32-bit chunk offset table could not be corrected (file unchanged)
  mp4rCo64Failed = 12,   // save: a 64-bit chunk offset table could not be corrected (file unchanged)
  mp4rFragmentsFailed = 13,  // save: the offsets of the movie fragments could not be corrected (unchanged)
};

// What the last save did.
struct TMP4SaveReport {
  bool Written = false;         // the save succeeded
  bool Created = false;         // the file did not exist and was created
  bool InPlace = false;         // the new region took the place of the old one
  bool Replaced = false;        // a new file was written beside the target and renamed over it
  std::int64_t RegionStart = 0; // where the old moov began (the end of the file without one)
  std::int64_t RegionSize = 0;  // the old moov and the free boxes after it (0 without a moov)
  std::int64_t MoovSize = 0;    // the new region
  std::int64_t BytesMoved = 0;  // the bytes after the region, which moved
  std::int64_t Shift = 0;       // how far they moved (and the offsets pointing at them)
  std::string Error;            // why a save failed
};

// Where the movie region of a file lies.
struct TMovieRegion {
  bool HasMoov = false;
  std::int64_t Start = 0;     // the first byte of `moov`; without one, where the new one goes
  std::int64_t Size = 0;      // `moov` and the `free` boxes right after it (0 without a moov)
  std::int64_t MoovSize = 0;  // the `moov` box alone
  std::int64_t FileSize = 0;

  std::int64_t TailStart() const { return Start + Size; }
  std::int64_t TailSize() const { return FileSize - TailStart(); }
};

// The movie region of the stream (which must start with `ftyp`, or be empty). Throws TMP4Error
// when the top-level boxes are corrupt, or when a file without `moov` cannot take one at its end
// (stray bytes after its last box, or a last box that runs to the end).
TMovieRegion LocateMovieRegion(TStream& Stream);

// Makes the new bytes of a movie region. Plan is called once, then Write at most once.
class TMovieRegionWriter {
 public:
  virtual ~TMovieRegionWriter() = default;
  // Reads what it needs of the target (the old region among it) and returns the size of the new
  // region: in place when that equals Region.Size. May throw TMP4Error or TStreamError.
  virtual std::int64_t Plan(TStream& Target, const TMovieRegion& Region) = 0;
  // Writes exactly the planned bytes at Out's position. Chunk offsets in them are those of the
  // old layout; the save corrects the ones that point past the region.
  virtual void Write(TStream& Out) = 0;
};

// Replaces the movie region of the file by what Writer makes, as the header describes. Returns
// mp4rSuccess, mp4rNotMP4, mp4rStcoFailed, mp4rCo64Failed, mp4rFragmentsFailed (the file left
// byte for byte as it was) or mp4rFileError (see Report.Error).
int SaveMovieRegion(const std::filesystem::path& File, TMovieRegionWriter& Writer, TMP4SaveReport& Report);

// The same in a stream that cannot be replaced (memory, a file held open by the caller): the
// region is written in place, or everything from it on is rewritten in the stream. Nothing is
// written before every offset is known to take the shift, and a failed read or write puts the
// original bytes back before the error is passed on, but a process that dies midway leaves the
// stream damaged: for files, use SaveMovieRegion. Returns the codes above (not mp4rFileError);
// corrupt boxes throw TMP4Error, I/O failures TStreamError.
int SaveMovieRegionToStream(TStream& Stream, bool Buffered, TMovieRegionWriter& Writer, TMP4SaveReport& Report);

// Temporary files beside a target: "<target without its extension>.<pid>.<kind>.tmp" (the next
// free "<...>.<pid>-1.<kind>.tmp" and so on when that exists: an existing file is never
// replaced), created exclusively, registered for removal should a signal end the program
// (TempFiles.h) and deleted when the object goes, unless kept. With an empty base, Create gives
// memory streams.
class TTempStores {
 public:
  explicit TTempStores(std::filesystem::path Base) : FBase(std::move(Base)) {}
  TTempStores(const TTempStores&) = delete;
  TTempStores& operator=(const TTempStores&) = delete;
  ~TTempStores();

  std::unique_ptr<TStream> Create(const std::string& Kind);
  // The file is no longer temporary (it became the target): not deleted at the end.
  void Keep(const std::filesystem::path& File);

 private:
  struct TFile {
    std::filesystem::path Path;
    TTemporaryRegistration Registration;
  };
  std::filesystem::path FBase;
  std::vector<TFile> FFiles;
};

}  // namespace zentova::mp4tag
