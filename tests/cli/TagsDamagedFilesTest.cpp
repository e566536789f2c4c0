// zentova-cli tags and copy-tags on the kinds of files that once broke them: fragmented files,
// files without user data, damaged items, metadata in other forms, Latin-1 names. Every file is
// made by the test from an ffmpeg recording, tagged by other programs and, where a fault needs
// it, changed box by box.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "BoxBuilder.h"
#include "MediaCheck.h"
#include "TagsCli.h"
#include "TestMedia.h"
#include "Tools.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::testing {
namespace {

using namespace zentova::mp4tag::testing;
namespace fs = std::filesystem;
using nlohmann::json;
using mp4tag::PutUInt32BE;

RecordingSpec Short(const std::string& codec, std::vector<std::string> args = {}) {
  RecordingSpec spec = StandardSpec(codec, 2, ".m4a");
  spec.duration = 2;
  spec.tones = {{0.5, 1.5}};
  spec.extraArgs = std::move(args);
  return spec;
}

const std::vector<std::string> kFragmented = {"-movflags", "+frag_keyframe+empty_moov"};

// A recording tagged by AtomicParsley with items of many kinds, a numeric genre among them.
fs::path TaggedByAtomicParsley(const TempDir& dir) {
  const auto file = CopyTo(MakeRecording(Short("aac")), dir / "source.m4a");
  AtomicParsley(file, {"--title", "Title", "--artist", "Artist", "--album", "Album", "--genre", "Rock", "--tracknum",
                       "1/9", "--disk", "1/2", "--year", "2020", "--comment", "Comment", "--composer", "Composer",
                       "--grouping", "Group", "--compilation", "true", "--bpm", "90", "--description", "Description"});
  return file;
}

fs::path Changed(const fs::path& file, std::initializer_list<std::string_view> path,
                 const std::function<Bytes(const Bytes&)>& change) {
  WriteFileBytes(file, ChangeBox(ReadFileBytes(file), path, change));
  return file;
}

json TagsJson(const fs::path& file, int& exitCode) {
  const auto r = Cli({"tags", "--format", "json", file.string()});
  exitCode = r.exitCode;
  return json::parse(r.standardOutput).at("files").at(0);
}

int ItemCount(const fs::path& file) {
  mp4tag::TMP4Tag tag;
  tag.LoadFromFile(file);
  return tag.Count();
}

struct Case {
  const char* name;
  std::function<fs::path(const TempDir&)> source;  // whose tags are shown and copied
  std::function<fs::path(const TempDir&)> target;  // what copy-tags writes into
  int copyExit;
  // Checks with the source, the target after the copy, an untouched copy of the target, and
  // what the two commands said.
  std::function<void(const fs::path& source, const fs::path& target, const fs::path& before, const json& tags,
                      const ProcessResult& copy)>
      check;
};

class DamagedFilesTest : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedFilesTest, TagsAndCopyTags) {
  const Case& c = GetParam();
  TempDir dir;
  const fs::path source = c.source(dir);
  const fs::path target = c.target(dir);
  const fs::path before = CopyTo(target, dir / ("before" + target.extension().string()));
  int tagsExit = 0;
  const json tags = TagsJson(source, tagsExit);
  const auto copy = Cli({"copy-tags", source.string(), target.string()});
  EXPECT_EQ(copy.exitCode, c.copyExit) << copy.standardOutput << copy.standardError;
  c.check(source, target, before, tags, copy);
  // Nothing is left behind beside the files.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

fs::path PlainTarget(const TempDir& dir) { return CopyTo(MakeRecording(Short("alac")), dir / "target.m4a"); }

fs::path MutagenSource(const TempDir& dir) {
  const auto file = CopyTo(MakeRecording(Short("aac")), dir / "source.m4a");
  MutagenRun(file, R"(
f['\xa9nam'] = ['Title ✓']
f['\xa9ART'] = ['Artist']
f['trkn'] = [(2, 5)]
f['----:com.apple.iTunes:Stimmung Café'] = [MP4FreeForm(b'ruhig')]
)");
  return file;
}

std::string ProbedTitle(const fs::path& file) {
  const json probe = json::parse(ProbeJson(file));
  return probe["format"].contains("tags") ? probe["format"]["tags"].value("title", "") : "";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFilesTest,
    ::testing::Values(
        // The media moves behind the fragments' absolute base offsets, which move with it.
        Case{"FragmentedTarget", MutagenSource,
             [](const TempDir& dir) { return CopyTo(MakeRecording(Short("aac", kFragmented)), dir / "target.m4a"); }, 0,
             [](const fs::path& source, const fs::path& target, const fs::path& before, const json&, const ProcessResult& copy) {
               EXPECT_NE(copy.standardOutput.find("moved"), std::string::npos) << copy.standardOutput;
               ExpectSameDecodedMedia(before, target);
               EXPECT_EQ(MutagenTags(target), MutagenTags(source));
               EXPECT_EQ(ProbedTitle(target), "Title ✓");
             }},
        Case{"FragmentedAudioAndVideoTarget", MutagenSource,
             [](const TempDir& dir) {
               RecordingSpec spec = Short("aac", kFragmented);
               spec.withVideo = true;
               spec.extension = ".mp4";
               return CopyTo(MakeRecording(spec), dir / "target.mp4");
             },
             0,
             [](const fs::path&, const fs::path& target, const fs::path& before, const json&, const ProcessResult&) {
               ExpectSameDecodedMedia(before, target);
               EXPECT_EQ(ProbedTitle(target), "Title ✓");
             }},
        // A new meta box gets its handler, without which FFmpeg ignores every item.
        Case{"TargetWithoutUserData", MutagenSource,
             [](const TempDir& dir) {
               return Changed(PlainTarget(dir), {"moov", "udta"}, [](const Bytes&) { return Bytes{}; });
             },
             0,
             [](const fs::path&, const fs::path& target, const fs::path& before, const json&, const ProcessResult&) {
               EXPECT_EQ(ProbedTitle(before), "");
               EXPECT_EQ(ProbedTitle(target), "Title ✓");
               ExpectSameMedia(before, target);
             }},
        // A genre whose data box has size 0: skipped and named; every other item is copied.
        Case{"SourceWithAnEmptyGenreData",
             [](const TempDir& dir) {
               const auto file = TaggedByAtomicParsley(dir);
               CopyTo(file, dir / "whole.m4a");
               return Changed(file, {"moov", "udta", "meta", "ilst", "gnre", "data"}, [](const Bytes& data) {
                 Bytes b = data;
                 PutUInt32BE(b.data(), 0);
                 return b;
               });
             },
             PlainTarget, 0,
             [](const fs::path& source, const fs::path& target, const fs::path&, const json& tags, const ProcessResult& copy) {
               const int whole = ItemCount(source.parent_path() / "whole.m4a");
               ASSERT_GE(whole, 13);
               EXPECT_EQ(tags.at("items").size(), static_cast<std::size_t>(whole - 1));
               ASSERT_EQ(tags.at("skipped").size(), 1u);
               EXPECT_EQ(tags.at("skipped")[0].at("type"), "gnre");
               EXPECT_NE(tags.at("skipped")[0].at("reason").get<std::string>().find("size of 0"), std::string::npos);
               EXPECT_NE(copy.standardOutput.find("copied " + std::to_string(whole - 1) + " item(s)"), std::string::npos)
                   << copy.standardOutput;
               EXPECT_NE(copy.standardError.find("gnre"), std::string::npos) << copy.standardError;
               EXPECT_EQ(ItemCount(target), whole - 1);
             }},
        // Tags that cannot be read are not copied: the target keeps its own, byte for byte.
        Case{"SourceWhoseMetaCannotBeRead",
             [](const TempDir& dir) {
               return Changed(MutagenSource(dir), {"moov", "udta", "meta", "hdlr"}, [](const Bytes& hdlr) {
                 Bytes b = hdlr;
                 PutUInt32BE(b.data(), 0x7FFFFFF0);
                 return b;
               });
             },
             PlainTarget, 1,
             [](const fs::path&, const fs::path& target, const fs::path& before, const json& tags, const ProcessResult& copy) {
               EXPECT_NE(tags.at("warning").get<std::string>().find("Atom name: hdlr at byte"), std::string::npos) << tags;
               EXPECT_NE(copy.standardError.find("its tags cannot be read"), std::string::npos) << copy.standardError;
               EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(before));
             }},
        // QuickTime's meta box without version and flags is read like the full box.
        Case{"SourceWithAQuickTimeMetaBox",
             [](const TempDir& dir) {
               const auto file = MutagenSource(dir);
               CopyTo(file, dir / "whole.m4a");
               return Changed(file, {"moov", "udta", "meta"}, [](const Bytes& meta) {
                 Bytes b(meta.begin() + 4, meta.end());  // without the version and flags
                 PutUInt32BE(b.data(), static_cast<std::uint32_t>(b.size()));
                 std::copy_n(meta.begin() + 4, 4, b.begin() + 4);
                 return b;
               });
             },
             PlainTarget, 0,
             [](const fs::path& source, const fs::path& target, const fs::path&, const json& tags, const ProcessResult&) {
               EXPECT_FALSE(tags.contains("warning")) << tags;
               EXPECT_EQ(MutagenTags(target), MutagenTags(source.parent_path() / "whole.m4a"));
             }},
        // A damaged box whose type cannot be printed is still named.
        Case{"SourceWithABoxOfZeroType",
             [](const TempDir& dir) {
               return Changed(MutagenSource(dir), {"moov", "udta"}, [](const Bytes& udta) {
                 return Cat({udta, Cat({U32(3), Zeros(4)})});
               });
             },
             PlainTarget, 1,
             [](const fs::path&, const fs::path&, const fs::path&, const json& tags, const ProcessResult& copy) {
               EXPECT_NE(tags.at("warning").get<std::string>().find("Atom name: \\x00\\x00\\x00\\x00 at byte"),
                         std::string::npos)
                   << tags;
               EXPECT_NE(copy.standardError.find("Atom name: \\x00\\x00\\x00\\x00"), std::string::npos) << copy.standardError;
             }},
        // Freeform names in Latin-1, as mutagen writes them, are shown and carried.
        Case{"Latin1FreeformName", MutagenSource, PlainTarget, 0,
             [](const fs::path& source, const fs::path& target, const fs::path&, const json& tags, const ProcessResult&) {
               bool found = false;
               for (const auto& item : tags.at("items")) found = found || item.value("name", "") == "Stimmung Café";
               EXPECT_TRUE(found) << tags.at("items");
               EXPECT_EQ(MutagenTags(target), MutagenTags(source));
             }},
        // The play time of a fragmented file comes from its fragments.
        Case{"FragmentedSource",
             [](const TempDir& dir) { return CopyTo(MakeRecording(Short("aac", kFragmented)), dir / "source.m4a"); },
             PlainTarget, 0,
             [](const fs::path& source, const fs::path&, const fs::path&, const json& tags, const ProcessResult&) {
               const json probe = json::parse(ProbeJson(source));
               const auto& a = tags.at("attributes");
               EXPECT_TRUE(a.at("fragmented").get<bool>());
               EXPECT_NEAR(a.at("play_time").get<double>(), std::stod(probe["format"]["duration"].get<std::string>()),
                           0.03);
               EXPECT_GT(a.at("bit_rate").get<int>(), 0);
             }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentova::testing
