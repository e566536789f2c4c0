// zentova-cli chapters: a chapter at the start of every loud stretch, as ffprobe and mutagen
// read them, with the audio as it was.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <regex>

#include "ChapterReaders.h"
#include "KillAtWrites.h"
#include "ScopedEnv.h"
#include "TagsCli.h"
#include "TestMedia.h"

namespace zentova::testing {
namespace {
namespace fs = std::filesystem;

// The chapters our own tag reader lists, through zentova-cli tags.
std::vector<SeenChapter> TagsChapters(const fs::path& file) {
  const auto r = Cli({"tags", "--format", "json", file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.standardError;
  std::vector<SeenChapter> seen;
  const auto json = nlohmann::json::parse(r.standardOutput);
  for (const auto& c : json["files"][0]["chapters"])
    seen.push_back({c["start"].get<double>(), c["title"].get<std::string>()});
  return seen;
}

class CliChapters : public ::testing::Test {
 protected:
  void SetUp() override {
    talk_ = dir_ / "talk.m4a";
    RecordingSpec spec = StandardSpec("aac", 2, ".m4a");
    // Starts that fall between milliseconds.
    spec.tones = {{1.00037, 3.0}, {4.00051, 4.5}, {6.00013, 9.0}};
    fs::copy_file(MakeRecording(spec), talk_);
  }
  TempDir dir_;
  fs::path talk_;
};

TEST_F(CliChapters, OneChapterAtTheStartOfEveryLoudStretch) {
  const auto scan = Cli({"scan", "--format", "json", talk_.string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.standardError;
  const auto segments = nlohmann::json::parse(scan.standardOutput)["files"][0]["segments"];
  ASSERT_EQ(segments.size(), 3u);

  const fs::path out = dir_ / "chaptered.m4a";
  const auto r = Cli({"chapters", "-o", out.string(), talk_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_NE(r.standardOutput.find("3 chapter(s)"), std::string::npos) << r.standardOutput;
  for (const auto& [reader, seen] : {std::pair{"ffprobe", FfprobeChapters(out)}, std::pair{"mutagen", MutagenChapters(out)},
                                     std::pair{"zentova-cli tags", TagsChapters(out)}}) {
    SCOPED_TRACE(reader);
    ASSERT_EQ(seen.size(), segments.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // Within one sample; the chapter track's first chapter (ffprobe and ours read the track)
      // within half a tick of the movie (1 ms), the empty edit before it counting those.
      const double tolerance = i == 0 && std::string(reader) != "mutagen" ? 0.0005 + 1.0 / 44100 : 1.0 / 44100;
      EXPECT_NEAR(seen[i].start, segments[i]["start"].get<double>(), tolerance) << i;
      EXPECT_EQ(seen[i].title, "Chapter " + std::to_string(i + 1));
    }
  }
  EXPECT_EQ(DecodeWithFfmpeg(out).samples, DecodeWithFfmpeg(talk_).samples);
  // Our own reading of the audio finds the same stretches in it.
  const auto rescan = Cli({"scan", "--format", "json", out.string()});
  ASSERT_EQ(rescan.exitCode, 0) << rescan.standardError;
  EXPECT_EQ(nlohmann::json::parse(rescan.standardOutput)["files"][0]["segments"], segments);

  // The chaptered file splits as its source does.
  const fs::path cuts = dir_ / "cuts";
  const auto split = Cli({"split", "-o", cuts.string(), out.string()});
  ASSERT_EQ(split.exitCode, 0) << split.standardError;
  for (int k = 1; k <= 3; ++k) EXPECT_GT(DecodeWithFfmpeg(cuts / ("chaptered - 00" + std::to_string(k) + ".m4a")).frames(), 0);

}

// The labels of a list become the titles; a chaptered file given chapters again says what it
// replaced.
TEST_F(CliChapters, ListLabelsBecomeTitlesAndOldChaptersAreReplaced) {
  const fs::path list = dir_ / "list.txt";
  std::ofstream(list) << "0.5\t3\tOpening\n6\t9\tThe end part\n";
  const fs::path first = dir_ / "first.m4a";
  ASSERT_EQ(Cli({"chapters", "--segments", list.string(), "-o", first.string(), talk_.string()}).exitCode, 0);
  const auto seen = FfprobeChapters(first);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].title, "Opening");
  EXPECT_EQ(seen[1].title, "The end part");

  const fs::path second = dir_ / "second.m4a";
  const auto r = Cli({"chapters", "--format", "json", "-o", second.string(), first.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_EQ(json["replaced"], 2);
  EXPECT_EQ(json["chapters"].size(), 3u);
  EXPECT_EQ(MutagenChapters(second).size(), 3u);
}

// --in-place: a file with no room after its moov is replaced by a new file; one with room keeps
// its size and its media where they are. Both decode as before.
TEST_F(CliChapters, InPlaceWithoutAndWithRoomAfterMoov) {
  RecordingSpec spec = StandardSpec("aac", 2, ".m4a");
  spec.extraArgs = {"-movflags", "+faststart"};  // moov first, with no room after it
  const fs::path file = dir_ / "in place.m4a";
  fs::copy_file(MakeRecording(spec), file);
  const auto pcm = DecodeWithFfmpeg(file).samples;
  const auto size = fs::file_size(file);

  auto r = Cli({"chapters", "--in-place", "--format", "json", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const auto saved = nlohmann::json::parse(r.standardOutput)["saved"];
  EXPECT_FALSE(saved["in_place"].get<bool>()) << r.standardOutput;
  EXPECT_GT(saved["bytes_moved"].get<std::int64_t>(), 0) << r.standardOutput;
  EXPECT_GT(fs::file_size(file), size);
  EXPECT_EQ(FfprobeChapters(file).size(), 3u);
  EXPECT_EQ(MutagenChapters(file).size(), 3u);
  EXPECT_EQ(DecodeWithFfmpeg(file).samples, pcm);

  // Now there is room: two chapters from a list go in place.
  const fs::path list = dir_ / "two.txt";
  std::ofstream(list) << "0\t5\tFirst half\n5\t10\tSecond half\n";
  const auto grown = fs::file_size(file);
  r = Cli({"chapters", "--in-place", "--segments", list.string(), file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_NE(r.standardOutput.find("2 chapter(s), replacing the 3 it had\n  written in place"), std::string::npos)
      << r.standardOutput;
  EXPECT_EQ(fs::file_size(file), grown);
  for (const auto& [reader, seen] : {std::pair{"ffprobe", FfprobeChapters(file)}, std::pair{"mutagen", MutagenChapters(file)},
                                     std::pair{"zentova-cli tags", TagsChapters(file)}}) {
    SCOPED_TRACE(reader);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Second half");
    EXPECT_NEAR(seen[1].start, 5.0, 1.0 / 44100);
  }
  EXPECT_EQ(DecodeWithFfmpeg(file).samples, pcm);
  // Nothing temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
}

// A save killed at any of its writes, by either route (a new file, in place), leaves the old
// file or the new one.
TEST_F(CliChapters, InPlaceKilledAtAnyWriteLeavesTheOldFileOrTheNewOne) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0");  // the leak checker cannot run under a tracer
  RecordingSpec spec = StandardSpec("aac", 1, ".m4a");
  spec.duration = 2;
  spec.tones = {{0.5, 1.5}};
  spec.extraArgs = {"-movflags", "+faststart"};
  const fs::path file = dir_ / "file.m4a";
  fs::copy_file(MakeRecording(spec), file);
  const fs::path list = dir_ / "list.txt";
  std::ofstream(list) << "0\t1\tOne\n1\t2\tTwo\n";
  const std::vector<std::string> command = {(BinDir() / "zentova-cli").string(), "chapters", "--in-place",
                                            "--segments", list.string(), file.string()};
  for (const char* route : {"a new file", "in place"}) {
    SCOPED_TRACE(route);
    const auto before = ReadFileBytes(file);
    const auto counts = CountWriteCalls(command, dir_.path().parent_path() / (dir_.path().filename().string() + ".log"));
    const auto after = ReadFileBytes(file);
    ASSERT_NE(after, before);
    ASSERT_EQ(fs::file_size(file) == before.size(), std::string(route) == "in place");
    WriteFileBytes(file, before);
    const int kills = KillAtEveryWrite(command, counts, [&](const std::string& what) {
      const auto now = ReadFileBytes(file);
      EXPECT_TRUE(now == before || now == after) << what << ": neither the old file nor the new one";
      for (const auto& entry : fs::directory_iterator(dir_.path())) {
        if (entry.path() == file || entry.path() == list || entry.path() == talk_) continue;
        EXPECT_TRUE(std::regex_match(entry.path().filename().string(), std::regex(R"(file\.[0-9]+\.rest\.tmp)"))) << what;
        fs::remove(entry.path());
      }
      WriteFileBytes(file, before);
    });
    EXPECT_GT(kills, 0);
    WriteFileBytes(file, after);  // the next route starts from the chaptered file, which has room
  }
}

// A copy ended by a signal the program catches (SIGTERM, SIGINT, SIGHUP and SIGXFSZ in turn) at
// any of its writes, or by the file-size limit, leaves nothing: no output, no temporary file.
TEST_F(CliChapters, ACopyEndedByASignalOrASizeLimitLeavesNothing) {
  const fs::path list = dir_ / "list.txt";
  std::ofstream(list) << "0\t1\tOne\n4\t5\tTwo\n";
  const fs::path out = dir_ / "out.m4a";
  const std::string cli = (BinDir() / "zentova-cli").string();
  const std::vector<std::string> command = {cli, "chapters", "--segments", list.string(), "-o", out.string(), talk_.string()};
  auto expectNothingNew = [&](const std::string& what) {
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      EXPECT_TRUE(entry.path() == list || entry.path() == talk_) << what << ": " << entry.path();
    fs::remove(out);
  };
  std::vector<std::string> limited = {"prlimit", "--fsize=" + std::to_string(fs::file_size(talk_) / 2), "--"};
  limited.insert(limited.end(), command.begin(), command.end());
  const auto r = zentova::testing::Run(limited);
  EXPECT_EQ(r.signal, SIGXFSZ) << r.exitCode << " " << r.standardError;
  expectNothingNew("past the file-size limit");
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0");  // the leak checker cannot run under a tracer
  const auto counts = CountWriteCalls(command, dir_.path().parent_path() / (dir_.path().filename().string() + ".log"));
  fs::remove(out);
  EXPECT_GT(KillAtEveryWrite(command, counts, expectNothingNew, {"TERM", "INT", "HUP", "XFSZ"}), 0);
}

TEST_F(CliChapters, Errors) {
  const fs::path list = dir_ / "bad.txt";
  std::ofstream(list) << "1\t2\ta\n2,5\t3\tb\n";
  const fs::path out = dir_ / "out.m4a";
  auto r = Cli({"chapters", "--segments", list.string(), "-o", out.string(), talk_.string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.standardError.find("line 2"), std::string::npos) << r.standardError;
  EXPECT_EQ(Cli({"chapters", talk_.string()}).exitCode, 2);  // no output named
  EXPECT_EQ(Cli({"chapters", "--in-place", "-o", out.string(), talk_.string()}).exitCode, 2);
  r = Cli({"chapters", "-o", talk_.string(), talk_.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.standardError.find("nothing written"), std::string::npos) << r.standardError;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace zentova::testing
