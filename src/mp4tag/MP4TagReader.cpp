// Loading a tag: the walk down to moov/udta/meta/ilst and moov/udta/Xtra, the items, and the
// media attributes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "mp4tag/BufferedStream.h"
#include "mp4tag/Fragments.h"
#include "mp4tag/MP4Tag.h"
#include "mp4tag/MovieHeaders.h"
#include "mp4tag/SampleTables.h"
#include "mp4tag/Text.h"

namespace zentova::mp4tag {

namespace {

const TAtomName kFtyp = ToAtomName("ftyp");
const TAtomName kMoov = ToAtomName("moov");
const TAtomName kUdta = ToAtomName("udta");
const TAtomName kMeta = ToAtomName("meta");
const TAtomName kIlst = ToAtomName("ilst");
const TAtomName kXtra = ToAtomName("Xtra");
const TAtomName kMean = ToAtomName("mean");
const TAtomName kName = ToAtomName("name");
const TAtomName kData = ToAtomName("data");
const TAtomName kCovr = ToAtomName("covr");

// A child header read in checking mode: its size must fit the rest of the stream.
TBoxHeader ReadCheckedHeader(TStream& Stream) {
  TBoxHeader box;
  box.Position = Stream.Position();
  std::uint64_t size = 0;
  bool is64 = false;
  if (!ReadBoxHeader(Stream, box.Type, size, is64, true)) RaiseCorruptedBox(box.Type, box.Position);
  box.Size = static_cast<std::int64_t>(size);
  box.HeaderSize = is64 ? 16 : 8;
  return box;
}

// The first child of that type from the stream's position up to End (headers checked against
// the end of the stream), the stream just after its header; false when there is none.
bool FindCheckedChild(TStream& Stream, std::int64_t End, const TAtomName& Type, TBoxHeader& Box) {
  const std::int64_t streamSize = Stream.Size();
  while (Stream.Position() < streamSize && Stream.Position() < End) {
    Box = ReadCheckedHeader(Stream);
    if (Box.Type == Type) return true;
    Stream.SetPosition(Box.End());
  }
  return false;
}

// Copies Count bytes from the stream to the end of Payload; the bytes must be in the stream.
void AppendFromStream(TStream& Stream, TMemoryStream& Payload, std::int64_t Count) {
  if (Count > Stream.Size() - Stream.Position()) throw TMP4Error("Payload beyond the end of the file");
  Payload.Seek(0, TSeekOrigin::soEnd);
  Payload.CopyFrom(Stream, Count);
}

// Walks boxes without size checks from Begin: the walk ends at End, at the stream's end, at a
// box of stored size 0 or with a type of four zero bytes, or at a box shorter than its header.
template <typename Visit>
void LooseWalk(TStream& Stream, std::int64_t Begin, std::int64_t End, Visit visit) {
  const std::int64_t streamSize = Stream.Size();
  std::int64_t position = Begin;
  while (position < End && position < streamSize) {
    Stream.SetPosition(position);
    TBoxHeader box;
    std::uint64_t size = 0;
    bool is64 = false;
    if (!ReadBoxHeader(Stream, box.Type, size, is64, false)) return;
    box.Position = position;
    box.HeaderSize = is64 ? 16 : 8;
    if (size == 0 || box.Type == TAtomName{} || size < static_cast<std::uint64_t>(box.HeaderSize)) return;
    box.Size = static_cast<std::int64_t>(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(streamSize - position)));
    visit(box);
    position = box.End();
  }
}

// The channel count of the AudioSpecificConfig in the `esds` box of an `mp4a` sample entry
// (channel configurations 1 to 7); 0 when there is none.
std::uint16_t AacChannelCount(TStream& s, const TBoxHeader& entry) {
  constexpr std::int64_t kAudioEntryFields = 28;
  const auto esds = FindBox(s, entry.PayloadPosition() + kAudioEntryFields, entry.End(), "esds");
  if (!esds || esds->PayloadSize() < 4) return 0;
  std::vector<std::uint8_t> b(static_cast<std::size_t>(std::min<std::int64_t>(esds->PayloadSize(), 512)));
  s.SetPosition(esds->PayloadPosition());
  s.ReadBuffer(b.data(), b.size());
  std::size_t i = 4;  // version and flags
  // A descriptor header: its tag and a size of 1 to 4 bytes, 7 bits each.
  auto descriptor = [&](std::uint8_t tag) {
    if (i >= b.size() || b[i] != tag) return false;
    ++i;
    for (int n = 0; n < 4 && i < b.size(); ++n)
      if ((b[i++] & 0x80) == 0) return true;
    return false;
  };
  if (!descriptor(0x03) || i + 3 > b.size()) return 0;  // ES_Descriptor
  const std::uint8_t esFlags = b[i + 2];
  i += 3;
  if (esFlags & 0x80) i += 2;                         // depends on ES_ID
  if ((esFlags & 0x40) && i < b.size()) i += 1 + b[i];  // URL
  if (esFlags & 0x20) i += 2;                         // OCR ES_ID
  if (!descriptor(0x04)) return 0;                    // DecoderConfigDescriptor
  i += 13;
  if (!descriptor(0x05) || i + 2 > b.size()) return 0;  // DecoderSpecificInfo: AudioSpecificConfig
  // 5 bits object type (31: 6 more), 4 bits frequency index (15: 24 more), 4 bits channels.
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < 8; ++k) bits = bits << 8 | (i + k < b.size() ? b[i + k] : 0);
  int pos = 64;
  auto take = [&](int n) {
    pos -= n;
    return static_cast<unsigned>((bits >> pos) & ((1u << n) - 1));
  };
  if (take(5) == 31) take(6);
  if (take(4) == 15) take(24);
  const unsigned configuration = take(4);
  if (configuration >= 1 && configuration <= 6) return static_cast<std::uint16_t>(configuration);
  return configuration == 7 ? 8 : 0;
}

// The length of the samples a track's own tables hold (in a fragmented file, where its fragments
// go on from), in its media timescale; 0 when it has no sample table.
std::int64_t TableDuration(TStream& s, const TBoxHeader& mdia) {
  const auto minf = FindBox(s, mdia.PayloadPosition(), mdia.End(), "minf");
  const auto stbl = minf ? FindBox(s, minf->PayloadPosition(), minf->End(), "stbl") : std::nullopt;
  if (!stbl) return 0;
  std::string why;
  const auto tables = TSampleTables::Open(s, FindSampleTableBoxes(s, *stbl), why);
  if (!tables) throw TMP4Error("Corrupted MP4 file: " + why);
  return tables->totalDuration();
}

std::int32_t ClampToInt32(double v) {
  if (!(v >= 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

TMP4Tag::TMP4Tag() {
  Atoms.reserve(256);
  Xtras.reserve(256);
  Clear();
}

TMP4Tag::~TMP4Tag() { Clear(); }

void TMP4Tag::Clear() {
  Atoms.clear();
  Xtras.clear();
  Version = 0;
  Flags = 0;
  FValid = false;
  FLoaded = false;
  FFileSize = 0;
  FAtommdatPosition = 0;
  FAtommdatSize = 0;
  FAtommoovPosition = FAtommoovSize = 0;
  FAtomudtaPosition = FAtomudtaSize = 0;
  FAtommetaPosition = FAtommetaSize = 0;
  FAtomilstPosition = FAtomilstSize = 0;
  FAudioChannelCount = 0;
  FAudioResolution = 0;
  FAudioSampleRate = 0;
  FBitRate = 0;
  FPlaytime = 0;
  FVideoWidth = 0;
  FVideoHeight = 0;
  FAudioFormat = mp4afUnknown;
  FFragmented = false;
  FSkippedItems.clear();
  FLoadError.clear();
}

void TMP4Tag::ReSetAlreadyParsedState() {
  for (auto& a : Atoms) a->ReSetAlreadyParsedState();
  for (auto& x : Xtras) x->ReSetAlreadyParsedState();
}

TMP4Atom* TMP4Tag::AddAtom(const TAtomName& AtomName) {
  Atoms.push_back(std::make_unique<TMP4Atom>(this));
  Atoms.back()->ID = AtomName;
  return Atoms.back().get();
}

TMP4Atom* TMP4Tag::AddAtom(std::string_view AtomName) { return AddAtom(ToAtomName(AtomName)); }

int TMP4Tag::LoadFromFile(const std::filesystem::path& MP4FileName) {
  Clear();
  FValid = false;
  FLoaded = false;
  FileName = MP4FileName.string();
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(MP4FileName, TFileMode::fmOpenRead);
  } catch (const std::exception&) {
    return mp4rFileError;
  }
  return LoadFromStream(*file, true);
}

int TMP4Tag::LoadFromStream(TStream& MP4Stream, bool Buffered) {
  Clear();
  FValid = false;
  FLoaded = false;
  FileName.clear();
  int result = mp4rNoItems;
  std::unique_ptr<TBufferedStream> buffered;
  TAtomName first{};
  try {
    if (Buffered) buffered = std::make_unique<TBufferedStream>(MP4Stream);
    TStream& s = buffered ? *buffered : MP4Stream;
    std::uint64_t size = 0;
    bool is64 = false;
    ReadBoxHeader(s, first, size, is64, false);
  } catch (const std::exception&) {
    // An unreadable first header is not an `ftyp` box.
  }
  if (first != kFtyp) return mp4rNotMP4;

  TStream& s = buffered ? *buffered : MP4Stream;
  try {
    FValid = true;
    FFileSize = s.Size();
    LocateMediaDataBox(s, FAtommdatPosition, FAtommdatSize);
    FPlaytime = ReadMovieSeconds(s);
    std::uint64_t mediaBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(FAtommdatSize, 0));
    s.SetPosition(0);
    if (const auto moov = FindBox(s, 0, FFileSize, "moov", true); moov && FindBox(s, moov->PayloadPosition(), moov->End(), "mvex")) {
      // A fragmented file: its movie box knows little of the samples; the fragments tell.
      FFragmented = true;
      std::uint64_t fragmentBytes = 0;
      const double seconds = ReadFragmentedSeconds(s, *moov, fragmentBytes);
      if (seconds > 0) {
        FPlaytime = seconds;
        mediaBytes = fragmentBytes;
      }
    }
    if (FPlaytime != 0) FBitRate = ClampToInt32(static_cast<double>(mediaBytes) / FPlaytime / 125 + 0.5);

    s.SetPosition(0);
    TBoxHeader ftyp;
    ReadBoxHeaderWithin(s, FFileSize, ftyp, true);
    if (ParseMediaAttributes) {
      s.SetPosition(ftyp.End());
      ScanTrackAttributes(s);
    }
    s.SetPosition(ftyp.End());
    WalkMetadata(s, result);
  } catch (const std::exception& e) {
    result = mp4rCorrupted;
    FLoadError = e.what();
  }
  return result;
}

void TMP4Tag::WalkMetadata(TStream& s, int& Result) {
  const std::int64_t streamSize = s.Size();

  // Top level: find `moov`.
  TBoxHeader moov;
  while (true) {
    if (!ReadBoxHeaderWithin(s, streamSize, moov, true)) return;
    if (moov.Type == kMoov) break;
    if (moov.End() >= streamSize) return;
    s.SetPosition(moov.End());
  }
  FAtommoovPosition = moov.Position;
  FAtommoovSize = moov.Size;

  // moov: find `udta`.
  TBoxHeader udta;
  if (!FindCheckedChild(s, moov.End(), kUdta, udta)) return;
  FAtomudtaPosition = udta.Position;
  FAtomudtaSize = udta.Size;

  bool xtraLoaded = false;
  bool ilstRead = false;
  while (s.Position() < streamSize && s.Position() < udta.End()) {
    const TBoxHeader child = ReadCheckedHeader(s);
    if (child.Type == kMeta) {
      FAtommetaPosition = child.Position;
      FAtommetaSize = child.Size;
      // A full box (version and flags first), or QuickTime's plain box that starts with its
      // handler.
      const std::int64_t children = MetaChildrenPosition(s, child);
      s.SetPosition(child.PayloadPosition());
      if (children > child.PayloadPosition()) {
        std::array<std::uint8_t, 4> versionAndFlags{};
        ReadField(s, versionAndFlags);
        Version = versionAndFlags[0];
        Flags = versionAndFlags[1] | versionAndFlags[2] << 8 | versionAndFlags[3] << 16;
      }
      // The `ilst` box among the children of `meta`.
      TBoxHeader ilst;
      if (!FindCheckedChild(s, child.End(), kIlst, ilst)) {
        s.SetPosition(child.End());  // on with the children of `udta` after `meta`
        continue;
      }
      FAtomilstPosition = ilst.Position;
      FAtomilstSize = ilst.Size;
      ReadItems(s, ilst.End(), Result);
      s.SetPosition(ilst.End());
      ilstRead = true;
      if (!(ParseXtra && !xtraLoaded)) return;
      // Boxes of `meta` after `ilst` are met (and skipped) by the walk over `udta`.
    } else if (child.Type == kXtra && ParseXtra) {
      LoadXtra(s, static_cast<std::uint64_t>(child.PayloadSize()));
      xtraLoaded = true;
      if (ilstRead) return;
      s.SetPosition(child.End());
    } else {
      s.SetPosition(child.End());
    }
  }
}

void TMP4Tag::SkipItem(const TAtomName& ID, std::int64_t Position, std::string Why) {
  FSkippedItems.push_back({ID, Position, std::move(Why)});
}

// The items of the list one after the other, each found by the size of the one before. A
// damaged item is skipped and noted; the walk goes on after it while its own size is sound.
void TMP4Tag::ReadItems(TStream& s, std::int64_t IlstEnd, int& Result) {
  const std::int64_t end = std::min(IlstEnd, s.Size());
  for (std::int64_t position = s.Position(); position < end;) {
    s.SetPosition(position);
    if (end - position < 8) {
      SkipItem({}, position, std::to_string(end - position) + " stray bytes at the end of the item list");
      break;
    }
    const std::uint32_t size = ReadUInt32(s);
    TAtomName type{};
    ReadField(s, type);
    if (size < 8 || size > end - position) {
      // Without a sound size the next item cannot be found: the rest of the list is lost.
      SkipItem(type, position,
               "it claims " + std::to_string(size) + " bytes, " +
                   (size < 8 ? std::string("fewer than its header") :
                               "more than the " + std::to_string(end - position) + " left in the item list") +
                   "; the items after it cannot be found");
      break;
    }
    TMP4Atom* atom = AddAtom(type);
    atom->Size = size;
    std::string why;
    if (!ReadItemChildren(s, *atom, position + size, why)) {
      Atoms.pop_back();
      SkipItem(type, position, why);
    }
    position += size;
  }
  FLoaded = !Atoms.empty();
  if (!FSkippedItems.empty()) Result = mp4rItemsSkipped;
  else if (FLoaded) Result = mp4rSuccess;
}

// The children of an item (the stream just after its header) up to ItemEnd: false, saying why,
// when one of them does not fit the item or its own header.
bool TMP4Tag::ReadItemChildren(TStream& s, TMP4Atom& MP4Atom, std::int64_t ItemEnd, std::string& Why) {
  const bool skipPayloads = !ParseCoverArts && MP4Atom.ID == kCovr;
  for (std::int64_t position = s.Position(); position < ItemEnd;) {
    s.SetPosition(position);
    const std::int64_t left = ItemEnd - position;
    if (left < 8) return Why = "it ends in " + std::to_string(left) + " stray bytes", false;
    const std::uint32_t size = ReadUInt32(s);
    TAtomName type{};
    ReadField(s, type);
    const std::string box = "its " + AtomNameForMessage(type) + " box";
    const std::uint32_t least = type == kData ? 16 : 8;
    if (size < least) return Why = box + " has a size of " + std::to_string(size), false;
    if (size > left) return Why = box + " claims " + std::to_string(size) + " bytes, more than the item holds", false;
    if (type == kMean || type == kName) {
      AppendFromStream(s, type == kMean ? MP4Atom.mean.Data : MP4Atom.name.Data, size - 8);
    } else if (type == kData) {
      TMP4AtomData* data = MP4Atom.AddData();
      data->DataType = ReadUInt32(s);
      data->Reserved = ReadUInt32(s);
      if (!skipPayloads && size > 16) {
        AppendFromStream(s, data->Data, size - 16);
        data->Data.SetPosition(0);
      }
    }
    position += size;
  }
  return true;
}

bool TMP4Tag::ReadAtom(TStream& MP4Stream, TMP4Atom& MP4Atom) {
  try {
    const std::int64_t start = MP4Stream.Position();
    MP4Atom.Size = ReadUInt32(MP4Stream);
    ReadField(MP4Stream, MP4Atom.ID);
    // The item ends at its size, or at the end of the stream when it claims more.
    const std::int64_t end = std::min<std::int64_t>(start + MP4Atom.Size, MP4Stream.Size());
    std::string why;
    ReadItemChildren(MP4Stream, MP4Atom, end, why);
    MP4Stream.SetPosition(std::max(end, MP4Stream.Position()));
  } catch (const std::exception&) {
    // The walk over this item ends; what was read stays.
  }
  return MP4Atom.Count() > 0 || MP4Atom.mean.Data.Size() > 0 || MP4Atom.name.Data.Size() > 0;
}

bool TMP4Tag::ReadAtomData(TStream& MP4Stream, TMP4AtomData& MP4AtomData, bool SkipLoadingOfDatas) {
  try {
    const std::uint32_t size = ReadUInt32(MP4Stream);
    TAtomName type{};
    ReadField(MP4Stream, type);
    if (type != kData || size < 16) {
      // To the end of that box (never backwards).
      MP4Stream.Seek(std::max<std::int64_t>(std::int64_t{size} - 8, 0), TSeekOrigin::soCurrent);
      return false;
    }
    MP4AtomData.DataType = ReadUInt32(MP4Stream);
    MP4AtomData.Reserved = ReadUInt32(MP4Stream);
    if (SkipLoadingOfDatas) {
      MP4Stream.Seek(std::int64_t{size} - 16, TSeekOrigin::soCurrent);
    } else if (size > 16) {
      MP4AtomData.Data.Clear();
      AppendFromStream(MP4Stream, MP4AtomData.Data, size - 16);
      MP4AtomData.Data.SetPosition(0);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

double TMP4Tag::ReadMovieSeconds(TStream& s) {
  const std::int64_t saved = s.Position();
  double seconds = 0;
  try {
    const std::int64_t streamSize = s.Size();
    s.SetPosition(0);
    TBoxHeader ftyp;
    if (ReadBoxHeaderWithin(s, streamSize, ftyp, true) && ftyp.Type == kFtyp) {
      const auto moov = FindBox(s, ftyp.End(), streamSize, "moov", true);
      const auto mvhd = moov ? FindBox(s, moov->PayloadPosition(), moov->End(), "mvhd") : std::nullopt;
      if (mvhd) {
        const TMovieHeaderBox header = ReadMovieHeaderBox(s, *mvhd);
        const std::uint32_t timeScale = header.Timescale;
        const std::uint64_t duration = header.Duration;
        if (timeScale != 0 && duration != 0) seconds = static_cast<double>(duration) / timeScale;
      }
    }
  } catch (const std::exception&) {
    seconds = 0;
  }
  s.SetPosition(saved);
  return seconds;
}

double TMP4Tag::ReadFragmentedSeconds(TStream& s, const TBoxHeader& Moov, std::uint64_t& DataBytes) {
  DataBytes = 0;
  try {
    std::vector<TFragmentedTrack> tracks = ReadTrackExtends(s, Moov);
    std::vector<std::uint32_t> timescales(tracks.size(), 0);
    // Each track's ID and timescale, and the length of the samples its own tables hold, from
    // which its fragments go on.
    ForEachBox(s, Moov.PayloadPosition(), Moov.End(), [&](const TBoxHeader& trak) {
      if (!trak.Is("trak")) return true;
      const auto tkhd = FindBox(s, trak.PayloadPosition(), trak.End(), "tkhd");
      const auto mdia = FindBox(s, trak.PayloadPosition(), trak.End(), "mdia");
      const auto mdhd = mdia ? FindBox(s, mdia->PayloadPosition(), mdia->End(), "mdhd") : std::nullopt;
      if (!tkhd || !mdhd) return true;
      const std::uint32_t id = ReadTrackHeaderBox(s, *tkhd).TrackId;
      const std::uint32_t timescale = ReadMediaHeaderBox(s, *mdhd).Timescale;
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].TrackId != id) continue;
        timescales[i] = timescale;
        tracks[i].StartTime = TableDuration(s, *mdia);
      }
      return true;
    });
    const std::vector<TTrackRun> runs = ReadTrackRuns(s, tracks);
    double seconds = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (timescales[i] == 0) continue;
      std::int64_t end = tracks[i].StartTime;
      for (const TTrackRun& run : runs)
        if (run.TrackId == tracks[i].TrackId) end = std::max(end, run.EndTime());
      seconds = std::max(seconds, static_cast<double>(end) / timescales[i]);
    }
    for (const TTrackRun& run : runs) DataBytes += run.DataSize;
    return seconds;
  } catch (const std::exception&) {
    // Fragments that cannot be read give no play time, as a movie header without one does.
    DataBytes = 0;
    return 0;
  }
}

void TMP4Tag::ScanTrackAttributes(TStream& s) {
  FVideoWidth = 0;
  FVideoHeight = 0;
  try {
    const std::int64_t streamSize = s.Size();
    LooseWalk(s, s.Position(), streamSize, [&](const TBoxHeader& moov) {
      if (moov.Type != kMoov) return;
      LooseWalk(s, moov.PayloadPosition(), moov.End(), [&](const TBoxHeader& trak) {
        if (!trak.Is("trak")) return;
        // Video size: the integer parts of the 16.16 width and height of `tkhd`.
        if (const auto tkhd = FindBox(s, trak.PayloadPosition(), trak.End(), "tkhd")) {
          const TTrackHeaderBox header = ReadTrackHeaderBox(s, *tkhd);
          const auto width = static_cast<std::int32_t>(header.Width >> 16);
          const auto height = static_cast<std::int32_t>(header.Height >> 16);
          if (width >= FVideoWidth && height >= FVideoHeight) {
            FVideoWidth = width;
            FVideoHeight = height;
          }
        }
        // Audio: the first sample entry of a single-entry `stsd`.
        std::optional<TBoxHeader> box = trak;
        for (const char* type : {"mdia", "minf", "stbl", "stsd"}) {
          box = FindBox(s, box->PayloadPosition(), box->End(), type);
          if (!box) return;
        }
        s.SetPosition(box->PayloadPosition() + 4);
        if (ReadUInt32(s) != 1) return;
        ForEachBox(s, box->PayloadPosition() + 8, box->End(), [&](const TBoxHeader& entry) {
          const bool alac = entry.Is("alac");
          if (!entry.Is("mp4a") && !alac && !entry.Is("ac-3")) return true;
          s.SetPosition(entry.PayloadPosition() + 16);
          FAudioChannelCount = ReadUInt16(s);
          FAudioResolution = ReadUInt16(s);
          // mp4a, ac-3: the reserved word, then the integer part of the 16.16 rate; alac: the
          // rate field of the codec configuration box.
          s.Seek(alac ? 40 : 2, TSeekOrigin::soCurrent);
          FAudioSampleRate = ReadUInt32(s);
          if (FAudioSampleRate == 30464) FAudioSampleRate = 96000;  // 96000 does not fit 16.16
          FAudioFormat = alac ? mp4afALAC : entry.Is("mp4a") ? mp4afAAC : mpfafAC3;
          // Writers put 2 into the channel field of every `mp4a` entry; the decoder
          // configuration holds the real layout.
          if (FAudioFormat == mp4afAAC) {
            const std::uint16_t channels = AacChannelCount(s, entry);
            if (channels != 0) FAudioChannelCount = channels;
          }
          return false;
        });
      });
    });
  } catch (const std::exception&) {
    // Media attributes are a courtesy: a broken track ends the scan silently.
  }
}

// ---- Xtra ---------------------------------------------------------------------------------

bool TMP4Tag::LoadXtra(TStream& MP4Stream, std::uint64_t XtraAtomSize) {
  const std::int64_t start = MP4Stream.Position();
  const std::int64_t available = std::max<std::int64_t>(0, MP4Stream.Size() - start);
  const std::int64_t end = start + static_cast<std::int64_t>(std::min<std::uint64_t>(XtraAtomSize, available));
  auto need = [&](std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(std::max<std::int64_t>(0, end - MP4Stream.Position())))
      throw TMP4Error("Corrupted MP4 file. Xtra entry beyond the end of its box");
  };
  bool result = false;
  while (MP4Stream.Position() < end) {
    need(8);
    ReadUInt32(MP4Stream);  // the entry size: the values tell their own sizes
    const std::uint32_t nameLength = ReadUInt32(MP4Stream);
    need(std::uint64_t{nameLength} + 4);
    std::vector<std::uint8_t> name(nameLength);
    MP4Stream.ReadBuffer(name.data(), name.size());
    const std::uint32_t valueCount = ReadUInt32(MP4Stream);
    TMP4Xtra* xtra = AddXtra(DecodeUtf8(name));
    for (std::uint32_t i = 0; i < valueCount; ++i) {
      need(6);
      const std::uint32_t valueSize = ReadUInt32(MP4Stream);
      const std::uint16_t type = ReadUInt16(MP4Stream);
      if (valueSize < 6) throw TMP4Error("Corrupted MP4 file. Xtra value size below 6");
      need(valueSize - 6);
      TMP4XtraProperty* property = xtra->AddProperty();
      property->Data.CopyFrom(MP4Stream, valueSize - 6);
      property->Data.SetPosition(0);
      property->PropType = type;
    }
    result = true;
  }
  return result;
}

bool TMP4Tag::CreateXtraAtomStream(TMemoryStream& XtraStream) {
  if (Xtras.empty()) return false;
  const std::int64_t start = XtraStream.Position();
  WriteUInt32(XtraStream, 0);
  XtraStream.WriteBuffer(kXtra);
  bool written = false;
  for (const auto& xtra : Xtras) {
    const std::uint32_t total = xtra->GetTotalSize(true);
    if (total == 0) continue;
    const std::uint32_t valid = xtra->GetTotalValidCount();
    const auto nameLength = static_cast<std::uint32_t>(xtra->Name.size());
    WriteUInt32(XtraStream, total + nameLength + 6 * valid + 12);
    WriteUInt32(XtraStream, nameLength);
    XtraStream.WriteBuffer(xtra->Name.data(), xtra->Name.size());
    WriteUInt32(XtraStream, valid);
    for (const auto& property : xtra->Properties) {
      if (!property->IsValid()) continue;
      const bool terminate = NeedsTextTerminator(*property);
      WriteUInt32(XtraStream, static_cast<std::uint32_t>(property->Data.Size() + 6 + (terminate ? 2 : 0)));
      std::array<std::uint8_t, 2> type{};
      PutUInt16BE(type.data(), property->PropType);
      XtraStream.WriteBuffer(type);
      XtraStream.WriteBuffer(property->Data.Bytes());
      if (terminate) XtraStream.WriteBuffer(std::array<std::uint8_t, 2>{0, 0});
    }
    written = true;
  }
  if (!written) {
    XtraStream.SetSize(start);
    return false;
  }
  XtraStream.SetPosition(start);
  WriteUInt32(XtraStream, static_cast<std::uint32_t>(XtraStream.Size()));
  XtraStream.Seek(0, TSeekOrigin::soEnd);
  return true;
}

TMP4Xtra* TMP4Tag::AddXtra(std::string_view FieldName) {
  Xtras.push_back(std::make_unique<TMP4Xtra>(this, std::string(FieldName)));
  return Xtras.back().get();
}

int TMP4Tag::FindAtomXtraIndex(std::string_view FieldName) {
  for (std::size_t i = 0; i < Xtras.size(); ++i)
    if (SameText(Xtras[i]->Name, FieldName)) return static_cast<int>(i);
  return -1;
}

TMP4Xtra* TMP4Tag::FindAtomXtra(std::string_view FieldName) {
  const int i = FindAtomXtraIndex(FieldName);
  return i < 0 ? nullptr : Xtras[static_cast<std::size_t>(i)].get();
}

std::uint32_t TMP4Tag::XtraCount(std::string_view FieldName, bool OnlyValid) {
  std::uint32_t n = 0;
  for (const auto& x : Xtras) {
    if (x->Name != FieldName) continue;
    if (OnlyValid && (x->Name.empty() || x->GetTotalSize(true) == 0)) continue;
    ++n;
  }
  return n;
}

bool TMP4Tag::DeleteXtra(int Index) {
  if (Index < 0 || static_cast<std::size_t>(Index) >= Xtras.size()) return false;
  Xtras.erase(Xtras.begin() + Index);
  return true;
}

bool TMP4Tag::DeleteXtra(std::string_view FieldName) { return DeleteXtra(FindAtomXtraIndex(FieldName)); }

void TMP4Tag::ClearXtras() { Xtras.clear(); }

std::string TMP4Tag::GetTextXtra(std::string_view FieldName, bool MultipleValues) {
  TMP4Xtra* x = FindAtomXtra(FieldName);
  return x ? x->GetAsText(MultipleValues) : std::string{};
}

bool TMP4Tag::SetTextXtra(std::string_view FieldName, std::string_view Value, bool MultipleValues) {
  if (FieldName.empty()) return false;
  if (Value.empty()) return DeleteXtra(FieldName);
  TMP4Xtra* x = FindAtomXtra(FieldName);
  if (x == nullptr) x = AddXtra(FieldName);
  return x->SetAsText(Value, MultipleValues);
}

bool TMP4Tag::GetIntegerXtra(std::string_view FieldName, std::int64_t& Value) {
  Value = 0;
  TMP4Xtra* x = FindAtomXtra(FieldName);
  return x != nullptr && x->GetAsInteger(Value);
}

bool TMP4Tag::GetGUIDXtra(std::string_view FieldName, TGUID& Value) {
  Value = {};
  TMP4Xtra* x = FindAtomXtra(FieldName);
  return x != nullptr && x->GetAsGUID(Value);
}

bool TMP4Tag::GetFileTimeXtra(std::string_view FieldName, TDateTime& Value) {
  TMP4Xtra* x = FindAtomXtra(FieldName);
  return x != nullptr && x->GetAsDateTime(Value);
}

bool TMP4Tag::SetIntegerXtra(std::string_view FieldName, std::int64_t Value) {
  TMP4Xtra* x = FindAtomXtra(FieldName);
  if (x == nullptr) x = AddXtra(FieldName);
  return x->SetAsInteger(Value);
}

bool TMP4Tag::SetGUIDXtra(std::string_view FieldName, const TGUID& Value) {
  TMP4Xtra* x = FindAtomXtra(FieldName);
  if (x == nullptr) x = AddXtra(FieldName);
  return x->SetAsGUID(Value);
}

bool TMP4Tag::SetFileTimeXtra(std::string_view FieldName, TDateTime Value) {
  if (FieldName.empty()) return false;
  if (Value == TDateTime{}) return DeleteXtra(FieldName);
  TMP4Xtra* x = FindAtomXtra(FieldName);
  if (x == nullptr) x = AddXtra(FieldName);
  return x->SetAsDateTime(Value);
}

}  // namespace zentova::mp4tag
