#pragma once
// The tags a cut gives each of its outputs on top of the source's, when the user asks for them:
// a track number n/N (`trkn`), a title made from a pattern (`©nam`), and the title and
// performer a segment list or the chapters know of each part.
//
// A title pattern is text with placeholders in braces:
//   {title}  the source's title (its `©nam`; empty when it has none)
//   {n}      the number of the output among the outputs of its source, from 1
//   {N}      how many outputs the source gives
//   {label}  the segment's label: its title in the segment list or cue sheet, or its chapter's
// "{{" and "}}" stand for a brace of their own. Everything else, UTF-8 included, is copied.
//
// Error style: TTitlePattern::Parse throws TTitlePatternError naming what is wrong and where
// (the byte offset, from 0); everything else does not throw.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentova {

namespace mp4tag {
class TMP4Tag;
}

class TTitlePatternError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// What the placeholders of a title pattern stand for, for one output.
struct TTitleFields {
  std::string title;  // the source's title
  long long n = 0;
  long long N = 0;
  std::string label;
};

class TTitlePattern {
 public:
  TTitlePattern() = default;
  // Throws TTitlePatternError for an unknown placeholder, a '{' without its '}' and a '}'
  // without its '{'.
  static TTitlePattern Parse(std::string_view pattern);

  bool Empty() const { return pieces_.empty(); }
  std::string Expand(const TTitleFields& fields) const;

 private:
  enum class Field { kText, kTitle, kNumber, kTotal, kLabel };
  struct Piece {
    Field field = Field::kText;
    std::string text;  // for kText
  };
  std::vector<Piece> pieces_;
};

// What the user asked the outputs of a cut to be given. Off by default: every output carries
// the source's tags unchanged.
struct TPartTagOptions {
  bool numberTracks = false;  // trkn n/N
  std::string titlePattern;   // ©nam from this pattern; empty: no pattern
  // The segment's label (and performer, when known) go into ©nam (and ©ART): splitting at
  // chapters, or by a cue sheet when numbers or titles are asked for. A title pattern wins
  // over the label.
  bool labelsAsTitles = false;

  bool Any() const { return numberTracks || !titlePattern.empty() || labelsAsTitles; }
};

// What a segment list or the chapters say of one part, beyond its range.
struct TPartText {
  std::string label;
  std::string performer;
};

// The changes one output's tags get: nothing set, nothing changed.
struct TTagChanges {
  std::optional<std::string> title;                            // ©nam
  std::optional<std::string> artist;                           // ©ART
  std::optional<std::pair<std::uint16_t, std::uint16_t>> track;  // trkn n/N
  bool Empty() const { return !title && !artist && !track; }
};

// The changes for output n of N of a source whose title is `sourceTitle`. `pattern` is
// `options.titlePattern` parsed.
TTagChanges PartTagChanges(const TPartTagOptions& options, const TTitlePattern& pattern, const std::string& sourceTitle,
                           const TPartText& part, long long n, long long N);

// Applies the changes to a tag (trkn numbers above 65535 are kept at 65535).
void ApplyTagChanges(const TTagChanges& changes, mp4tag::TMP4Tag& tag);

}  // namespace zentova
