#include "mp4tag/SafeSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "mp4tag/BufferedStream.h"
#include "mp4tag/TempFiles.h"

namespace zentova::mp4tag {

namespace fs = std::filesystem;

// ---- Temporary files ---------------------------------------------------------------------

TTempStores::~TTempStores() {
  for (TFile& file : FFiles) {
    std::error_code ec;
    fs::remove(file.Path, ec);
    if (ec) std::fprintf(stderr, "mp4tag: cannot remove the temporary file %s: %s\n", file.Path.c_str(), ec.message().c_str());
  }
}

std::unique_ptr<TStream> TTempStores::Create(const std::string& Kind) {
  if (FBase.empty()) return std::make_unique<TMemoryStream>();
  for (int n = 0;; ++n) {
    const fs::path name = TemporaryName(FBase, Kind, CurrentProcessId(), n);
    try {
      TSignalsBlocked blocked;  // created and registered in one step, for the signal handler
      auto file = std::make_unique<TFileStream>(name, TFileMode::fmCreateNew);
      FFiles.push_back({name, TTemporaryRegistration(name)});
      return file;
    } catch (const TStreamError&) {
      std::error_code ec;
      if (!fs::exists(name, ec) || n >= 100) throw;
    }
  }
}

void TTempStores::Keep(const fs::path& File) {
  std::erase_if(FFiles, [&](const TFile& file) { return file.Path == File; });
}

// ---- The region --------------------------------------------------------------------------

TMovieRegion LocateMovieRegion(TStream& Stream) {
  TMovieRegion region;
  region.FileSize = Stream.Size();
  if (region.FileSize == 0) {
    region.Start = 8;  // after the `ftyp` box a save writes first
    return region;
  }
  bool inRegion = false;
  std::int64_t walked = 0;
  bool lastRunsToTheEnd = false;
  ForEachBox(
      Stream, 0, region.FileSize,
      [&](const TBoxHeader& box) {
        walked = box.End();
        lastRunsToTheEnd = box.SizeToEnd;
        if (!inRegion) {
          if (box.Is("moov")) {
            region.HasMoov = inRegion = true;
            region.Start = box.Position;
            region.Size = region.MoovSize = box.Size;
          }
          return true;
        }
        if (!box.Is("free")) return false;
        region.Size += box.Size;
        return true;
      },
      true);
  if (!region.HasMoov) {
    // Without a moov the new one goes at the end, where the box walk must arrive: a few stray
    // bytes after the last box would hide it, and a last box of size 0 runs over it.
    if (walked != region.FileSize) throw TMP4Error("Corrupted MP4 file: stray bytes at its end");
    if (lastRunsToTheEnd) throw TMP4Error("Unfinished MP4 file: its last box runs to the end and there is no moov box");
    region.Start = region.FileSize;
  }
  return region;
}

namespace {

bool StartsWithFtyp(TStream& s) {
  if (s.Size() == 0) return true;
  s.SetPosition(0);
  TAtomName type{};
  std::uint64_t size = 0;
  bool is64 = false;
  ReadBoxHeader(s, type, size, is64, false);
  return type == ToAtomName("ftyp");
}

// Every offset that points past the old region must take the growth, or nothing is written.
int CheckShift(TStream& s, const TMovieRegion& region, std::int64_t growth) {
  if (growth == 0 || region.TailSize() <= 0) return mp4rSuccess;
  s.SetPosition(0);
  return CheckChunkOffsetShift(s, growth, region.TailStart());
}

void Shift(TStream& s, const TMovieRegion& region, std::int64_t growth) {
  if (growth == 0 || region.TailSize() <= 0) return;
  s.SetPosition(0);
  if (!ShiftStcoEntries(s, growth, region.TailStart())) throw TMP4Error("The stco entries cannot be corrected");
  if (!ShiftCo64Entries(s, growth, region.TailStart())) throw TMP4Error("The co64 entries cannot be corrected");
  if (!ShiftFragmentOffsets(s, growth, region.TailStart())) throw TMP4Error("The fragment offsets cannot be corrected");
}

void FillReport(TMP4SaveReport& report, const TMovieRegion& region, std::int64_t size) {
  report.RegionStart = region.Start;
  report.RegionSize = region.Size;
  report.MoovSize = size;
  if (size != region.Size && region.TailSize() > 0) {
    report.BytesMoved = region.TailSize();
    report.Shift = size - region.Size;
  }
}

// The new region, made in memory; throws when the writer writes other than it planned.
std::vector<std::uint8_t> MakeRegion(TMovieRegionWriter& writer, std::int64_t size) {
  TMemoryStream bytes;
  writer.Write(bytes);
  if (bytes.Size() != size) throw TMP4Error("The new movie box is not the size that was planned");
  return bytes.TakeBytes();
}

[[noreturn]] void SystemError(const std::string& what, const fs::path& file) {
  throw TStreamError(what + " " + file.string() + ": " + std::strerror(errno));
}

// The file's data on the disk before it replaces the target, so that a power loss after the
// rename cannot leave an empty or partly written file under the target's name.
void SyncFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) SystemError("Cannot open", file);
  const int r = ::fdatasync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  if (r != 0) SystemError("Cannot write", file);
}

// The rename itself on the disk (best effort: some file systems cannot sync a folder).
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The replacement gets the owner (where allowed) and the permissions of the file it replaces.
void CopyOwnerAndPermissions(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return;
  if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
    std::fprintf(stderr, "mp4tag: cannot give %s the owner of %s: %s\n", to.c_str(), from.c_str(), std::strerror(errno));
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) SystemError("Cannot set the permissions of", to);
}

// Writes a complete new file beside `target` and renames it over the target: the bytes before
// the region (or an `ftyp` box for an empty source), the new region, the bytes after it, with
// the offsets corrected. Returns a refusal code with nothing changed, or mp4rSuccess.
int Replace(const fs::path& target, TStream* source, const TMovieRegion& region, std::int64_t size,
            TMovieRegionWriter& writer, bool targetExists) {
  TTempStores temporary(target);
  auto stream = temporary.Create("rest");
  auto& file = static_cast<TFileStream&>(*stream);
  auto* original = static_cast<TFileStream*>(source);
  if (region.FileSize == 0) {
    WriteBoxHeader(file, "ftyp", 8);
  } else {
    original->SetPosition(0);
    file.CopyFromFile(*original, region.Start);
  }
  {
    TBufferedStream out(file);
    const std::int64_t at = out.Position();
    writer.Write(out);
    if (out.Position() - at != size) throw TMP4Error("The new movie box is not the size that was planned");
    out.Flush();
  }
  if (region.TailSize() > 0) {
    original->SetPosition(region.TailStart());
    file.CopyFromFile(*original, region.TailSize());
  }
  const std::int64_t growth = size - region.Size;
  {
    TBufferedStream out(file);
    if (const int refused = CheckShift(out, region, growth)) return refused;
    Shift(out, region, growth);
    out.Flush();
  }
  SyncFile(file.FileName());
  if (targetExists) CopyOwnerAndPermissions(target, file.FileName());
  {
    TSignalsBlocked blocked;  // renamed and no longer temporary, in one step for the signal handler
    if (targetExists) {
      if (::rename(file.FileName().c_str(), target.c_str()) != 0) SystemError("Cannot replace", target);
    } else {
      // Created: a file that appeared under the name meanwhile is somebody else's.
      if (::renameat2(AT_FDCWD, file.FileName().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        SystemError("Cannot create", target);
    }
    temporary.Keep(file.FileName());
  }
  SyncFolder(target.parent_path());
  return mp4rSuccess;
}

// The region written over the old one in `target`, in one write; the old bytes go back when it
// fails.
void WriteInPlace(TStream& target, const TMovieRegion& region, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> old(static_cast<std::size_t>(region.Size));
  target.SetPosition(region.Start);
  target.ReadBuffer(old.data(), old.size());
  try {
    target.SetPosition(region.Start);
    target.WriteBuffer(bytes);
  } catch (const TStreamError&) {
    try {
      target.SetPosition(region.Start);
      target.WriteBuffer(old);
    } catch (const TStreamError& e) {
      std::fprintf(stderr, "mp4tag: cannot put the old movie box back: %s\n", e.what());
    }
    throw;
  }
}

}  // namespace

int SaveMovieRegion(const fs::path& File, TMovieRegionWriter& Writer, TMP4SaveReport& Report) {
  Report = {};
  try {
    std::error_code ec;
    const bool exists = fs::exists(File, ec);
    // A symbolic link stays a link: the file it points at is replaced.
    const fs::path target = exists ? fs::canonical(File) : fs::absolute(File);
    if (exists && fs::is_directory(target)) {
      errno = EISDIR;
      SystemError("Cannot open file", File);
    }
    RemoveStaleTemporaries(target);  // what a save of ours that was killed left beside it
    std::unique_ptr<TFileStream> source;
    TMovieRegion region;
    if (exists) {
      source = std::make_unique<TFileStream>(target, TFileMode::fmOpenRead);
      TBufferedStream in(*source);
      if (!StartsWithFtyp(in)) return mp4rNotMP4;
      region = LocateMovieRegion(in);
    } else {
      region = LocateMovieRegion(*std::make_unique<TMemoryStream>());
    }
    std::int64_t size = 0;
    if (source) {
      TBufferedStream in(*source);
      size = Writer.Plan(in, region);
    } else {
      TMemoryStream empty;
      size = Writer.Plan(empty, region);
    }
    FillReport(Report, region, size);
    if (region.HasMoov && size == region.Size) {
      const std::vector<std::uint8_t> bytes = MakeRegion(Writer, size);
      TFileStream file(target, TFileMode::fmOpenReadWrite);
      WriteInPlace(file, region, bytes);
      Report.InPlace = true;
    } else {
      if (const int refused = Replace(target, source.get(), region, size, Writer, exists)) {
        Report.BytesMoved = Report.Shift = 0;
        return refused;
      }
      Report.Replaced = true;
      Report.Created = !exists;
    }
    Report.Written = true;
    return mp4rSuccess;
  } catch (const std::exception& e) {
    const std::string error = e.what();
    Report = {};
    Report.Error = error;
    return mp4rFileError;
  }
}

int SaveMovieRegionToStream(TStream& Stream, bool Buffered, TMovieRegionWriter& Writer, TMP4SaveReport& Report) {
  Report = {};
  std::unique_ptr<TBufferedStream> buffered;
  if (Buffered) buffered = std::make_unique<TBufferedStream>(Stream);
  TStream& s = buffered ? static_cast<TStream&>(*buffered) : Stream;
  if (!StartsWithFtyp(s)) return mp4rNotMP4;
  const TMovieRegion region = LocateMovieRegion(s);
  const std::int64_t size = Writer.Plan(s, region);
  const std::vector<std::uint8_t> bytes = MakeRegion(Writer, size);
  const std::int64_t growth = size - region.Size;
  if (region.HasMoov && size == region.Size) {
    if (buffered) buffered->Flush();
    buffered.reset();
    WriteInPlace(Stream, region, bytes);
    FillReport(Report, region, size);
    Report.InPlace = Report.Written = true;
    return mp4rSuccess;
  }
  // The new region's own tables, and the fragments after the region, must take the shift.
  if (growth != 0 && region.TailSize() > 0) {
    TMemoryStream moov(bytes);
    if (const int refused = CheckChunkOffsetShift(moov, growth, region.TailStart())) return refused;
    s.SetPosition(0);
    if (!CheckFragmentOffsetShift(s, growth, region.TailStart())) return mp4rFragmentsFailed;
  }
  // Everything from the region on changes; the original bytes are kept until it is written.
  TMemoryStream original;
  s.SetPosition(region.Start);
  original.CopyFrom(s, region.FileSize - region.Start);
  try {
    if (region.FileSize == 0) {
      s.SetPosition(0);
      WriteBoxHeader(s, "ftyp", 8);
    }
    s.SetPosition(region.Start);
    s.WriteBuffer(bytes);
    if (region.TailSize() > 0) s.WriteBuffer(original.Bytes().subspan(static_cast<std::size_t>(region.Size)));
    s.SetSize(s.Position());
    Shift(s, region, growth);
    if (buffered) buffered->Flush();
  } catch (const std::exception&) {
    // Put the original bytes back; the caller learns that the save failed.
    try {
      if (buffered) {
        try {
          buffered->Flush();
        } catch (const TStreamError& e) {
          std::fprintf(stderr, "mp4tag: a write failed while the save was undone: %s\n", e.what());
        }
        buffered.reset();
      }
      Stream.SetPosition(region.Start);
      Stream.WriteBuffer(original.Bytes());
      Stream.SetSize(region.FileSize);
    } catch (const TStreamError& e) {
      std::fprintf(stderr, "mp4tag: cannot put the original bytes back: %s\n", e.what());
    }
    throw;
  }
  FillReport(Report, region, size);
  Report.Written = true;
  return mp4rSuccess;
}

}  // namespace zentova::mp4tag
