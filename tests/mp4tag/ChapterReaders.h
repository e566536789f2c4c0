#pragma once
// The chapters other programs read in a file: ffprobe (the chapter track when there is one,
// else the chapter list) and mutagen (the chapter list).
#include <filesystem>
#include <string>
#include <vector>

namespace zentova::testing {

struct SeenChapter {
  double start = 0;  // seconds
  std::string title;
};

std::vector<SeenChapter> FfprobeChapters(const std::filesystem::path& file);
std::vector<SeenChapter> MutagenChapters(const std::filesystem::path& file);

}  // namespace zentova::testing
