// zentova-cli copy-tags, run as a user runs it; the target is checked with mutagen and ffprobe.
#include <gtest/gtest.h>

#include "MediaCheck.h"
#include "TagsCli.h"
#include "TestMedia.h"
#include "Tools.h"

namespace zentova::testing {
namespace {

using namespace zentova::mp4tag::testing;

RecordingSpec Short(const std::string& codec, std::vector<std::string> args) {
  RecordingSpec spec = StandardSpec(codec, 2, ".m4a");
  spec.duration = 2;
  spec.tones = {{0.5, 1.5}};
  spec.extraArgs = std::move(args);
  return spec;
}

TEST(CliCopyTags, RewritesThenSavesInPlaceAndTheTagsArriveWhole) {
  TempDir dir;
  const auto source = CopyTo(MakeRecording(Short("aac", {})), dir / "source.m4a");
  MutagenRun(source, R"(
f['\xa9nam'] = ['Copied ✓']
f['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'calm')]
f['trkn'] = [(3, 8)]
f['covr'] = [MP4Cover(b'\x89PNG' + bytes(5000), imageformat=MP4Cover.FORMAT_PNG)]
)");
  const auto fresh = MakeRecording(Short("alac", {"-map_metadata", "-1", "-movflags", "+faststart"}));
  const auto target = CopyTo(fresh, dir / "target.m4a");

  const auto first = Cli({"copy-tags", source.string(), target.string()});
  ASSERT_EQ(first.exitCode, 0) << first.standardError;
  EXPECT_NE(first.standardOutput.find("rewritten"), std::string::npos) << first.standardOutput;
  EXPECT_NE(first.standardOutput.find("bytes of media data moved"), std::string::npos);
  EXPECT_EQ(MutagenTags(target), MutagenTags(source));
  EXPECT_EQ(PacketHashes(target), PacketHashes(fresh));

  const auto size = std::filesystem::file_size(target);
  const auto second = Cli({"copy-tags", source.string(), target.string()});
  ASSERT_EQ(second.exitCode, 0) << second.standardError;
  EXPECT_NE(second.standardOutput.find("written in place"), std::string::npos) << second.standardOutput;
  EXPECT_EQ(std::filesystem::file_size(target), size);
  EXPECT_EQ(PacketHashes(target), PacketHashes(fresh));
}

TEST(CliCopyTags, BadInputFailsAndLeavesTheTargetAlone) {
  TempDir dir;
  const auto good = MakeRecording(Short("aac", {}));
  const auto target = CopyTo(good, dir / "target.m4a");
  const auto before = ReadFileBytes(target);
  WriteFileBytes(dir / "garbage.m4a", std::vector<std::uint8_t>(100, 0x11));
  struct Case {
    std::string source, target, message;
  };
  for (const Case& c : std::vector<Case>{
           {(dir / "missing.m4a").string(), target.string(), "cannot be opened"},
           {(dir / "garbage.m4a").string(), target.string(), "is not an MPEG-4 file"},
           {good.string(), (dir / "garbage.m4a").string(), "is not an MPEG-4 file"},
           {good.string(), (dir / "absent.m4a").string(), "no such file"}}) {
    const auto r = Cli({"copy-tags", c.source, c.target});
    EXPECT_NE(r.exitCode, 0) << c.source << " -> " << c.target;
    EXPECT_NE(r.standardError.find(c.message), std::string::npos) << r.standardError;
  }
  EXPECT_EQ(ReadFileBytes(target), before);
  EXPECT_EQ(ReadFileBytes(dir / "garbage.m4a"), std::vector<std::uint8_t>(100, 0x11));
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.m4a"));
}

}  // namespace
}  // namespace zentova::testing
