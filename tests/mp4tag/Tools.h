#pragma once
// Other programs that read and write MP4 tags, run from argument vectors: mutagen (through
// Debian's /usr/bin/python3), exiftool and AtomicParsley. Their word is the cross-check for
// what our reader reads and our writer writes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentova::mp4tag::testing {

// Runs a Python snippet with mutagen; sys.argv[1] is the file. Throws when it fails.
void MutagenRun(const std::filesystem::path& file, const std::string& script);

// Every tag mutagen reads, as {key: [value, ...]}; each value is one of
// {"text": s}, {"int": n}, {"bool": b}, {"pair": [n, total]}, {"cover": format, "hex": bytes},
// {"freeform": format, "hex": bytes}. Keys are mutagen's: "©nam", "trkn",
// "----:com.apple.iTunes:MOOD".
nlohmann::json MutagenTags(const std::filesystem::path& file);

// exiftool -j -n of the given tags (for example "-Microsoft:all"): the first object.
nlohmann::json ExiftoolJson(const std::filesystem::path& file, const std::vector<std::string>& tags);
// exiftool writing in place; throws when it fails.
void ExiftoolWrite(const std::filesystem::path& file, const std::vector<std::string>& assignments);

// AtomicParsley FILE ARGS... --overWrite; throws when it fails.
void AtomicParsley(const std::filesystem::path& file, const std::vector<std::string>& args);

// A small picture made by ffmpeg ("png" or "jpg"), 16x16, in the given folder.
std::filesystem::path MakePicture(const std::filesystem::path& folder, const std::string& extension,
                                  const std::string& colour);

// A copy of the file under a new name.
std::filesystem::path CopyTo(const std::filesystem::path& file, const std::filesystem::path& target);

// The bytes as lower-case hexadecimal digits.
std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace zentova::mp4tag::testing
