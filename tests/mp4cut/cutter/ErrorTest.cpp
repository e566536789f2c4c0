// Every way a run can fail: a non-zero exit, one line on standard error, and no output (nor a
// temporary file) left behind.
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "CutterTestSupport.h"

namespace zentova::cutter::testing {
namespace {

// Each scene copies this two-channel AAC recording in as "source.m4a", so a case may damage or
// overwrite its copy while the recording itself stays as made.
fs::path AacSource() { return MakeRecording(StandardSpec("aac", 2, ".m4a")); }

// The folder a failing run works in: a copy of the source, and whatever the case adds.
struct Scene {
  // Every file a case makes goes under this folder, so the listing taken after `arrange` catches
  // anything the run adds or removes.
  TempDir dir;
  fs::path source;
  fs::path output;
};

// Exit code 2 marks a bad command line (a bad range, an unknown option, a comma decimal point, no
// -out); 1 marks every other failure in the table.
struct ErrorCase {
  const char* name;
  int exitCode;
  // Prepares the scene and returns the arguments.
  std::function<std::vector<std::string>(Scene&)> arrange;
  // Set where the case relies on file permissions, which root ignores.
  bool needsNonRoot = false;
};

// The same command line that RunSplit builds, but returned as arguments so a case can point it at
// files it prepared.
std::vector<std::string> Split(const std::string& range, const fs::path& source, const fs::path& output) {
  return {"-splitx", range, "-v", source.string(), "-out", output.string()};
}

void WriteText(const fs::path& file, const std::string& text) { WriteFileBytes(file, {text.begin(), text.end()}); }

// The arguments for cutting a copy of the source in which one box of the (first) track's media
// information (moov/trak/mdia/minf/PATH, or minf itself for "") was changed.
std::vector<std::string> Broken(Scene& s, const std::string& path, const std::function<void(Box&)>& change) {
  auto boxes = ReadBoxTree(s.source);
  // Find takes the first trak, so only the first track is changed.
  Box* minf = FindTop(boxes, "moov")->Find("trak/mdia/minf");
  change(path.empty() ? *minf : *minf->Find(path));
  // Written inside the scene before the folder listing is taken, so broken.m4a counts as part of
  // the scene rather than as a leftover.
  WriteBoxTree(s.dir / "broken.m4a", boxes);
  return Split("0:2", s.dir / "broken.m4a", s.output);
}

// The byte edits below use the payload layout after version and flags: stco's first offset at 8
// (its top byte 0x7F puts the chunk far past the file); stsz's sample count at 8..11 (byte 9 +1
// adds 65536 unless it wraps); stts's first run count at 8..11 (+1 sample); stsc's first run's
// first chunk at 8..11 (becomes 2); the url entry's flags at 17..19.
const ErrorCase kCases[] = {
    {"EndBeforeStart", 2, [](Scene& s) { return Split("3.000:2.000", s.source, s.output); }},
    {"EndEqualsStart", 2, [](Scene& s) { return Split("2.000:2.000", s.source, s.output); }},
    {"StartAtTheEnd", 1, [](Scene& s) { return Split("10.000:12.000", s.source, s.output); }},
    {"StartPastTheEnd", 1, [](Scene& s) { return Split("11.000:12.000", s.source, s.output); }},
    {"MissingSource", 1, [](Scene& s) { return Split("1:2", s.dir / "missing.m4a", s.output); }},
    {"SourceIsAFolder", 1, [](Scene& s) { return Split("1:2", s.dir.path(), s.output); }},
    {"TextSource", 1,
     [](Scene& s) {
       WriteText(s.dir / "notes.m4a", "these are not the droids you are looking for\n");
       return Split("1:2", s.dir / "notes.m4a", s.output);
     }},
    {"EmptySource", 1,
     [](Scene& s) {
       WriteText(s.dir / "empty.m4a", "");
       return Split("1:2", s.dir / "empty.m4a", s.output);
     }},
    {"SourceCutShortBeforeItsMovieBox", 1,
     [](Scene& s) {
       // Half of the file ends before moov, so the movie box is missing entirely.
       auto bytes = ReadFileBytes(s.source);  // ffmpeg puts moov last
       bytes.resize(bytes.size() / 2);
       WriteFileBytes(s.dir / "short.m4a", bytes);
       return Split("1:2", s.dir / "short.m4a", s.output);
     }},
    {"SourceCutShortInsideItsMovieBox", 1,
     [](Scene& s) {
       auto bytes = ReadFileBytes(s.source);
       // Only the last 100 bytes go, so the file ends inside the trailing moov.
       bytes.resize(bytes.size() - 100);
       WriteFileBytes(s.dir / "short.m4a", bytes);
       return Split("1:2", s.dir / "short.m4a", s.output);
     }},
    {"SampleTablePointingPastTheFile", 1,
     [](Scene& s) { return Broken(s, "stbl/stco", [](Box& b) { b.data[8] = 0x7F; }); }},
    {"SampleSizeTableShorterThanItsCount", 1,
     [](Scene& s) { return Broken(s, "stbl/stsz", [](Box& b) { b.data[9] += 1; }); }},
    {"SampleTimesForMoreSamplesThanTheTrackHas", 1,
     [](Scene& s) { return Broken(s, "stbl/stts", [](Box& b) { b.data[11] += 1; }); }},
    {"ChunkTableNotBeginningWithTheFirstChunk", 1,
     [](Scene& s) { return Broken(s, "stbl/stsc", [](Box& b) { b.data[11] = 2; }); }},
    {"NoSampleTable", 1,
     [](Scene& s) {
       return Broken(s, "", [](Box& minf) {
         std::erase_if(minf.children, [](const Box& b) { return b.type == "stbl"; });
       });
     }},
    {"MediaInAnotherFile", 1,
     // The flags of the data reference's url entry: not "in this file".
     [](Scene& s) { return Broken(s, "dinf/dref", [](Box& b) { b.data[19] = 0; }); }},
    {"EditListChangingTheRate", 1,
     [](Scene& s) {
       auto boxes = ReadBoxTree(s.source);
       // Byte 17 is the low byte of the first entry's integer media rate in a version-0 entry, so
       // the rate becomes 2.
       FindTop(boxes, "moov")->Find("trak/edts/elst")->data[17] = 2;
       WriteBoxTree(s.dir / "broken.m4a", boxes);
       return Split("0:2", s.dir / "broken.m4a", s.output);
     }},
    {"MissingOutputFolder", 1, [](Scene& s) { return Split("1:2", s.source, s.dir / "no such folder" / "out.m4a"); }},
    {"OutputFolderIsAFile", 1, [](Scene& s) { return Split("1:2", s.source, s.source / "out.m4a"); }},
    {"OutputIsAFolder", 1,
     [](Scene& s) {
       fs::create_directory(s.dir / "taken.m4a");
       return Split("1:2", s.source, s.dir / "taken.m4a");
     }},
    {"OutputIsTheSource", 1, [](Scene& s) { return Split("1:2", s.source, s.source); }},
    {"ReadOnlyOutputFolder", 1,
     [](Scene& s) {
       fs::create_directory(s.dir / "locked");
       // Read and search only: no file can be created in the folder.
       fs::permissions(s.dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
       return Split("1:2", s.source, s.dir / "locked" / "out.m4a");
     },
     true},
    {"JoinOfDifferentCodecs", 1,
     [](Scene& s) {
       return std::vector<std::string>{"-cat", s.source.string(), "-cat",
                                       MakeRecording(StandardSpec("alac", 2, ".m4a")).string(), s.output.string()};
     }},
    {"JoinOfDifferentTrackCounts", 1,
     [](Scene& s) {
       RecordingSpec video = StandardSpec("aac", 2, ".mp4");
       video.withVideo = true;
       return std::vector<std::string>{"-cat", s.source.string(), "-cat", MakeRecording(video).string(),
                                       s.output.string()};
     }},
    {"UnknownOption", 2, [](Scene& s) { return std::vector<std::string>{"-add", s.source.string(), s.output.string()}; }},
    {"CommaDecimalPoint", 2, [](Scene& s) { return Split("1,5:2", s.source, s.output); }},
    {"MissingOutputOption", 2,
     [](Scene& s) { return std::vector<std::string>{"-splitx", "1:2", s.source.string(), s.output.string()}; }},
};

class CutterErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CutterErrorTest, FailsWithOneLineAndLeavesNoFile) {
  const ErrorCase& c = GetParam();
  // Root would write into the locked folder, so the case is skipped rather than failed.
  if (c.needsNonRoot && ::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Scene scene;
  scene.source = scene.dir / "source.m4a";
  fs::copy_file(AacSource(), scene.source);
  scene.output = scene.dir / "out.m4a";
  // `arrange` runs before the listing and the source's bytes are taken, so files it makes count as
  // the scene and any rewrite of the source is already in place.
  const std::vector<std::string> args = c.arrange(scene);
  const auto before = FolderListing(scene.dir.path());
  const auto sourceBytes = ReadFileBytes(scene.source);

  const ProcessResult r = RunCutter(args);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.standardError;
  const std::string& err = r.standardError;
  // -v may tell what it read first; the reason is the last line, and there is one.
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  // The search starts before the final newline; with a single line it finds nothing, and npos + 1
  // wraps to 0, giving the whole text.
  const std::string last = err.substr(err.find_last_of('\n', err.size() - 2) + 1);
  // Longer than the prefix plus newline: the reason itself is not empty.
  EXPECT_GT(last.size(), std::string("mp4box: \n").size());
  // rfind with position 0 can only match at the start, so this tests that the line starts with the
  // prefix.
  EXPECT_EQ(last.rfind("mp4box: ", 0), 0u) << last;

  // Same names before and after: no output, no temporary file, and nothing deleted.
  EXPECT_EQ(FolderListing(scene.dir.path()), before) << "a file was left behind or removed";
  EXPECT_EQ(ReadFileBytes(scene.source), sourceBytes);
  // Gives the locked folder its owner's full rights back once the checks are done.
  if (fs::is_directory(scene.dir / "locked")) fs::permissions(scene.dir / "locked", fs::perms::owner_all);
}

// Each case's name becomes its test's name.
INSTANTIATE_TEST_SUITE_P(Cases, CutterErrorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Without -v a successful cut prints nothing on either stream.
TEST(CutterProgram, IsQuietWithoutVerbose) {
  TempDir dir;
  const ProcessResult r = RunCutter({"-splitx", "1:2", AacSource().string(), "-out", (dir / "out.m4a").string()});
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  EXPECT_EQ(r.standardError, "");
  EXPECT_EQ(r.standardOutput, "");
}

TEST(CutterProgram, TellsWhatItDoesWithVerbose) {
  TempDir dir;
  // RunSplit passes -v, so the report names the output file.
  const ProcessResult r = RunSplit(AacSource(), "1:2", dir / "out.m4a");
  ASSERT_TRUE(r.succeeded()) << r.standardError;
  EXPECT_NE(r.standardError.find("out.m4a"), std::string::npos) << r.standardError;
}

TEST(CutterProgram, NamesItselfAndExplainsItsUse) {
  // The version text must name Zentova; both help options must show the usage of cutting and of
  // joining.
  const ProcessResult version = RunCutter({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.standardOutput.find("Zentova"), std::string::npos) << version.standardOutput;
  for (const char* help : {"-h", "--help"}) {
    const ProcessResult r = RunCutter({help});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.standardOutput.find("-splitx START:END"), std::string::npos);
    EXPECT_NE(r.standardOutput.find("-cat A -cat B"), std::string::npos);
  }
}

}  // namespace
}  // namespace zentova::cutter::testing
