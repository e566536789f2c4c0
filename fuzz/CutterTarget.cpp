/*
 * Runs the cutter on arbitrary bytes. The last four bytes choose the range to cut, and the rest is
 * read as a whole source movie. The cut is planned and written to a file in a folder of this
 * process. That file is read back, and each planned sample must appear there with its size,
 * duration and bytes unchanged from the source. A cut refused with CutError must leave no output
 * file.
 */
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "FuzzTargets.h"
#include "mp4cut/cutter/Movie.h"
#include "mp4cut/cutter/MovieWriter.h"
#include "mp4cut/cutter/Plan.h"

namespace zentova::fuzz {

using namespace zentova::cutter;
namespace fs = std::filesystem;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A folder of this process for the outputs, removed when the process ends.
const fs::path& OutputFolder() {
  // Made on the first call and destroyed at process exit, so the folder exists only while fuzzing
  // runs.
  static const struct Folder {
    fs::path path;
    Folder() {
      // Where /dev/shm exists, the outputs are written there rather than to the temporary folder.
      const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
      path = base / ("zentova-fuzz-cutter-" + std::to_string(::getpid()));
      fs::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } folder;
  return folder.path;
}

}  // namespace

int FuzzCutter(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // The last four bytes choose the range: its start and length in hundredths of a second.
  const Nanoseconds start = Nanoseconds{data[size - 4] * 256 + data[size - 3]} * 10'000'000;
  // The added 1 keeps the length above zero. Example: bytes 0x00 0x63 give 100 hundredths, which
  // is one second.
  const Nanoseconds length = Nanoseconds{data[size - 2] * 256 + data[size - 1] + 1} * 10'000'000;
  const std::vector<std::uint8_t> bytes(data, data + size - 4);
  mp4tag::TMemoryStream stream(bytes);
  const fs::path output = OutputFolder() / "out.mp4";
  try {
    const SourceMovie movie = ReadMovie(stream);
    const OutputMovie plan = PlanCut(movie, start, start + length);
    // The plan refers to a single source, so the span holds just this movie.
    const WrittenFile written = WriteMovie(plan, std::span(&movie, 1), output);
    Require(written.fileSize == static_cast<std::int64_t>(fs::file_size(output)));
    // The output reads back as an ordinary movie whose samples are those planned, byte for byte.
    const SourceMovie back = ReadMovie(output);
    Require(!back.fragmented);
    Require(back.tracks.size() == plan.tracks.size());
    const std::vector<std::uint8_t> out = [&] {
      std::vector<std::uint8_t> b(static_cast<std::size_t>(written.fileSize));
      back.file->SetPosition(0);
      back.file->ReadBuffer(b.data(), b.size());
      return b;
    }();
    for (std::size_t t = 0; t < plan.tracks.size(); ++t) {
      const auto& planned = plan.tracks[t].samples;
      Require(back.tracks[t].table.Count() == planned.size());
      if (planned.empty()) continue;
      const std::vector<Sample> samples = back.tracks[t].table.Expand(0, planned.size() - 1);
      for (std::size_t i = 0; i < planned.size(); ++i) {
        Require(samples[i].size == planned[i].size && samples[i].duration == planned[i].duration);
        // Planned offsets index the source bytes without the four range bytes; read-back offsets
        // index the output.
        Require(std::equal(out.begin() + static_cast<std::ptrdiff_t>(samples[i].offset),
                           out.begin() + static_cast<std::ptrdiff_t>(samples[i].offset + samples[i].size),
                           bytes.begin() + static_cast<std::ptrdiff_t>(planned[i].offset)));
      }
    }
  } catch (const CutError&) {
    // Refused with a reason: nothing is written.
    Require(!fs::exists(output));
  }
  std::error_code ec;
  // Removing the output lets the next input's refusal check start from no file.
  fs::remove(output, ec);
  return 0;
}

}  // namespace zentova::fuzz
