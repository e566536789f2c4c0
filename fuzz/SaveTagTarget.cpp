#include <algorithm>
#include <functional>
#include <vector>

#include "FuzzTargets.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::fuzz {

using namespace zentova::mp4tag;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

Bytes Contents(const TMemoryStream& s) { return {s.Bytes().begin(), s.Bytes().end()}; }

void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes Box(const char* type, const Bytes& payload, bool full = false) {
  Bytes b;
  Put32(b, static_cast<std::uint32_t>(payload.size() + 8 + (full ? 4 : 0)));
  b.insert(b.end(), type, type + 4);
  if (full) Put32(b, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A small good file: ftyp, moov with one track whose three chunks point into mdat, mdat
// (moov first or last).
Bytes GoodFile(bool moovFirst) {
  Bytes media(96);
  for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<std::uint8_t>(i * 13 + 7);
  const Bytes ftyp = Box("ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0});
  auto moov = [&](std::uint32_t mediaAt) {
    Bytes stco;
    Put32(stco, 3);
    for (std::uint32_t i = 0; i < 3; ++i) Put32(stco, mediaAt + 32 * i);
    Bytes mvhd(96, 0);
    return Box("moov", Cat({Box("mvhd", mvhd, true), Box("trak", Box("mdia", Box("minf", Box("stbl", Box("stco", stco, true))))),
                            Box("udta", Box("meta", Box("ilst", Bytes{}), true))}));
  };
  const std::size_t moovSize = moov(0).size();
  if (moovFirst) return Cat({ftyp, moov(static_cast<std::uint32_t>(ftyp.size() + moovSize + 8)), Box("mdat", media)});
  return Cat({ftyp, Box("mdat", media), moov(static_cast<std::uint32_t>(ftyp.size() + 8))});
}

// The first `moov`'s chunk offsets, or nothing when the file has none that read cleanly.
std::vector<std::uint64_t> ChunkOffsets(const Bytes& file) {
  std::vector<std::uint64_t> offsets;
  try {
    TMemoryStream s(file);
    const auto moov = FindBox(s, 0, s.Size(), "moov", true);
    if (!moov) return offsets;
    std::function<void(std::int64_t, std::int64_t, int)> walk = [&](std::int64_t begin, std::int64_t end, int depth) {
      static constexpr const char* kPath[] = {"trak", "mdia", "minf", "stbl"};
      ForEachBox(s, begin, end, [&](const TBoxHeader& box) {
        if (depth < 4 && box.Is(kPath[depth])) walk(box.PayloadPosition(), box.End(), depth + 1);
        if (depth == 4 && (box.Is("stco") || box.Is("co64"))) {
          const int width = box.Is("stco") ? 4 : 8;
          s.SetPosition(box.PayloadPosition() + 4);
          const std::uint32_t count = ReadUInt32(s);
          for (std::uint32_t i = 0; i < count && s.Position() + width <= box.End(); ++i)
            offsets.push_back(width == 4 ? ReadUInt32(s) : ReadUInt64(s));
        }
        return true;
      });
    };
    walk(moov->PayloadPosition(), moov->End(), 0);
  } catch (const std::exception&) {
  }
  return offsets;
}

// True when a top-level `moov` follows the region: its tables are corrected as well.
bool AnotherMoovAfter(const Bytes& file, std::int64_t from) {
  bool found = false;
  try {
    TMemoryStream s(file);
    ForEachBox(s, from, s.Size(), [&](const TBoxHeader& box) {
      found = found || box.Is("moov");
      return !found;
    }, true);
  } catch (const std::exception&) {
  }
  return found;
}

void SaveAndCheck(TMP4Tag& tag, const Bytes& file, bool buffered, bool keepPadding) {
  TMemoryStream stream(file);
  int result = -1;
  try {
    result = tag.SaveToStream(stream, buffered, keepPadding, {});
  } catch (const TMP4Error&) {
  } catch (const TStreamError&) {
  }
  Require(result == -1 || result == mp4rSuccess || result == mp4rNotMP4 || result == mp4rStcoFailed ||
          result == mp4rCo64Failed || result == mp4rFragmentsFailed);
  const Bytes out = Contents(stream);
  if (result != mp4rSuccess) {
    Require(out == file);  // a failed save writes nothing
    return;
  }
  // Only the region changed: the bytes before it stay, the bytes after it move as a whole.
  const TMP4SaveReport& r = tag.LastSaveReport();
  const std::int64_t oldSize = static_cast<std::int64_t>(file.size());
  const std::int64_t tailStart = r.RegionStart + r.RegionSize;
  Require(r.Written);
  Require(static_cast<std::int64_t>(out.size()) == r.RegionStart + r.MoovSize + (oldSize - tailStart));
  Require(!r.InPlace || r.MoovSize == r.RegionSize);
  if (!file.empty()) Require(std::equal(file.begin(), file.begin() + r.RegionStart, out.begin()));
  // The bytes after the region moved as a whole; where they hold offsets (the fragments' base
  // offsets, the tables of another moov) those moved with them.
  if (r.RegionStart + r.MoovSize <= static_cast<std::int64_t>(out.size()) && tailStart <= oldSize) {
    TMemoryStream expected(file);
    bool shifted = true;
    if (!r.InPlace && r.Shift != 0)
      shifted = ShiftStcoEntries(expected, r.Shift, tailStart) && ShiftCo64Entries(expected, r.Shift, tailStart) &&
                ShiftFragmentOffsets(expected, r.Shift, tailStart);
    if (shifted || !AnotherMoovAfter(file, tailStart))
      Require(std::equal(expected.Bytes().begin() + tailStart, expected.Bytes().end(),
                         out.begin() + r.RegionStart + r.MoovSize));
  }
  // Chunk offsets follow the bytes they point at.
  const auto before = ChunkOffsets(file);
  const auto after = ChunkOffsets(out);
  if (!before.empty()) {
    Require(before.size() == after.size());
    for (std::size_t i = 0; i < before.size(); ++i)
      Require(after[i] == (before[i] >= static_cast<std::uint64_t>(tailStart) && !r.InPlace
                               ? before[i] + static_cast<std::uint64_t>(r.Shift)
                               : before[i]));
  }
  // The tag reads back.
  TMemoryStream written(out);
  TMP4Tag back;
  const int loaded = back.LoadFromStream(written, true);
  Require(loaded == (tag.Count() > 0 ? mp4rSuccess : mp4rNoItems));
  Require(back.Count() == tag.Count());
}

}  // namespace

int FuzzSaveTag(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes input(data, data + size);
  const std::uint8_t mode = data[size - 1];
  const bool buffered = (mode & 2) != 0;
  const bool keepPadding = (mode & 4) != 0;
  TMP4Tag tag;
  if (mode & 1) {
    // A tag read from the bytes, saved into a good file.
    TMemoryStream source(input);
    tag.LoadFromStream(source, true);
    tag.PaddingToWrite = (mode >> 3) * 97;
    SaveAndCheck(tag, GoodFile((mode & 8) != 0), buffered, keepPadding);
  } else {
    // A good tag saved into the bytes.
    tag.SetText("©nam", "Title");
    tag.SetTrack(1, 2);
    tag.SetCommon("MOOD", "com.apple.iTunes", "calm");
    tag.SetTextXtra("WM/Publisher", "House", false);
    tag.PaddingToWrite = (mode >> 3) * 61;
    SaveAndCheck(tag, input, buffered, keepPadding);
  }
  return 0;
}

}  // namespace zentova::fuzz
