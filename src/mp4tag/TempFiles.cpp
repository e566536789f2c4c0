/*
 * Tracks temporary files written beside a target so they are deleted if a signal ends the program,
 * and removes ones left by processes that have died. Registrations copy paths into a fixed array
 * of atomic slots, because the signal handler must not allocate; the handler unlinks every
 * complete slot, then re-raises the signal. Temporary names embed the writer's process id, which
 * TemporaryOwner parses back so RemoveStaleTemporaries can spare files whose owner still runs.
 */
#include "mp4tag/TempFiles.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace zentova::mp4tag {

namespace fs = std::filesystem;

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ};

// The kinds of temporaries the library and its users write beside a target.
constexpr std::string_view kKinds[] = {"rest", "moovAtom", "udtaAtom", "metaAtom", "chapters"};

// The registered names, in fixed storage the handler can read without allocating. A slot is
// free (0), being written (1) or holds a complete name (2).
struct Slot {
  std::atomic<int> state{0};
  char path[PATH_MAX] = {};
};
// 64 slots bound how many temporaries are registered at once; past that, the file is reported on
// stderr and left unregistered.
std::array<Slot, 64> gSlots;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

extern "C" void RemoveTemporariesAndEnd(int signal) {
  // unlink may change errno, so the interrupted code gets its own value back.
  const int savedErrno = errno;
  RemoveRegisteredTemporaries();
  errno = savedErrno;
  // The handler was reset to the default action: the signal, pending until this returns, ends
  // the program as it would have.
  ::raise(signal);
}

}  // namespace

void RemoveRegisteredTemporaries() noexcept {
  // Only state 2 counts, so a slot being written is skipped; the acquire load pairs with the
  // release store that marks a name complete.
  for (Slot& slot : gSlots)
    if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
}

void RemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndEnd;
  // SA_RESETHAND restores the default action on delivery, which the re-raise relies on; the mask
  // keeps the other listed signals out while the handler unlinks.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction old {};
    // A signal already set to be ignored stays ignored instead of gaining a handler that would end
    // the program.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

TSignalsBlocked::TSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &FOld);
}

TSignalsBlocked::~TSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }

TTemporaryRegistration::TTemporaryRegistration(const fs::path& Path) {
  const std::string& text = Path.native();
  if (text.size() >= PATH_MAX) return;
  // A signal sent to this thread during registration is held until the slot reaches state 2, so
  // the new file is removed as well.
  TSignalsBlocked blocked;
  for (int i = 0; i < static_cast<int>(gSlots.size()); ++i) {
    int free = 0;
    if (!gSlots[i].state.compare_exchange_strong(free, 1, std::memory_order_acquire)) continue;
    std::memcpy(gSlots[i].path, text.c_str(), text.size() + 1);
    gSlots[i].state.store(2, std::memory_order_release);
    FSlot = i;
    return;
  }
  std::fprintf(stderr, "mp4tag: too many temporary files at once; %s is not removed should a signal end the program\n",
               text.c_str());
}

TTemporaryRegistration& TTemporaryRegistration::operator=(TTemporaryRegistration&& Other) noexcept {
  if (this != &Other) {
    Release();
    FSlot = Other.FSlot;
    Other.FSlot = -1;
  }
  return *this;
}

void TTemporaryRegistration::Release() noexcept {
  if (FSlot < 0) return;
  gSlots[FSlot].state.store(0, std::memory_order_release);
  FSlot = -1;
}

long CurrentProcessId() { return static_cast<long>(::getpid()); }

bool ProcessRuns(long Pid) {
  if (Pid <= 0) return false;
  // Signal 0 only checks that the process exists; EPERM means it exists under another user.
  // Non-positive ids are refused because kill would then address process groups.
  return ::kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM;
}

fs::path TemporaryName(const fs::path& Target, std::string_view Kind, long Pid, int Number) {
  fs::path name = Target;
  std::string suffix = "." + std::to_string(Pid);
  if (Number > 0) suffix += "-" + std::to_string(Number);
  suffix += ".";
  suffix += Kind;
  suffix += ".tmp";
  // Example: target /music/song.m4a, pid 1234, number 2 and kind "rest" give
  // /music/song.1234-2.rest.tmp; number 0 drops the "-2".
  name.replace_extension(suffix);
  return name;
}

long TemporaryOwner(const fs::path& Target, const std::string& FileName) {
  const std::string stem = Target.stem().string() + ".";
  if (FileName.size() <= stem.size() || FileName.compare(0, stem.size(), stem) != 0) return 0;
  std::string_view rest(FileName);
  rest.remove_prefix(stem.size());
  // "<pid>[-n].<kind>.tmp"
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // At most nine digits, so stol cannot overflow a long.
  if (digits == 0 || digits > 9) return 0;
  const long pid = std::stol(std::string(rest.substr(0, digits)));
  rest.remove_prefix(digits);
  if (!rest.empty() && rest.front() == '-') {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1) return 0;
    rest.remove_prefix(n);
  }
  for (std::string_view kind : kKinds) {
    const std::string tail = "." + std::string(kind) + ".tmp";
    if (rest == tail) return pid;
  }
  return 0;
}

int RemoveStaleTemporaries(const fs::path& Target) {
  const fs::path folder = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
  const long self = CurrentProcessId();
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const long owner = TemporaryOwner(Target, name);
    // Owner 0 means the name is not one of these temporaries; this program's own files and those
    // of running processes are kept.
    if (owner == 0 || owner == self || ProcessRuns(owner)) continue;
    std::error_code removeError;
    if (fs::remove(it->path(), removeError)) {
      ++removed;
    } else if (removeError) {
      std::fprintf(stderr, "mp4tag: cannot remove the stale temporary file %s: %s\n", it->path().c_str(),
                   removeError.message().c_str());
    }
  }
  return removed;
}

}  // namespace zentova::mp4tag
