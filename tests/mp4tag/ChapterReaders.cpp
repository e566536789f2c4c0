/*
 * Runs ffprobe and a Python snippet using mutagen as child processes and turns their JSON output
 * into SeenChapter lists; a non-zero exit records a test failure carrying the tool's error output
 * and returns an empty list.
 */
#include "ChapterReaders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestMedia.h"

namespace zentova::testing {

std::vector<SeenChapter> FfprobeChapters(const std::filesystem::path& file) {
  const auto r = Run({"ffprobe", "-v", "error", "-show_chapters", "-of", "json", FfmpegPath(file)});
  EXPECT_EQ(r.exitCode, 0) << r.standardError;
  std::vector<SeenChapter> chapters;
  if (r.exitCode != 0) return chapters;
  // A file without chapters gives an empty list; ffprobe reports start_time as a string, hence
  // stod, and a chapter without a title tag gets an empty title.
  for (const auto& c : nlohmann::json::parse(r.standardOutput).value("chapters", nlohmann::json::array()))
    chapters.push_back({std::stod(c.at("start_time").get<std::string>()),
                        c.contains("tags") ? c["tags"].value("title", "") : ""});
  return chapters;
}

std::vector<SeenChapter> MutagenChapters(const std::filesystem::path& file) {
  const auto r = Run({"/usr/bin/python3", "-c",
                      "import sys, json\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                      "print(json.dumps([[c.start, c.title] for c in (f.chapters or [])]))\n",
                      file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.standardError;
  std::vector<SeenChapter> chapters;
  if (r.exitCode != 0) return chapters;
  for (const auto& c : nlohmann::json::parse(r.standardOutput)) chapters.push_back({c[0].get<double>(), c[1].get<std::string>()});
  return chapters;
}

}  // namespace zentova::testing
