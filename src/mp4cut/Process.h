#pragma once
// Running a child program from an argument vector.
//
// The child is started directly (posix_spawn), never through a shell: every element of
// `argv` reaches the program as one argument, whatever characters it holds. Standard input
// is /dev/null; standard output and standard error are captured (or discarded).
//
// Thread rules: RunProcess may be called from any thread; it blocks the caller until the
// child has ended. It does not touch process-wide state (signal dispositions, locale).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zentova {

struct ProcessOptions {
  bool captureOutput = true;     // false: the child's output goes to /dev/null
  bool newProcessGroup = false;  // true: a terminal's Ctrl-C reaches the caller, not the child
  // When set (and output is captured), every line of standard output is handed to it, without
  // its '\n', as soon as the child has written it, on the calling thread; standardOutput then
  // keeps only an unfinished last line. Should it throw, the child's output is read to the end
  // without it, the child is waited for, and RunProcess throws that exception.
  std::function<void(std::string_view line)> standardOutputLine;
};

struct ProcessResult {
  bool started = false;    // false: the program could not be started (see `error`)
  long pid = 0;            // the child's process ID, once started
  int exitCode = -1;       // the exit status when the child exited normally
  int signal = 0;          // non-zero when the child was ended by a signal
  std::string standardOutput;
  std::string standardError;
  std::string error;       // why the program could not be started or waited for

  bool succeeded() const { return started && signal == 0 && exitCode == 0; }
};

// Starts argv[0] (looked up on PATH when it holds no '/') with argv[1..] as its arguments
// and waits for it to end.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace zentova
