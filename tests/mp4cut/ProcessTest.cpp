// Running child programs from an argument vector.
#include <gtest/gtest.h>

#include "TestMedia.h"
#include "mp4cut/MP4StreamFunctions.h"
#include "mp4cut/Process.h"

namespace zentova {
namespace {

TEST(RunProcess, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> awkward = {"a b", "\"q\"", "$HOME", "; rm -rf /", "*", "é ü", "", "-x"};
  std::vector<std::string> argv = {"printf", "%s\\n"};
  argv.insert(argv.end(), awkward.begin(), awkward.end());
  const ProcessResult r = RunProcess(argv);
  ASSERT_TRUE(r.succeeded()) << r.error;
  std::string expected;
  for (const auto& a : awkward) expected += a + "\n";
  EXPECT_EQ(r.standardOutput, expected);
}

TEST(RunProcess, OutcomesAreToldApart) {
  const ProcessResult exited = RunProcess({"sh", "-c", "echo out; echo err >&2; exit 7"});
  EXPECT_TRUE(exited.started);
  EXPECT_EQ(exited.exitCode, 7);
  EXPECT_EQ(exited.standardOutput, "out\n");
  EXPECT_EQ(exited.standardError, "err\n");

  const ProcessResult killed = RunProcess({"sh", "-c", "kill -SEGV $$"});
  EXPECT_EQ(killed.signal, SIGSEGV);
  EXPECT_FALSE(killed.succeeded());

  const ProcessResult missing = RunProcess({"/nonexistent/program"});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  const ProcessResult r = RunProcess({"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"});
  EXPECT_EQ(r.standardOutput.size(), 3000000u);
  EXPECT_EQ(r.standardError.size(), 3000000u);
}

TEST(RunAndWait, ReturnsTheExitCodeOrSignalOrMinusOne) {
  EXPECT_EQ(RunAndWait({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(RunAndWait({"sh", "-c", "kill -ABRT $$"}), 128 + SIGABRT);
  EXPECT_EQ(RunAndWait({"/nonexistent/program"}), -1);
}

TEST(LastLine, IsTheLastNonEmptyLine) {
  EXPECT_EQ(LastLine("one\ntwo\n\n  \n"), "two");
  EXPECT_EQ(LastLine("single"), "single");
  EXPECT_EQ(LastLine("\r\n"), "");
  EXPECT_EQ(LastLine(""), "");
}

}  // namespace
}  // namespace zentova
