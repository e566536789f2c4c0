/*
 * These helpers support the cut tests. They locate the real and fake cutter binaries, build a
 * tagged source through three writers (ffmpeg metadata, a mutagen script, then our own tag
 * library), read tags back as the bytes our library would write, and compare decoded audio sample
 * by sample. MakeTaggedCopy must finish before ItemBytes or XtraBytes can find anything to
 * compare.
 */
#include "MP4CutTestSupport.h"

#include <cmath>

#include <gtest/gtest.h>

#include "mp4tag/MP4Tag.h"

namespace zentova::testing {

// Both cutters are resolved under BinDir, so the tests depend on the build placing them there.
fs::path RealCutter() { return BinDir() / "GPAC" / "mp4box"; }
fs::path FakeCutter() { return BinDir() / "zentova-fake-cutter"; }

// The spec is taken by value, so its metadata can be replaced before the recording is made.
void MakeTaggedCopy(RecordingSpec spec, const fs::path& target) {
  spec.metadata = {{"title", "A talk — ünïcode"}, {"artist", "Speaker"}, {"album", "Lectures"}};
  fs::copy_file(MakeRecording(spec), target, fs::copy_options::overwrite_existing);
  // Run with python3 and mutagen, the script adds track 3 of 12, a PNG-headed cover and a freeform
  // MOOD item to the copy.
  const std::string script =
      "import sys\n"
      "from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm\n"
      "f = MP4(sys.argv[1])\n"
      "f['trkn'] = [(3, 12)]\n"
      "f['covr'] = [MP4Cover(b'\\x89PNG\\r\\n\\x1a\\n' + bytes(range(200)), imageformat=MP4Cover.FORMAT_PNG)]\n"
      "f['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'calm')]\n"
      "f.save()\n";
  // An ASSERT failure inside a void helper returns only from this helper. The calling test goes on
  // running.
  const ProcessResult r = Run({"/usr/bin/python3", "-c", script, target.string()});
  ASSERT_TRUE(r.succeeded()) << r.standardError;

  mp4tag::TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(target), mp4tag::mp4rSuccess);
  ASSERT_TRUE(tag.SetTextXtra("WM/Publisher", "Vantrel Audio", false));
  ASSERT_TRUE(tag.SetTextXtra("WM/Category", "Talk;Radio", true));
  ASSERT_EQ(tag.SaveToFile(target, true, 1 << 20), mp4tag::mp4rSuccess);
}

// The load result is not checked. Each atom is re-serialised through our writer, so the comparison
// does not depend on where or how each file stored its items.
std::vector<std::vector<std::uint8_t>> ItemBytes(const fs::path& file) {
  mp4tag::TMP4Tag tag;
  tag.LoadFromFile(file);
  std::vector<std::vector<std::uint8_t>> items;
  for (const auto& atom : tag.Atoms) {
    mp4tag::TMemoryStream stream;
    atom->Write(stream);
    items.push_back(stream.TakeBytes());
  }
  return items;
}

std::vector<std::uint8_t> XtraBytes(const fs::path& file) {
  mp4tag::TMP4Tag tag;
  tag.LoadFromFile(file);
  mp4tag::TMemoryStream stream;
  tag.CreateXtraAtomStream(stream);
  return stream.TakeBytes();
}

void ExpectExactSlice(const fs::path& source, double start, double end, const fs::path& output) {
  const Pcm whole = DecodeWithFfmpeg(source);
  const Pcm part = DecodeWithFfmpeg(output);
  ASSERT_EQ(part.channels, whole.channels);
  ASSERT_EQ(part.sampleRate, whole.sampleRate);
  // At 44100 Hz, a start of 0.9 gives frame 39690. The end is clamped to the source's frame count,
  // so an end at or beyond the source's length cannot ask for frames that do not exist.
  const auto first = static_cast<std::int64_t>(std::llround(start * whole.sampleRate));
  const auto last = std::min<std::int64_t>(std::llround(end * whole.sampleRate), whole.frames());
  ASSERT_EQ(part.frames(), last - first) << output;
  // Samples are indexed frame times channel count. With 2 channels, frame 39690 starts at sample
  // 79380.
  const auto offset = static_cast<std::size_t>(first * whole.channels);
  for (std::size_t i = 0; i < part.samples.size(); ++i)
    if (part.samples[i] != whole.samples[offset + i]) {
      // Only the first differing sample is reported, which keeps a bad slice from flooding the
      // log.
      ADD_FAILURE() << output << ": sample " << i << " differs from the source's slice";
      return;
    }
}

}  // namespace zentova::testing
