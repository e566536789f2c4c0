/*
 * Creates an output under a temporary name in the target's folder, writes it through a raw
 * descriptor and renames it onto the target in Commit; a destructor that runs before a successful
 * Commit unlinks it. The constructor first sweeps the folder, once per process, for temporaries
 * whose owner (the process ID read from the name by PendingFileOwner) no longer runs. Creating the
 * file and renaming it both happen with signals blocked, so the signal handler's registration
 * matches the file on disk.
 */
#include "mp4cut/cutter/PendingFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "mp4cut/cutter/Fields.h"

namespace zentova::cutter {
namespace fs = std::filesystem;

namespace {

// Removes, once per folder in a process, the temporary files that cutters which no longer run
// left in it.
void RemoveStaleFiles(const fs::path& folder) {
  // Shared by every thread, so the set of swept folders is guarded; paths compare as written, so
  // "a" and "./a" count as two folders.
  static std::mutex mutex;
  static std::set<fs::path> swept;
  {
    std::lock_guard lock(mutex);
    // A folder already in the set was swept before; insert reports the duplicate.
    if (!swept.insert(folder).second) return;
  }
  std::error_code ec;
  // Any iteration error ends the sweep quietly: an unreadable folder is simply not swept.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const long owner = PendingFileOwner(it->path().filename().string());
    // Owner 0 means the name is not a pending output's; the current process's own files are
    // skipped because it runs.
    if (owner == 0 || mp4tag::ProcessRuns(owner)) continue;
    std::error_code removeError;
    fs::remove(it->path(), removeError);
    if (removeError)
      std::fprintf(stderr, "mp4box: cannot remove the stale temporary file %s: %s\n", it->path().c_str(),
                   removeError.message().c_str());
  }
}

}  // namespace

long PendingFileOwner(const std::string& fileName) {
  // ".mp4box-<pid>-XXXXXX"
  const std::string prefix = ".mp4box-";
  if (fileName.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::size_t dash = fileName.find('-', prefix.size());
  // Accepts the prefix, 1 to 9 digits, a dash and exactly six characters: ".mp4box-123-aB3xYz" has
  // its dash at 11 and size 18 = 11 + 7. Nine digits at most keep the pid below 10^9, within a
  // 32-bit long.
  if (dash == std::string::npos || dash == prefix.size() || dash - prefix.size() > 9 || fileName.size() != dash + 7)
    return 0;
  long pid = 0;
  for (std::size_t i = prefix.size(); i < dash; ++i) {
    if (fileName[i] < '0' || fileName[i] > '9') return 0;
    pid = pid * 10 + (fileName[i] - '0');
  }
  for (std::size_t i = dash + 1; i < fileName.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(fileName[i]))) return 0;
  return pid;
}

PendingFile::PendingFile(const fs::path& target) : target_(target) {
  if (!target.has_filename()) throw CutError("the output path " + target.string() + " names a folder");
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  RemoveStaleFiles(folder);
  // mkostemp replaces the trailing XXXXXX in place, so the name must be a writable, terminated
  // buffer.
  std::string pattern = (folder / (PendingFilePrefix(static_cast<long>(::getpid())) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  {
    mp4tag::TSignalsBlocked blocked;  // a signal now would find the file but not its name
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) registration_ = mp4tag::TTemporaryRegistration(fs::path(name.data()));
  }
  if (fd_ < 0) {
    const int error = errno;
    throw CutError("cannot write into the folder " + folder.string() + ": " + std::strerror(error));
  }
  temporary_ = fs::path(name.data());
  // mkstemp makes the file private; an output gets the permissions of any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
  registration_.Release();
}

void PendingFile::Fail(const std::string& what, int error) {
  throw CutError(what + " " + target_.string() + ": " + std::strerror(error));
}

void PendingFile::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes cannot make progress and is reported as a full disk.
    if (n <= 0) Fail("cannot write", n < 0 ? errno : ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += n;
  }
}

void PendingFile::Commit() {
  const int fd = fd_;
  // Cleared before closing so the destructor never closes it again; if close fails, committed_
  // stays false and the destructor unlinks the temporary.
  fd_ = -1;
  if (::close(fd) != 0) Fail("cannot write", errno);
  {
    mp4tag::TSignalsBlocked blocked;  // renamed and no longer pending, in one step for the handler
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot create", errno);
    // Set only after rename succeeds; a failed rename leaves the temporary for the destructor to
    // remove.
    committed_ = true;
    registration_.Release();
  }
}

}  // namespace zentova::cutter
