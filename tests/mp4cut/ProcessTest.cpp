// Running child programs from an argument vector.
#include <gtest/gtest.h>

#include "TestMedia.h"
#include "mp4cut/MP4StreamFunctions.h"
#include "mp4cut/Process.h"

namespace zentova {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The list holds shell metacharacters, quotes, non-ASCII text, an empty string and an option-like
// word. printf with the format "%s\n" prints each argument on its own line, so the output equals
// the list joined by newlines only if no argument was split, expanded or dropped on the way.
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

// Three outcomes are kept apart in ProcessResult. A normal exit keeps code 7 and captures both
// streams separately. Death by a signal records the signal and does not count as success. A
// program that cannot be started reports started false with an error text.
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

// Three million bytes on each stream is more than a pipe holds. Both streams must be drained while
// the child runs: reading one to its end first would leave the child blocked writing the other.
TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  const ProcessResult r = RunProcess({"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"});
  EXPECT_EQ(r.standardOutput.size(), 3000000u);
  EXPECT_EQ(r.standardError.size(), 3000000u);
}

// Lines come as the child writes them, however its writes split them; a callback that throws
// does not leave the child unwaited: the exception comes once the child has ended.
TEST(RunProcess, HandsOverStandardOutputLineByLine) {
  // The first write ends mid-line with "tw", and the rest arrives after a pause, so "two" is whole
  // only once both writes are joined. The trailing "rest" has no newline, so it stays in
  // standardOutput instead of reaching the callback.
  const std::string script = "printf 'one\\ntw'; sleep 0.1; printf 'o\\n\\nthree\\nrest'";
  std::vector<std::string> lines;
  ProcessOptions options;
  options.standardOutputLine = [&](std::string_view line) { lines.emplace_back(line); };
  const ProcessResult r = RunProcess({"sh", "-c", script}, options);
  ASSERT_TRUE(r.succeeded()) << r.error;
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
  EXPECT_EQ(r.standardOutput, "rest");

  lines.clear();
  // The callback throws on the first line, so "b" is never handed over. The marker is touched only
  // after the child sleeps, so its presence once the exception arrives shows that the child was
  // waited for before the rethrow.
  options.standardOutputLine = [&](std::string_view line) {
    lines.emplace_back(line);
    throw std::runtime_error("stop");
  };
  TempDir dir;
  const fs::path marker = dir / "ended";
  EXPECT_THROW(RunProcess({"sh", "-c", "echo a; echo b; sleep 0.2; touch '" + marker.string() + "'"}, options),
               std::runtime_error);
  EXPECT_EQ(lines, std::vector<std::string>{"a"});
  EXPECT_TRUE(fs::exists(marker)) << "the child was not waited for";
}

// Every outcome is folded into one int: the exit code, 128 plus the signal number for a killed
// child, or -1 when the program could not be started.
TEST(RunAndWait, ReturnsTheExitCodeOrSignalOrMinusOne) {
  EXPECT_EQ(RunAndWait({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(RunAndWait({"sh", "-c", "kill -ABRT $$"}), 128 + SIGABRT);
  EXPECT_EQ(RunAndWait({"/nonexistent/program"}), -1);
}

// Blank and whitespace-only lines are skipped, and a text without a newline is its own last line.
// When there is no non-empty line, as with "\r\n" or "", the result is the empty string.
TEST(LastLine, IsTheLastNonEmptyLine) {
  EXPECT_EQ(LastLine("one\ntwo\n\n  \n"), "two");
  EXPECT_EQ(LastLine("single"), "single");
  EXPECT_EQ(LastLine("\r\n"), "");
  EXPECT_EQ(LastLine(""), "");
}

}  // namespace
}  // namespace zentova
