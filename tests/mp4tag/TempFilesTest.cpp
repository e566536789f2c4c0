// Temporary files beside a target: their names, a signal that ends the program takes them away,
// and the next save removes what a killed process of ours left, and nothing else.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "BoxBuilder.h"
#include "TestMedia.h"
#include "mp4tag/MP4Tag.h"
#include "mp4tag/TempFiles.h"

namespace zentova::mp4tag {
namespace {

namespace fs = std::filesystem;
using zentova::testing::ReadFileBytes;
using zentova::testing::TempDir;
using zentova::testing::WriteFileBytes;

// The ID of a process that has ended.
long EndedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(TempFilesTest, NamesCarryTheProcessIdAndAreRecognisedOnlyBesideTheirTarget) {
  const fs::path target = "/music/A book.side 1.m4b";
  EXPECT_EQ(TemporaryName(target, "rest", 4321), "/music/A book.side 1.4321.rest.tmp");
  EXPECT_EQ(TemporaryName(target, "moovAtom", 4321, 2), "/music/A book.side 1.4321-2.moovAtom.tmp");
  struct Case {
    const char* name;
    long owner;
  };
  for (const Case& c : {Case{"A book.side 1.4321.rest.tmp", 4321}, Case{"A book.side 1.17-3.udtaAtom.tmp", 17},
                        Case{"A book.side 1.9.chapters.tmp", 9}, Case{"A book.side 1.rest.tmp", 0},
                        Case{"A book.side 1.4321.notes.tmp", 0}, Case{"A book.4321.rest.tmp", 0},
                        Case{"A book.side 1.43x1.rest.tmp", 0}, Case{"A book.side 1.4321-.rest.tmp", 0},
                        Case{"A book.side 1.4321.rest.tmp.bak", 0}, Case{"other.4321.rest.tmp", 0}}) {
    EXPECT_EQ(TemporaryOwner(target, c.name), c.owner) << c.name;
  }
}

TEST(TempFilesTest, TheNextSaveRemovesTheStaleTemporariesOfItsTargetOnly) {
  TempDir dir;
  fs::copy_file(zentova::testing::MakeRecording(zentova::testing::StandardSpec("aac", 1, ".m4a")), dir / "a.m4a");
  const std::string dead = std::to_string(EndedProcessId());
  const std::string self = std::to_string(::getpid());
  const std::set<std::string> kept = {"a.m4a", "a.rest.tmp", "a." + self + ".rest.tmp", "a.1.rest.tmp",
                                      "a." + dead + ".notes.tmp", "b." + dead + ".rest.tmp"};
  const std::set<std::string> stale = {"a." + dead + ".rest.tmp", "a." + dead + "-2.metaAtom.tmp"};
  for (const std::set<std::string>& names : {kept, stale})
    for (const std::string& name : names)
      if (name != "a.m4a") WriteFileBytes(dir / name, testing::Text("somebody's"));
  TMP4Tag tag;
  tag.SetText("\xA9nam", "Saved");
  ASSERT_EQ(tag.SaveToFile(dir / "a.m4a", true, 0), mp4rSuccess) << tag.LastSaveReport().Error;
  EXPECT_EQ(Names(dir.path()), kept);
  EXPECT_EQ(ReadFileBytes(dir / "a.rest.tmp"), testing::Text("somebody's"));
}

// A child that registers a temporary and is ended by a signal: the file goes with it; a
// registration released (the file renamed to its target) is left alone.
TEST(TempFilesTest, ASignalThatEndsTheProgramRemovesTheRegisteredTemporaries) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) {
    SCOPED_TRACE(::strsignal(signal));
    TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
      RemoveTemporariesOnSignals();
      WriteFileBytes(dir / "pending.tmp", testing::Text("x"));
      WriteFileBytes(dir / "renamed.m4a", testing::Text("y"));
      TTemporaryRegistration pending(dir / "pending.tmp");
      TTemporaryRegistration renamed(dir / "renamed.m4a");
      renamed.Release();
      ::raise(signal);
      ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"renamed.m4a"});
  }
}

}  // namespace
}  // namespace zentova::mp4tag
