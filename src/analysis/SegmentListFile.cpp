/*
 * Reads lists of segments in four text formats (tab-separated label tracks, CSV, JSON and cue
 * sheets) and writes cue sheets; each entry has a start, an end and a label, grouped by source
 * file. ParseSegmentList picks the format from the first content of the text and hands it to one
 * parser. Every parser makes its entries through Entry and reports each problem as a
 * TSegmentListError carrying the line it was found on. The JSON path builds its own tree from the
 * library's SAX events so that each value keeps its line. ProbeAudioFile reads a file's length
 * through the audio library, and FitEntriesToLength clips entries to that length.
 */
#include "analysis/SegmentListFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "audio/AudioLibrary.h"

namespace zentova {
namespace {

std::string Quoted(std::string_view text) {
  // Keeps messages short: a field longer than 40 characters shows its first 40 followed by "...".
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return "\"" + shown + "\"";
}

// Removes only spaces, tabs and carriage returns from both ends; any other white space, newlines
// included, stays.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // Each byte goes through unsigned char so std::tolower never receives a negative value.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Seconds as written by us and by audio editors: plain decimal numbers with '.'.
std::optional<double> ParseSeconds(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  // from_chars takes a leading minus but not a plus, so a plus is dropped here. A negative start
  // is refused later, by Entry.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  // from_chars ignores the locale, so the decimal point is always '.'; the general format also
  // takes exponents such as "1e2".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole field must be the number: "12.5s" fails because parsing stops before the 's'.
  // Infinity and NaN spellings parse, but are refused as not finite.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double SecondsField(std::string_view text, const char* what, int line) {
  const std::optional<double> value = ParseSeconds(text);
  if (!value)
    throw TSegmentListError(line, std::string("cannot read the ") + what + " " + Quoted(Trim(text)) +
                                      " (seconds, with '.' as decimal point)");
  return *value;
}

// The checks every entry passes, whatever format it came from.
TSegmentListEntry Entry(double start, double end, std::string label, int line) {
  // A start of 0, and an end equal to the start, both pass here; only FitEntriesToLength with
  // rangesNeeded refuses zero-length entries.
  if (start < 0) throw TSegmentListError(line, "the start is negative");
  if (end < start) throw TSegmentListError(line, "the segment ends before it starts");
  return {start, end, std::move(label), line, {}};
}

// ---- Label tracks ------------------------------------------------------------------------

// Calls visit(line text, line number) for every line, without its line end.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A CRLF line end leaves a '\r' before the '\n'; dropping it keeps it out of fields and
    // labels.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Numbering starts at 1 and counts blank lines too, so errors name the line an editor shows.
    visit(line, ++number);
    // The last line may lack a '\n'. A text ending in '\n' gives no extra empty line, because the
    // loop stops once nothing is left.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

TSegmentList ParseLabels(std::string_view text) {
  TSegmentList list;
  list.Format = TSegmentListFormat::Labels;
  TSegmentListSource source;
  ForEachLine(text, [&](std::string_view line, int number) {
    // Blank lines and lines beginning with a backslash are passed over; every other line needs at
    // least a tab-separated start and end.
    if (Trim(line).empty() || line.front() == '\\') return;
    const std::size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos)
      throw TSegmentListError(number, "expected a start, an end and a label separated by tabs, found " + Quoted(line));
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    const std::string_view startText = line.substr(0, tab1);
    // Without a second tab, the rest of the line is the end and the label is empty, e.g.
    // "1.0\t2.5" gives start 1 and end 2.5. With a second tab, everything after it, further tabs
    // included, is the label.
    const std::string_view endText =
        tab2 == std::string_view::npos ? line.substr(tab1 + 1) : line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string label(tab2 == std::string_view::npos ? std::string_view() : line.substr(tab2 + 1));
    const double start = SecondsField(startText, "start", number);
    const double end = SecondsField(endText, "end", number);
    source.Entries.push_back(Entry(start, end, label, number));
  });
  // A label track names no file, so all its entries go into a single source whose file name is
  // left unset.
  list.Sources.push_back(std::move(source));
  return list;
}

// ---- CSV ---------------------------------------------------------------------------------

struct CsvRecord {
  std::vector<std::string> fields;
  int line = 0;
};

// Splits CSV text into records of fields with the usual quoting. A field that begins with a quote
// runs to the next lone quote, a doubled quote inside it adds one quote, and commas and newlines
// inside it belong to the field.
std::vector<CsvRecord> CsvRecords(std::string_view text) {
  std::vector<CsvRecord> records;
  int line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    CsvRecord record;
    // Each record keeps the line it starts on. `line` also counts newlines inside quoted fields,
    // so later records still get their right line.
    record.line = line;
    std::string field;
    bool atFieldStart = true;
    bool quoted = false;
    bool endOfRecord = false;
    while (i < text.size() && !endOfRecord) {
      const char c = text[i];
      if (quoted) {
        if (c == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
          } else {
            quoted = false;
          }
        } else {
          if (c == '\n') ++line;
          field += c;
        }
      } else if (c == '"' && atFieldStart) {
        quoted = true;
        atFieldStart = false;
      } else if (c == ',') {
        record.fields.push_back(std::move(field));
        field.clear();
        atFieldStart = true;
      } else if (c == '\n') {
        ++line;
        endOfRecord = true;
      } else if (c != '\r') {
        field += c;
        atFieldStart = false;
      }
      ++i;
    }
    // Reaching the end of the text inside quotes is reported at the line where that record began.
    if (quoted) throw TSegmentListError(record.line, "a quoted field is not closed");
    record.fields.push_back(std::move(field));
    // A record made of one blank field is an empty line and is dropped, so blank lines and a final
    // newline give no rows. A line of only commas still counts as a record.
    const bool empty = record.fields.size() == 1 && Trim(record.fields[0]).empty();
    if (!empty) records.push_back(std::move(record));
  }
  return records;
}

TSegmentList ParseCsv(std::string_view text) {
  TSegmentList list;
  list.Format = TSegmentListFormat::Csv;
  const std::vector<CsvRecord> records = CsvRecords(text);
  if (records.empty()) throw TSegmentListError(0, "the list holds no segments");

  // Columns by name from the header, or start, end, label without one.
  int start = 0, end = 1, duration = -1, file = -1, label = 2;
  std::size_t first = 0;
  const CsvRecord& head = records.front();
  // A header is recognised by its first field not being a number. Its columns are then found by
  // name, ignoring case and surrounding spaces, and the data starts at the second record.
  if (!ParseSeconds(head.fields[0])) {
    // With a header, columns that are not named stay at -1. The label also answers to "title", and
    // when a name repeats, the last column with that name wins.
    start = end = label = -1;
    for (std::size_t c = 0; c < head.fields.size(); ++c) {
      const std::string name = Lower(Trim(head.fields[c]));
      const int column = static_cast<int>(c);
      if (name == "start") start = column;
      else if (name == "end") end = column;
      else if (name == "duration") duration = column;
      else if (name == "file") file = column;
      else if (name == "label" || name == "title") label = column;
    }
    if (start < 0 || (end < 0 && duration < 0))
      throw TSegmentListError(head.line, "the header names no \"start\" and \"end\" (or \"duration\") columns");
    first = 1;
  }
  // Every row must reach the rightmost of the start, end, duration and file columns; the label is
  // not counted, so a row may lack a trailing label. Without a header this is 2, so "1.5,3" is a
  // valid row with no label.
  const int needed = std::max({start, end, duration, file}) + 1;

  for (std::size_t r = first; r < records.size(); ++r) {
    const CsvRecord& row = records[r];
    if (static_cast<int>(row.fields.size()) < needed)
      throw TSegmentListError(row.line, "expected " + std::to_string(needed) + " fields, found " +
                                            std::to_string(row.fields.size()));
    const double s = SecondsField(row.fields[start], "start", row.line);
    // When both columns are named, end is used. Duration gives the end as start plus duration,
    // e.g. start 10 and duration 2.5 give end 12.5.
    const double e = end >= 0 ? SecondsField(row.fields[end], "end", row.line)
                              : s + SecondsField(row.fields[duration], "duration", row.line);
    const std::string name = file >= 0 ? row.fields[file] : std::string();
    std::string title = label >= 0 && label < static_cast<int>(row.fields.size()) ? row.fields[label] : std::string();
    // Rows are grouped by the file column, with sources in the order each file first appears and
    // keeping the line of that first row. Without a file column, every row goes to one source with
    // an empty name.
    auto source = std::find_if(list.Sources.begin(), list.Sources.end(),
                               [&](const TSegmentListSource& x) { return x.File == name; });
    if (source == list.Sources.end()) {
      list.Sources.push_back({name, row.line, {}});
      source = std::prev(list.Sources.end());
    }
    source->Entries.push_back(Entry(s, e, std::move(title), row.line));
  }
  // A header with no rows after it still yields one empty source, so ParseCsv returns at least one
  // source.
  if (list.Sources.empty()) list.Sources.emplace_back();
  return list;
}

// ---- JSON --------------------------------------------------------------------------------

struct JsonMember;

// A JSON value with the line it starts on. (Its members are not std::pair: a pair of a type not
// yet complete is not allowed, and clang's checks refuse it.)
struct JsonValue {
  nlohmann::json value;  // scalars only; containers live in the members below
  std::vector<JsonMember> members;  // of an object, in the file's order
  std::vector<JsonValue> items;     // of an array
  bool isObject = false;
  bool isArray = false;
  int line = 0;

  const JsonValue* Member(std::string_view name) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// A linear search in file order, so with a repeated key the first one counts.
const JsonValue* JsonValue::Member(std::string_view name) const {
  for (const JsonMember& m : members)
    if (m.key == name) return &m.value;
  return nullptr;
}

// The characters the parser has taken so far, for the line of each value.
struct ReadPosition {
  const char* begin = nullptr;
  // The furthest character the parser has moved past. A value's line is found from how far reading
  // has gone when its event arrives.
  const char* furthest = nullptr;
};

// A character iterator that records how far the parser has read.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, ReadPosition* position) : p_(p), position_(position) {}
  reference operator*() const { return *p_; }
  // Every step forward updates the shared ReadPosition. All copies of the iterator point at the
  // same one, so the furthest point is kept whichever copy the parser advances.
  TrackingIterator& operator++() {
    ++p_;
    if (p_ > position_->furthest) position_->furthest = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  // Only the pointer is compared, so the parser stops on reaching `last`.
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const TrackingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_ = nullptr;
  ReadPosition* position_ = nullptr;
};

// Builds the tree of JsonValue from the parser's events, giving each value the line of the
// last character read before it (past white space): its key, its opening bracket, or the
// value itself.
class JsonTreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit JsonTreeBuilder(std::string_view text) : text_(text) {
    position_.begin = position_.furthest = text.data();
  }
  ReadPosition* Position() { return &position_; }
  JsonValue TakeRoot() { return std::move(root_); }

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool v) override { return Scalar(v); }
  bool number_integer(number_integer_t v) override { return Scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return Scalar(v); }
  bool string(string_t& v) override { return Scalar(v); }
  // A binary value is kept as null.
  bool binary(binary_t&) override { return Scalar(nullptr); }
  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  // The key and its line are held until the member's value arrives, so the member gets the line of
  // its key, not that of its value.
  bool key(string_t& k) override {
    key_ = k;
    keyLine_ = LineNow();
    return true;
  }
  // Turns the library's parse error into a TSegmentListError. The message is cut after its first
  // ": ", and the line is counted here from one byte before the reported position, clamped to the
  // text.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    std::string reason = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..." -> "syntax error ..."
    const std::size_t colon = reason.find(": ");
    if (colon != std::string::npos) reason = reason.substr(colon + 2);
    const std::size_t offset = std::min(position > 0 ? position - 1 : 0, text_.size());
    throw TSegmentListError(LineAt(offset), "not valid JSON: " + reason);
  }

 private:
  bool Scalar(nlohmann::json value) {
    Add().value = std::move(value);
    return true;
  }
  bool Open(bool object) {
    JsonValue& v = Add();
    (object ? v.isObject : v.isArray) = true;
    // The pointer stays valid while the container is open. New values go only into its own
    // vectors, and the vector that holds it grows only after it has closed.
    stack_.push_back(&v);
    return true;
  }
  bool Close() {
    // Pops the innermost open container, so the following values go to its parent.
    stack_.pop_back();
    return true;
  }

  JsonValue& Add() {
    // The first value arriving with nothing open becomes the root, with the line where reading
    // stands.
    if (stack_.empty()) {
      root_.line = LineNow();
      return root_;
    }
    JsonValue& parent = *stack_.back();
    if (parent.isObject) {
      // An object member is appended under the pending key and takes that key's line.
      parent.members.push_back(JsonMember{key_, JsonValue{}});
      parent.members.back().value.line = keyLine_;
      return parent.members.back().value;
    }
    // An array item takes the line where reading stands when it arrives.
    parent.items.emplace_back();
    parent.items.back().line = LineNow();
    return parent.items.back();
  }

  // The line of the last character read that is not white space.
  int LineNow() {
    std::size_t end = static_cast<std::size_t>(position_.furthest - position_.begin);
    while (end > 0 && std::isspace(static_cast<unsigned char>(text_[end - 1]))) --end;
    return LineAt(end > 0 ? end - 1 : 0);
  }
  // Lines are counted once, forwards: every query lies at or after the one before it.
  int LineAt(std::size_t offset) {
    // An offset before the last one counted restarts the count from the beginning; a query out of
    // order still gets the right line, only by a longer walk.
    if (offset < counted_) counted_ = 0, line_ = 1;
    // Offsets past the text stop counting at its end.
    for (; counted_ < offset && counted_ < text_.size(); ++counted_)
      if (text_[counted_] == '\n') ++line_;
    return line_;
  }

  std::string_view text_;
  ReadPosition position_;
  std::size_t counted_ = 0;
  int line_ = 1;
  JsonValue root_;
  std::vector<JsonValue*> stack_;
  std::string key_;
  int keyLine_ = 1;
};

// Reads a required numeric member as seconds. A missing member is reported at the segment's line;
// a wrong type or a non-finite value is reported at the member's own line.
double JsonSeconds(const JsonValue& segment, const char* name) {
  const JsonValue* v = segment.Member(name);
  if (v == nullptr) throw TSegmentListError(segment.line, std::string("the segment has no \"") + name + "\"");
  if (!v->value.is_number()) throw TSegmentListError(v->line, std::string("\"") + name + "\" is not a number");
  const double seconds = v->value.get<double>();
  if (!std::isfinite(seconds)) throw TSegmentListError(v->line, std::string("\"") + name + "\" is not a finite number");
  return seconds;
}

// The first of `names` that is present decides, so "label" comes before "title". A present member
// that is not a string fails even if a later name would do. No names present gives empty text.
std::string JsonText(const JsonValue& segment, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const JsonValue* v = segment.Member(name)) {
      if (!v->value.is_string()) throw TSegmentListError(v->line, std::string("\"") + name + "\" is not a text");
      return v->value.get<std::string>();
    }
  return {};
}

TSegmentListSource JsonSource(const JsonValue& segments, std::string file, int line) {
  if (!segments.isArray) throw TSegmentListError(segments.line, "\"segments\" is not an array");
  TSegmentListSource source{std::move(file), line, {}};
  for (const JsonValue& s : segments.items) {
    if (!s.isObject) throw TSegmentListError(s.line, "a segment is not an object");
    const double start = JsonSeconds(s, "start");
    // The end is read when "end" is present or when "duration" is absent, so a segment with
    // neither reports a missing "end". Duration is used only without an end, e.g. start 3 and
    // duration 4 give end 7.
    const double end = s.Member("end") || !s.Member("duration") ? JsonSeconds(s, "end") : start + JsonSeconds(s, "duration");
    source.Entries.push_back(Entry(start, end, JsonText(s, {"label", "title"}), s.line));
  }
  return source;
}

// {"file":F,"segments":[...]}; nothing for a file the scan could not read.
std::optional<TSegmentListSource> JsonFileEntry(const JsonValue& entry) {
  if (!entry.isObject) throw TSegmentListError(entry.line, "a file entry is not an object");
  const JsonValue* segments = entry.Member("segments");
  if (segments == nullptr) {
    // Only the presence of "error" is checked, not its value.
    if (entry.Member("error")) return std::nullopt;
    throw TSegmentListError(entry.line, "the entry has no \"segments\"");
  }
  return JsonSource(*segments, JsonText(entry, {"file"}), entry.line);
}

TSegmentList ParseJson(std::string_view text) {
  JsonTreeBuilder builder(text);
  // Both iterators share the builder's position, so at each event the builder knows how far the
  // parser has read.
  TrackingIterator first(text.data(), builder.Position()), last(text.data() + text.size(), builder.Position());
  // Syntax errors arrive through parse_error, which throws; past this call, the text has parsed.
  nlohmann::json::sax_parse(first, last, &builder);
  const JsonValue root = builder.TakeRoot();

  TSegmentList list;
  list.Format = TSegmentListFormat::Json;
  // A bare array is one unnamed source; {"files":[...]} gives one source per readable entry;
  // {"segments":[...]} gives one source. "files" is checked before "segments" when both are
  // present.
  if (root.isArray) {
    list.Sources.push_back(JsonSource(root, {}, root.line));
  } else if (root.isObject && root.Member("files")) {
    const JsonValue& files = *root.Member("files");
    if (!files.isArray) throw TSegmentListError(files.line, "\"files\" is not an array");
    for (const JsonValue& entry : files.items)
      if (auto source = JsonFileEntry(entry)) list.Sources.push_back(std::move(*source));
  } else if (root.isObject && root.Member("segments")) {
    if (auto source = JsonFileEntry(root)) list.Sources.push_back(std::move(*source));
  } else {
    throw TSegmentListError(root.line, "expected {\"files\":[...]}, {\"segments\":[...]} or an array of segments");
  }
  return list;
}


// ---- Cue sheets -------------------------------------------------------------------------

constexpr int kCueFramesPerSecond = 75;

// Commands match regardless of case. ParseSegmentList also uses this list to recognise a cue sheet
// from its first word.
bool IsCueKeyword(std::string_view word) {
  static constexpr std::string_view kKeywords[] = {"REM",  "FILE",  "TRACK", "INDEX",   "TITLE",   "PERFORMER",
                                                   "CATALOG", "CDTEXTFILE", "SONGWRITER", "ISRC", "FLAGS",
                                                   "PREGAP", "POSTGAP"};
  const std::string upper = [&] {
    std::string u(word);
    std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return u;
  }();
  return std::find(std::begin(kKeywords), std::end(kKeywords), upper) != std::end(kKeywords);
}

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Lead bytes 0xC2–0xDF take one continuation byte, 0xE0–0xEF two, and 0xF0–0xF4 three. Any
    // other byte at or above 0x80 fails as a lead.
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                  : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 3 : -1;
    // A sequence cut off by the end of the text fails; for an ASCII byte, the added 1 keeps this
    // test from failing.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// The words of a cue sheet line: bare words, or text in double quotes (with spaces).
std::vector<std::string> CueWords(std::string_view line, int number) {
  // A quoted word keeps its spaces and may be empty, while a quote inside a bare word stays part
  // of that word. There are no escapes, so the next quote always closes. For example, FILE "my
  // song.wav" WAVE gives three words.
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return words;
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) throw TSegmentListError(number, "a quoted text is not closed");
      words.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const std::size_t end = line.find_first_of(" \t", i);
      words.emplace_back(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end == std::string_view::npos ? line.size() : end;
    }
  }
}

// mm:ss:ff (minutes of any length, seconds below 60, frames below 75) in seconds.
double CueTime(std::string_view text, int number) {
  // Built as a lambda so the message is made only when a part fails.
  auto bad = [&] {
    return TSegmentListError(number, "cannot read the time " + Quoted(text) + " (mm:ss:ff, frames of 1/75 s)");
  };
  long long parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    // The first two parts end at a colon and the third at the end of the text, e.g. "63:05:40" is
    // 63 min, 5 s and 40 frames, which is 3785.533 s.
    const std::size_t colon = k < 2 ? text.find(':', at) : text.size();
    if (colon == std::string_view::npos) throw bad();
    const std::string_view item = text.substr(at, colon - at);
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), parts[k]);
    // Minutes may have any number of digits, while seconds and frames have at most two. A sign or
    // an empty part fails.
    if (item.empty() || (k > 0 && item.size() > 2) || ec != std::errc() || end != item.data() + item.size() ||
        parts[k] < 0)
      throw bad();
    at = colon + 1;
  }
  if (parts[1] >= 60) throw TSegmentListError(number, "the seconds of " + Quoted(text) + " are not below 60");
  if (parts[2] >= kCueFramesPerSecond)
    throw TSegmentListError(number, "the frames of " + Quoted(text) + " are not below 75 (a frame is 1/75 s)");
  return static_cast<double>(parts[0]) * 60 + static_cast<double>(parts[1]) +
         static_cast<double>(parts[2]) / kCueFramesPerSecond;
}

struct CueIndex {
  // The INDEX time, and the position in list.Sources of the FILE it followed.
  double time = 0;
  std::size_t file = 0;  // of the sources
  int line = 0;
};

struct CueTrack {
  int line = 0;
  std::string number;
  std::string title, performer;
  std::optional<CueIndex> pregap, start;  // INDEX 00, INDEX 01
};

TSegmentList ParseCue(std::string_view text) {
  TSegmentList list;
  list.Format = TSegmentListFormat::Cue;
  std::vector<CueTrack> tracks;
  std::string sheetPerformer;
  // The source that following INDEX lines belong to. A FILE name seen before reuses its source, so
  // its tracks join that source.
  std::size_t currentFile = 0;  // of the sources
  auto text1 = [](const std::vector<std::string>& words, int number) {
    // The text is the command's second word, e.g. TITLE "Intro" gives Intro; it must be valid
    // UTF-8.
    if (words.size() < 2) throw TSegmentListError(number, words[0] + " needs a text");
    if (!ValidUtf8(words[1]))
      throw TSegmentListError(number, "the text is not UTF-8 (save the cue sheet as UTF-8)");
    return words[1];
  };
  ForEachLine(text, [&](std::string_view line, int number) {
    if (Trim(line).empty()) return;
    // The line is not blank, so CueWords returns at least one word and words[0] exists.
    const std::vector<std::string> words = CueWords(line, number);
    std::string command = words[0];
    std::transform(command.begin(), command.end(), command.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (command == "FILE") {
      const std::string name = text1(words, number);
      const auto known = std::find_if(list.Sources.begin(), list.Sources.end(),
                                      [&](const TSegmentListSource& x) { return x.File == name; });
      // The position of the existing source, or, for a new name, the old size, which is where the
      // next line pushes it.
      currentFile = static_cast<std::size_t>(known - list.Sources.begin());
      if (known == list.Sources.end()) list.Sources.push_back({name, number, {}});
      return;
    }
    if (command == "TRACK") {
      if (list.Sources.empty()) throw TSegmentListError(number, "a TRACK before any FILE");
      if (words.size() < 3) throw TSegmentListError(number, "expected TRACK nn AUDIO");
      std::string type = words[2];
      std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      if (type != "AUDIO") throw TSegmentListError(number, "track " + words[1] + " is not AUDIO but " + words[2]);
      // The track number is kept as text and used only in messages.
      tracks.push_back({number, words[1], {}, {}, {}, {}});
      return;
    }
    if (command == "INDEX") {
      if (tracks.empty()) throw TSegmentListError(number, "an INDEX before any TRACK");
      if (words.size() < 3) throw TSegmentListError(number, "expected INDEX nn mm:ss:ff");
      int which = 0;
      // INDEX numbers are read as decimal, so "01" is 1. Numbers above 1 are accepted and have no
      // effect.
      const auto [end, ec] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), which);
      if (ec != std::errc() || end != words[1].data() + words[1].size() || which < 0)
        throw TSegmentListError(number, "cannot read the index number " + Quoted(words[1]));
      // Each INDEX records the current FILE, so a track may start in a later file than the one its
      // TRACK line followed.
      const CueIndex index{CueTime(words[2], number), currentFile, number};
      CueTrack& track = tracks.back();
      if (which == 0) {
        if (track.start) throw TSegmentListError(number, "INDEX 00 after INDEX 01");
        track.pregap = index;
      } else if (which == 1) {
        if (track.start) throw TSegmentListError(number, "a second INDEX 01");
        // Order is checked only within one file; positions in different files are never compared.
        if (track.pregap && track.pregap->file == index.file && track.pregap->time > index.time)
          throw TSegmentListError(number, "INDEX 01 lies before the track's INDEX 00");
        // The start must come strictly after the previous track's start in the same file, and this
        // track's pregap may not lie before that start. The pregap error names the INDEX 00 line.
        if (tracks.size() > 1) {
          const CueTrack& before = tracks[tracks.size() - 2];
          if (before.start && before.start->file == index.file && before.start->time >= index.time)
            throw TSegmentListError(number, "the track does not start after the track before it");
          if (track.pregap && before.start && before.start->file == track.pregap->file &&
              track.pregap->time < before.start->time)
            throw TSegmentListError(track.pregap->line, "INDEX 00 lies before the start of the track before it");
        }
        track.start = index;
      }
      return;
    }
    if (command == "TITLE" || command == "PERFORMER") {
      const std::string value = text1(words, number);
      // A TITLE before any TRACK is not kept, while a PERFORMER there becomes the default for
      // tracks without their own.
      if (tracks.empty()) {
        if (command == "PERFORMER") sheetPerformer = value;
      } else {
        (command == "TITLE" ? tracks.back().title : tracks.back().performer) = value;
      }
      return;
    }
    // Other known commands, such as REM or FLAGS, are passed over; any other first word fails the
    // sheet.
    if (!IsCueKeyword(command)) throw TSegmentListError(number, "not a cue sheet command: " + Quoted(words[0]));
  });
  if (tracks.empty()) throw TSegmentListError(0, "the cue sheet holds no tracks");

  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const CueTrack& t = tracks[i];
    if (!t.start) throw TSegmentListError(t.line, "track " + t.number + " has no INDEX 01");
    // A track ends where the next track's INDEX 00, or failing that its INDEX 01, lies in the same
    // file. Otherwise the end stays infinite until FitEntriesToLength cuts it to the file length.
    // E.g. a next pregap at 03:08:00 ends the track at 188 s.
    double end = std::numeric_limits<double>::infinity();
    if (i + 1 < tracks.size()) {
      const CueTrack& next = tracks[i + 1];
      if (next.pregap && next.pregap->file == t.start->file) end = next.pregap->time;
      else if (next.start && next.start->file == t.start->file) end = next.start->time;
    }
    TSegmentListEntry entry = Entry(t.start->time, end, t.title, t.line);
    entry.Performer = t.performer.empty() ? sheetPerformer : t.performer;
    // Entries go to the source of the track's INDEX 01, not of its TRACK line.
    list.Sources[t.start->file].Entries.push_back(std::move(entry));
  }
  // Files in which no track starts are dropped from the list.
  std::erase_if(list.Sources, [](const TSegmentListSource& source) { return source.Entries.empty(); });
  return list;
}

// Text as a cue sheet holds it: in double quotes, which it cannot escape.
std::string CueText(std::string text) {
  // Quotes become apostrophes and line ends become spaces, since the quoted text cannot hold them.
  std::replace(text.begin(), text.end(), '"', '\'');
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return "\"" + text + "\"";
}

long long CueFrames(double seconds) { return std::llround(std::max(seconds, 0.0) * kCueFramesPerSecond); }

// Converts frames back to mm:ss:ff without wrapping minutes into hours, e.g. 283875 frames is
// 63:05:00.
std::string CueTimeText(long long frames) {
  const long long minutes = frames / (60 * kCueFramesPerSecond);
  const long long secs = frames / kCueFramesPerSecond % 60;
  const long long rest = frames % kCueFramesPerSecond;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", minutes, secs, rest);
  return text;
}
}  // namespace

// A line of 0 or less means no line is known, and the message then has no "line N: " prefix.
TSegmentListError::TSegmentListError(int line, const std::string& reason)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + reason : reason), line_(line) {}

TSegmentList ParseSegmentList(std::string_view text) {
  // A UTF-8 byte order mark at the start is skipped before the format is chosen.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t firstChar = text.find_first_not_of(" \t\r\n");
  if (firstChar == std::string_view::npos) throw TSegmentListError(0, "the list is empty");
  // A first character of '{' or '[' means JSON. A first word that is a cue keyword followed by a
  // space or tab on the same line means a cue sheet, so a lone "REM" line does not count.
  if (text[firstChar] == '{' || text[firstChar] == '[') return ParseJson(text);
  const std::size_t wordEnd = text.find_first_of(" \t\r\n", firstChar);
  if (wordEnd != std::string_view::npos && text[wordEnd] != '\r' && text[wordEnd] != '\n' &&
      IsCueKeyword(text.substr(firstChar, wordEnd - firstChar)))
    return ParseCue(text);
  // The first line with content tells a label track (tab-separated) from CSV.
  const std::size_t lineEnd = text.find('\n', firstChar);
  const std::string_view firstLine = text.substr(firstChar, lineEnd == std::string_view::npos ? lineEnd : lineEnd - firstChar);
  // A tab is checked before a comma, so a label track with commas in its labels is still read as
  // labels.
  if (firstLine.find('\t') != std::string_view::npos) return ParseLabels(text);
  if (firstLine.find(',') != std::string_view::npos) return ParseCsv(text);
  return ParseLabels(text);  // names the line it cannot read
}

TSegmentList ReadSegmentListFile(const std::filesystem::path& file) {
  std::error_code ec;
  // A folder is refused before opening, with its own message. Errors of the check itself land in
  // ec and fall through to the open.
  if (std::filesystem::is_directory(file, ec)) throw TSegmentListError(0, "is a folder, not a segment list");
  // Binary mode keeps the bytes as they are; the parsers handle '\r' themselves.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw TSegmentListError(0, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw TSegmentListError(0, "cannot be read");
  // An empty file reaches ParseSegmentList and is reported there as an empty list.
  return ParseSegmentList(text.str());
}

// Writes one FILE line per source and numbers tracks from 01 across all sources; each time is in
// whole frames from the start of its file.
std::string WriteCueSheet(const std::vector<TSegmentListSource>& sources) {
  std::string out;
  int track = 0;
  for (const TSegmentListSource& source : sources) {
    out += "FILE " + CueText(source.File) + " WAVE\n";
    long long before = 0;  // where the part before ends, in frames: the start of the file at first
    for (const TSegmentListEntry& e : source.Entries) {
      char number[24];
      std::snprintf(number, sizeof number, "%02d", ++track);
      out += std::string("  TRACK ") + number + " AUDIO\n";
      if (!e.Label.empty()) out += "    TITLE " + CueText(e.Label) + "\n";
      if (!e.Performer.empty()) out += "    PERFORMER " + CueText(e.Performer) + "\n";
      const long long start = CueFrames(e.Start);
      // A gap since the previous part's end, or since the file start, becomes the track's INDEX
      // 00. E.g. parts 0–10 s and 12–20 s give the second track INDEX 00 00:10:00 and INDEX 01
      // 00:12:00.
      if (before < start) out += "    INDEX 00 " + CueTimeText(before) + "\n";
      out += "    INDEX 01 " + CueTimeText(start) + "\n";
      // An infinite end leaves no gap to mark, and an end before the start counts as the start.
      before = std::isfinite(e.End) ? std::max(CueFrames(e.End), start) : start;
    }
  }
  return out;
}

TAudioSegments ToAudioSegments(const std::vector<TSegmentListEntry>& entries) {
  TAudioSegments segments;
  segments.reserve(entries.size());
  // Each entry becomes a start and a duration; an infinite end gives an infinite duration unless
  // the entries were fitted to a length first.
  for (const TSegmentListEntry& e : entries) segments.push_back({e.Start, e.End - e.Start});
  return segments;
}

TScanFileInfo ProbeAudioFile(const std::filesystem::path& file) {
  TScanFileInfo about;
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    about.error = "is a folder, not a file";
    return about;
  }
  // The stream is opened to decode with float samples, which is enough to read the length,
  // channels and rate.
  const audio::HSTREAM stream = audio::StreamCreateFile(file, audio::sfDecode | audio::sfFloat | audio::sfPrescan);
  audio::ChannelInfo info;
  // A stream that opens but reports no channels or no rate counts as not opened, with the
  // library's last error text as the reason.
  if (stream && audio::ChannelGetInfo(stream, info) && info.channels > 0 && info.frequency > 0) {
    about.opened = true;
    about.length = audio::ChannelBytes2Seconds(stream, audio::ChannelGetLength(stream));
    about.channels = info.channels;
    about.sampleRate = info.frequency;
  } else {
    about.error = audio::ErrorGetText();
  }
  // The stream is freed on both paths, after its details have been copied.
  if (stream) audio::StreamFree(stream);
  return about;
}

// An entry starting at or after `length` fails, and an end past it, infinite included, is cut to
// it. With rangesNeeded, an entry left with no length also fails. E.g. with length 100, 90–inf
// becomes 90–100 and 100–110 fails.
std::vector<TSegmentListEntry> FitEntriesToLength(std::vector<TSegmentListEntry> entries, double length,
                                                  bool rangesNeeded) {
  for (TSegmentListEntry& e : entries) {
    if (e.Start >= length) {
      std::ostringstream reason;
      // The classic locale makes the numbers in the message use '.' whatever the user's locale.
      reason.imbue(std::locale::classic());
      reason << "the segment starts at " << e.Start << " s, at or after the end of its source (" << length << " s)";
      throw TSegmentListError(e.Line, reason.str());
    }
    e.End = std::min(e.End, length);
    if (rangesNeeded && e.End <= e.Start) throw TSegmentListError(e.Line, "the segment has no length (its end is its start)");
  }
  return entries;
}

}  // namespace zentova
