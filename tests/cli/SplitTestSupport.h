#pragma once
// What the split tests read back from the outputs: tags through ffprobe and mutagen.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace zentova::testing {

// The format tags ffprobe reads (keys in lower case).
nlohmann::json ProbedTags(const std::filesystem::path& file);
// The output's title and track number n/N as both ffprobe and mutagen read them (0/0: no trkn).
void ExpectTitleAndTrack(const std::filesystem::path& file, const std::string& title, int n, int N);
// The stream's length in seconds, as ffprobe reads it.
double ProbedDuration(const std::filesystem::path& file);

}  // namespace zentova::testing
