// zentova-cli tags, run as a user runs it, compared with what ffprobe, mutagen and exiftool
// read from the same files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TagsCli.h"
#include "TestMedia.h"
#include "Tools.h"

namespace zentova::testing {
namespace {

using namespace zentova::mp4tag::testing;

// Two seconds of mono AAC whose non-ASCII title, track 4/7 and genre are expected back from the
// CLI.
RecordingSpec Tagged() {
  RecordingSpec spec = StandardSpec("aac", 1, ".m4a");
  spec.duration = 2;
  spec.metadata = {{"title", "Überschrift"}, {"track", "4/7"}, {"genre", "Speech"}};
  return spec;
}

TEST(CliTags, JsonShowsAttributesItemsAndXtraEntriesAsTheToolsDo) {
  TempDir dir;
  const auto file = CopyTo(MakeRecording(Tagged()), dir / "tagged.m4a");
  // The cover starts with the PNG signature, which the CLI's "kind" is expected to report as PNG.
  MutagenRun(file, R"(
f['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'calm')]
f['covr'] = [MP4Cover(b'\x89PNG0123456789', imageformat=MP4Cover.FORMAT_PNG)]
)");
  // These Microsoft entries land in Xtra, which the JSON lists apart from the items.
  ExiftoolWrite(file, {"-Microsoft:Publisher=House", "-Microsoft:SharedUserRating=60"});

  const auto r = Cli({"tags", "--format", "json", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const auto out = nlohmann::json::parse(r.standardOutput).at("files").at(0);
  const auto probe = nlohmann::json::parse(ProbeJson(file));
  const auto& a = out.at("attributes");
  EXPECT_EQ(a.at("channels"), probe["streams"][0]["channels"]);
  // ffprobe gives the sample rate as a string, so the CLI's integer is turned into text before
  // comparing.
  EXPECT_EQ(std::to_string(a.at("sample_rate").get<int>()), probe["streams"][0]["sample_rate"]);
  // The play time may differ from ffprobe's container duration by up to 0.05 seconds.
  EXPECT_NEAR(a.at("play_time").get<double>(), std::stod(probe["format"]["duration"].get<std::string>()), 0.05);
  EXPECT_EQ(a.at("format"), "AAC");

  // Every item mutagen reads is listed, with its type and payloads.
  const auto mutagen = MutagenTags(file);
  std::map<std::string, nlohmann::json> items;
  for (const auto& item : out.at("items")) {
    std::string key = item.at("type");
    // Freeform items get keys like "----:com.apple.iTunes:MOOD", matching mutagen's keys, so the
    // two maps line up.
    if (key == "----") key += ":" + item.at("mean").get<std::string>() + ":" + item.at("name").get<std::string>();
    items[key] = item;
  }
  // Equal sizes show that the CLI lists no item that mutagen lacks and misses none that mutagen
  // reads.
  EXPECT_EQ(items.size(), mutagen.size());
  EXPECT_EQ(items.at("©nam")["data"][0]["text"], mutagen.at("©nam")[0]["text"]);
  EXPECT_EQ(items.at("----:com.apple.iTunes:MOOD")["data"][0]["text"], "calm");
  // mutagen gives the cover as hex with two characters per byte, so half the string's length is
  // its size in bytes.
  EXPECT_EQ(items.at("covr")["data"][0]["binary"]["size"], mutagen.at("covr")[0]["hex"].get<std::string>().size() / 2);
  EXPECT_EQ(items.at("covr")["data"][0]["binary"]["kind"], "PNG");
  EXPECT_EQ(items.at("trkn")["meaning"], "track 4 of 7");

  const auto exif = ExiftoolJson(file, {"-Microsoft:all"});
  std::map<std::string, nlohmann::json> xtra;
  for (const auto& x : out.at("xtra")) xtra[x.at("name")] = x.at("values");
  EXPECT_EQ(xtra.at("WM/Publisher")[0]["text"], exif.at("Publisher"));
  EXPECT_EQ(xtra.at("WM/SharedUserRating")[0]["integer"], exif.at("SharedUserRating"));
}

TEST(CliTags, TextNamesEveryItemAndKeepsGoingPastBadFiles) {
  TempDir dir;
  const auto good = MakeRecording(Tagged());
  // 100 bytes of 0x11 form no MPEG-4 box structure.
  WriteFileBytes(dir / "garbage.m4a", std::vector<std::uint8_t>(100, 0x11));
  const auto r = Cli({"tags", (dir / "missing.m4a").string(), (dir / "garbage.m4a").string(), good.string()});
  // The missing and garbage files make the exit code 1, yet the good file listed after them is
  // still shown in full.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.standardOutput.find("error: cannot be opened"), std::string::npos) << r.standardOutput;
  EXPECT_NE(r.standardOutput.find("error: is not an MPEG-4 file"), std::string::npos);
  EXPECT_NE(r.standardOutput.find("text \"Überschrift\""), std::string::npos);
  EXPECT_NE(r.standardOutput.find("sample rate 44100 Hz, channels 1"), std::string::npos);
  EXPECT_NE(r.standardOutput.find("(track 4 of 7)"), std::string::npos);
  // One line per bad file on standard error.
  EXPECT_EQ(std::count(r.standardError.begin(), r.standardError.end(), '\n'), 2) << r.standardError;
}

}  // namespace
}  // namespace zentova::testing
