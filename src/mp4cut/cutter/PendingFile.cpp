#include "mp4cut/cutter/PendingFile.h"

#include <fcntl.h>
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

PendingFile::PendingFile(const fs::path& target) : target_(target) {
  if (!target.has_filename()) throw CutError("the output path " + target.string() + " names a folder");
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (folder / ".mp4box-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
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
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot create", errno);
  committed_ = true;
}

}  // namespace zentova::cutter
