// Saving a tag: the old `moov` box is cut into the parts that are kept, a new `moov` is built
// from them and the tag, and written over the old `moov` and the `free` boxes after it (when it
// fits and padding may be kept) or by rewriting the file from there on, with the chunk offsets
// of every track corrected.
//
// Everything is read and checked before the first byte is written. A failed write puts the
// original bytes back; large files that must be rewritten are built beside the target and
// replace it only when complete.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "mp4tag/BufferedStream.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::mp4tag {

namespace {

namespace fs = std::filesystem;

// Temporary data of one save: memory streams, or files beside the target named after it.
// Files are created exclusively (an existing file of that name is never replaced; the next
// free name "<name>.rest.1.tmp" is taken) and deleted when the save ends.
class TTempStores {
 public:
  explicit TTempStores(fs::path Base) : FBase(std::move(Base)) {}
  TTempStores(const TTempStores&) = delete;
  TTempStores& operator=(const TTempStores&) = delete;
  ~TTempStores() {
    for (const fs::path& file : FFiles) {
      std::error_code ec;
      fs::remove(file, ec);
    }
  }

  std::unique_ptr<TStream> Create(const std::string& Kind) {
    if (FBase.empty()) return std::make_unique<TMemoryStream>();
    for (int n = 0;; ++n) {
      fs::path name = FBase;
      name.replace_extension("." + Kind + (n ? "." + std::to_string(n) : std::string()) + ".tmp");
      try {
        auto file = std::make_unique<TFileStream>(name, TFileMode::fmCreateNew);
        FFiles.push_back(name);
        return file;
      } catch (const TStreamError&) {
        std::error_code ec;
        if (!fs::exists(name, ec) || n >= 100) throw;
      }
    }
  }

  // The file is no longer temporary (it became the target): not deleted at the end.
  void Keep(const fs::path& File) { std::erase(FFiles, File); }

 private:
  fs::path FBase;
  std::vector<fs::path> FFiles;
};

struct TSavePlan {
  std::int64_t OriginalSize = 0;
  bool HasMoov = false;
  std::int64_t RegionStart = 0;  // first byte of `moov`, or the end of the stream without one
  std::int64_t RegionSize = 0;   // `moov` and the `free` boxes right after it
  std::unique_ptr<TStream> Moov, Udta, Meta;  // the kept children of each
  TMemoryStream Xtra;
  std::uint64_t IlstSize = 8;
  std::uint64_t Padding = 0;
  bool InPlace = false;
  std::uint64_t MetaSize = 0, UdtaSize = 0, MoovSize = 0;

  std::int64_t TailStart() const { return RegionStart + RegionSize; }
  std::int64_t TailSize() const { return OriginalSize - TailStart(); }
  std::int64_t Growth() const { return static_cast<std::int64_t>(MoovSize) - RegionSize; }
  // The save moves the bytes after the region, and the chunk offsets pointing there.
  bool MovesTail() const { return !InPlace && Growth() != 0 && TailSize() > 0; }

  // The sizes of the new boxes for a padding P and an Xtra box of X bytes.
  void ComputeSizes(std::uint64_t P, std::uint64_t X) {
    // `meta` is a full box: 4 bytes of version and flags come first.
    MetaSize = BoxSizeWithHeader(4 + static_cast<std::uint64_t>(Meta->Size()) + IlstSize + P);
    UdtaSize = BoxSizeWithHeader(static_cast<std::uint64_t>(Udta->Size()) + MetaSize + X);
    MoovSize = BoxSizeWithHeader(static_cast<std::uint64_t>(Moov->Size()) + UdtaSize);
  }
};

void CopyBox(TStream& From, const TBoxHeader& Box, TStream& To) {
  From.SetPosition(Box.Position);
  To.CopyFrom(From, Box.Size);
}

// The children of the old `moov` that stay, sorted into the three stores.
void CutMoov(TStream& s, const TBoxHeader& moov, TSavePlan& plan) {
  ForEachBox(s, moov.PayloadPosition(), moov.End(), [&](const TBoxHeader& child) {
    if (child.Is("free")) return true;
    if (!child.Is("udta")) {
      CopyBox(s, child, *plan.Moov);
      return true;
    }
    ForEachBox(s, child.PayloadPosition(), child.End(), [&](const TBoxHeader& item) {
      if (item.Is("free") || item.Is("Xtra")) return true;  // the new Xtra box replaces the old one
      if (!item.Is("meta")) {
        CopyBox(s, item, *plan.Udta);
        return true;
      }
      // `meta` is a full box: its version and flags are dropped, its children follow them.
      if (item.PayloadSize() > 4) {
        ForEachBox(s, item.PayloadPosition() + 4, item.End(), [&](const TBoxHeader& part) {
          if (!part.Is("ilst") && !part.Is("free")) CopyBox(s, part, *plan.Meta);
          return true;
        });
      }
      return true;
    });
    return true;
  });
}

}  // namespace

std::int64_t TMP4Tag::CalculateSize() const {
  std::uint64_t size = 0;
  for (const auto& atom : Atoms) size += atom->CalculateAtomSize64();
  return static_cast<std::int64_t>(size > 0 ? BoxSizeWithHeader(size) : 0);
}

namespace {

// The new `moov` box at the stream's position.
void WriteMoov(TStream& s, const TMP4Tag& tag, TSavePlan& plan) {
  WriteBoxHeader(s, "moov", plan.MoovSize);
  plan.Moov->SetPosition(0);
  s.CopyFrom(*plan.Moov, plan.Moov->Size());
  WriteBoxHeader(s, "udta", plan.UdtaSize);
  plan.Udta->SetPosition(0);
  s.CopyFrom(*plan.Udta, plan.Udta->Size());
  WriteBoxHeader(s, "meta", plan.MetaSize);
  const std::array<std::uint8_t, 4> versionAndFlags{tag.Version, 0, 0, 0};
  s.WriteBuffer(versionAndFlags);
  plan.Meta->SetPosition(0);
  s.CopyFrom(*plan.Meta, plan.Meta->Size());
  WriteBoxHeader(s, "ilst", plan.IlstSize);
  for (const auto& atom : tag.Atoms)
    if (!atom->Write(s)) throw TStreamError("Stream write error");
  if (plan.Padding > 0) {
    WriteBoxHeader(s, "free", plan.Padding);
    WriteZeros(s, plan.Padding - 8);
  }
  if (plan.Xtra.Size() > 0) s.WriteBuffer(plan.Xtra.Bytes());
}

void ShiftOffsets(TStream& s, const TSavePlan& plan) {
  if (!plan.MovesTail()) return;
  s.SetPosition(0);
  if (!ShiftStcoEntries(s, plan.Growth(), plan.TailStart())) throw TMP4Error("The stco entries cannot be corrected");
  s.SetPosition(0);
  if (!ShiftCo64Entries(s, plan.Growth(), plan.TailStart())) throw TMP4Error("The co64 entries cannot be corrected");
}

// The permissions of the file a replacement takes the place of.
void CopyPermissions(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const auto status = fs::status(from, ec);
  if (!ec) fs::permissions(to, status.permissions(), ec);
}

}  // namespace

int TMP4Tag::SaveToStream(TStream& MP4Stream, bool Buffered, bool KeepPadding, const fs::path& MP4FileName) {
  return Save(MP4Stream, Buffered, KeepPadding, MP4FileName, nullptr);
}

int TMP4Tag::Save(TStream& MP4Stream, bool Buffered, bool KeepPadding, const fs::path& TempBase,
                  const fs::path* ReplaceFile) {
  FValid = false;
  FLoaded = false;
  FileName = TempBase.string();
  Flags = 0;
  FLastSave = {};

  for (const auto& atom : Atoms)
    if (atom->CalculateAtomSize64() > 0xFFFFFFFFu)
      throw TMP4Error("The item " + AtomNameText(atom->ID) + " is too large for an MP4 file");
  if (PaddingToWrite > 0x7FFFFFFFu) throw TMP4Error("The padding to write is too large");

  std::unique_ptr<TBufferedStream> buffered;
  if (Buffered) buffered = std::make_unique<TBufferedStream>(MP4Stream);
  TStream* s = buffered ? static_cast<TStream*>(buffered.get()) : &MP4Stream;

  TSavePlan plan;
  plan.OriginalSize = s->Size();
  if (plan.OriginalSize > 0) {
    s->SetPosition(0);
    TAtomName type{};
    std::uint64_t size = 0;
    bool is64 = false;
    ReadBoxHeader(*s, type, size, is64, false);
    if (type != ToAtomName("ftyp")) return mp4rNotMP4;
  }

  TTempStores stores(TempBase);
  plan.Moov = stores.Create("moovAtom");
  plan.Udta = stores.Create("udtaAtom");
  plan.Meta = stores.Create("metaAtom");
  plan.IlstSize = static_cast<std::uint64_t>(std::max<std::int64_t>(CalculateSize(), 8));

  // The region: the first `moov` and the `free` boxes right after it.
  plan.RegionStart = std::max<std::int64_t>(plan.OriginalSize, 8);
  if (plan.OriginalSize > 0) {
    bool inRegion = false;
    std::int64_t walked = 0;
    bool lastRunsToTheEnd = false;
    ForEachBox(
        *s, 0, plan.OriginalSize,
        [&](const TBoxHeader& box) {
          walked = box.End();
          lastRunsToTheEnd = box.SizeToEnd;
          if (!inRegion) {
            if (box.Is("moov")) {
              plan.HasMoov = inRegion = true;
              plan.RegionStart = box.Position;
              plan.RegionSize = box.Size;
              CutMoov(*s, box, plan);
            }
            return true;
          }
          if (!box.Is("free")) return false;
          plan.RegionSize += box.Size;
          return true;
        },
        true);
    // Without a moov the new one goes at the end, where the box walk must arrive: a few stray
    // bytes after the last box would hide it, and a last box of size 0 runs over it.
    if (!plan.HasMoov && walked != plan.OriginalSize) throw TMP4Error("Corrupted MP4 file: stray bytes at its end");
    if (!plan.HasMoov && lastRunsToTheEnd)
      throw TMP4Error("Unfinished MP4 file: its last box runs to the end and there is no moov box");
    if (!plan.HasMoov) plan.RegionStart = plan.OriginalSize;
  }

  CreateXtraAtomStream(plan.Xtra);
  const auto X = static_cast<std::uint64_t>(plan.Xtra.Size());
  plan.ComputeSizes(0, X);
  const std::uint64_t N = plan.MoovSize;  // with the Xtra box: N + X of the layout
  const auto R = static_cast<std::uint64_t>(plan.RegionSize);
  if (KeepPadding && plan.HasMoov) {
    if (N == R) {
      plan.InPlace = true;
    } else if (N + 9 < R && R - N <= 0x7FFFFFFFu) {
      plan.Padding = R - N;
      plan.ComputeSizes(plan.Padding, X);
      plan.InPlace = plan.MoovSize == R;
    }
  }
  if (!plan.InPlace) {
    // A free box needs its 8-byte header: a smaller padding becomes 8.
    plan.Padding = PaddingToWrite == 0 ? 0 : std::max<std::uint64_t>(PaddingToWrite, 8);
    plan.ComputeSizes(plan.Padding, X);
  }

  // Every chunk offset table must take the shift before anything is written.
  if (plan.MovesTail()) {
    s->SetPosition(0);
    if (const int check = CheckChunkOffsetShift(*s, plan.Growth(), plan.TailStart())) return check;
  }

  FLastSave.InPlace = plan.InPlace;
  FLastSave.RegionStart = plan.RegionStart;
  FLastSave.RegionSize = plan.RegionSize;
  FLastSave.MoovSize = static_cast<std::int64_t>(plan.MoovSize);
  if (plan.MovesTail()) {
    FLastSave.BytesMoved = plan.TailSize();
    FLastSave.Shift = plan.Growth();
  }

  // ---- Large files with bytes to move: a new file beside the target replaces it -------------
  if (ReplaceFile != nullptr && plan.MovesTail()) {
    // SaveToFile passes its file stream; nothing has been written to it.
    auto& target = static_cast<TFileStream&>(MP4Stream);
    auto next = stores.Create("rest");
    auto& file = static_cast<TFileStream&>(*next);
    target.SetPosition(0);
    file.CopyFromFile(target, plan.RegionStart);
    {
      TBufferedStream out(file);
      WriteMoov(out, *this, plan);
      out.Flush();
    }
    target.SetPosition(plan.TailStart());
    file.CopyFromFile(target, plan.TailSize());
    {
      TBufferedStream out(file);
      ShiftOffsets(out, plan);
      out.Flush();
    }
    // Like cp, the replacement is not synced to the device before the rename (a sync costs
    // about a second per gigabyte); a failure before the rename leaves the target untouched.
    CopyPermissions(*ReplaceFile, file.FileName());
    fs::rename(file.FileName(), *ReplaceFile);
    stores.Keep(file.FileName());
    FLastSave.Written = true;
    return mp4rSuccess;
  }

  // ---- In the stream: the original bytes are kept until the new ones are written ------------
  // In place only the region changes; a rewrite changes everything from the region on.
  auto original = stores.Create("rest");
  const std::int64_t changedEnd = plan.InPlace ? plan.TailStart() : plan.OriginalSize;
  if (changedEnd > plan.RegionStart) {
    s->SetPosition(plan.RegionStart);
    original->CopyFrom(*s, changedEnd - plan.RegionStart);
  }
  try {
    if (plan.OriginalSize == 0) {
      s->SetPosition(0);
      WriteBoxHeader(*s, "ftyp", 8);
    }
    s->SetPosition(plan.RegionStart);
    WriteMoov(*s, *this, plan);
    if (!plan.InPlace) {
      if (plan.TailSize() > 0) {
        original->SetPosition(plan.RegionSize);
        s->CopyFrom(*original, plan.TailSize());
      }
      s->SetSize(s->Position());
      ShiftOffsets(*s, plan);
    }
    if (buffered) buffered->Flush();
  } catch (...) {
    // Put the original bytes back; the caller learns that the save failed.
    try {
      if (buffered) {
        try {
          buffered->Flush();
        } catch (...) {
        }
        buffered.reset();
      }
      MP4Stream.SetPosition(plan.RegionStart);
      original->SetPosition(0);
      MP4Stream.CopyFrom(*original, original->Size());
      MP4Stream.SetSize(plan.OriginalSize);
    } catch (...) {
    }
    throw;
  }
  FLastSave.Written = true;
  return mp4rSuccess;
}

int TMP4Tag::SaveToFile(const fs::path& MP4FileName, bool KeepPadding, std::int64_t UseMemoryForTempDataMaxFileSize) {
  std::error_code ec;
  const bool existed = fs::exists(MP4FileName, ec);
  int result = mp4rFileError;
  try {
    TFileStream file(MP4FileName, existed ? TFileMode::fmOpenReadWrite : TFileMode::fmCreate);
    const bool large = file.Size() >= UseMemoryForTempDataMaxFileSize;
    result = large ? Save(file, true, KeepPadding, MP4FileName, &MP4FileName) : Save(file, true, KeepPadding, {}, nullptr);
  } catch (const std::exception& e) {
    result = mp4rFileError;
    FLastSave = {};
    FLastSave.Error = e.what();
  }
  if (!existed && result != mp4rSuccess) fs::remove(MP4FileName, ec);
  FLastSave.Created = !existed && result == mp4rSuccess;
  return result;
}

}  // namespace zentova::mp4tag
