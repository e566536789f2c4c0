/*
 * Helpers for the cutter tests. They run the cutter program with argument vectors and check
 * decoded PCM against a slice of the source's decoding, with a tolerance and a one-frame alignment
 * check. Files are parsed into trees of Box values and edited in place. WriteBoxTree then
 * serializes the trees, recomputing every header size from its payload, which lets the tests build
 * variant inputs: an added Xtra tag box, media moved past 4 GiB, and sample tables regrouped or
 * widened. Ffprobe and ffmpeg output is read back as chapters, durations and per-frame video
 * hashes.
 */
#include "CutterTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zentova::cutter::testing {

fs::path CutterProgram() { return BinDir() / "GPAC" / "mp4box"; }

// The cutter path is prepended to the arguments, and each argument goes to Run as one argv entry.
ProcessResult RunCutter(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{CutterProgram().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return Run(argv);
}

// Puts the parts in the order the one-range form requires: range, -v, input, -out, output.
ProcessResult RunSplit(const fs::path& source, const std::string& range, const fs::path& output) {
  return RunCutter({"-splitx", range, "-v", source.string(), "-out", output.string()});
}

// Rounds to the nearest frame, so a product landing a hair below or above a whole frame still maps
// to it: 7.5 s at 44100 Hz is frame 330750.
std::int64_t FrameAt(double seconds, int rate) { return std::llround(seconds * rate); }

// out is laid against source starting at frame first. Samples are interleaved, so the offset is
// first times channels; frame 2 of a stereo source starts at sample 4. Max is the largest absolute
// sample error and rms is taken over all of out's samples.
Difference Compare(const Pcm& source, std::int64_t first, const Pcm& out) {
  Difference d;
  // A placement running off either end of the source gives infinite errors, so every tolerance
  // check on it fails.
  if (first < 0 || first + out.frames() > source.frames()) {
    d.max = d.rms = std::numeric_limits<double>::infinity();
    return d;
  }
  double sum = 0;
  const auto offset = static_cast<std::size_t>(first * source.channels);
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    const double e = std::fabs(static_cast<double>(out.samples[i]) - source.samples[offset + i]);
    d.max = std::max(d.max, e);
    sum += e * e;
  }
  // An empty out gives rms 0 instead of a division by zero.
  d.rms = out.samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(out.samples.size()));
  return d;
}

void ExpectSlice(const Pcm& source, std::int64_t first, std::int64_t last, const Pcm& out, bool exact) {
  // AAC decoded from a cut matches the source's decoding closely but not always bit for bit: the
  // decoder fills noise-like bands with noise from a generator whose state depends on where
  // decoding began (measured: at most 0.0085 near tone edges at 21 kbit/s per channel, RMS below
  // 1e-5). A missing pre-roll frame or a slice one frame off gives errors of the signal's size.
  constexpr double kMaxTolerance = 0.02;
  constexpr double kRmsTolerance = 2e-4;
  ASSERT_EQ(out.channels, source.channels);
  ASSERT_EQ(out.sampleRate, source.sampleRate);
  // Frame counts must match first, because Compare only walks out's samples and would otherwise
  // pass on a prefix.
  ASSERT_EQ(out.frames(), last - first) << "frames " << first << " to " << last;
  const Difference here = Compare(source, first, out);
  if (exact) {
    EXPECT_EQ(here.max, 0.0) << "the output is not bit-identical to frames " << first << " to " << last;
  } else {
    EXPECT_LE(here.max, kMaxTolerance) << "frames " << first << " to " << last;
    EXPECT_LE(here.rms, kRmsTolerance) << "frames " << first << " to " << last;
  }
  // Moving the slice one frame either way must make the RMS clearly worse: above ten times the
  // aligned RMS and above the tolerance. A signal that matches just as well off by one frame
  // therefore fails. When first is 0, the shift to -1 gives infinity, leaving the check to the +1
  // side.
  const double shifted = std::min(Compare(source, first - 1, out).rms, Compare(source, first + 1, out).rms);
  EXPECT_GT(shifted, std::max(10 * here.rms, kRmsTolerance)) << "the slice is not clearly aligned at frame " << first;
}

// ---- Box trees -----------------------------------------------------------------------------

namespace {

// Box types whose payloads are parsed into children; every other type keeps its payload as raw
// data.
const std::set<std::string>& Containers() {
  static const std::set<std::string> names{"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "udta", "tref", "meta",
                                           "moof", "traf"};
  return names;
}

std::vector<Box> ParseBoxes(const std::uint8_t* data, std::size_t size) {
  std::vector<Box> boxes;
  std::size_t pos = 0;
  // Reads boxes while a full 8-byte header fits; a shorter remainder is left unparsed.
  while (pos + 8 <= size) {
    // The size is a big-endian 32-bit field followed by a four-character type.
    std::uint64_t boxSize = (std::uint64_t{data[pos]} << 24) | (data[pos + 1] << 16) | (data[pos + 2] << 8) | data[pos + 3];
    Box box;
    box.type.assign(reinterpret_cast<const char*>(data + pos + 4), 4);
    std::size_t header = 8;
    // A size of 1 means a 64-bit size follows the type and the header is 16 bytes; a size of 0
    // means the box runs to the end of the buffer.
    if (boxSize == 1) {
      boxSize = 0;
      for (int i = 0; i < 8; ++i) boxSize = boxSize << 8 | data[pos + 8 + i];
      header = 16;
    } else if (boxSize == 0) {
      boxSize = size - pos;
    }
    // A size smaller than its own header or longer than the bytes left throws, naming the box
    // type.
    if (boxSize < header || boxSize > size - pos) throw std::runtime_error("bad box " + box.type);
    const std::uint8_t* payload = data + pos + header;
    const std::size_t payloadSize = boxSize - header;
    box.container = Containers().count(box.type) > 0;
    if (box.container) {
      // meta carries 4 bytes before its children. They are kept in data so that Bytes writes them
      // back ahead of the children.
      const std::size_t prefix = box.type == "meta" ? 4 : 0;
      box.data.assign(payload, payload + std::min(prefix, payloadSize));
      if (payloadSize > prefix) box.children = ParseBoxes(payload + prefix, payloadSize - prefix);
    } else {
      box.data.assign(payload, payload + payloadSize);
    }
    boxes.push_back(std::move(box));
    pos += boxSize;
  }
  return boxes;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  PutU32(out, static_cast<std::uint32_t>(v >> 32));
  PutU32(out, static_cast<std::uint32_t>(v));
}

// A 32-bit size is used while payload plus 8 fits. Otherwise the size field is 1 and a 64-bit size
// of payload plus 16 follows the type. A 100-byte payload gives the size 108.
std::vector<std::uint8_t> Header(const std::string& type, std::uint64_t payloadSize) {
  std::vector<std::uint8_t> out;
  if (payloadSize + 8 > 0xFFFFFFFFull) {
    PutU32(out, 1);
    out.insert(out.end(), type.begin(), type.end());
    PutU64(out, payloadSize + 16);
  } else {
    PutU32(out, static_cast<std::uint32_t>(payloadSize + 8));
    out.insert(out.end(), type.begin(), type.end());
  }
  return out;
}

}  // namespace

// Data is written first and children after it, so for containers data holds only the meta prefix.
// Sizes are recomputed on every call, so edited trees stay consistent. A box read with a 64-bit
// header but a small size comes back with a 32-bit header, 8 bytes shorter.
std::vector<std::uint8_t> Box::Bytes() const {
  std::vector<std::uint8_t> payload = data;
  for (const Box& child : children) {
    const auto bytes = child.Bytes();
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> out = Header(type, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Returns the first match of FindAll, or nullptr when nothing matches.
Box* Box::Find(const std::string& path) {
  const auto all = FindAll(path);
  return all.empty() ? nullptr : all.front();
}

// Path segments split on '/' are matched against children only, never this box itself. All matches
// are collected in order at each level, so "trak/mdia/minf/stbl" from moov yields one stbl per
// trak that has one.
std::vector<Box*> Box::FindAll(const std::string& path) {
  const auto slash = path.find('/');
  const std::string head = path.substr(0, slash);
  std::vector<Box*> found;
  for (Box& child : children) {
    if (child.type != head) continue;
    if (slash == std::string::npos) {
      found.push_back(&child);
    } else {
      const auto deeper = child.FindAll(path.substr(slash + 1));
      found.insert(found.end(), deeper.begin(), deeper.end());
    }
  }
  return found;
}

// The whole file is read into memory before parsing.
std::vector<Box> ReadBoxTree(const fs::path& file) {
  const auto bytes = ReadFileBytes(file);
  return ParseBoxes(bytes.data(), bytes.size());
}

void WriteBoxTree(const fs::path& file, const std::vector<Box>& boxes) {
  std::vector<std::uint8_t> out;
  for (const Box& b : boxes) {
    const auto bytes = b.Bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  WriteFileBytes(file, out);
}

// Looks only at the given level, not inside children.
Box* FindTop(std::vector<Box>& boxes, const std::string& type) {
  for (Box& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// Offsets are running sums of re-serialized sizes. They match the file only where Bytes reproduces
// each box's original length.
std::vector<TopLevelBox> TopLevelBoxes(const fs::path& file) {
  std::vector<TopLevelBox> out;
  std::uint64_t offset = 0;
  for (const Box& b : ReadBoxTree(file)) {
    const std::uint64_t size = b.Bytes().size();
    out.push_back({b.type, offset, size});
    offset += size;
  }
  return out;
}

// Big-endian read through at(), which throws std::out_of_range past the end.
std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return (std::uint32_t{bytes.at(offset)} << 24) | (std::uint32_t{bytes.at(offset + 1)} << 16) |
         (std::uint32_t{bytes.at(offset + 2)} << 8) | bytes.at(offset + 3);
}

std::uint64_t U64At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return (std::uint64_t{U32At(bytes, offset)} << 32) | U32At(bytes, offset + 4);
}

// For "WM/Publisher" (12 bytes) and the 9-character text, the value is 20 bytes (18 plus the
// 2-byte terminator). The value record is 26 bytes and the entry is 4+4+12+4+4+2+20 = 50 bytes.
Box MakeXtraBox() {
  // One entry: size, name length, name, value count, then one value: size, type (8 = UTF-16LE
  // text), the text with its terminating zero.
  const std::string name = "WM/Publisher";
  const std::u16string text = u"Vantrel é";
  std::vector<std::uint8_t> value;
  // UTF-16LE: the low byte of each code unit comes first.
  for (char16_t c : text) {
    value.push_back(static_cast<std::uint8_t>(c & 0xFF));
    value.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  value.insert(value.end(), {0, 0});
  std::vector<std::uint8_t> entry;
  PutU32(entry, static_cast<std::uint32_t>(4 + 4 + name.size() + 4 + 4 + 2 + value.size()));
  PutU32(entry, static_cast<std::uint32_t>(name.size()));
  entry.insert(entry.end(), name.begin(), name.end());
  PutU32(entry, 1);
  PutU32(entry, static_cast<std::uint32_t>(4 + 2 + value.size()));
  // The value type as two big-endian bytes, 8 standing for UTF-16LE text.
  entry.insert(entry.end(), {0, 8});
  entry.insert(entry.end(), value.begin(), value.end());
  Box xtra;
  xtra.type = "Xtra";
  xtra.data = entry;
  return xtra;
}

// moov must be the last top-level box, so the tree can be rewritten without moving media offsets.
// A udta is created when moov has none, and the Xtra box is appended to its children.
void AddXtraBox(const fs::path& source, const fs::path& target) {
  auto boxes = ReadBoxTree(source);
  if (boxes.back().type != "moov") throw std::runtime_error("AddXtraBox wants moov at the end");
  Box* udta = boxes.back().Find("udta");
  if (!udta) {
    boxes.back().children.push_back(Box{"udta", {}, {}, true});
    udta = &boxes.back().children.back();
  }
  udta->children.push_back(MakeXtraBox());
  WriteBoxTree(target, boxes);
}

// Rewrites the file as ftyp, a 64-bit mdat header, a hole of just over 4 GiB, the media, then
// moov. Every stco becomes a co64 whose offsets point into the moved media. Only these boxes are
// written; any other top-level box is left out.
void RelocateBeyond4GiB(const fs::path& source, const fs::path& target) {
  auto boxes = ReadBoxTree(source);
  // Where the media payload starts now, and where it will start.
  std::uint64_t offset = 0;
  std::uint64_t oldStart = 0;
  std::vector<std::uint8_t> media;
  for (const Box& b : boxes) {
    if (b.type == "mdat") {
      // The payload starts right after an 8-byte mdat header. If there are several mdat boxes, the
      // last one read is used.
      oldStart = offset + 8;
      media = b.data;
    }
    offset += b.Bytes().size();
  }
  const std::vector<std::uint8_t> ftyp = boxes.front().Bytes();
  // 4 GiB plus 4096 puts every new chunk offset above the 32-bit range.
  const std::uint64_t gap = (std::uint64_t{1} << 32) + 4096;
  const std::uint64_t newStart = ftyp.size() + 16 + gap;
  Box& moov = *std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.type == "moov"; });
  for (Box* stbl : moov.FindAll("trak/mdia/minf/stbl")) {
    for (Box& child : stbl->children) {
      if (child.type != "stco") continue;
      const std::uint32_t count = U32At(child.data, 4);
      std::vector<std::uint8_t> data(child.data.begin(), child.data.begin() + 8);
      // The stco layout is version and flags (4 bytes), a count, then 32-bit offsets; the first 8
      // bytes are copied as they are. Each offset is rebased, so a chunk at oldStart+100 moves to
      // newStart+100.
      for (std::uint32_t i = 0; i < count; ++i) PutU64(data, U32At(child.data, 8 + 4 * i) - oldStart + newStart);
      child.type = "co64";
      child.data = data;
    }
  }
  // pwrite places each piece at its absolute position. Nothing is written between the mdat header
  // and the media, which leaves a hole where the filesystem supports sparse files.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + target.string());
  auto write = [&](const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("cannot write " + target.string());
  };
  write(ftyp, 0);
  std::vector<std::uint8_t> mdatHeader;
  PutU32(mdatHeader, 1);
  mdatHeader.insert(mdatHeader.end(), {'m', 'd', 'a', 't'});
  // The mdat size spans its 16-byte header, the gap and the media, so the hole lies inside mdat's
  // payload.
  PutU64(mdatHeader, 16 + gap + media.size());
  write(mdatHeader, ftyp.size());
  write(media, newStart);  // the gap before it stays a hole
  write(moov.Bytes(), newStart + media.size());
  ::close(fd);
}

// For each track, finds where every sample lies and then rewrites the tables as the variant asks.
// Chunks may be regrouped (manyChunks), offsets widened to co64 (wideOffsets), and sizes packed
// into a 16-bit stz2 (compactSizes). moov must come last, because the rewritten tables may change
// its length.
void RewriteSampleTables(const fs::path& source, const fs::path& target, const TableVariant& variant) {
  auto boxes = ReadBoxTree(source);
  if (boxes.back().type != "moov") throw std::runtime_error("RewriteSampleTables wants moov at the end");
  for (Box* stbl : boxes.back().FindAll("trak/mdia/minf/stbl")) {
    Box* stsz = stbl->Find("stsz");
    Box* stsc = stbl->Find("stsc");
    Box* stco = stbl->Find("stco");
    // A nonzero default sample size means there is no per-sample table, and that case is refused.
    if (U32At(stsz->data, 4) != 0) throw std::runtime_error("RewriteSampleTables wants a size table");
    const std::uint32_t count = U32At(stsz->data, 8);
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t i = 0; i < count; ++i) sizes.push_back(U32At(stsz->data, 12 + 4 * i));

    // Where every sample is now.
    std::vector<std::uint64_t> sampleOffsets;
    // Each stsc entry is 12 bytes: first chunk, samples per chunk, description index. A run covers
    // chunks up to the next entry's first chunk, or through the last chunk. With entries {1,4} and
    // {3,2} over 5 chunks, chunks 1–2 hold 4 samples and chunks 3–5 hold 2. Each sample's offset
    // is its chunk's offset plus the sizes of the earlier samples in that chunk.
    const std::uint32_t chunkCount = U32At(stco->data, 4);
    const std::uint32_t runCount = U32At(stsc->data, 4);
    for (std::uint32_t run = 0; run < runCount; ++run) {
      const std::uint32_t firstChunk = U32At(stsc->data, 8 + 12 * run);
      const std::uint32_t endChunk = run + 1 < runCount ? U32At(stsc->data, 8 + 12 * (run + 1)) : chunkCount + 1;
      for (std::uint32_t chunk = firstChunk; chunk < endChunk; ++chunk) {
        std::uint64_t offset = U32At(stco->data, 8 + 4 * (chunk - 1));
        for (std::uint32_t k = 0; k < U32At(stsc->data, 12 + 12 * run); ++k) {
          sampleOffsets.push_back(offset);
          offset += sizes[sampleOffsets.size() - 1];
        }
      }
    }

    // Without manyChunks the existing chunk offsets are kept and only re-encoded below.
    std::vector<std::uint64_t> offsets(U32At(stco->data, 4));
    for (std::uint32_t i = 0; i < offsets.size(); ++i) offsets[i] = U32At(stco->data, 8 + 4 * i);
    // A chunk grows only while the next sample starts exactly where the previous one ends, so a
    // pattern length of 3 over samples that break after two gives a chunk of 2. An stsc entry is
    // written only when the per-chunk count changes, matching stsc's run semantics, and always
    // with description index 1.
    if (variant.manyChunks) {
      // Chunks of 3, 3, 5, 5, 1, 7, 7, 7, 2 ... samples (fewer where the samples are not adjacent).
      static const std::uint32_t kPattern[] = {3, 3, 5, 5, 1, 7, 7, 7, 2};
      std::vector<std::uint8_t> entries;
      std::uint32_t entryCount = 0;
      std::uint32_t previous = 0;
      offsets.clear();
      for (std::uint32_t sample = 0, chunk = 0; sample < count; ++chunk) {
        std::uint32_t n = 1;
        while (n < kPattern[chunk % std::size(kPattern)] && sample + n < count &&
               sampleOffsets[sample + n] == sampleOffsets[sample + n - 1] + sizes[sample + n - 1])
          ++n;
        offsets.push_back(sampleOffsets[sample]);
        sample += n;
        if (n != previous) {
          PutU32(entries, chunk + 1);
          PutU32(entries, n);
          PutU32(entries, 1);
          ++entryCount;
          previous = n;
        }
      }
      // Four zero bytes for version and flags come before the new entry count.
      stsc->data.assign(4, 0);
      PutU32(stsc->data, entryCount);
      stsc->data.insert(stsc->data.end(), entries.begin(), entries.end());
    }
    // Keeps version and flags, then writes the count and offsets, as 64-bit values when
    // wideOffsets is set.
    stco->data.resize(4);
    PutU32(stco->data, static_cast<std::uint32_t>(offsets.size()));
    for (std::uint64_t o : offsets) variant.wideOffsets ? PutU64(stco->data, o) : PutU32(stco->data, static_cast<std::uint32_t>(o));
    if (variant.wideOffsets) stco->type = "co64";

    if (variant.compactSizes) {
      stsz->type = "stz2";
      // stz2 layout: version and flags (4 bytes), 3 reserved bytes, a field-size byte of 16, the
      // count, then 2-byte big-endian sizes. Any sample above 65535 bytes throws.
      stsz->data.assign(7, 0);
      stsz->data.push_back(16);
      PutU32(stsz->data, count);
      for (std::uint32_t size : sizes) {
        if (size > 0xFFFF) throw std::runtime_error("a sample too large for stz2");
        stsz->data.push_back(static_cast<std::uint8_t>(size >> 8));
        stsz->data.push_back(static_cast<std::uint8_t>(size));
      }
    }
  }
  WriteBoxTree(target, boxes);
}

// Start and end arrive from ffprobe's JSON as strings and are converted with stod. A chapter
// without a title tag gets an empty title.
std::vector<ProbedChapter> ProbeChapters(const fs::path& file) {
  const ProcessResult r = Run({"ffprobe", "-v", "error", "-show_chapters", "-of", "json", FfmpegPath(file)});
  if (!r.succeeded()) throw std::runtime_error("ffprobe: " + r.standardError);
  const auto info = nlohmann::json::parse(r.standardOutput);
  std::vector<ProbedChapter> out;
  for (const auto& c : info["chapters"])
    out.push_back({std::stod(c["start_time"].get<std::string>()), std::stod(c["end_time"].get<std::string>()),
                   c["tags"].value("title", "")});
  return out;
}

// The duration of the whole file, and that of the first audio stream; audio stays at its default
// when there is no audio stream.
ProbedDurations ProbeDurations(const fs::path& file) {
  const auto info = nlohmann::json::parse(ProbeJson(file));
  ProbedDurations d;
  d.format = std::stod(info["format"]["duration"].get<std::string>());
  for (const auto& s : info["streams"])
    if (s["codec_type"] == "audio") {
      d.audio = std::stod(s["duration"].get<std::string>());
      break;
    }
  return d;
}

// Reads framemd5 output for the first video stream. A "#tb 0: num/den" line sets the time base.
// Data rows are stream, dts, pts, duration, size and hash, so seconds are pts times the time base
// and the hash has its leading spaces trimmed. Rows with fewer than six fields are skipped.
std::vector<VideoFrame> DecodeVideoFrames(const fs::path& file) {
  const ProcessResult r =
      Run({"ffmpeg", "-nostdin", "-v", "error", "-i", FfmpegPath(file), "-map", "0:v:0", "-f", "framemd5", "-"});
  if (!r.succeeded()) throw std::runtime_error("ffmpeg framemd5: " + r.standardError);
  std::vector<VideoFrame> frames;
  std::istringstream lines(r.standardOutput);
  std::string line;
  double timeBase = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("#tb 0: ", 0) == 0) {
      const auto slash = line.find('/');
      timeBase = std::stod(line.substr(7, slash - 7)) / std::stod(line.substr(slash + 1));
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream row(line);
    std::string field;
    while (std::getline(row, field, ',')) fields.push_back(field);
    if (fields.size() < 6) continue;
    frames.push_back({std::stod(fields[2]) * timeBase, fields[5].substr(fields[5].find_first_not_of(' '))});
  }
  return frames;
}

// Names are sorted so that comparisons do not depend on directory order.
std::vector<std::string> FolderListing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zentova::cutter::testing
