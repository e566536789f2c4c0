// Saving a tag: the old `moov` box is cut into the parts that are kept, and a new `moov` is built
// from them and the tag. SafeSave puts it in place of the old `moov` and the `free` boxes after
// it when it fits exactly (the padding inside `meta` makes it fit when padding may be kept), and
// otherwise writes a new file beside the target and renames it over the target.
#include <sys/stat.h>

#include <algorithm>

#include "mp4tag/MP4Tag.h"

namespace zentova::mp4tag {

namespace {

namespace fs = std::filesystem;

// The handler box a new `meta` gets when the old one had none: the iTunes metadata handler, as
// readers that look for the handler before reading the items (FFmpeg) expect it.
const std::array<std::uint8_t, 33> kMetadataHandler = {
    0, 0, 0, 33, 'h', 'd', 'l', 'r', 0, 0, 0, 0,  // size, type, version and flags
    0, 0, 0, 0, 'm', 'd', 'i', 'r',               // pre-defined, handler type
    'a', 'p', 'p', 'l', 0, 0, 0, 0, 0, 0, 0, 0,   // reserved (writers put "appl" first)
    0};                                           // an empty name

struct TSavePlan {
  std::unique_ptr<TStream> Moov, Udta, Meta;  // the kept children of each
  bool AddHandler = true;                     // the kept children of `meta` hold no `hdlr`
  TMemoryStream Xtra;
  std::uint64_t IlstSize = 8;
  std::uint64_t Padding = 0;
  std::uint64_t MetaSize = 0, UdtaSize = 0, MoovSize = 0;

  // The sizes of the new boxes for a padding P and an Xtra box of X bytes.
  void ComputeSizes(std::uint64_t P, std::uint64_t X) {
    // `meta` is a full box: 4 bytes of version and flags come first.
    const std::uint64_t handler = AddHandler ? kMetadataHandler.size() : 0;
    MetaSize = BoxSizeWithHeader(4 + handler + static_cast<std::uint64_t>(Meta->Size()) + IlstSize + P);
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
      // The new `meta` is a full box whatever the old one was; its children follow.
      const std::int64_t children = MetaChildrenPosition(s, item);
      if (children < item.End()) {
        ForEachBox(s, children, item.End(), [&](const TBoxHeader& part) {
          if (part.Is("ilst") || part.Is("free")) return true;
          if (part.Is("hdlr")) plan.AddHandler = false;
          CopyBox(s, part, *plan.Meta);
          return true;
        });
      }
      return true;
    });
    return true;
  });
}

// The new `moov` box of a tag: planned against the old region, then written.
class TTagRegionWriter final : public TMovieRegionWriter {
 public:
  TTagRegionWriter(TMP4Tag& Tag, bool KeepPadding, fs::path TempBase)
      : FTag(Tag), FKeepPadding(KeepPadding), FStores(std::move(TempBase)) {}

  std::int64_t Plan(TStream& s, const TMovieRegion& Region) override {
    for (const auto& atom : FTag.Atoms)
      if (atom->CalculateAtomSize64() > 0xFFFFFFFFu)
        throw TMP4Error("The item " + AtomNameForMessage(atom->ID) + " is too large for an MP4 file");
    if (FTag.PaddingToWrite > 0x7FFFFFFFu) throw TMP4Error("The padding to write is too large");

    TSavePlan& plan = FPlan;
    plan.Moov = FStores.Create("moovAtom");
    plan.Udta = FStores.Create("udtaAtom");
    plan.Meta = FStores.Create("metaAtom");
    plan.IlstSize = static_cast<std::uint64_t>(std::max<std::int64_t>(FTag.CalculateSize(), 8));
    if (Region.HasMoov) {
      s.SetPosition(Region.Start);
      TBoxHeader moov;
      ReadBoxHeaderWithin(s, Region.FileSize, moov, true);
      CutMoov(s, moov, plan);
    }
    FTag.CreateXtraAtomStream(plan.Xtra);
    const auto X = static_cast<std::uint64_t>(plan.Xtra.Size());
    plan.ComputeSizes(0, X);
    const std::uint64_t N = plan.MoovSize;  // with the Xtra box: N + X of the layout
    const auto R = static_cast<std::uint64_t>(Region.Size);
    bool inPlace = false;
    if (FKeepPadding && Region.HasMoov) {
      if (N == R) {
        inPlace = true;
      } else if (N + 9 < R && R - N <= 0x7FFFFFFFu) {
        plan.Padding = R - N;
        plan.ComputeSizes(plan.Padding, X);
        inPlace = plan.MoovSize == R;
      }
    }
    if (!inPlace) {
      // A free box needs its 8-byte header: a smaller padding becomes 8.
      plan.Padding = FTag.PaddingToWrite == 0 ? 0 : std::max<std::uint64_t>(FTag.PaddingToWrite, 8);
      plan.ComputeSizes(plan.Padding, X);
    }
    return static_cast<std::int64_t>(plan.MoovSize);
  }

  void Write(TStream& s) override {
    TSavePlan& plan = FPlan;
    WriteBoxHeader(s, "moov", plan.MoovSize);
    plan.Moov->SetPosition(0);
    s.CopyFrom(*plan.Moov, plan.Moov->Size());
    WriteBoxHeader(s, "udta", plan.UdtaSize);
    plan.Udta->SetPosition(0);
    s.CopyFrom(*plan.Udta, plan.Udta->Size());
    WriteBoxHeader(s, "meta", plan.MetaSize);
    const std::array<std::uint8_t, 4> versionAndFlags{FTag.Version, 0, 0, 0};
    s.WriteBuffer(versionAndFlags);
    if (plan.AddHandler) s.WriteBuffer(kMetadataHandler);
    plan.Meta->SetPosition(0);
    s.CopyFrom(*plan.Meta, plan.Meta->Size());
    WriteBoxHeader(s, "ilst", plan.IlstSize);
    for (const auto& atom : FTag.Atoms)
      if (!atom->Write(s)) throw TStreamError("Stream write error");
    if (plan.Padding > 0) {
      WriteBoxHeader(s, "free", plan.Padding);
      WriteZeros(s, plan.Padding - 8);
    }
    if (plan.Xtra.Size() > 0) s.WriteBuffer(plan.Xtra.Bytes());
  }

 private:
  TMP4Tag& FTag;
  bool FKeepPadding;
  TTempStores FStores;
  TSavePlan FPlan;
};

}  // namespace

std::int64_t TMP4Tag::CalculateSize() const {
  std::uint64_t size = 0;
  for (const auto& atom : Atoms) size += atom->CalculateAtomSize64();
  return static_cast<std::int64_t>(size > 0 ? BoxSizeWithHeader(size) : 0);
}

int TMP4Tag::SaveToStream(TStream& MP4Stream, bool Buffered, bool KeepPadding, const fs::path& MP4FileName) {
  FValid = false;
  FLoaded = false;
  FileName = MP4FileName.string();
  Flags = 0;
  TTagRegionWriter writer(*this, KeepPadding, MP4FileName);
  return SaveMovieRegionToStream(MP4Stream, Buffered, writer, FLastSave);
}

int TMP4Tag::SaveToFile(const fs::path& MP4FileName, bool KeepPadding, std::int64_t UseMemoryForTempDataMaxFileSize) {
  FValid = false;
  FLoaded = false;
  Flags = 0;
  struct stat st {};
  const bool large = ::stat(MP4FileName.c_str(), &st) == 0 && st.st_size >= UseMemoryForTempDataMaxFileSize;
  FileName = large ? MP4FileName.string() : std::string();
  TTagRegionWriter writer(*this, KeepPadding, large ? MP4FileName : fs::path());
  return SaveMovieRegion(MP4FileName, writer, FLastSave);
}

}  // namespace zentova::mp4tag
