// zentova-cli copy-tags, run as a user runs it; the target is checked with mutagen and ffprobe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "KillAtWrites.h"
#include "MediaCheck.h"
#include "ScopedEnv.h"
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

// ---- A save that dies at any point leaves the old file or the new one -----------------------

namespace fs = std::filesystem;

}  // namespace
}  // namespace zentova::testing

extern char** environ;

namespace zentova::testing {
namespace {

// The routes a save takes: the media moves (moov first, no room), moov at the end, in place.
struct SaveRoute {
  const char* name;
  std::vector<std::string> recordingArgs;
  bool tagTwice;  // saved once before, so that the next save fits in place
};

const std::vector<SaveRoute> kRoutes = {{"MediaMoves", {"-movflags", "+faststart"}, false},
                                        {"MoovAtTheEnd", {}, false},
                                        {"InPlace", {"-movflags", "+faststart"}, true},
                                        {"Fragmented", {"-movflags", "+frag_keyframe+empty_moov"}, false}};

struct KillFixture {
  TempDir dir;
  fs::path source, target;
  std::vector<std::uint8_t> before, after;  // the target before and after a save that runs to its end

  KillFixture(const SaveRoute& route, double seconds) {
    RecordingSpec spec = Short("alac", route.recordingArgs);
    spec.duration = seconds;
    source = TaggedCopy("source.m4a", "Killed?");
    target = CopyTo(MakeRecording(spec), dir / "target.m4a");
    if (route.tagTwice) {
      // Tags of the same size saved before: the save then fits in place.
      const fs::path first = TaggedCopy("first.m4a", "Before!");
      EXPECT_EQ(Cli({"copy-tags", first.string(), target.string()}).exitCode, 0);
      fs::remove(first);
    }
    before = ReadFileBytes(target);
    const auto r = Cli({"copy-tags", source.string(), target.string()});
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    after = ReadFileBytes(target);
    EXPECT_NE(after, before);
    if (route.tagTwice) {
      EXPECT_NE(r.standardOutput.find("in place"), std::string::npos) << r.standardOutput;
    }
    // The old file and the new one hold the same audio.
    WriteFileBytes(dir / "old.m4a", before);
    ExpectSameDecodedMedia(dir / "old.m4a", target);
    fs::remove(dir / "old.m4a");
  }

  fs::path TaggedCopy(const std::string& name, const std::string& title) {
    const fs::path file = CopyTo(MakeRecording(Short("aac", {})), dir / name);
    MutagenRun(file, "f['\\xa9nam'] = ['" + title + "']\nf['covr'] = [MP4Cover(b'\\x89PNG' + bytes(3000))]\n");
    return file;
  }

  // After a save that was stopped: the target is the old file or the new one, and nothing lies
  // beside it but, after a kill it could not catch, the save's own temporary file under its
  // process ID (removed here for the next run).
  void ExpectOldOrNew(const std::string& what, bool killedOutright = true) {
    const auto now = ReadFileBytes(target);
    EXPECT_TRUE(now == before || now == after) << what << ": the target is neither the old file nor the new one";
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name == "source.m4a" || name == "target.m4a") continue;
      EXPECT_TRUE(killedOutright && std::regex_match(name, std::regex(R"(target\.[0-9]+\.rest\.tmp)"))) << what << ": " << name;
      fs::remove(entry.path());
    }
    WriteFileBytes(target, before);
  }
};

// The save killed just as it makes any of its calls that change a file (KillAtWrites.h).
TEST(CliCopyTags, AKillAtEveryWriteLeavesTheOldFileOrTheNewOne) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  // The leak checker cannot run under a tracer.
  const ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0");
  for (const SaveRoute& route : kRoutes) {
    SCOPED_TRACE(route.name);
    KillFixture f(route, 1);
    WriteFileBytes(f.target, f.before);
    const std::vector<std::string> command = {(BinDir() / "zentova-cli").string(), "copy-tags", f.source.string(),
                                              f.target.string()};
    const auto counts = CountWriteCalls(command, f.dir.path().parent_path() / (f.dir.path().filename().string() + ".log"));
    ASSERT_EQ(ReadFileBytes(f.target), f.after);
    WriteFileBytes(f.target, f.before);
    EXPECT_GT(KillAtEveryWrite(command, counts, [&](const std::string& what) { f.ExpectOldOrNew(what); }), 0);
  }
}

// A signal the program catches (SIGTERM, SIGINT, SIGHUP and SIGXFSZ in turn) at any of the
// save's writes, or a file-size limit it reaches, ends it with the old file or the new one and
// nothing beside it.
TEST(CliCopyTags, ACatchableSignalOrASizeLimitLeavesNoTemporaryFile) {
  const std::string cli = (BinDir() / "zentova-cli").string();
  KillFixture f(kRoutes[0], 1);  // a new file replaces the target: the route with a temporary file
  WriteFileBytes(f.target, f.before);
  // The new file grows past the limit while the old one is copied into it.
  const auto r = zentova::testing::Run({"prlimit", "--fsize=" + std::to_string(f.before.size() / 2), "--", cli,
                                        "copy-tags", f.source.string(), f.target.string()});
  EXPECT_EQ(r.signal, SIGXFSZ) << r.exitCode << " " << r.standardError;
  EXPECT_EQ(ReadFileBytes(f.target), f.before);
  f.ExpectOldOrNew("past the file-size limit", false);
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0");  // the leak checker cannot run under a tracer
  const std::vector<std::string> command = {cli, "copy-tags", f.source.string(), f.target.string()};
  const auto counts = CountWriteCalls(command, f.dir.path().parent_path() / (f.dir.path().filename().string() + ".log"));
  WriteFileBytes(f.target, f.before);
  EXPECT_GT(KillAtEveryWrite(command, counts, [&](const std::string& what) { f.ExpectOldOrNew(what, false); },
                             {"TERM", "INT", "HUP", "XFSZ"}),
            0);
}

// A real child process killed at random moments of its save.
TEST(CliCopyTags, ASaveKilledAtRandomMomentsLeavesTheOldFileOrTheNewOne) {
  std::mt19937 random(12);
  for (const SaveRoute& route : {kRoutes[0], kRoutes[2]}) {
    SCOPED_TRACE(route.name);
    KillFixture f(route, 10);
    const std::string cli = (BinDir() / "zentova-cli").string();
    std::vector<std::string> args = {cli, "copy-tags", f.source.string(), f.target.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = [&] {
      pid_t pid = 0;
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      EXPECT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
      posix_spawn_file_actions_destroy(&actions);
      return pid;
    };
    // How long a whole save takes here; the kills fall anywhere within it.
    WriteFileBytes(f.target, f.before);
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start(), &status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(ReadFileBytes(f.target), f.after);
    WriteFileBytes(f.target, f.before);
    int beforeEnd = 0;
    for (int i = 0; i < 12; ++i) {
      const pid_t pid = start();
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, whole.count())(random)));
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      beforeEnd += WIFSIGNALED(status);
      f.ExpectOldOrNew("killed after " + std::to_string(i));
    }
    EXPECT_GT(beforeEnd, 0);
  }
}

}  // namespace
}  // namespace zentova::testing
