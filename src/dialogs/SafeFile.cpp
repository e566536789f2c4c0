/*
 * Replaces a file through a hidden temporary made by mkstemp in the target's folder. The bytes are
 * written and flushed, the temporary is closed and renamed over the target, and then the folder is
 * flushed as well. Every failure removes the temporary and reports the failing step with strerror
 * text.
 */
#include "dialogs/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zentova::dialogs {

namespace {

bool Fail(std::string* error, const std::string& what, int code) {
  // Returns false so that callers can return its result directly.
  if (error) *error = what + ": " + std::strerror(code);
  return false;
}

bool WriteAll(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A write interrupted by a signal is retried. A short write advances the span, and the loop
      // writes the rest.
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteFileSafely(const std::filesystem::path& file, std::span<const char> bytes, std::string* error) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // "/a/b/set.ini" gives "/a/b/.set.ini.XXXXXX". The temporary sits in the target's folder because
  // rename cannot move a file across file systems.
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkstemp rewrites the X's in place, so pattern then names the real temporary file for unlink
  // and rename.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return Fail(error, "cannot create a temporary file in " + folder.string(), errno);
  // mkstemp gives 0600; a settings file is as readable as any file the user makes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  // errno is saved first because close or unlink may overwrite it.
  if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    return Fail(error, "cannot write " + pattern, code);
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(pattern.c_str());
    return Fail(error, "cannot write " + pattern, code);
  }
  if (::rename(pattern.c_str(), file.c_str()) != 0) {
    const int code = errno;
    ::unlink(pattern.c_str());
    return Fail(error, "cannot replace " + file.string(), code);
  }
  // Make the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::filesystem::path UserDataFolder() {
  // A relative XDG_DATA_HOME is ignored. An unset or empty HOME falls back to "/tmp".
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share";
}

}  // namespace zentova::dialogs
