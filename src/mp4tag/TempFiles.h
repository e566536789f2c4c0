#pragma once
// Temporary files beside the files they become or replace, and what becomes of them when the
// program writing them is ended before it is done. The tag library's saves, the chapter code and
// the cutter all use this:
//
// - While a temporary exists it is registered. A program that calls RemoveTemporariesOnSignals
//   removes every registered temporary when a signal it can catch ends it (SIGHUP, SIGINT,
//   SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ), then lets the signal end it as it
//   would have.
// - Their names carry the process ID: "<target without its extension>.<pid>.<kind>.tmp". What a
//   process ended outright leaves (SIGKILL, a crash, a power loss) is recognised by that name and
//   by a process ID that no longer runs, and RemoveStaleTemporaries, which the next save of the
//   target calls, removes it. Files of other names (".rest.tmp" without a process ID, say) are
//   never touched.
//
// Thread rules: any thread may register and unregister; registering blocks the handled signals
// in that thread, and the handler, which may run on any thread, reads only registrations that are
// complete. (A handler that runs just as another thread ends one registration and starts the next
// in the same slot may miss the new file.)

#include <signal.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zentova::mp4tag {

// Installs the handlers described above. Call once, at the start of a program. Signals the
// program ignores (a job started in the background) stay ignored.
void RemoveTemporariesOnSignals();

// What the handlers do before the signal ends the program: removes every registered temporary.
// Async-signal-safe, for a program's own handler of one of these signals.
void RemoveRegisteredTemporaries() noexcept;

// Blocks the handled signals in the calling thread while it exists, so that a step (creating a
// file and registering it, renaming it and forgetting it) is never cut in half by the handler.
class TSignalsBlocked {
 public:
  TSignalsBlocked();
  ~TSignalsBlocked();
  TSignalsBlocked(const TSignalsBlocked&) = delete;
  TSignalsBlocked& operator=(const TSignalsBlocked&) = delete;

 private:
  sigset_t FOld;
};

// One registered temporary. The object does not remove the file (its owner does); it only tells
// the handler about it until it is destroyed or released.
class TTemporaryRegistration {
 public:
  TTemporaryRegistration() = default;
  explicit TTemporaryRegistration(const std::filesystem::path& Path);
  ~TTemporaryRegistration() { Release(); }
  TTemporaryRegistration(TTemporaryRegistration&& Other) noexcept : FSlot(Other.FSlot) { Other.FSlot = -1; }
  TTemporaryRegistration& operator=(TTemporaryRegistration&& Other) noexcept;

  // The file is no longer the handler's to remove (it was renamed to its target, or removed).
  void Release() noexcept;
  // False when every slot was taken (the file is then not removed by a signal).
  bool Registered() const { return FSlot >= 0; }

 private:
  int FSlot = -1;
};

// The process ID of the calling process, as temporary names carry it.
long CurrentProcessId();
// Whether a process with this ID runs (one we may not signal counts as running).
bool ProcessRuns(long Pid);

// "<Target without its extension>.<Pid>.<Kind>.tmp", or with "-<Number>" after the process ID
// for a Number above 0 (when the plain name is taken).
std::filesystem::path TemporaryName(const std::filesystem::path& Target, std::string_view Kind, long Pid,
                                    int Number = 0);

// The process ID in the name of a temporary of ours beside Target ("<stem>.<pid>[-n].<kind>.tmp",
// of a kind the library writes), or 0 when the name is not one.
long TemporaryOwner(const std::filesystem::path& Target, const std::string& FileName);

// Removes the temporaries beside Target whose process no longer runs. Returns how many it removed;
// a file it cannot remove is said on standard error and left.
int RemoveStaleTemporaries(const std::filesystem::path& Target);

}  // namespace zentova::mp4tag
