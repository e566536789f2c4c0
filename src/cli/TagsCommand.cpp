// zentova-cli tags: the media attributes, metadata items and Xtra entries of MP4 files.
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/Command.h"
#include "mp4tag/Chapters.h"
#include "mp4tag/MP4Tag.h"
#include "mp4tag/Text.h"

namespace zentova::cli {
namespace {

using namespace zentova::mp4tag;
using nlohmann::json;

// Any format value not listed here is shown as "unknown", including one the reader could not
// identify.
std::string FormatName(TMP4AudioFormat format) {
  switch (format) {
    case mp4afAAC: return "AAC";
    case mp4afALAC: return "ALAC";
    case mpfafAC3: return "AC-3";
    default: return "unknown";
  }
}

// What a binary payload holds, by its type indicator.
std::string BinaryKind(std::uint32_t type) {
  // Only payloads that were neither text nor a readable small integer reach this, so 0 shows up as
  // "implicit" only for an empty payload, one longer than eight bytes or one GetAsInteger could
  // not read.
  switch (type) {
    case 0: return "implicit";
    case 13: return "JPEG";
    case 14: return "PNG";
    case 27: return "BMP";
    default: return "type " + std::to_string(type);
  }
}

// One data payload: {"type": n, "text": s} or {"type": n, "integer": v} or
// {"type": n, "binary": {"size": bytes, "kind": k}}.
json DescribeData(TMP4AtomData& d) {
  // Every description keeps the payload's type number, which the text output prints before the
  // value.
  json out{{"type", d.DataType}};
  const auto size = d.Data.Size();
  if (d.DataType == kDataTypeText) {
    const std::string text = d.GetAsText();
    // An empty text payload is shown as empty text; a non-empty one that GetAsText turns into an
    // empty string is reported by its size as invalid UTF-8 instead.
    if (size == 0 || !text.empty()) {
      out["text"] = text;
      return out;
    }
    out["binary"] = {{"size", size}, {"kind", "invalid UTF-8 text"}};
    return out;
  }
  std::uint64_t value = 0;
  // Integers are read only from implicit or integer payloads of 1 to 8 bytes, so they fit the
  // unsigned 64-bit value; a 2-byte integer payload becomes {"integer": v}, while a 12-byte one
  // falls through to binary.
  if ((d.DataType == 0 || d.DataType == kDataTypeInteger) && size != 0 && size <= 8 && d.GetAsInteger(value)) {
    out["integer"] = value;
    return out;
  }
  out["binary"] = {{"size", size}, {"kind", BinaryKind(d.DataType)}};
  return out;
}

// A reading of the whole item where its layout has one: track and disc numbers, genre.
std::string Meaning(TMP4Tag& tag, TMP4Atom& atom) {
  // Items are matched by atom ID; any other item gets an empty string, which DescribeFile takes as
  // nothing to show.
  if (atom.ID == ToAtomName("trkn"))
    return "track " + std::to_string(tag.GetTrack()) + " of " + std::to_string(tag.GetTotalTracks());
  if (atom.ID == ToAtomName("disk"))
    return "disc " + std::to_string(tag.GetDisc()) + " of " + std::to_string(tag.GetTotalDiscs());
  if (atom.ID == ToAtomName("gnre")) return tag.GetGenre();
  return {};
}

json DescribeValue(TMP4XtraProperty& p) {
  json out{{"type", p.PropType}};
  std::int64_t value = 0;
  // Text, time and GUID values all come from GetAsText but go under different keys, so ValueText
  // can label them; an integer GetAsInteger cannot read, and any unknown type, are described only
  // by their size.
  switch (p.PropType) {
    case kXtraTypeText: out["text"] = p.GetAsText(); break;
    case kXtraTypeInteger:
      if (p.GetAsInteger(value)) out["integer"] = static_cast<std::uint64_t>(value);
      else out["binary"] = {{"size", p.Data.Size()}, {"kind", "integer of an odd size"}};
      break;
    case kXtraTypeFileTime: out["time"] = p.GetAsText(); break;
    case kXtraTypeGUID: out["guid"] = p.GetAsText(); break;
    default: out["binary"] = {{"size", p.Data.Size()}, {"kind", "type " + std::to_string(p.PropType)}};
  }
  return out;
}

// Only ever sets `failed`, never clears it: for a folder, an unopenable or non-MPEG-4 file,
// damaged metadata or skipped items.
json DescribeFile(const std::string& file, bool& failed) {
  json out{{"file", file}};
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing here, so LoadFromFile
  // gets to report it.
  if (std::filesystem::is_directory(file, ec)) {
    out["error"] = "is a folder, not a file";
    failed = true;
    return out;
  }
  TMP4Tag tag;
  const int result = tag.LoadFromFile(file);
  out["result"] = result;
  // Only these two results end the description early; corrupted metadata still lists everything
  // that could be read.
  if (result == mp4rFileError || result == mp4rNotMP4) {
    out["error"] = result == mp4rFileError ? "cannot be opened" : "is not an MPEG-4 file (it does not start with ftyp)";
    failed = true;
    return out;
  }
  if (result == mp4rCorrupted) {
    out["warning"] = "damaged metadata: showing what could be read (" + tag.LoadError() + ")";
    failed = true;
  }
  // A load error already in `warning` is kept over the count of skipped items, but `skipped` still
  // lists each item with its byte position.
  if (!tag.SkippedItems().empty()) {
    json skipped = json::array();
    for (const TMP4SkippedItem& item : tag.SkippedItems())
      skipped.push_back({{"type", AtomNameForMessage(item.ID)}, {"position", item.Position}, {"reason", item.Reason}});
    out["skipped"] = std::move(skipped);
    if (!out.contains("warning"))
      out["warning"] = std::to_string(tag.SkippedItems().size()) + " damaged item(s) skipped; showing the others";
    failed = true;
  }
  out["attributes"] = {{"play_time", tag.Playtime()},
                       {"fragmented", tag.Fragmented()},
                       {"bit_rate", tag.BitRate()},
                       {"format", FormatName(tag.AudioFormat())},
                       {"sample_rate", tag.AudioSampleRate()},
                       {"channels", tag.AudioChannelCount()},
                       {"resolution", tag.AudioResolution()},
                       {"video_width", tag.VideoWidth()},
                       {"video_height", tag.VideoHeight()},
                       {"file_size", tag.FileSize()}};
  json items = json::array();
  // Items keep the order of tag.Atoms; mean and name are added only when their payload is
  // non-empty.
  for (auto& atom : tag.Atoms) {
    json item{{"type", AtomNameText(atom->ID)}};
    if (atom->mean.Data.Size() > 0) item["mean"] = atom->mean.GetAsText();
    if (atom->name.Data.Size() > 0) item["name"] = atom->name.GetAsText();
    json data = json::array();
    for (auto& d : atom->Datas) data.push_back(DescribeData(*d));
    item["data"] = std::move(data);
    const std::string meaning = Meaning(tag, *atom);
    if (!meaning.empty()) item["meaning"] = meaning;
    items.push_back(std::move(item));
  }
  out["items"] = std::move(items);
  json xtras = json::array();
  for (auto& x : tag.Xtras) {
    json values = json::array();
    for (auto& p : x->Properties) values.push_back(DescribeValue(*p));
    xtras.push_back({{"name", x->Name}, {"values", std::move(values)}});
  }
  out["xtra"] = std::move(xtras);
  // The chapters players show (the chapter track's, else the chapter list's).
  try {
    // The chapters come from a second, separate open of the file. Any exception is kept as
    // chapters_error without setting `failed`, so chapter trouble alone does not change the exit
    // status.
    TFileStream stream(file, TFileMode::fmOpenRead);
    const TMP4ChapterLists lists = ReadChapters(stream);
    json chapters = json::array();
    for (const TMP4Chapter& c : lists.Chapters()) chapters.push_back({{"start", c.Start}, {"title", c.Title}});
    out["chapters"] = std::move(chapters);
  } catch (const std::exception& e) {
    out["chapters_error"] = e.what();
  }
  return out;
}

// Keys are checked in the order the two describers produce them, and a value with none of the four
// is taken to carry "binary". Text is dumped as JSON so its quotes and escapes stay visible.
std::string ValueText(const json& v) {
  if (v.contains("text")) return "text " + v["text"].dump();
  if (v.contains("integer")) return "integer " + v["integer"].dump();
  if (v.contains("time")) return "time " + v["time"].get<std::string>();
  if (v.contains("guid")) return "GUID " + v["guid"].get<std::string>();
  const auto& b = v["binary"];
  return "binary " + b["size"].dump() + " bytes (" + b["kind"].get<std::string>() + ")";
}

// Prints the same objects the JSON form carries, so both formats come from one description; a file
// with "error" prints that line and nothing more.
void PrintText(const json& files) {
  for (const auto& f : files) {
    std::cout << f["file"].get<std::string>() << "\n";
    if (f.contains("error")) {
      std::cout << "  error: " << f["error"].get<std::string>() << "\n";
      continue;
    }
    if (f.contains("warning")) std::cout << "  warning: " << f["warning"].get<std::string>() << "\n";
    if (f.contains("skipped"))
      for (const auto& item : f["skipped"])
        std::cout << "  skipped " << item["type"].get<std::string>() << " at byte " << item["position"] << ": "
                  << item["reason"].get<std::string>() << "\n";
    const auto& a = f["attributes"];
    std::cout << "  play time " << FormatFixed(a["play_time"].get<double>(), 3) << " s"
              << (a["fragmented"].get<bool>() ? " (fragmented)" : "") << ", bit rate " << a["bit_rate"]
              << " kbit/s, format " << a["format"].get<std::string>() << ", sample rate " << a["sample_rate"]
              << " Hz, channels " << a["channels"] << ", resolution " << a["resolution"] << " bit";
    // A file with zero width and zero height gets no video part on its line.
    if (a["video_width"] != 0 || a["video_height"] != 0)
      std::cout << ", video " << a["video_width"] << "x" << a["video_height"];
    std::cout << "\n  items: " << f["items"].size() << "\n";
    for (const auto& item : f["items"]) {
      std::cout << "    " << item["type"].get<std::string>();
      if (item.contains("mean")) std::cout << "  mean " << item["mean"].dump();
      if (item.contains("name")) std::cout << "  name " << item["name"].dump();
      if (item.contains("meaning")) std::cout << "  (" << item["meaning"].get<std::string>() << ")";
      std::cout << "\n";
      for (const auto& d : item["data"]) std::cout << "      data type " << d["type"] << ": " << ValueText(d) << "\n";
    }
    std::cout << "  Xtra entries: " << f["xtra"].size() << "\n";
    for (const auto& x : f["xtra"]) {
      std::cout << "    " << x["name"].get<std::string>() << "\n";
      for (const auto& v : x["values"]) std::cout << "      value type " << v["type"] << ": " << ValueText(v) << "\n";
    }
    // DescribeFile sets either chapters or chapters_error, so a failed read prints its message and
    // then skips the list.
    if (f.contains("chapters_error")) std::cout << "  chapters: " << f["chapters_error"].get<std::string>() << "\n";
    if (!f.contains("chapters")) continue;
    std::cout << "  chapters: " << f["chapters"].size() << "\n";
    for (const auto& c : f["chapters"])
      std::cout << "    " << FormatFixed(c["start"].get<double>(), 3) << "  " << c["title"].get<std::string>() << "\n";
  }
}

// The options write into a shared State, so the runner returned below still sees the parsed values
// when it is called after parsing.
CommandRunner AddTagsCommand(CLI::App& app) {
  struct State {
    std::string format = "text";
    std::vector<std::string> files;
  };
  auto state = std::make_shared<State>();
  app.add_option("--format", state->format, "Output format")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  // Giving no files is a parse error.
  app.add_option("files", state->files, "MP4 files")->required();
  return [state]() {
    json files = json::array();
    bool failed = false;
    for (const std::string& file : state->files) {
      // A fresh flag for each file, since DescribeFile only ever sets it.
      bool bad = false;
      files.push_back(DescribeFile(file, bad));
      if (bad) {
        const auto& f = files.back();
        // Every place that marks a file bad also sets error or warning, and error is preferred
        // when both are present.
        std::cerr << "zentova-cli: " << file << ": "
                  << (f.contains("error") ? f["error"] : f["warning"]).get<std::string>() << "\n";
      }
      failed = failed || bad;
    }
    // The replace handler puts replacement characters in place of invalid UTF-8 in strings read
    // from the files, so dump does not throw on them.
    if (state->format == "json")
      std::cout << json{{"files", std::move(files)}}.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    else
      PrintText(files);
    // Exits with 1 if any file failed or was damaged; the other files are still described in full.
    return failed ? 1 : 0;
  };
}

CommandRegistration registration{"tags", "Show the metadata of MP4 files: media attributes, items and Xtra entries",
                                 AddTagsCommand};

}  // namespace
}  // namespace zentova::cli
