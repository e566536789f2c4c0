/*
 * Runs a child program through posix_spawn or posix_spawnp, with standard input from /dev/null and
 * standard output and standard error either piped back to the caller or sent to /dev/null.
 * RunProcess builds the argument array, sets up file actions and signal attributes in a
 * SpawnSetup, and holds every pipe end in an Fd so each early return closes them. When output is
 * captured, DrainPipes reads both pipes until both reach end of file, and TakeLines passes each
 * finished line of standard output to the caller's callback. An exception from that callback is
 * kept until waitpid has reaped the child, then rethrown.
 */
#include "mp4cut/Process.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The child is given the caller's current environment through this variable.
extern char** environ;

namespace zentova {
namespace {

// A file descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    // The self-check keeps a self-move from closing the very descriptor it would then hold.
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Gives up ownership without closing, leaving this Fd empty (-1).
  int release() { int fd = fd_; fd_ = -1; return fd; }
  // Closes any descriptor held and adopts `fd`; called with no argument it just closes.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  // O_CLOEXEC keeps the pipe ends from surviving exec in the child, where only the dup2 copies on
  // 1 and 2 stay open. A leftover write end in the child would keep the parent's read end from
  // ever seeing end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Hands the complete lines at the front of `text` to `line` and removes them. After a throw,
// `line` is no longer called and what follows is dropped; the exception is kept in `failure`.
void TakeLines(std::string& text, const std::function<void(std::string_view)>& line, std::exception_ptr& failure) {
  // `begin` moves to just past each '\n'. For "ab\ncd" the loop passes "ab", leaves begin at 3,
  // and the erase keeps "cd" for a later read to complete.
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    // After a failure the scan still moves past every complete line, so the erase drops them
    // unseen.
    if (failure) continue;
    try {
      line(std::string_view(text).substr(begin, end - begin));
    } catch (...) {  // raised again by RunProcess once the child has been waited for
      failure = std::current_exception();
    }
  }
  text.erase(0, begin);
}

// Reads both pipes together, so a child that fills its standard error pipe is not left blocked
// while standard output is being read. Each round polls only the ends still open, with no timeout.
// A read of 0 (end of file) or a hard error closes that end, and the loop ends once both are
// closed.
void DrainPipes(Fd& out, Fd& err, std::string& outText, std::string& errText,
                const std::function<void(std::string_view)>& outLine, std::exception_ptr& failure) {
  char buffer[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    // Kept parallel to `fds`, so that a ready entry leads back to its Fd and to the string it
    // fills.
    Fd* owners[2];
    std::string* sinks[2];
    if (out.get() >= 0) { fds[count] = {out.get(), POLLIN, 0}; owners[count] = &out; sinks[count] = &outText; ++count; }
    if (err.get() >= 0) { fds[count] = {err.get(), POLLIN, 0}; owners[count] = &err; sinks[count] = &errText; ++count; }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure stops the reading; RunProcess still waits for the child, and the
      // read ends close when their Fd objects are destroyed.
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // revents may hold POLLHUP or POLLERR rather than POLLIN; the read that follows then returns
      // 0 or fails, which closes that end.
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        // Only standard output is split into lines, after each append, so an unfinished line stays
        // in outText across reads.
        if (outLine && sinks[i] == &outText) TakeLines(outText, outLine, failure);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // Closing sets the Fd to -1, which drops it from the next poll set.
        owners[i]->reset();
      }
    }
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  // An empty argv gives a result with started false and only `error` set.
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers point into `argv`'s strings, which stay alive until the spawn has returned.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn needs the argument array to end with a null pointer.
  args.push_back(nullptr);

  SpawnSetup setup;
  Fd outRead, outWrite, errRead, errWrite;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.captureOutput) {
    // If the second pipe fails, the first pair is closed by its Fd destructors on return.
    if (!MakePipe(outRead, outWrite) || !MakePipe(errRead, errWrite)) {
      result.error = std::string("cannot create a pipe: ") + std::strerror(errno);
      return result;
    }
    // In the child these copies become descriptors 1 and 2; dup2 clears close-on-exec on them, so
    // they survive exec while the originals close.
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The child starts with default signal handling whatever the caller installed.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask means the child does not inherit signals blocked on the calling thread.
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.newProcessGroup) {
    // Group 0 makes the child the leader of a new group whose ID is its own PID.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  pid_t pid = 0;
  // "mp4box" is searched on PATH; "./mp4box" or "/usr/bin/x" is started as given.
  const bool searchPath = argv[0].find('/') == std::string::npos;
  int rc = searchPath ? ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ)
                      : ::posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  // The parent's write ends must be closed before draining: while the parent holds one, its read
  // end never reaches end of file.
  outWrite.reset();
  errWrite.reset();
  if (rc != 0) {
    result.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  result.pid = pid;

  std::exception_ptr lineFailure;
  // Without capture nothing is read, and the child is simply waited for.
  if (options.captureOutput)
    DrainPipes(outRead, errRead, result.standardOutput, result.standardError, options.standardOutputLine,
               lineFailure);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Rethrown only after waitpid, so the child has been reaped and the result is discarded.
  if (lineFailure) std::rethrow_exception(lineFailure);
  if (waited < 0) {
    result.error = std::string("cannot wait for ") + argv[0] + ": " + std::strerror(errno);
    return result;
  }
  // A child that neither exited nor was signalled leaves exitCode at -1 and signal at 0.
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace zentova
