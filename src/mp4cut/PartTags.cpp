/*
 * Turns a title pattern into a list of pieces once, then builds each output's tag changes from it
 * and writes them into a tag. Parse splits the pattern into literal text runs and placeholders,
 * throwing on bad braces or unknown names. Expand joins those pieces for one output's fields.
 * PartTagChanges chooses which of title, artist and track to set, and ApplyTagChanges writes only
 * the ones that were set.
 */
#include "mp4cut/PartTags.h"

#include <algorithm>

#include "mp4tag/MP4Tag.h"

namespace zentova {

TTitlePattern TTitlePattern::Parse(std::string_view pattern) {
  TTitlePattern parsed;
  std::string text;
  // Pushes the pending literal text as one piece before each placeholder and at the end, so
  // consecutive characters and escaped braces merge into a single kText piece. The clear after the
  // move leaves the string empty for the next run.
  auto flushText = [&] {
    if (!text.empty()) parsed.pieces_.push_back({Field::kText, std::move(text)});
    text.clear();
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '}') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
        text += '}';
        ++i;
        continue;
      }
      throw TTitlePatternError("a '}' without its '{' at " + std::to_string(i) + " (write \"}}\" for a brace)");
    }
    if (c != '{') {
      text += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      text += '{';
      ++i;
      continue;
    }
    // The name runs to the first '}' after the '{', so "{ti{tle}" yields the name "ti{tle" and an
    // unknown-placeholder error.
    const std::size_t close = pattern.find('}', i + 1);
    if (close == std::string_view::npos)
      throw TTitlePatternError("a '{' without its '}' at " + std::to_string(i) + " (write \"{{\" for a brace)");
    const std::string_view name = pattern.substr(i + 1, close - i - 1);
    Field field;
    if (name == "title") field = Field::kTitle;
    else if (name == "n") field = Field::kNumber;
    else if (name == "N") field = Field::kTotal;
    else if (name == "label") field = Field::kLabel;
    else
      throw TTitlePatternError("unknown placeholder {" + std::string(name) + "} at " + std::to_string(i) +
                               " (known: {title}, {n}, {N}, {label})");
    flushText();
    parsed.pieces_.push_back({field, {}});
    // Jumps to the '}' so the loop's ++i resumes after it.
    i = close;
  }
  flushText();
  return parsed;
}

std::string TTitlePattern::Expand(const TTitleFields& fields) const {
  std::string out;
  for (const Piece& p : pieces_) {
    switch (p.field) {
      case Field::kText: out += p.text; break;
      case Field::kTitle: out += fields.title; break;
      case Field::kNumber: out += std::to_string(fields.n); break;
      case Field::kTotal: out += std::to_string(fields.N); break;
      case Field::kLabel: out += fields.label; break;
    }
  }
  return out;
}

TTagChanges PartTagChanges(const TPartTagOptions& options, const TTitlePattern& pattern, const std::string& sourceTitle,
                           const TPartText& part, long long n, long long N) {
  TTagChanges changes;
  if (options.numberTracks) {
    // For example, n = 70000 is stored as 65535 and n = -1 as 0.
    auto clamp = [](long long v) { return static_cast<std::uint16_t>(std::clamp<long long>(v, 0, 65535)); };
    changes.track = {clamp(n), clamp(N)};
  }
  // A non-empty pattern wins over the label. An empty label leaves the title unset, so the
  // source's title stays.
  if (!pattern.Empty()) changes.title = pattern.Expand({sourceTitle, n, N, part.label});
  else if (options.labelsAsTitles && !part.label.empty()) changes.title = part.label;
  if (options.labelsAsTitles && !part.performer.empty()) changes.artist = part.performer;
  return changes;
}

void ApplyTagChanges(const TTagChanges& changes, mp4tag::TMP4Tag& tag) {
  if (changes.title) tag.SetText("©nam", *changes.title);
  if (changes.artist) tag.SetText("©ART", *changes.artist);
  if (changes.track) tag.SetTrack(changes.track->first, changes.track->second);
}

}  // namespace zentova
