#pragma once
// TMP4Tag: the metadata of one MPEG-4 file.
//
// It holds the iTunes-style items of the `ilst` box (moov/udta/meta/ilst) as TMP4Atom objects,
// the Windows-Media-style entries of the `Xtra` box (moov/udta/Xtra) as TMP4Xtra objects, a few
// media attributes (play time, bit rate, audio format, sample rate, channels, video size) and
// the positions and sizes of the boxes that hold the metadata.
//
// The library reports outcomes as result codes (TMP4Result, SafeSave.h) and never throws to the
// caller of LoadFromFile, LoadFromStream or SaveToFile. Texts are UTF-8.
//
// Loading reads only the boxes it needs: the top-level headers, `moov` and its metadata
// children; the media data is never read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mp4tag/Atom.h"
#include "mp4tag/Boxes.h"
#include "mp4tag/SafeSave.h"
#include "mp4tag/Stream.h"
#include "mp4tag/Xtra.h"

namespace zentova::mp4tag {

// An item of the `ilst` box that a load passed over because it was damaged.
struct TMP4SkippedItem {
  TAtomName ID{};              // its type as stored (four zero bytes when not even that was read)
  std::int64_t Position = 0;   // its first byte in the file
  std::string Reason;          // what is wrong with it, for a message
};

enum TMP4AudioFormat : int { mp4afUnknown = 0, mp4afAAC = 1, mp4afALAC = 2, mpfafAC3 = 3 };

// How the common-field accessors (GetCommon, SetCommon) use Xtra entries.
enum TMP4XtraUsageConversion : int {
  mp4eucNone = 0,
  mp4eucParse = 1,
  mp4eucWrite = 2,
  mp4eucParseAndWrite = 3,
  mp4eucWriteJustXtra = 4,
};

enum TMP4XtraPriority : int { mp4epXtraHasPriority = 0, mp4epCommonHasPriority = 1 };

// Library-wide initial settings of a new tag.
inline constexpr std::uint32_t InitialPaddingToWrite = 4096;
inline constexpr bool InitialParseXtra = true;
inline constexpr TMP4XtraUsageConversion InitialXtraUsageConversion = mp4eucParseAndWrite;
inline constexpr TMP4XtraPriority InitialXtraPriority = mp4epXtraHasPriority;

// The genre table: the ID3v1 genres with the Winamp extensions, index 0 "Blues" to 191
// "Psybient". A `gnre` item stores index + 1.
extern const std::array<std::string_view, 192> MP4Genres;

class TMP4Tag {
 public:
  TMP4Tag();
  ~TMP4Tag();
  TMP4Tag(const TMP4Tag&) = delete;
  TMP4Tag& operator=(const TMP4Tag&) = delete;

  // ---- Media attributes and box positions (read-only) ----
  bool Valid() const { return FValid; }
  bool Loaded() const { return FLoaded; }
  std::int64_t FileSize() const { return FFileSize; }
  std::int64_t mdatAtomPosition() const { return FAtommdatPosition; }
  std::int64_t mdatAtomSize() const { return FAtommdatSize; }
  double Playtime() const { return FPlaytime; }
  std::uint16_t AudioChannelCount() const { return FAudioChannelCount; }
  std::int32_t AudioResolution() const { return FAudioResolution; }
  std::uint32_t AudioSampleRate() const { return FAudioSampleRate; }
  std::int32_t BitRate() const { return FBitRate; }
  std::int32_t VideoWidth() const { return FVideoWidth; }
  std::int32_t VideoHeight() const { return FVideoHeight; }
  TMP4AudioFormat AudioFormat() const { return FAudioFormat; }
  std::int64_t AtommoovPosition() const { return FAtommoovPosition; }
  std::int64_t AtommoovSize() const { return FAtommoovSize; }
  std::int64_t AtomudtaPosition() const { return FAtomudtaPosition; }
  std::int64_t AtomudtaSize() const { return FAtomudtaSize; }
  std::int64_t AtommetaPosition() const { return FAtommetaPosition; }
  std::int64_t AtommetaSize() const { return FAtommetaSize; }
  std::int64_t AtomilstPosition() const { return FAtomilstPosition; }
  std::int64_t AtomilstSize() const { return FAtomilstSize; }
  // The file is fragmented: its samples lie in movie fragments after the `moov` box. The play
  // time and bit rate then come from the fragments.
  bool Fragmented() const { return FFragmented; }
  // The items the last load skipped because they were damaged (result mp4rItemsSkipped).
  const std::vector<TMP4SkippedItem>& SkippedItems() const { return FSkippedItems; }
  // Why the last load ended early (result mp4rCorrupted), naming the damaged box.
  const std::string& LoadError() const { return FLoadError; }

  // ---- Public fields ----
  std::string FileName;
  std::vector<std::unique_ptr<TMP4Atom>> Atoms;  // the items in file order
  std::vector<std::unique_ptr<TMP4Xtra>> Xtras;  // the Xtra entries in file order
  std::uint8_t Version = 0;                      // version byte of the `meta` box
  std::uint32_t Flags = 0;                       // the `meta` flags, first byte in the lowest 8 bits
  std::uint32_t PaddingToWrite = InitialPaddingToWrite;
  bool ParseXtra = InitialParseXtra;
  TMP4XtraUsageConversion XtraUsageConversion = InitialXtraUsageConversion;
  TMP4XtraPriority XtraPriority = InitialXtraPriority;
  bool ParseCoverArts = true;
  bool ParseMediaAttributes = true;

  // ---- Loading ----
  int LoadFromFile(const std::filesystem::path& MP4FileName);
  // Reads from the stream's current position, which must be the file's start.
  int LoadFromStream(TStream& MP4Stream, bool Buffered);
  // The stream stands on an item header; false when no child of the item was handled.
  bool ReadAtom(TStream& MP4Stream, TMP4Atom& MP4Atom);
  // The stream stands on a `data` header.
  bool ReadAtomData(TStream& MP4Stream, TMP4AtomData& MP4AtomData, bool SkipLoadingOfDatas);
  TMP4Atom* AddAtom(const TAtomName& AtomName);
  TMP4Atom* AddAtom(std::string_view AtomName);
  int Count() const { return static_cast<int>(Atoms.size()); }
  // Frees every item and Xtra entry and resets the attributes; keeps FileName and the settings.
  void Clear();
  void ReSetAlreadyParsedState();

  // ---- Saving ----
  // Writes the tag into the file (created when missing) through SaveMovieRegion (SafeSave.h):
  // in place when the new moov fits the old one and the free boxes after it exactly (with
  // KeepPadding the padding inside `meta` makes it fit where it can), otherwise as a new file
  // written beside the target and renamed over it, so that the file is never lost, whatever
  // happens to the process. Files of at least UseMemoryForTempDataMaxFileSize bytes keep the
  // parts of their old moov in temporary files beside them ("<name>.<pid>.moovAtom.tmp",
  // ".udtaAtom.tmp", ".metaAtom.tmp"), smaller ones in memory; the new file is
  // "<name>.<pid>.rest.tmp" until it is renamed (TempFiles.h). Returns the save result codes; never throws (LastSaveReport().Error says why).
  int SaveToFile(const std::filesystem::path& MP4FileName, bool KeepPadding,
                 std::int64_t UseMemoryForTempDataMaxFileSize);
  // Writes the tag into a readable, writable, seekable stream through SaveMovieRegionToStream:
  // safe against failed reads and writes (the stream is put back as it was) but not against the
  // process dying midway. MP4FileName is only the base of the temporary file names (empty:
  // temporary data in memory). Returns 0, 9 (not an MP4 stream), 11, 12 or 13 (an offset cannot
  // be corrected); nothing is written in the last four cases. A corrupted box (TMP4Error) or a
  // failed read or write (TStreamError) throws after the stream has been put back as it was.
  int SaveToStream(TStream& MP4Stream, bool Buffered, bool KeepPadding, const std::filesystem::path& MP4FileName);
  // Size of the `ilst` box this tag writes; 0 when it has no items.
  std::int64_t CalculateSize() const;
  const TMP4SaveReport& LastSaveReport() const { return FLastSave; }

  // ---- Xtra entries (names compared without regard to case, except in XtraCount) ----
  bool LoadXtra(TStream& MP4Stream, std::uint64_t XtraAtomSize);
  // Writes the `Xtra` box into an empty stream; false (and nothing written) when no entry has a
  // valid value.
  bool CreateXtraAtomStream(TMemoryStream& XtraStream);
  TMP4Xtra* AddXtra(std::string_view FieldName);
  TMP4Xtra* FindAtomXtra(std::string_view FieldName);
  int FindAtomXtraIndex(std::string_view FieldName);
  std::uint32_t XtraCount(std::string_view FieldName, bool OnlyValid);
  bool DeleteXtra(int Index);
  bool DeleteXtra(std::string_view FieldName);
  void ClearXtras();
  std::string GetTextXtra(std::string_view FieldName, bool MultipleValues);
  bool SetTextXtra(std::string_view FieldName, std::string_view Value, bool MultipleValues);
  bool GetIntegerXtra(std::string_view FieldName, std::int64_t& Value);
  bool GetGUIDXtra(std::string_view FieldName, TGUID& Value);
  bool GetFileTimeXtra(std::string_view FieldName, TDateTime& Value);
  bool SetIntegerXtra(std::string_view FieldName, std::int64_t Value);
  bool SetGUIDXtra(std::string_view FieldName, const TGUID& Value);
  bool SetFileTimeXtra(std::string_view FieldName, TDateTime Value);

  // ---- Accessors by item type (each also takes the type as text: "©gen") ----
  TMP4Atom* FindAtom(const TAtomName& AtomName);
  TMP4Atom* FindAtom(std::string_view AtomName) { return FindAtom(ToAtomName(AtomName)); }
  TMP4Atom* FindAtomCommon(const TAtomName& AtomName, std::string_view _name, std::string_view _mean);
  TMP4Atom* FindAtomCommon(std::string_view AtomName, std::string_view _name, std::string_view _mean) {
    return FindAtomCommon(ToAtomName(AtomName), _name, _mean);
  }
  bool DeleteAtom(int Index);
  bool DeleteAtom(const TAtomName& AtomName);
  bool DeleteAtom(std::string_view AtomName) { return DeleteAtom(ToAtomName(AtomName)); }
  bool DeleteAtomCommon(std::string_view AtomName, std::string_view _name, std::string_view _mean);
  bool DeleteAllAtoms(const TAtomName& AtomName);
  bool DeleteAllAtoms(std::string_view AtomName) { return DeleteAllAtoms(ToAtomName(AtomName)); }
  int CoverArtCount();

  std::string GetText(const TAtomName& AtomName);
  std::string GetText(std::string_view AtomName) { return GetText(ToAtomName(AtomName)); }
  bool SetText(const TAtomName& AtomName, std::string_view Text);
  bool SetText(std::string_view AtomName, std::string_view Text) { return SetText(ToAtomName(AtomName), Text); }
  bool GetInteger(const TAtomName& AtomName, std::uint64_t& Value);
  bool GetInteger(std::string_view AtomName, std::uint64_t& Value) { return GetInteger(ToAtomName(AtomName), Value); }
  std::uint8_t GetInteger8(const TAtomName& AtomName);
  std::uint8_t GetInteger8(std::string_view AtomName) { return GetInteger8(ToAtomName(AtomName)); }
  std::uint16_t GetInteger16(const TAtomName& AtomName);
  std::uint16_t GetInteger16(std::string_view AtomName) { return GetInteger16(ToAtomName(AtomName)); }
  std::uint32_t GetInteger32(const TAtomName& AtomName);
  std::uint32_t GetInteger32(std::string_view AtomName) { return GetInteger32(ToAtomName(AtomName)); }
  bool GetInteger48(const TAtomName& AtomName, std::uint32_t& LowDWord, std::uint16_t HiWord, std::uint64_t& Value);
  bool GetInteger48(std::string_view AtomName, std::uint32_t& LowDWord, std::uint16_t HiWord, std::uint64_t& Value) {
    return GetInteger48(ToAtomName(AtomName), LowDWord, HiWord, Value);
  }
  bool GetInteger64(const TAtomName& AtomName, std::uint32_t& LowDWord, std::uint32_t& HiDWord, std::uint64_t& Value);
  bool GetInteger64(std::string_view AtomName, std::uint32_t& LowDWord, std::uint32_t& HiDWord, std::uint64_t& Value) {
    return GetInteger64(ToAtomName(AtomName), LowDWord, HiDWord, Value);
  }
  bool GetBool(const TAtomName& AtomName);
  bool GetBool(std::string_view AtomName) { return GetBool(ToAtomName(AtomName)); }
  bool GetList(const TAtomName& AtomName, std::vector<std::string>& List);
  bool GetList(std::string_view AtomName, std::vector<std::string>& List) { return GetList(ToAtomName(AtomName), List); }
  bool SetInteger8(const TAtomName& AtomName, std::uint8_t Value);
  bool SetInteger8(std::string_view AtomName, std::uint8_t Value) { return SetInteger8(ToAtomName(AtomName), Value); }
  bool SetInteger16(const TAtomName& AtomName, std::uint16_t Value);
  bool SetInteger16(std::string_view AtomName, std::uint16_t Value) { return SetInteger16(ToAtomName(AtomName), Value); }
  bool SetInteger32(const TAtomName& AtomName, std::uint32_t Value);
  bool SetInteger32(std::string_view AtomName, std::uint32_t Value) { return SetInteger32(ToAtomName(AtomName), Value); }
  bool SetInteger48(const TAtomName& AtomName, std::uint64_t Value);
  bool SetInteger48(std::string_view AtomName, std::uint64_t Value) { return SetInteger48(ToAtomName(AtomName), Value); }
  bool SetInteger48(const TAtomName& AtomName, std::uint32_t LowDWord, std::uint16_t HighWord);
  bool SetInteger48(std::string_view AtomName, std::uint32_t LowDWord, std::uint16_t HighWord) {
    return SetInteger48(ToAtomName(AtomName), LowDWord, HighWord);
  }
  bool SetInteger64(const TAtomName& AtomName, std::uint64_t Value);
  bool SetInteger64(std::string_view AtomName, std::uint64_t Value) { return SetInteger64(ToAtomName(AtomName), Value); }
  bool SetInteger64(const TAtomName& AtomName, std::uint32_t LowDWord, std::uint32_t HighDWord);
  bool SetInteger64(std::string_view AtomName, std::uint32_t LowDWord, std::uint32_t HighDWord) {
    return SetInteger64(ToAtomName(AtomName), LowDWord, HighDWord);
  }
  bool SetBool(const TAtomName& AtomName, bool Value);
  bool SetBool(std::string_view AtomName, bool Value) { return SetBool(ToAtomName(AtomName), Value); }
  bool SetList(const TAtomName& AtomName, const std::vector<std::string>& List);
  bool SetList(std::string_view AtomName, const std::vector<std::string>& List) {
    return SetList(ToAtomName(AtomName), List);
  }

  bool GetMultipleValuesMultipleAtoms(const TAtomName& AtomName, std::vector<std::string>& List);
  bool GetMultipleValuesMultipleAtoms(std::string_view AtomName, std::vector<std::string>& List) {
    return GetMultipleValuesMultipleAtoms(ToAtomName(AtomName), List);
  }
  void SetMultipleValuesMultipleAtoms(const TAtomName& AtomName, const std::vector<std::string>& List);
  void SetMultipleValuesMultipleAtoms(std::string_view AtomName, const std::vector<std::string>& List) {
    SetMultipleValuesMultipleAtoms(ToAtomName(AtomName), List);
  }
  void SetMultipleValuesCommaSeparated(const TAtomName& AtomName, const std::vector<std::string>& List);
  void SetMultipleValuesCommaSeparated(std::string_view AtomName, const std::vector<std::string>& List) {
    SetMultipleValuesCommaSeparated(ToAtomName(AtomName), List);
  }

  // Freeform (`----`) fields by name and mean, mirrored into Xtra entries by the common-field
  // table. SetCommon throws TMP4Error for a GUID field whose value is not a GUID's text.
  std::string GetCommon(std::string_view _name, std::string_view _mean);
  bool SetCommon(std::string_view _name, std::string_view _mean, std::string_view Value);

  std::string GetMediaType();
  bool SetMediaType(std::string_view Media);
  std::uint16_t GetTrack();
  std::uint16_t GetTotalTracks();
  bool SetTrack(std::uint16_t Track, std::uint16_t TotalTracks);
  std::uint16_t GetDisc();
  std::uint16_t GetTotalDiscs();
  bool SetDisc(std::uint16_t Disc, std::uint16_t TotalDiscs);
  std::string GetGenre();
  bool SetGenre(std::string_view Genre);
  std::string GetPurchaseCountry();
  bool SetPurchaseCountry(std::string_view Country);
  // Copies FileName, Valid, Loaded, Version, Flags, PaddingToWrite, every item and Xtra entry.
  bool Assign(const TMP4Tag* MP4Tag);

 private:
  double ReadMovieSeconds(TStream& MP4Stream);
  double ReadFragmentedSeconds(TStream& MP4Stream, const TBoxHeader& Moov, std::uint64_t& DataBytes);
  void ScanTrackAttributes(TStream& MP4Stream);
  void WalkMetadata(TStream& MP4Stream, int& Result);
  void ReadItems(TStream& MP4Stream, std::int64_t IlstEnd, int& Result);
  bool ReadItemChildren(TStream& MP4Stream, TMP4Atom& MP4Atom, std::int64_t ItemEnd, std::string& Why);
  void SkipItem(const TAtomName& ID, std::int64_t Position, std::string Why);

  TMP4SaveReport FLastSave;
  std::vector<TMP4SkippedItem> FSkippedItems;
  std::string FLoadError;
  bool FFragmented = false;
  bool FValid = false;
  bool FLoaded = false;
  std::int64_t FFileSize = 0;
  std::int64_t FAtommdatPosition = 0;
  std::int64_t FAtommdatSize = 0;
  double FPlaytime = 0;
  std::uint16_t FAudioChannelCount = 0;
  std::int32_t FAudioResolution = 0;
  std::uint32_t FAudioSampleRate = 0;
  std::int32_t FBitRate = 0;
  std::int32_t FVideoWidth = 0;
  std::int32_t FVideoHeight = 0;
  TMP4AudioFormat FAudioFormat = mp4afUnknown;
  std::int64_t FAtommoovPosition = 0;
  std::int64_t FAtommoovSize = 0;
  std::int64_t FAtomudtaPosition = 0;
  std::int64_t FAtomudtaSize = 0;
  std::int64_t FAtommetaPosition = 0;
  std::int64_t FAtommetaSize = 0;
  std::int64_t FAtomilstPosition = 0;
  std::int64_t FAtomilstSize = 0;
};

}  // namespace zentova::mp4tag
