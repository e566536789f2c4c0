#pragma once
// An output file that appears only when it is complete: it is written under a temporary name
// in the target's folder and renamed to the target by Commit. Until then the target is left
// as it was; a PendingFile destroyed without Commit removes its temporary file.
//
// The temporary name is PendingFilePrefix(the process ID) followed by six random characters.
// It is registered with the MP4 library's temporary files (mp4tag/TempFiles.h): a program that
// calls mp4tag::RemoveTemporariesOnSignals removes the temporary files of its pending outputs
// when a signal it can catch ends it. What a process killed outright (SIGKILL) leaves, the one
// that started it can find by that prefix, and the first output a later run writes into the same
// folder removes it (when that process no longer runs).
//
// Thread rules: PendingFile objects belong to one thread; registering blocks the signals.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "mp4tag/TempFiles.h"

namespace zentova::cutter {

// ".mp4box-<pid>-": the name a process's pending outputs begin with.
inline std::string PendingFilePrefix(long pid) { return ".mp4box-" + std::to_string(pid) + "-"; }

// The process ID in the name of a pending output's temporary file, or 0 when the name is not one.
long PendingFileOwner(const std::string& fileName);

class PendingFile {
 public:
  // Creates the temporary file. Throws CutError when the folder cannot be written.
  explicit PendingFile(const std::filesystem::path& target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Throws CutError when the bytes cannot be written (a full disk, say).
  void Write(std::span<const std::uint8_t> bytes);
  std::int64_t Size() const { return size_; }
  // Closes the file and gives it the target's name (replacing a file of that name).
  void Commit();

  const std::filesystem::path& TemporaryPath() const { return temporary_; }

 private:
  [[noreturn]] void Fail(const std::string& what, int error);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  mp4tag::TTemporaryRegistration registration_;  // for the signal handler
  std::int64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace zentova::cutter
