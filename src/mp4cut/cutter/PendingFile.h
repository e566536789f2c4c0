#pragma once
// An output file that appears only when it is complete: it is written under a temporary name
// in the target's folder and renamed to the target by Commit. Until then the target is left
// as it was; a PendingFile destroyed without Commit removes its temporary file.

#include <cstdint>
#include <filesystem>
#include <span>

namespace zentova::cutter {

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
  std::int64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace zentova::cutter
