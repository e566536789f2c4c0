// Title patterns and the tags each output of a cut gets on top of its source's.
#include <gtest/gtest.h>

#include "mp4cut/PartTags.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::testing {
namespace {

// The cases include an empty pattern, which expands to empty. They also show that repeated
// placeholders expand each time ("{n}{n}{N}" gives "7712") and that a doubled brace stands for a
// literal brace.
TEST(TitlePattern, ExpandsEveryPlaceholder) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  // The fields are read in the order title, n, N, label, as the expected expansions show.
  const TTitleFields fields{"Das Buch", 7, 12, "Kapitel Ü"};
  for (const Case& c : {Case{"", ""}, Case{"plain", "plain"}, Case{"{title}", "Das Buch"},
                        Case{"{title} – {n}/{N}", "Das Buch – 7/12"}, Case{"{n}{n}{N}", "7712"},
                        Case{"{label}", "Kapitel Ü"}, Case{"« {label} » ({title})", "« Kapitel Ü » (Das Buch)"},
                        Case{"{{n}} is {n}", "{n} is 7"}, Case{"}}{{", "}{"}, Case{"日本語 {n}", "日本語 7"}}) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(TTitlePattern::Parse(c.pattern).Expand(fields), c.expected);
  }
}

TEST(TitlePattern, FaultsNameWhatAndWhere) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  // Positions are byte offsets. In "ü {", the ü takes two bytes in UTF-8 and the blank one more,
  // so the brace is at 3. In "{{n}", the leading "{{" is an escape, which leaves the '}' at 3
  // unopened. Blanks inside braces are not trimmed, so "{ n }" is unknown.
  for (const Case& c : {Case{"{name}", "unknown placeholder {name} at 0"}, Case{"a {Title}", "unknown placeholder {Title} at 2"},
                        Case{"{}", "unknown placeholder {} at 0"}, Case{"{n", "a '{' without its '}' at 0"},
                        Case{"ü {", "a '{' without its '}' at 3"}, Case{"n}", "a '}' without its '{' at 1"},
                        Case{"{ n }", "unknown placeholder { n } at 0"}, Case{"{{n}", "a '}' without its '{' at 3"}}) {
    SCOPED_TRACE(c.pattern);
    try {
      TTitlePattern::Parse(c.pattern);
      ADD_FAILURE() << "accepted";
    } catch (const TTitlePatternError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Which tags change for which choices: nothing by default, a pattern over a label.
TEST(PartTags, ChangesFollowTheChoices) {
  const TPartText part{"Chapter One", "Reader"};
  // Every call uses "Book" as the source title and part 2 of 5. The pattern is parsed from the
  // options themselves.
  auto changes = [&](TPartTagOptions o) {
    return PartTagChanges(o, TTitlePattern::Parse(o.titlePattern), "Book", part, 2, 5);
  };
  EXPECT_TRUE(changes({}).Empty());
  // The test treats the first option as turning on numbering: it sets the track to 2/5 and leaves
  // title and artist alone. The third option takes the title and artist from the part.
  const TTagChanges numbered = changes({true, "", false});
  EXPECT_EQ(numbered.track, (std::pair<std::uint16_t, std::uint16_t>{2, 5}));
  EXPECT_FALSE(numbered.title || numbered.artist);
  EXPECT_EQ(changes({false, "{title}: {label}", false}).title, "Book: Chapter One");
  const TTagChanges labelled = changes({false, "", true});
  EXPECT_EQ(labelled.title, "Chapter One");
  EXPECT_EQ(labelled.artist, "Reader");
  // When a pattern and the label option are both set, the pattern decides the title, here "2".
  EXPECT_EQ(changes({false, "{n}", true}).title, "2");
  // With an empty part text there is no label, so the title is left unchanged even though the
  // label option is on.
  EXPECT_FALSE(PartTagChanges({false, "", true}, {}, "Book", {}, 1, 1).title) << "no label: the source's title stays";

  mp4tag::TMP4Tag tag;
  tag.SetText("©nam", "Book");
  tag.SetText("©alb", "Series");
  // Only the changed items are written, so ©alb keeps "Series".
  ApplyTagChanges(changes({true, "", true}), tag);
  EXPECT_EQ(tag.GetText("©nam"), "Chapter One");
  EXPECT_EQ(tag.GetText("©ART"), "Reader");
  EXPECT_EQ(tag.GetText("©alb"), "Series");
  EXPECT_EQ(tag.GetTrack(), 2);
  EXPECT_EQ(tag.GetTotalTracks(), 5);
}

}  // namespace
}  // namespace zentova::testing
