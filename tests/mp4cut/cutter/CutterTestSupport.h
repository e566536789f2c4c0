#pragma once
// Helpers of the cutter's tests: running the built program, comparing decoded audio with a slice
// of the source's, and a small box tree for inspecting outputs and for making unusual sources
// out of ffmpeg-made ones.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestMedia.h"

namespace zentova::cutter::testing {

using namespace zentova::testing;
namespace fs = std::filesystem;

// The built program, BinDir()/GPAC/mp4box.
fs::path CutterProgram();
// Runs it with these arguments.
ProcessResult RunCutter(const std::vector<std::string>& arguments);
// Runs `mp4box -splitx START:END -v SOURCE -out OUTPUT`, the caller's command line.
ProcessResult RunSplit(const fs::path& source, const std::string& range, const fs::path& output);

// Frames round(seconds × rate), as the cutter counts them.
std::int64_t FrameAt(double seconds, int rate);

// The difference between `out` and the source's frames starting at `first`: largest and RMS of
// the sample differences; +inf when `out` reaches past the source.
struct Difference {
  double max = 0;
  double rms = 0;
};
Difference Compare(const Pcm& source, std::int64_t first, const Pcm& out);

// The decoded output must be the source's frames [first, last): the same length, the same
// samples (bit for bit when `exact`, else within the decoder's tolerance), and, for inexact
// comparisons, clearly closer than the same slice one frame earlier or later.
void ExpectSlice(const Pcm& source, std::int64_t first, std::int64_t last, const Pcm& out, bool exact);

// ---- Box trees -----------------------------------------------------------------------------

struct Box {
  std::string type;
  std::vector<std::uint8_t> data;  // a leaf's payload; a container's bytes before its children
  std::vector<Box> children;
  bool container = false;

  std::vector<std::uint8_t> Bytes() const;  // header included (64-bit size when needed)
  // The first box along a path of types below this one ("trak/mdia/mdhd"), or null.
  Box* Find(const std::string& path);
  std::vector<Box*> FindAll(const std::string& path);
};

// The top-level boxes of a file (containers on the usual paths are opened, `meta` included).
std::vector<Box> ReadBoxTree(const fs::path& file);
void WriteBoxTree(const fs::path& file, const std::vector<Box>& boxes);
// The first top-level box of that type, or null.
Box* FindTop(std::vector<Box>& boxes, const std::string& type);

// Offsets of the top-level boxes: type and size in file order.
struct TopLevelBox {
  std::string type;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
std::vector<TopLevelBox> TopLevelBoxes(const fs::path& file);

// Big-endian fields of a leaf payload.
std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t offset);
std::uint64_t U64At(const std::vector<std::uint8_t>& bytes, std::size_t offset);

// A plausible Xtra box (one WM/SharedUserRating-like entry) for carrying tests.
Box MakeXtraBox();

// A copy of an ffmpeg-made file (moov after mdat) with an Xtra box appended to moov/udta.
void AddXtraBox(const fs::path& source, const fs::path& target);

// A copy of a file (one mdat) whose media data starts beyond 4 GiB: a sparse gap in a 64-bit
// mdat before the samples, and co64 chunk offsets in every track.
void RelocateBeyond4GiB(const fs::path& source, const fs::path& target);

// A copy of an ffmpeg-made file (moov last, stco and stsz) with the same samples described by
// other tables: sizes in a compact 16-bit stz2 box, and/or chunks of
// 3, 3, 5, 5, 1, 7 ... samples (several sample-to-chunk runs), and/or 64-bit chunk offsets.
struct TableVariant {
  bool compactSizes = false;
  bool manyChunks = false;
  bool wideOffsets = false;
};
void RewriteSampleTables(const fs::path& source, const fs::path& target, const TableVariant& variant);

// ffprobe's chapters of a file: start and end seconds and titles.
struct ProbedChapter {
  double start = 0;
  double end = 0;
  std::string title;
};
std::vector<ProbedChapter> ProbeChapters(const fs::path& file);

// ffprobe's durations (format and first audio stream), seconds.
struct ProbedDurations {
  double format = 0;
  double audio = 0;
};
ProbedDurations ProbeDurations(const fs::path& file);

// One md5 per decoded video frame with its presentation time, from ffmpeg's framemd5 muxer.
struct VideoFrame {
  double time = 0;
  std::string md5;
};
std::vector<VideoFrame> DecodeVideoFrames(const fs::path& file);

// The names in a folder, sorted.
std::vector<std::string> FolderListing(const fs::path& folder);

}  // namespace zentova::cutter::testing
