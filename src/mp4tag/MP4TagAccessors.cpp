// Typed access to the items of a tag by item type, freeform fields with their Xtra mirror,
// and the convenience fields (track, disc, genre, media type, purchase country).
#include <charconv>
#include <optional>

#include "mp4tag/MP4Tag.h"
#include "mp4tag/Text.h"

namespace zentova::mp4tag {

// SetGenre looks a name up here with SameText and stores its position plus one in `gnre`, for
// example "Rock" at position 17 as 18. GetGenre maps any stored value from 1 to 192 back to this
// table.
const std::array<std::string_view, 192> MP4Genres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel",
    "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock",
    "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde",
    "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
    "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House",
    "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Afro-Punk",
    "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover",
    "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Trash Metal", "Anime", "JPop", "Synthpop",
    "Abstract", "Art Rock", "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM",
    "Eclectic", "Electro", "Electroclash", "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient",
    "Industro-Goth", "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz",
    "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical",
    "Audiobook", "Audio Theatre", "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep",
    "Garage Rock", "Psybient"};

namespace {

// GetCommon, SetCommon and their deletions only consider items of this type, and tell them apart
// by their name and mean.
const TAtomName kFreeform = ToAtomName("----");

// One `stik` number and the name GetMediaType and SetMediaType use for it.
struct MediaType {
  std::uint16_t value;
  std::string_view name;
};
// SetMediaType writes only the numbers listed here. GetMediaType also reads 0 as "Movie", so a
// stored 0 comes back as 9 once it is set again by name.
constexpr MediaType kMediaTypes[] = {{9, "Movie"},    {1, "Music"},    {2, "Audiobook"}, {6, "Music Video"},
                                     {10, "TV Show"}, {11, "Booklet"}, {14, "Ringtone"}};

struct Country {
  std::uint32_t value;
  std::string_view name;
};
// `sfID` values and their country names. GetPurchaseCountry returns any other nonzero value as
// decimal text, and SetPurchaseCountry accepts that text back.
constexpr Country kCountries[] = {
    {143441, "United States"}, {143442, "France"},      {143443, "Germany"},     {143444, "United Kingdom"},
    {143445, "Austria"},       {143446, "Belgium"},     {143447, "Finland"},     {143448, "Greece"},
    {143449, "Ireland"},       {143450, "Italy"},       {143451, "Luxembourg"},  {143452, "Netherlands"},
    {143453, "Portugal"},      {143454, "Spain"},       {143455, "Canada"},      {143456, "Sweden"},
    {143457, "Norway"},        {143458, "Denmark"},     {143459, "Switzerland"}, {143460, "Australia"},
    {143461, "New Zealand"},   {143462, "Japan"}};

// How a freeform value is carried into its Xtra entry. Text is one value, MultiText uses the
// multiple-value form of the Xtra text calls, Rating is rescaled between 0..255 and 0..99, and
// GUID is parsed into a TGUID.
enum class Mirror { Text, MultiText, Rating, GUID };
// name is the freeform name, and alias a second name that matches the same entry (empty when there
// is none). xtra is the name of the Xtra entry that mirrors the field.
struct CommonField {
  std::string_view name;
  std::string_view alias;
  std::string_view xtra;
  Mirror kind;
};
// Only freeform names found in this table get an Xtra mirror; every other freeform field lives
// only in its `----` item.
constexpr CommonField kCommonFields[] = {
    {"RATING", "SharedUserRating", "WM/SharedUserRating", Mirror::Rating},
    {"AuthorURL", "", "WM/AuthorURL", Mirror::Text},
    {"PromotionURL", "", "WM/PromotionURL", Mirror::Text},
    {"SubTitle", "", "WM/SubTitle", Mirror::Text},
    {"Category", "", "WM/Category", Mirror::MultiText},
    {"Producer", "", "WM/Producer", Mirror::Text},
    {"EncodedBy", "", "WM/EncodedBy", Mirror::Text},
    {"Conductor", "", "WM/Conductor", Mirror::Text},
    {"ParentalRating", "", "WM/ParentalRating", Mirror::Text},
    {"Writer", "WRITTEN_BY", "WM/Writer", Mirror::Text},
    {"Director", "DIRECTED_BY", "WM/Director", Mirror::Text},
    {"Publisher", "", "WM/Publisher", Mirror::Text},
    {"Mood", "", "WM/Mood", Mirror::Text},
    {"ContentDistributor", "DISTRIBUTED_BY", "WM/ContentDistributor", Mirror::Text},
    {"InitialKey", "KEY", "WM/InitialKey", Mirror::Text},
    {"Period", "", "WM/Period", Mirror::Text},
    {"PartOfSet", "", "WM/PartOfSet", Mirror::Text},
    {"MediaClassPrimaryID", "", "WM/MediaClassPrimaryID", Mirror::GUID},
    {"MediaClassSecondaryID", "", "WM/MediaClassSecondaryID", Mirror::GUID},
    {"WMContentID", "", "WM/WMContentID", Mirror::GUID},
    {"WMCollectionID", "", "WM/WMCollectionID", Mirror::GUID},
    {"WMCollectionGroupID", "", "WM/WMCollectionGroupID", Mirror::GUID},
};

// Returns the first entry whose name or alias matches with SameText. Skipping an empty alias keeps
// an empty name from matching the first entry without an alias.
const CommonField* FindCommonField(std::string_view name) {
  for (const CommonField& f : kCommonFields)
    if (SameText(name, f.name) || (!f.alias.empty() && SameText(name, f.alias))) return &f;
  return nullptr;
}

// The whole text as a decimal integer, or nothing.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  // std::from_chars does not accept a leading '+', so it is dropped here and "+42" parses as 42.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "42x" and " 42" fail, and so does a value outside the
  // int64 range, through its error code.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Value * Multiplier / Divisor, truncated, in decimal (the product may need more than 64 bits).
std::string ScaledDecimal(std::int64_t Value, int Multiplier, int Divisor) {
  // Rating values reach here as any int64, and multiplying by 255 can overflow 64 bits, so the
  // product is formed in 128 bits. The division truncates toward zero, so 50 * 255 / 99 = 12750 /
  // 99 gives 128.
  __int128 v = static_cast<__int128>(Value) * Multiplier / Divisor;
  const bool negative = v < 0;
  std::string digits;
  // The do-while yields "0" for zero. For a negative v the remainder is negative, so its digit is
  // negated: -7 gives d = -7, then the digit '7', then "-7".
  do {
    const int d = static_cast<int>(v % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -d : d)));
    v /= 10;
  } while (v != 0);
  return negative ? "-" + digits : digits;
}

}  // namespace

// ---- Finding and deleting -----------------------------------------------------------------

TMP4Atom* TMP4Tag::FindAtom(const TAtomName& AtomName) {
  // Returns the first item of the type in file order; later items of the same type are not reached
  // by this or by any accessor built on it.
  for (auto& a : Atoms)
    if (a->ID == AtomName) return a.get();
  return nullptr;
}

// The type must match exactly, while name and mean are compared with SameText.
TMP4Atom* TMP4Tag::FindAtomCommon(const TAtomName& AtomName, std::string_view _name, std::string_view _mean) {
  for (auto& a : Atoms)
    if (a->ID == AtomName && SameText(a->name.GetAsText(), _name) && SameText(a->mean.GetAsText(), _mean))
      return a.get();
  return nullptr;
}

bool TMP4Tag::DeleteAtom(int Index) {
  // Erasing destroys the item, so pointers obtained earlier to it become invalid, and every later
  // item moves down one index.
  if (Index < 0 || static_cast<std::size_t>(Index) >= Atoms.size()) return false;
  Atoms.erase(Atoms.begin() + Index);
  return true;
}

// Removes only the first item of the type; DeleteAllAtoms removes them all.
bool TMP4Tag::DeleteAtom(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a != nullptr && DeleteAtom(a->Index());
}

bool TMP4Tag::DeleteAtomCommon(std::string_view AtomName, std::string_view _name, std::string_view _mean) {
  TMP4Atom* a = FindAtomCommon(AtomName, _name, _mean);
  return a != nullptr && DeleteAtom(a->Index());
}

bool TMP4Tag::DeleteAllAtoms(const TAtomName& AtomName) {
  // True when at least one item was removed, since erase_if returns the number of erased elements.
  return std::erase_if(Atoms, [&](const auto& a) { return a->ID == AtomName; }) > 0;
}

// Returns the Count() of the first `covr` item, or 0 when there is none.
int TMP4Tag::CoverArtCount() {
  TMP4Atom* a = FindAtom("covr");
  return a ? static_cast<int>(a->Count()) : 0;
}

// ---- Typed access -------------------------------------------------------------------------

namespace {

// Reuses the first item of the type, so a setter overwrites it in place and keeps its position. A
// new item goes through AddAtom.
TMP4Atom* FindOrAdd(TMP4Tag& tag, const TAtomName& name) {
  TMP4Atom* a = tag.FindAtom(name);
  return a ? a : tag.AddAtom(name);
}

}  // namespace

// A missing item and a stored empty text both give an empty string.
std::string TMP4Tag::GetText(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsText() : std::string{};
}

// An empty text removes the first item of the type instead of storing an empty value. It returns
// true even when there was nothing to remove.
bool TMP4Tag::SetText(const TAtomName& AtomName, std::string_view Text) {
  if (Text.empty()) {
    DeleteAtom(AtomName);
    return true;
  }
  return FindOrAdd(*this, AtomName)->SetAsText(Text);
}

bool TMP4Tag::GetInteger(const TAtomName& AtomName, std::uint64_t& Value) {
  // Value is zeroed first, so a missing item leaves 0 behind as well as returning false.
  Value = 0;
  TMP4Atom* a = FindAtom(AtomName);
  return a != nullptr && a->GetAsInteger(Value);
}

std::uint8_t TMP4Tag::GetInteger8(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  // 0 is returned both for a missing item and for a stored 0.
  return a ? a->GetAsInteger8() : 0;
}

std::uint16_t TMP4Tag::GetInteger16(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsInteger16() : 0;
}

std::uint32_t TMP4Tag::GetInteger32(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  return a ? a->GetAsInteger32() : 0;
}

bool TMP4Tag::GetInteger48(const TAtomName& AtomName, std::uint32_t& LowDWord, std::uint16_t HiWord,
                           std::uint64_t& Value) {
  // The outputs are zeroed first, so a missing item leaves them at 0.
  LowDWord = 0;
  Value = 0;
  TMP4Atom* a = FindAtom(AtomName);
  return a != nullptr && a->GetAsInteger48(LowDWord, HiWord, Value);
}

bool TMP4Tag::GetInteger64(const TAtomName& AtomName, std::uint32_t& LowDWord, std::uint32_t& HiDWord,
                           std::uint64_t& Value) {
  LowDWord = 0;
  HiDWord = 0;
  Value = 0;
  TMP4Atom* a = FindAtom(AtomName);
  return a != nullptr && a->GetAsInteger64(LowDWord, HiDWord, Value);
}

bool TMP4Tag::GetBool(const TAtomName& AtomName) {
  TMP4Atom* a = FindAtom(AtomName);
  // False both when the item is missing and when it stores false.
  return a != nullptr && a->GetAsBool();
}

bool TMP4Tag::GetList(const TAtomName& AtomName, std::vector<std::string>& List) {
  // List is emptied first, so a missing item leaves it empty.
  List.clear();
  TMP4Atom* a = FindAtom(AtomName);
  return a != nullptr && a->GetAsList(List);
}

bool TMP4Tag::SetInteger8(const TAtomName& AtomName, std::uint8_t Value) {
  // The integer, bool and list setters create a missing item and never delete one, even for a zero
  // value, unlike SetText.
  return FindOrAdd(*this, AtomName)->SetAsInteger8(Value);
}
bool TMP4Tag::SetInteger16(const TAtomName& AtomName, std::uint16_t Value) {
  return FindOrAdd(*this, AtomName)->SetAsInteger16(Value);
}
bool TMP4Tag::SetInteger32(const TAtomName& AtomName, std::uint32_t Value) {
  return FindOrAdd(*this, AtomName)->SetAsInteger32(Value);
}
bool TMP4Tag::SetInteger48(const TAtomName& AtomName, std::uint64_t Value) {
  return FindOrAdd(*this, AtomName)->SetAsInteger48(Value);
}
bool TMP4Tag::SetInteger48(const TAtomName& AtomName, std::uint32_t LowDWord, std::uint16_t HighWord) {
  return FindOrAdd(*this, AtomName)->SetAsInteger48(LowDWord, HighWord);
}
bool TMP4Tag::SetInteger64(const TAtomName& AtomName, std::uint64_t Value) {
  return FindOrAdd(*this, AtomName)->SetAsInteger64(Value);
}
bool TMP4Tag::SetInteger64(const TAtomName& AtomName, std::uint32_t LowDWord, std::uint32_t HighDWord) {
  return FindOrAdd(*this, AtomName)->SetAsInteger64(LowDWord, HighDWord);
}
bool TMP4Tag::SetBool(const TAtomName& AtomName, bool Value) { return FindOrAdd(*this, AtomName)->SetAsBool(Value); }
bool TMP4Tag::SetList(const TAtomName& AtomName, const std::vector<std::string>& List) {
  return FindOrAdd(*this, AtomName)->SetAsList(List);
}

bool TMP4Tag::GetMultipleValuesMultipleAtoms(const TAtomName& AtomName, std::vector<std::string>& List) {
  List.clear();
  // Collects the text of every item of the type in file order. Any such item counts, even one
  // whose text is empty.
  for (auto& a : Atoms)
    if (a->ID == AtomName) List.push_back(a->GetAsText());
  return !List.empty();
}

void TMP4Tag::SetMultipleValuesMultipleAtoms(const TAtomName& AtomName, const std::vector<std::string>& List) {
  // The old items are removed first, and the new ones are appended at the end of Atoms, one per
  // entry. An empty list therefore only deletes.
  DeleteAllAtoms(AtomName);
  for (const std::string& entry : List) AddAtom(AtomName)->SetAsText(entry);
}

void TMP4Tag::SetMultipleValuesCommaSeparated(const TAtomName& AtomName, const std::vector<std::string>& List) {
  DeleteAllAtoms(AtomName);
  std::string text;
  // The values are joined with ", " into one item, so {"A", "B"} is stored as "A, B".
  for (std::size_t i = 0; i < List.size(); ++i) {
    if (i) text += ", ";
    text += List[i];
  }
  AddAtom(AtomName)->SetAsText(text);
}

// ---- Freeform fields and their Xtra mirror ------------------------------------------------

std::string TMP4Tag::GetCommon(std::string_view _name, std::string_view _mean) {
  std::string result;
  // The freeform item is read first; the Xtra entry may then override it.
  if (TMP4Atom* a = FindAtomCommon(kFreeform, _name, _mean)) result = a->GetAsText();
  const bool parse = XtraUsageConversion == mp4eucParse || XtraUsageConversion == mp4eucParseAndWrite;
  // The Xtra mirror is consulted only in a parsing mode, and then only when Xtra has priority or
  // the freeform text is empty.
  if (!parse || !(XtraPriority == mp4epXtraHasPriority || result.empty())) return result;
  const CommonField* field = FindCommonField(_name);
  if (field == nullptr) return result;
  std::string text = GetTextXtra(field->xtra, field->kind == Mirror::MultiText);
  if (field->kind == Mirror::Rating && !text.empty())
    text = ScaledDecimal(ParseInteger(text).value_or(0), 255, 99);
  // An empty Xtra text leaves the freeform result as it was.
  if (!text.empty()) result = std::move(text);
  return result;
}

bool TMP4Tag::SetCommon(std::string_view _name, std::string_view _mean, std::string_view Value) {
  // An empty value deletes the freeform item first. The mirror step below still runs, and the
  // method then returns at the check for an empty value.
  if (Value.empty()) {
    if (TMP4Atom* a = FindAtomCommon(kFreeform, _name, _mean)) DeleteAtom(a->Index());
  }
  // Every writing mode mirrors the field into its Xtra entry; mp4eucWriteJustXtra writes only
  // the Xtra entry for the fields that have one.
  const bool mirror = XtraUsageConversion == mp4eucWrite || XtraUsageConversion == mp4eucParseAndWrite ||
                      XtraUsageConversion == mp4eucWriteJustXtra;
  const CommonField* field = mirror ? FindCommonField(_name) : nullptr;
  if (field != nullptr) {
    switch (field->kind) {
      case Mirror::Text:
      case Mirror::MultiText:
        SetTextXtra(field->xtra, Value, field->kind == Mirror::MultiText);
        break;
      case Mirror::Rating: {
        // A rating may be given as "text=NN", in which case only the part after the first '='
        // counts. An unparsable or negative rating leaves the Xtra entry untouched.
        const auto eq = Value.find('=');
        const auto rating = ParseInteger(eq == std::string_view::npos ? Value : Value.substr(eq + 1));
        if (rating && *rating >= 0)
          SetIntegerXtra(field->xtra, static_cast<std::int64_t>(static_cast<__int128>(*rating) * 99 / 255));
        break;
      }
      case Mirror::GUID:
        // An empty value removes the GUID entry. Otherwise FromString parses the text; the header
        // says SetCommon throws TMP4Error when it is not a GUID's text.
        if (Value.empty())
          DeleteXtra(field->xtra);
        else
          SetGUIDXtra(field->xtra, TGUID::FromString(Value));
        break;
    }
  }
  if (Value.empty()) return true;
  // In mp4eucWriteJustXtra, a field with a mirror keeps only its Xtra entry, so any freeform copy
  // is removed.
  if (field != nullptr && XtraUsageConversion == mp4eucWriteJustXtra) {
    if (TMP4Atom* a = FindAtomCommon(kFreeform, _name, _mean)) DeleteAtom(a->Index());
    return true;
  }
  // An existing freeform item with this name and mean is overwritten; otherwise a new `----` item
  // is appended.
  TMP4Atom* a = FindAtomCommon(kFreeform, _name, _mean);
  if (a == nullptr) a = AddAtom(kFreeform);
  return a->SetAsCommonText(_name, _mean, Value);
}

// ---- Convenience fields -------------------------------------------------------------------

std::string TMP4Tag::GetMediaType() {
  TMP4Atom* a = FindAtom("stik");
  std::uint64_t value = 0;
  // A missing item or one unreadable as an integer gives an empty string, as does an unknown
  // number.
  if (a == nullptr || !a->GetAsInteger(value)) return {};
  if (value == 0) return "Movie";
  for (const MediaType& m : kMediaTypes)
    if (m.value == value) return std::string(m.name);
  return {};
}

bool TMP4Tag::SetMediaType(std::string_view Media) {
  // Names are compared with ==, so the case must match. An unknown name returns false and leaves
  // `stik` unchanged.
  for (const MediaType& m : kMediaTypes)
    if (m.name == Media) return SetInteger16("stik", m.value);
  return false;
}

namespace {

// Number and total of a `trkn` or `disk` item: bytes 2-3 and 4-5, read as a 48-bit integer.
std::pair<std::uint16_t, std::uint16_t> NumberAndTotal(TMP4Tag& tag, std::string_view type) {
  // The low 32 bits of the 48-bit value are bytes 2 to 5: the number in the high half and the
  // total in the low half. Bytes 00 00 00 03 00 0C give low = 0x0003000C, so track 3 of 12. A
  // missing item gives 0 and 0.
  std::uint32_t low = 0;
  std::uint64_t value = 0;
  tag.GetInteger48(type, low, 0, value);
  return {static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
}

}  // namespace

// Each getter looks the item up again; the track and the total come from separate reads.
std::uint16_t TMP4Tag::GetTrack() { return NumberAndTotal(*this, "trkn").first; }
std::uint16_t TMP4Tag::GetTotalTracks() { return NumberAndTotal(*this, "trkn").second; }

bool TMP4Tag::SetTrack(std::uint16_t Track, std::uint16_t TotalTracks) {
  // Zero for both removes `trkn`; any other pair is written, so 3 and 0 store track 3 with no
  // total.
  if (Track == 0 && TotalTracks == 0) {
    DeleteAtom("trkn");
    return true;
  }
  // 00 00, track, total, 00 00
  return SetInteger64("trkn", std::uint64_t{Track} << 32 | std::uint64_t{TotalTracks} << 16);
}

std::uint16_t TMP4Tag::GetDisc() { return NumberAndTotal(*this, "disk").first; }
std::uint16_t TMP4Tag::GetTotalDiscs() { return NumberAndTotal(*this, "disk").second; }

// Zero for both removes `disk`. Otherwise the low dword carries disc and total, and the high word
// is 0, so disc 1 of 2 is written as low = 0x00010002.
bool TMP4Tag::SetDisc(std::uint16_t Disc, std::uint16_t TotalDiscs) {
  if (Disc == 0 && TotalDiscs == 0) {
    DeleteAtom("disk");
    return true;
  }
  // 00 00, disc, total
  return SetInteger48("disk", std::uint32_t{Disc} << 16 | TotalDiscs, 0);
}

std::string TMP4Tag::GetGenre() {
  // A `gnre` value from 1 to 192 wins over any `©gen` text. A value of 0, one above 192, or a
  // missing item falls back to `©gen`.
  const std::uint16_t index = GetInteger16("gnre");
  if (index >= 1 && index <= MP4Genres.size()) return std::string(MP4Genres[index - 1u]);
  return GetText("©gen");
}

bool TMP4Tag::SetGenre(std::string_view Genre) {
  // Both forms are removed first, so at most one genre item remains, and it is appended at the end
  // of Atoms.
  DeleteAllAtoms("gnre");
  DeleteAllAtoms("©gen");
  if (Genre.empty()) return true;
  for (std::size_t i = 0; i < MP4Genres.size(); ++i)
    if (SameText(Genre, MP4Genres[i])) return SetInteger16("gnre", static_cast<std::uint16_t>(i + 1));
  return SetText("©gen", Genre);
}

std::string TMP4Tag::GetPurchaseCountry() {
  // The presence check keeps a missing item apart from the decimal fallback. An item storing 0
  // also gives an empty string.
  if (FindAtom("sfID") == nullptr) return {};
  const std::uint32_t value = GetInteger32("sfID");
  for (const Country& c : kCountries)
    if (c.value == value) return std::string(c.name);
  return value != 0 ? std::to_string(value) : std::string{};
}

bool TMP4Tag::SetPurchaseCountry(std::string_view Country) {
  std::uint32_t value = 0;
  bool named = false;
  // Only an exact name selects a country. Any other text must be a decimal from 0 to UINT32_MAX;
  // anything else stores 0. The item is written in every case.
  for (const auto& c : kCountries)
    if (c.name == Country) value = c.value, named = true;
  if (!named) {
    const auto parsed = ParseInteger(Country);
    value = parsed && *parsed >= 0 && *parsed <= UINT32_MAX ? static_cast<std::uint32_t>(*parsed) : 0;
  }
  return SetInteger32("sfID", value);
}

bool TMP4Tag::Assign(const TMP4Tag* MP4Tag) {
  // Clear runs first, so a null source leaves an empty tag. Settings such as ParseXtra,
  // XtraUsageConversion and XtraPriority are left as they were, since neither Clear nor this copy
  // touches them.
  Clear();
  if (MP4Tag == nullptr) return true;
  FileName = MP4Tag->FileName;
  FValid = MP4Tag->FValid;
  FLoaded = MP4Tag->FLoaded;
  Version = MP4Tag->Version;
  Flags = MP4Tag->Flags;
  PaddingToWrite = MP4Tag->PaddingToWrite;
  // Items and Xtra entries are appended in the source's order, each filled by its own Assign.
  for (const auto& a : MP4Tag->Atoms) AddAtom(a->ID)->Assign(a.get());
  for (const auto& x : MP4Tag->Xtras) AddXtra(x->Name)->Assign(x.get());
  return true;
}

}  // namespace zentova::mp4tag
