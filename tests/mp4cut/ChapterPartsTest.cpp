// The parts a file's chapters make, and which form of chapters is used.
#include <gtest/gtest.h>

#include "mp4cut/ChapterParts.h"

namespace zentova::testing {
namespace {

// Holds an entry's start, end and label so each case can write its expected parts as brace
// literals and compare them field by field.
struct Part {
  double start, end;
  std::string label;
};

std::vector<Part> Parts(const TChapterParts& parts) {
  std::vector<Part> out;
  for (const TSegmentListEntry& e : parts.entries) out.push_back({e.Start, e.End, e.Label});
  return out;
}

// The size is checked with ASSERT first, so the loop never indexes past the shorter list. Each
// failing field is tagged with its index i.
void ExpectParts(const TChapterParts& got, const std::vector<Part>& expected) {
  const std::vector<Part> parts = Parts(got);
  ASSERT_EQ(parts.size(), expected.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_DOUBLE_EQ(parts[i].start, expected[i].start) << i;
    EXPECT_DOUBLE_EQ(parts[i].end, expected[i].end) << i;
    EXPECT_EQ(parts[i].label, expected[i].label) << i;
  }
}

TEST(ChapterParts, EachChapterToTheNextAndTheLastToTheEnd) {
  using C = std::vector<TMP4Chapter>;
  struct Case {
    const char* what;
    C chapters;
    std::vector<Part> parts;
  };
  // Each case runs against a length of 10. For example, "past the end" has chapters at 0, 9, 10
  // and 12, which give only 0–9 A and 9–10 B, because chapters starting at or after 10 make no
  // part. In "the lead-in goes to the first", the first part starts at 0 even though chapter A
  // starts at 1. When B and B2 both start at 3, only B2 is kept.
  for (const Case& c : {
           Case{"plain", C{{0, "A"}, {3, "B"}, {7.5, "C"}}, {{0, 3, "A"}, {3, 7.5, "B"}, {7.5, 10, "C"}}},
           Case{"the lead-in goes to the first", C{{1, "A"}, {4, "B"}}, {{0, 4, "A"}, {4, 10, "B"}}},
           Case{"unsorted", C{{4, "B"}, {0, "A"}}, {{0, 4, "A"}, {4, 10, "B"}}},
           Case{"starting together: the last one", C{{0, "A"}, {3, "B"}, {3, "B2"}}, {{0, 3, "A"}, {3, 10, "B2"}}},
           Case{"past the end", C{{0, "A"}, {9, "B"}, {10, "C"}, {12, "D"}}, {{0, 9, "A"}, {9, 10, "B"}}},
           Case{"none", C{}, {}},
       }) {
    SCOPED_TRACE(c.what);
    TMP4ChapterLists lists;
    lists.List = c.chapters;
    // The length 10 is where the last part ends.
    const TChapterParts parts = ChapterParts(lists, 10);
    ExpectParts(parts, c.parts);
    // The form is kNone only when there are no chapters at all, and kList otherwise, because only
    // List is filled here.
    EXPECT_EQ(parts.from, c.chapters.empty() ? TChapterParts::TFrom::kNone : TChapterParts::TFrom::kList);
    // With no Track set there is nothing to compare against, so no note is expected.
    EXPECT_EQ(parts.Note(), "");
  }
}

// The track wins; the note says so only when the two forms name different chapters.
TEST(ChapterParts, TheTrackIsUsedAndADifferenceIsTold) {
  // The second start is 3.0004 against the list's 3.0. The difference is under 1 ms, so the two
  // forms must count as naming the same chapters.
  const std::vector<TMP4Chapter> track{{0, "Opening"}, {3.0004, "Kapitel Ü"}};
  const std::string longTitle(300, 'x');
  std::vector<TMP4Chapter> many, first255;
  // The track has 300 chapters 0.01 s apart, and the first title is 300 characters long. The list
  // holds only the first 255 chapters, with that title cut to 255 characters. Such a truncated
  // list must not count as a difference.
  for (int i = 0; i < 300; ++i) many.push_back({i * 0.01, i == 0 ? longTitle : std::to_string(i)});
  first255.assign(many.begin(), many.begin() + 255);
  first255[0].Title = longTitle.substr(0, 255);
  struct Case {
    const char* what;
    std::vector<TMP4Chapter> track, list;
    bool differ;
  };
  for (const Case& c : {Case{"the same, to 1 ms", track, {{0, "Opening"}, {3.0, "Kapitel Ü"}}, false},
                        Case{"no list", track, {}, false},
                        Case{"the list's 255 of a longer track", many, first255, false},
                        Case{"another title", track, {{0, "Opening"}, {3, "Kapitel U"}}, true},
                        Case{"another start", track, {{0, "Opening"}, {4, "Kapitel Ü"}}, true},
                        Case{"fewer", track, {{0, "Opening"}}, true}}) {
    SCOPED_TRACE(c.what);
    TMP4ChapterLists lists;
    lists.Track = c.track;
    lists.List = c.list;
    // A length of 1000 keeps every chapter of every case inside the source.
    const TChapterParts parts = ChapterParts(lists, 1000);
    EXPECT_EQ(parts.from, TChapterParts::TFrom::kTrack);
    EXPECT_EQ(parts.formsDiffer, c.differ);
    EXPECT_EQ(parts.Note().empty(), !c.differ);
    // The parts follow the track in both count and first label, whatever the list says.
    EXPECT_EQ(parts.entries.size(), c.track.size());
    EXPECT_EQ(parts.entries.front().Label, c.track.front().Title);
  }
}

}  // namespace
}  // namespace zentova::testing
