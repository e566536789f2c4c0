/*
 * Checks a loaded TMP4Tag against the JSON that MutagenTags and ExiftoolJson build from other
 * programs' view of the same file. ExpectSameAsMutagen maps each mutagen key to an atom and checks
 * the value count. It then checks each value according to its JSON kind and remembers every atom
 * it matched. At the end every atom the tag holds must have been matched. ExpectSameAsExiftool
 * maps each exiftool key to an Xtra entry and compares its properties. The number of keys it
 * matched must then equal the number of Xtra entries, so an Xtra entry exiftool did not list fails
 * the check.
 */
#include "TagCheck.h"

#include <gtest/gtest.h>

#include <set>

#include "Tools.h"

namespace zentova::mp4tag::testing {

namespace {

// Lower-case hex of the data bytes, in the same form as mutagen's bytes(...).hex() in the dump.
std::string PayloadHex(const TMP4AtomData& d) { return Hex(d.Data.Bytes()); }

// The Xtra entry exiftool calls `tag` ("SharedUserRating" is "WM/SharedUserRating").
TMP4Xtra* XtraFor(TMP4Tag& tag, const std::string& exiftoolName) {
  // Returns the first Xtra entry whose name is the exiftool name with or without the "WM/" prefix,
  // or null when there is none.
  for (auto& x : tag.Xtras)
    if (x->Name == "WM/" + exiftoolName || x->Name == exiftoolName) return x.get();
  return nullptr;
}

}  // namespace

void ExpectSameAsMutagen(TMP4Tag& tag, const nlohmann::json& mutagen) {
  // Atoms accounted for by some mutagen key; this set is checked against tag.Atoms at the end.
  std::set<const TMP4Atom*> matched;
  for (const auto& [key, values] : mutagen.items()) {
    SCOPED_TRACE("mutagen key " + key);
    TMP4Atom* atom = nullptr;
    // Freeform keys are "----:mean:name". For "----:com.apple.iTunes:MOOD" the search from index 5
    // finds the colon at 21. That gives the mean substr(5, 16) = "com.apple.iTunes" and the name
    // substr(22) = "MOOD".
    if (key.rfind("----:", 0) == 0) {
      const auto colon = key.find(':', 5);
      atom = tag.FindAtomCommon("----", key.substr(colon + 1), key.substr(5, colon - 5));
    } else if (key == "©gen" && tag.FindAtom("©gen") == nullptr) {
      // mutagen shows a `gnre` item as the genre's name.
      atom = tag.FindAtom("gnre");
      ASSERT_NE(atom, nullptr);
      // The genre is compared by name through GetGenre. The continue then skips the per-value
      // checks below.
      EXPECT_EQ(tag.GetGenre(), values.at(0).at("text").get<std::string>());
      matched.insert(atom);
      continue;
    } else {
      atom = tag.FindAtom(key);
    }
    // An ASSERT inside a void function returns from it, so the keys after a missing atom are not
    // checked.
    ASSERT_NE(atom, nullptr);
    matched.insert(atom);
    // The counts must match before Datas[i] is indexed in the loop.
    ASSERT_EQ(atom->Count(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto& v = values[i];
      TMP4AtomData& d = *atom->Datas[i];
      std::uint64_t n = 0;
      if (v.contains("text")) {
        EXPECT_EQ(d.DataType, 1u);
        EXPECT_EQ(d.GetAsText(), v["text"].get<std::string>());
      } else if (v.contains("int")) {
        EXPECT_TRUE(d.GetAsInteger(n));
        EXPECT_EQ(n, v["int"].get<std::uint64_t>());
      } else if (v.contains("bool")) {
        EXPECT_EQ(d.GetAsBool(), v["bool"].get<bool>());
      } else if (v.contains("pair")) {
        // Pairs are compared through the tag's track and disc getters rather than through d. Any
        // key other than "trkn" is taken as the disc pair.
        const bool track = key == "trkn";
        EXPECT_EQ(track ? tag.GetTrack() : tag.GetDisc(), v["pair"][0].get<int>());
        EXPECT_EQ(track ? tag.GetTotalTracks() : tag.GetTotalDiscs(), v["pair"][1].get<int>());
      } else if (v.contains("cover")) {
        EXPECT_EQ(d.DataType, v["cover"].get<std::uint32_t>());
        EXPECT_EQ(PayloadHex(d), v["hex"].get<std::string>());
      } else if (v.contains("freeform")) {
        EXPECT_EQ(d.DataType, v["freeform"].get<std::uint32_t>());
        EXPECT_EQ(PayloadHex(d), v["hex"].get<std::string>());
      }
    }
  }
  // The reverse check: an atom the tag holds but mutagen did not list fails.
  for (const auto& a : tag.Atoms)
    EXPECT_TRUE(matched.count(a.get())) << "an item mutagen does not show: " << AtomNameText(a->ID);
}

void ExpectSameAsExiftool(TMP4Tag& tag, const nlohmann::json& exiftool) {
  // Counts the keys matched to an Xtra entry. The count is compared with tag.Xtras.size() at the
  // end.
  std::size_t entries = 0;
  for (const auto& [key, value] : exiftool.items()) {
    // SourceFile names the file, not a tag.
    if (key == "SourceFile") continue;
    SCOPED_TRACE("exiftool tag " + key);
    TMP4Xtra* x = XtraFor(tag, key);
    ASSERT_NE(x, nullptr);
    ++entries;
    // exiftool gives a single value as a scalar and several values as an array. Wrapping the
    // scalar lets both go through one loop.
    const nlohmann::json values = value.is_array() ? value : nlohmann::json::array({value});
    ASSERT_EQ(x->Properties.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Integer values are compared as numbers through GetAsInteger; all other values are compared
      // as text.
      if (values[i].is_number_integer()) {
        std::int64_t n = 0;
        EXPECT_TRUE(x->Properties[i]->GetAsInteger(n));
        EXPECT_EQ(n, values[i].get<std::int64_t>());
      } else {
        EXPECT_EQ(x->Properties[i]->GetAsText(), values[i].get<std::string>());
      }
    }
  }
  EXPECT_EQ(entries, tag.Xtras.size());
}

}  // namespace zentova::mp4tag::testing
