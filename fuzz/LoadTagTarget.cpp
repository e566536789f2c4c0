/*
 * Loads a tag from arbitrary bytes, once buffered and once unbuffered. Each load must give an
 * expected result code, and its item and Xtra counts must be bounded by the input's size. Every
 * getter is then called on what was loaded. Each item is written and read back and must write the
 * same bytes again. So must the whole Xtra box.
 */
#include <vector>

#include "FuzzTargets.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::fuzz {

using namespace zentova::mp4tag;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A successful write whose length differs from CalculateAtomSize fails here, so the size
// calculation and the writer must agree.
std::vector<std::uint8_t> Serialised(const TMP4Atom& atom) {
  TMemoryStream s;
  Require(atom.Write(s));
  Require(s.Size() == atom.CalculateAtomSize());
  return {s.Bytes().begin(), s.Bytes().end()};
}

// The results are discarded; the getters only have to run on whatever the load produced without
// breaking an invariant.
void ReadEveryField(TMP4Tag& tag) {
  std::vector<std::string> list;
  std::uint64_t value = 0;
  std::uint32_t low = 0, high = 0;
  std::uint16_t high16 = 0;
  for (auto& atom : tag.Atoms) {
    atom->GetAsText();
    atom->GetAsList(list);
    std::string name, mean;
    atom->GetAsCommonText(name, mean);
    for (auto& d : atom->Datas) {
      d->GetAsText();
      d->GetAsInteger(value);
      d->GetAsInteger48(low, high16, value);
      d->GetAsInteger64(low, high, value);
      d->GetAsList(list);
    }
  }
  for (auto& x : tag.Xtras) {
    x->GetAsText(true);
    TDateTime when;
    x->GetAsDateTime(when);
    for (auto& p : x->Properties) p->GetAsText();
  }
  tag.GetGenre();
  tag.GetMediaType();
  tag.GetPurchaseCountry();
  tag.GetTrack();
  tag.GetTotalDiscs();
  tag.CoverArtCount();
  for (const char* field : {"Publisher", "RATING", "Category", "WMContentID"}) tag.GetCommon(field, "");
}

}  // namespace

int FuzzLoadTag(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  for (bool buffered : {true, false}) {
    TMemoryStream stream(bytes);
    TMP4Tag tag;
    const int result = tag.LoadFromStream(stream, buffered);
    Require(result == mp4rSuccess || result == mp4rNoItems || result == mp4rItemsSkipped || result == mp4rCorrupted ||
            result == mp4rNotMP4);
    // Every item and every Xtra value takes bytes of the file: no more objects than it could hold.
    Require(static_cast<std::size_t>(tag.Count()) <= size / 8 + 1);
    std::size_t values = 0;
    for (auto& x : tag.Xtras) values += x->Properties.size();
    Require(tag.Xtras.size() + values <= size / 6);
    // A load reporting success must have found at least one item.
    Require(result != mp4rSuccess || tag.Count() > 0);
    ReadEveryField(tag);

    // An item written and read back is the same item.
    for (auto& atom : tag.Atoms) {
      // Only items whose size fits in 32 bits go through the round trip.
      if (atom->CalculateAtomSize64() > 0xFFFFFFFFu) continue;
      const std::vector<std::uint8_t> written = Serialised(*atom);
      TMemoryStream s(written);
      TMP4Atom back(&tag);
      tag.ReadAtom(s, back);
      // Serialised forms are compared rather than fields, so any field lost in reading shows up as
      // different bytes.
      Require(Serialised(back) == written);
    }
    // The Xtra box written and read back writes the same box again.
    TMemoryStream xtra;
    if (tag.CreateXtraAtomStream(xtra)) {
      TMP4Tag again;
      // Position 8 skips the box's size and type fields, and the length given is the rest of the
      // box.
      xtra.SetPosition(8);
      again.LoadXtra(xtra, static_cast<std::uint64_t>(xtra.Size() - 8));
      TMemoryStream second;
      Require(again.CreateXtraAtomStream(second));
      Require(std::vector<std::uint8_t>(second.Bytes().begin(), second.Bytes().end()) ==
              std::vector<std::uint8_t>(xtra.Bytes().begin(), xtra.Bytes().end()));
    }
  }
  return 0;
}

}  // namespace zentova::fuzz
