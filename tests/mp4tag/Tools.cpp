/*
 * Runs other programs through Run and turns what they report into JSON or an exception. Every
 * helper passes the result to Require, so a failed run stops the test with its exit code and
 * output instead of yielding empty data. Mutagen runs as a Python snippet given with -c, with the
 * file as sys.argv[1]. The exiftool helpers end their arguments with "--" and the file. Hex
 * formats bytes in the form the mutagen dump prints.
 */
#include "Tools.h"

#include <stdexcept>

#include "TestMedia.h"

namespace zentova::mp4tag::testing {

using zentova::testing::Run;

namespace {

// The message carries the exit code, the run's own error and both output streams, so the cause is
// visible in the test log.
void Require(const ProcessResult& r, const std::string& what) {
  if (!r.succeeded())
    throw std::runtime_error(what + " failed (exit " + std::to_string(r.exitCode) + "): " + r.error +
                             r.standardError + r.standardOutput);
}

// Prints one JSON object mapping each key to a list of typed values. bool is tested before int
// because a Python bool is also an int; otherwise True would come out as {"int": 1}. Tuples are
// the number/total pairs. Anything not matched earlier becomes text through str().
constexpr const char* kDumpScript = R"(
import sys, json
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
out = {}
for key, values in (f.tags or {}).items():
    if not isinstance(values, list):
        values = [values]
    items = []
    for v in values:
        if isinstance(v, MP4Cover):
            items.append({"cover": int(v.imageformat), "hex": bytes(v).hex()})
        elif isinstance(v, MP4FreeForm):
            items.append({"freeform": int(v.dataformat), "hex": bytes(v).hex()})
        elif isinstance(v, tuple):
            items.append({"pair": list(v)})
        elif isinstance(v, bool):
            items.append({"bool": v})
        elif isinstance(v, int):
            items.append({"int": v})
        else:
            items.append({"text": str(v)})
    out[key] = items
print(json.dumps(out))
)";

}  // namespace

void MutagenRun(const std::filesystem::path& file, const std::string& script) {
  // Adds empty tags when the file has none, so the snippet can assign items. The f.save() appended
  // after the snippet writes the changes.
  const std::string prelude =
      "import sys\nfrom mutagen.mp4 import MP4, MP4Cover, MP4FreeForm, AtomDataType\n"
      "f = MP4(sys.argv[1])\nif f.tags is None: f.add_tags()\n";
  Require(Run({"/usr/bin/python3", "-c", prelude + script + "\nf.save()\n", file.string()}), "mutagen");
}

nlohmann::json MutagenTags(const std::filesystem::path& file) {
  // Needs no prelude: the dump script opens the file itself and only prints.
  const auto r = Run({"/usr/bin/python3", "-c", kDumpScript, file.string()});
  Require(r, "mutagen reading " + file.string());
  // The script prints a single json.dumps line, which is parsed whole.
  return nlohmann::json::parse(r.standardOutput);
}

nlohmann::json ExiftoolJson(const std::filesystem::path& file, const std::vector<std::string>& tags) {
  // -j prints JSON, -n gives raw values without print conversion, and -a keeps duplicate tags.
  std::vector<std::string> argv{"exiftool", "-j", "-n", "-a"};
  argv.insert(argv.end(), tags.begin(), tags.end());
  // "--" ends the options, so a file name starting with '-' is not read as one.
  argv.push_back("--");
  argv.push_back(file.string());
  const auto r = Run(argv);
  Require(r, "exiftool reading " + file.string());
  // exiftool -j prints an array with one object per file. Only one file is given, so element 0 is
  // taken.
  return nlohmann::json::parse(r.standardOutput).at(0);
}

void ExiftoolWrite(const std::filesystem::path& file, const std::vector<std::string>& assignments) {
  // -q silences messages, and -overwrite_original writes the file in place without keeping a
  // backup copy.
  std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original"};
  argv.insert(argv.end(), assignments.begin(), assignments.end());
  argv.push_back("--");
  argv.push_back(file.string());
  Require(Run(argv), "exiftool writing " + file.string());
}

void AtomicParsley(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"AtomicParsley", file.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // --overWrite makes AtomicParsley replace the given file instead of writing a separate output
  // file.
  argv.push_back("--overWrite");
  Require(Run(argv), "AtomicParsley");
}

std::filesystem::path MakePicture(const std::filesystem::path& folder, const std::string& extension,
                                  const std::string& colour) {
  const auto path = folder / ("picture-" + colour + "." + extension);
  // Uses ffmpeg's lavfi colour source at 16x16 and writes a single frame. -y overwrites an earlier
  // picture and -nostdin keeps ffmpeg from reading the terminal.
  Require(Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=" + colour + ":s=16x16",
               "-frames:v", "1", zentova::testing::FfmpegPath(path)}),
          "ffmpeg making a picture");
  return path;
}

std::filesystem::path CopyTo(const std::filesystem::path& file, const std::filesystem::path& target) {
  // overwrite_existing lets a test copy onto a target that already exists.
  std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  // Each byte becomes exactly two characters.
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first, then low: 0x0A becomes "0a" and 0x89 becomes "89".
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

}  // namespace zentova::mp4tag::testing
