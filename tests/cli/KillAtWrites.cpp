#include "KillAtWrites.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestMedia.h"

namespace zentova::testing {
namespace fs = std::filesystem;

namespace {
// The calls that change files. (Files are written with pwrite; plain writes go to the terminal
// and the sanitizers' pipes.)
const char* const kWriteCalls = "pwrite64,copy_file_range,ftruncate,fdatasync,fsync,rename,renameat2,chmod,chown";
}  // namespace

bool CanTrace() { return Run({"strace", "-qq", "-o", "/dev/null", "true"}).succeeded(); }

std::map<std::string, int> CountWriteCalls(const std::vector<std::string>& command, const fs::path& log) {
  std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", log.string(), "-e", std::string("trace=") + kWriteCalls};
  argv.insert(argv.end(), command.begin(), command.end());
  const auto r = Run(argv);
  EXPECT_TRUE(r.succeeded()) << r.standardError;
  std::map<std::string, int> counts;
  const auto bytes = ReadFileBytes(log);
  fs::remove(log);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string pid, call;
    words >> pid >> call;
    call = call.substr(0, call.find('('));
    if (!call.empty()) ++counts[call];
  }
  return counts;
}

int KillAtEveryWrite(const std::vector<std::string>& command, const std::map<std::string, int>& counts,
                     const std::function<void(const std::string& what)>& check, const std::vector<std::string>& signals) {
  int kills = 0;
  std::size_t run = 0;
  for (const auto& [call, count] : counts) {
    for (int n = 1; n <= count; ++n, ++run) {
      // The call is skipped (it fails with EINTR) and the signal lands as it returns: the save
      // dies just before the call would have taken effect.
      const std::string& signal = signals[run % signals.size()];
      std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                       "inject=" + call + ":error=EINTR:signal=" + signal + ":when=" + std::to_string(n)};
      argv.insert(argv.end(), command.begin(), command.end());
      const auto r = Run(argv);
      kills += r.exitCode != 0 || r.signal != 0;
      check("SIG" + signal + " at " + call + " #" + std::to_string(n));
    }
  }
  return kills;
}

}  // namespace zentova::testing
