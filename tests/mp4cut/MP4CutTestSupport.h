#pragma once
// Helpers of the extraction and batch tests: the real and the fake cutter, tagged sources,
// and comparisons of tags and decoded audio between a source and its outputs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestMedia.h"

namespace zentova::testing {

namespace fs = std::filesystem;

fs::path RealCutter();
fs::path FakeCutter();

// The recording of `spec` copied to `target`, carrying tags written by three programs:
// ffmpeg's title, artist and album, mutagen's track number, cover and a freeform item, and
// an Xtra box with a publisher and two categories written by our library.
void MakeTaggedCopy(RecordingSpec spec, const fs::path& target);

// Every `ilst` item of the file as the bytes our library writes for it, and its Xtra box.
std::vector<std::vector<std::uint8_t>> ItemBytes(const fs::path& file);
std::vector<std::uint8_t> XtraBytes(const fs::path& file);

// The decoded output equals the source's frames round(start * rate) .. round(end * rate),
// bit for bit (Apple Lossless sources).
void ExpectExactSlice(const fs::path& source, double start, double end, const fs::path& output);

}  // namespace zentova::testing
