#include "mp4cut/cutter/PendingFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mp4cut/cutter/Fields.h"

namespace zentova::cutter {
namespace fs = std::filesystem;

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ};

// The temporary names of the pending outputs, for the signal handler: fixed storage it can read
// without allocating. A slot is in use while its flag is set.
struct Slot {
  volatile sig_atomic_t used = 0;
  char path[PATH_MAX] = {};
};
Slot gSlots[16];

// Blocks the handled signals for the life of the object, so that the handler never sees a slot
// half written.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

int Register(const fs::path& path) {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return -1;
  for (int i = 0; i < static_cast<int>(std::size(gSlots)); ++i) {
    if (gSlots[i].used) continue;
    std::memcpy(gSlots[i].path, text.c_str(), text.size() + 1);
    gSlots[i].used = 1;
    return i;
  }
  return -1;
}

void Unregister(int slot) {
  if (slot < 0) return;
  SignalsBlocked blocked;
  gSlots[slot].used = 0;
}

extern "C" void RemovePendingFilesAndEnd(int signal) {
  for (Slot& slot : gSlots)
    if (slot.used) ::unlink(slot.path);
  // The handler was reset to the default action: the signal, pending until this returns, ends
  // the program as it would have.
  ::raise(signal);
}

}  // namespace

void RemovePendingFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemovePendingFilesAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction old {};
    // A signal the caller ignores (a batch running in the background) stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

PendingFile::PendingFile(const fs::path& target) : target_(target) {
  if (!target.has_filename()) throw CutError("the output path " + target.string() + " names a folder");
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (folder / (PendingFilePrefix(static_cast<long>(::getpid())) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  {
    SignalsBlocked blocked;  // a signal now would find the file but not its name
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) slot_ = Register(fs::path(name.data()));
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
  Unregister(slot_);
}

void PendingFile::Fail(const std::string& what, int error) {
  throw CutError(what + " " + target_.string() + ": " + std::strerror(error));
}

void PendingFile::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write", n < 0 ? errno : ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += n;
  }
}

void PendingFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail("cannot write", errno);
  {
    SignalsBlocked blocked;  // renamed and no longer pending, in one step for the handler
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot create", errno);
    committed_ = true;
    if (slot_ >= 0) gSlots[slot_].used = 0;
    slot_ = -1;
  }
}

}  // namespace zentova::cutter
