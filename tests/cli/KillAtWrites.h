#pragma once
// Fault injection by the kernel's tracer for the commands that save into existing files: the
// command is killed just as it makes its n-th call of each kind that changes a file, for every
// n, to show that a save that dies at any point leaves the old file or the new one.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zentova::testing {

// Whether strace can trace here (a container may forbid it).
bool CanTrace();

// Runs `command` to its end under strace and counts its calls that change files, per kind
// (the log is written to `log` and removed).
std::map<std::string, int> CountWriteCalls(const std::vector<std::string>& command, const std::filesystem::path& log);

// Runs `command` once for every call that `counts` holds, killed at that call, and after each
// run calls `check` with a description of the kill (to check the files and put them back).
// The signal sent is SIGKILL, or, with `signals` (names as strace takes them: "TERM", "INT"),
// each of them in turn from one run to the next. Returns how many runs the signal ended.
int KillAtEveryWrite(const std::vector<std::string>& command, const std::map<std::string, int>& counts,
                     const std::function<void(const std::string& what)>& check,
                     const std::vector<std::string>& signals = {"KILL"});

}  // namespace zentova::testing
