/*
 * Reads and rewrites an MP4 file's chapters in two forms: the `chpl` chapter list inside `udta`,
 * and a text chapter track that other tracks name through `tref/chap` references. ReadMovie loads
 * `moov` into a Node tree, which ParseBoxes builds and Serialize writes back. The readers take
 * fields from it with the bounds-checked FieldReader, and the builders make new boxes with
 * PayloadWriter. PlanChapterEdit takes the old forms out of the tree, adds the new track and list,
 * and returns a TMP4ChapterEdit that holds an `mdat` of titles, the new `moov` and the padding for
 * the movie region; it writes nothing. WriteChapterEdit, SaveChaptersAs and SaveChaptersInPlace
 * (through ChapterRegionWriter and SaveMovieRegion) then put that region into a file.
 */
#include "mp4cut/Chapters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <system_error>

#include "mp4tag/Boxes.h"
#include "mp4tag/MP4Tag.h"
#include "mp4tag/SafeSave.h"
#include "mp4tag/Text.h"

namespace zentova {
namespace {

using namespace mp4tag;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// For example, a start of 12.5 s is stored as 125,000,000, and reading divides it back to 12.5.
constexpr double kListUnitsPerSecond = 10'000'000;  // chpl: 100 ns

// ---- Reading fields of a box's payload, bounds checked -------------------------------------

class FieldReader {
 public:
  // Holds only a view, so the payload bytes must outlive the reader; the box name is used only
  // when a read runs past the end and the box is reported as corrupted.
  FieldReader(std::span<const std::uint8_t> bytes, const TAtomName& box) : bytes_(bytes), box_(box) {}
  std::span<const std::uint8_t> Take(std::size_t n) {
    // Compares n with the bytes left instead of computing at_ + n, so a huge n cannot wrap; at_
    // never passes the size, so the subtraction cannot wrap either. With 6 bytes and at_ = 4,
    // Take(4) is reported as corrupted.
    if (n > bytes_.size() - at_) RaiseCorruptedBox(box_);
    const auto part = bytes_.subspan(at_, n);
    at_ += n;
    return part;
  }
  // Goes through Take so that skipping past the end is caught the same way as reading past it.
  void Skip(std::size_t n) { Take(n); }
  std::uint8_t U8() { return Take(1)[0]; }
  std::uint16_t U16() { return GetUInt16BE(Take(2).data()); }
  std::uint32_t U32() { return GetUInt32BE(Take(4).data()); }
  std::uint64_t U64() { return GetUInt64BE(Take(8).data()); }
  // A field that is 32 bits in version 0 of a full box and 64 bits in version 1.
  std::uint64_t Sized(std::uint8_t version) { return version == 1 ? U64() : U32(); }
  // Callers check counts against this before looping or reserving, so a false count in a box
  // cannot cause a huge allocation.
  std::size_t Left() const { return bytes_.size() - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  TAtomName box_;
  std::size_t at_ = 0;
};

// ---- A box tree of the parts of `moov` that the edit changes -------------------------------

struct Node {
  TAtomName type{};
  // Set from IsContainer when parsing; only one of payload and children is used, depending on it.
  bool container = false;
  Bytes payload;               // a leaf's bytes after its header
  std::vector<Node> children;  // a container's boxes, in order

  bool Is(std::string_view name) const { return type == ToAtomName(name); }
  // Returns the first child with the name, so a later duplicate is never found. The pointer points
  // into `children` and is no longer valid after an insert into or erase from that vector.
  Node* Child(std::string_view name) {
    for (Node& c : children)
      if (c.Is(name)) return &c;
    return nullptr;
  }
  // The const_cast only reuses the search above; the search changes nothing.
  const Node* Child(std::string_view name) const { return const_cast<Node*>(this)->Child(name); }
  // Follows the names one level at a time and returns null as soon as one is missing. For example,
  // Path({"mdia", "hdlr"}) on a trak without `mdia` gives null.
  const Node* Path(std::initializer_list<std::string_view> names) const {
    const Node* n = this;
    for (std::string_view name : names)
      if (!n || !(n = n->Child(name))) return nullptr;
    return n;
  }
};

// Only these types are parsed into children. Every other box, such as `mvhd`, `chpl` or `gmhd`,
// stays as opaque payload bytes and is written back unchanged.
bool IsContainer(const TAtomName& type) {
  for (const char* name : {"moov", "trak", "mdia", "minf", "stbl", "udta", "tref", "edts", "dinf"})
    if (type == ToAtomName(name)) return true;
  return false;
}

// Splits a run of sibling boxes. A tail shorter than 8 bytes is dropped. A size of 0 is less than
// the header and is reported as corrupted. A size field of 1 means a 64-bit size follows, so a box
// whose 64-bit size is 24 has a 16-byte header and an 8-byte payload.
std::vector<Node> ParseBoxes(std::span<const std::uint8_t> bytes) {
  std::vector<Node> boxes;
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    Node node;
    // The type is copied before the size checks so that an error can name the box.
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4, 4, node.type.begin());
    std::uint64_t size = GetUInt32BE(bytes.data() + at);
    std::size_t header = 8;
    if (size == 1) {
      if (bytes.size() - at < 16) RaiseCorruptedBox(node.type);
      size = GetUInt64BE(bytes.data() + at + 8);
      header = 16;
    }
    // The size must cover its own header and must fit in what is left of the parent, so a child
    // can never reach past its parent.
    if (size < header || size > bytes.size() - at) RaiseCorruptedBox(node.type);
    const auto payload = bytes.subspan(at + header, static_cast<std::size_t>(size) - header);
    node.container = IsContainer(node.type);
    // Recursion builds the whole tree of container types; leaves keep their own copy of their
    // bytes.
    if (node.container) node.children = ParseBoxes(payload);
    else node.payload.assign(payload.begin(), payload.end());
    boxes.push_back(std::move(node));
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

// The size passed in includes the header. A size over 32 bits gets the 16-byte form, with a size
// field of 1 and the 64-bit size after the type; any other size gets the 8-byte form.
void AppendHeader(Bytes& out, const TAtomName& type, std::uint64_t size) {
  std::array<std::uint8_t, 16> h{};
  if (size > 0xFFFFFFFFu) {
    PutUInt32BE(h.data(), 1);
    std::copy(type.begin(), type.end(), h.begin() + 4);
    PutUInt64BE(h.data() + 8, size);
    out.insert(out.end(), h.begin(), h.begin() + 16);
  } else {
    PutUInt32BE(h.data(), static_cast<std::uint32_t>(size));
    std::copy(type.begin(), type.end(), h.begin() + 4);
    out.insert(out.end(), h.begin(), h.begin() + 8);
  }
}

// A container's body is its children serialized again, so every size on the path to an edited box
// is recomputed from the tree rather than kept from the file.
void Serialize(const Node& node, Bytes& out) {
  Bytes body;
  if (node.container)
    for (const Node& c : node.children) Serialize(c, body);
  else
    body = node.payload;
  AppendHeader(out, node.type, BoxSizeWithHeader(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

Bytes Serialized(const Node& node) {
  Bytes out;
  Serialize(node, out);
  return out;
}

// Big-endian payload writing.
class PayloadWriter {
 public:
  // Every method returns the writer so that calls chain. Take and Leaf move the bytes out, and in
  // this file no writer is used again after either.
  PayloadWriter& U8(std::uint8_t v) { return Put(&v, 1); }
  PayloadWriter& U16(std::uint16_t v) {
    std::array<std::uint8_t, 2> b{};
    PutUInt16BE(b.data(), v);
    return Put(b.data(), 2);
  }
  PayloadWriter& U32(std::uint32_t v) {
    std::array<std::uint8_t, 4> b{};
    PutUInt32BE(b.data(), v);
    return Put(b.data(), 4);
  }
  PayloadWriter& U64(std::uint64_t v) {
    std::array<std::uint8_t, 8> b{};
    PutUInt64BE(b.data(), v);
    return Put(b.data(), 8);
  }
  PayloadWriter& Zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  // Writes the raw bytes only, with no length and no terminator; callers write any length field
  // themselves.
  PayloadWriter& Text(std::string_view s) { return Put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
  PayloadWriter& Put(const std::uint8_t* p, std::size_t n) {
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  PayloadWriter& Put(const Bytes& b) { return Put(b.data(), b.size()); }
  Bytes Take() { return std::move(bytes_); }
  // A full box's version and flags.
  PayloadWriter& VersionFlags(std::uint8_t version, std::uint32_t flags) { return U32(std::uint32_t{version} << 24 | flags); }
  Node Leaf(std::string_view type) { return Node{ToAtomName(type), false, std::move(bytes_), {}}; }

 private:
  Bytes bytes_;
};

Node Container(std::string_view type, std::vector<Node> children) {
  // An empty children list is allowed; PlanChapterEdit fills such boxes in later.
  return Node{ToAtomName(type), true, {}, std::move(children)};
}

// ---- What the edit needs to know of the movie ---------------------------------------------

struct MovieHeader {
  std::uint8_t version = 0;
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  // Remembered so that PlanChapterEdit can patch next_track_ID in place without rebuilding `mvhd`.
  std::size_t nextTrackIdOffset = 0;  // in the payload
  std::uint32_t nextTrackId = 0;
};

// The payload holds version and flags (4 bytes), the two times (8 or 16), the timescale (4), the
// duration (4 or 8) and then 76 bytes before next_track_ID. That puts next_track_ID at offset 96
// in version 0 and at offset 108 in version 1.
MovieHeader ReadMovieHeader(const Node& mvhd) {
  FieldReader in(mvhd.payload, mvhd.type);
  MovieHeader h;
  h.version = in.U8();
  in.Skip(3);
  in.Skip(h.version == 1 ? 16 : 8);  // creation and modification times
  h.timescale = in.U32();
  h.duration = in.Sized(h.version);
  in.Skip(4 + 2 + 10 + 36 + 24);  // rate, volume, reserved, matrix, pre-defined
  h.nextTrackIdOffset = mvhd.payload.size() - in.Left();
  h.nextTrackId = in.U32();
  // Every conversion to seconds later divides by this timescale.
  if (h.timescale == 0) RaiseCorruptedBox(mvhd.type);
  return h;
}

// The track ID comes right after version, flags and the two times, at payload offset 12 in version
// 0 and 20 in version 1. A trak with no `tkhd` is reported as corrupted.
std::uint32_t TrackId(const Node& trak) {
  const Node* tkhd = trak.Child("tkhd");
  if (!tkhd) RaiseCorruptedBox(trak.type);
  FieldReader in(tkhd->payload, tkhd->type);
  const std::uint8_t version = in.U8();
  in.Skip(3 + (version == 1 ? 16 : 8));
  return in.U32();
}

// The handler type sits after version, flags and a 4-byte pre-defined field, at offset 8. A track
// without `hdlr` is not an error here.
TAtomName Handler(const Node& trak) {
  const Node* hdlr = trak.Path({"mdia", "hdlr"});
  if (!hdlr) return {};
  FieldReader in(hdlr->payload, hdlr->type);
  in.Skip(8);
  TAtomName type{};
  const auto b = in.Take(4);
  std::copy(b.begin(), b.end(), type.begin());
  return type;
}

// The timescale uses the same layout as the track ID in `tkhd`: offset 12 in version 0 and 20 in
// version 1. A missing `mdhd` or a zero timescale is reported as corrupted.
std::uint32_t MediaTimescale(const Node& trak) {
  const Node* mdhd = trak.Path({"mdia", "mdhd"});
  if (!mdhd) RaiseCorruptedBox(trak.type);
  FieldReader in(mdhd->payload, mdhd->type);
  const std::uint8_t version = in.U8();
  in.Skip(3 + (version == 1 ? 16 : 8));
  const std::uint32_t timescale = in.U32();
  if (timescale == 0) RaiseCorruptedBox(mdhd->type);
  return timescale;
}

// Every whole 4-byte ID in `tref/chap`; 1 to 3 trailing bytes are ignored, and a track with no
// such box gives an empty list.
std::vector<std::uint32_t> ChapterReferences(const Node& trak) {
  std::vector<std::uint32_t> ids;
  if (const Node* chap = trak.Path({"tref", "chap"})) {
    FieldReader in(chap->payload, chap->type);
    while (in.Left() >= 4) ids.push_back(in.U32());
  }
  return ids;
}

// The chunk offsets of a track (stco or co64).
std::vector<std::uint64_t> ChunkOffsets(const Node& trak) {
  // Uses `stco` when present and looks for `co64` only when it is absent. Returns an empty list
  // when neither table exists or there is no `stbl`.
  std::vector<std::uint64_t> offsets;
  const Node* stbl = trak.Path({"mdia", "minf", "stbl"});
  if (!stbl) return offsets;
  const Node* table = stbl->Child("stco");
  const bool wide = table == nullptr;
  if (wide) table = stbl->Child("co64");
  if (!table) return offsets;
  FieldReader in(table->payload, table->type);
  in.Skip(4);
  const std::uint32_t count = in.U32();
  // The count is checked against the bytes actually present before reserving, with 8 bytes per
  // entry for co64 and 4 for stco.
  if (count > in.Left() / (wide ? 8 : 4)) RaiseCorruptedBox(table->type);
  offsets.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) offsets.push_back(wide ? in.U64() : in.U32());
  return offsets;
}

struct Movie {
  Node moov;
  MovieHeader header;
};

// The file's `moov`, read whole; a fragmented file is refused for an edit.
Movie ReadMovie(TStream& s, bool forEdit) {
  // Only top-level boxes are scanned. The first `moov` is kept, and a `moof` anywhere at that
  // level marks the file as fragmented.
  const std::int64_t size = s.Size();
  std::optional<TBoxHeader> moov;
  bool fragmented = false;
  ForEachBox(
      s, 0, size,
      [&](const TBoxHeader& box) {
        if (box.Is("moov") && !moov) moov = box;
        if (box.Is("moof")) fragmented = true;
        return true;
      },
      true);
  if (!moov) throw TMP4Error("Not an MP4 file with a movie: there is no moov box");
  // 256 * 1024 * 1024 is 268,435,456 bytes, checked before the whole payload is allocated.
  if (moov->Size > 256 * 1024 * 1024) throw TMP4Error("The moov box is too large to edit");
  Movie movie;
  Bytes bytes(static_cast<std::size_t>(moov->PayloadSize()));
  s.SetPosition(moov->PayloadPosition());
  s.ReadBuffer(bytes);
  // Only the payload is parsed; the new moov node gets its header again from Serialize.
  movie.moov = Container("moov", ParseBoxes(bytes));
  // Reading chapters is still allowed on fragmented files; only an edit refuses them, both for a
  // top-level `moof` and for `mvex` inside `moov`.
  if (forEdit && (fragmented || movie.moov.Child("mvex"))) throw TMP4Error("Fragmented MP4 files cannot take chapters");
  const Node* mvhd = movie.moov.Child("mvhd");
  if (!mvhd) throw TMP4Error("Corrupted MP4 file: the moov box has no mvhd");
  movie.header = ReadMovieHeader(*mvhd);
  return movie;
}

// ---- Reading the two forms ----------------------------------------------------------------

std::vector<TMP4Chapter> ReadChapterList(const Node& chpl) {
  // The layout is version and flags, then 4 more bytes in version 1 only, then an 8-bit count.
  // Each entry is a 64-bit start in 100 ns units and a title with an 8-bit length. A start of
  // 300,000,000 reads as 30 s.
  FieldReader in(chpl.payload, chpl.type);
  const std::uint8_t version = in.U8();
  in.Skip(3);
  if (version == 1) in.Skip(4);
  const unsigned count = in.U8();
  std::vector<TMP4Chapter> list;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t start = in.U64();
    const auto title = in.Take(in.U8());
    list.push_back({static_cast<double>(start) / kListUnitsPerSecond, DecodeUtf8(title)});
  }
  return list;
}

// A chapter sample: 16-bit length, then the text in UTF-8 (or UTF-16 with a byte-order mark).
std::string SampleTitle(std::span<const std::uint8_t> sample) {
  // A sample under 2 bytes has no title. The stated length is clamped to the bytes present, so a
  // false length cannot read past the sample.
  if (sample.size() < 2) return {};
  const std::size_t length = std::min<std::size_t>(GetUInt16BE(sample.data()), sample.size() - 2);
  const auto text = sample.subspan(2, length);
  if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
    Bytes le(text.begin() + 2, text.end());  // big-endian to little-endian pairs
    // Swaps each byte pair, so the big-endian 00 41 becomes 41 00 for the little-endian decoder; a
    // lone trailing byte stays as it is.
    for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
    return DecodeUtf16LE(le);
  }
  return DecodeUtf8(text);
}

// The samples of a chapter track with their presentation times.
std::vector<TMP4Chapter> ReadChapterTrack(TStream& s, const Node& trak, const MovieHeader& movie) {
  // Rebuilds each sample's decoding time from stts, its size from stsz and its file offset from
  // stsc and the chunk offsets. It then maps times through the first edit and reads each sample's
  // bytes from the stream.
  const Node* stbl = trak.Path({"mdia", "minf", "stbl"});
  if (!stbl) return {};
  const double mediaScale = MediaTimescale(trak);

  // Decoding times from stts.
  std::vector<std::uint64_t> times;
  if (const Node* stts = stbl->Child("stts")) {
    FieldReader in(stts->payload, stts->type);
    in.Skip(4);
    const std::uint32_t runs = in.U32();
    std::uint64_t t = 0;
    for (std::uint32_t r = 0; r < runs; ++r) {
      const std::uint32_t count = in.U32(), delta = in.U32();
      // The count is checked on its own first, so the sum cannot wrap; together the runs may give
      // at most 100,000 times.
      if (count > 100000 || times.size() + count > 100000) RaiseCorruptedBox(stts->type);
      // A run with count 3 and delta 600 that starts at t = 0 gives the times 0, 600 and 1200.
      for (std::uint32_t k = 0; k < count; ++k, t += delta) times.push_back(t);
    }
  }
  // Sizes from stsz, places from stsc and the chunk offsets.
  std::vector<std::uint32_t> sizes;
  if (const Node* stsz = stbl->Child("stsz")) {
    FieldReader in(stsz->payload, stsz->type);
    in.Skip(4);
    const std::uint32_t common = in.U32(), count = in.U32();
    // Only a per-sample table (common size 0) must hold `count` entries; with a common size
    // nothing more is read. At most 100,000 sizes are kept.
    if (common == 0 && count > in.Left() / 4) RaiseCorruptedBox(stsz->type);
    for (std::uint32_t k = 0; k < std::min<std::uint32_t>(count, 100000); ++k) sizes.push_back(common ? common : in.U32());
  }
  const std::vector<std::uint64_t> chunks = ChunkOffsets(trak);
  std::vector<std::uint64_t> offsets;
  if (const Node* stsc = stbl->Child("stsc")) {
    FieldReader in(stsc->payload, stsc->type);
    in.Skip(4);
    const std::uint32_t entries = in.U32();
    std::vector<std::array<std::uint32_t, 2>> runs;  // first chunk (1-based), samples per chunk
    for (std::uint32_t e = 0; e < entries; ++e) {
      const std::uint32_t first = in.U32(), perChunk = in.U32();
      in.Skip(4);
      runs.push_back({first, perChunk});
    }
    std::size_t sample = 0;
    for (std::size_t r = 0; r < runs.size() && sample < sizes.size(); ++r) {
      // A run covers chunks from its first chunk to the one before the next run's first chunk; the
      // last run goes to the final chunk. With runs (1, 2) and (3, 1) and 4 chunks, chunks 1 and 2
      // hold 2 samples each, and chunks 3 and 4 hold 1 each.
      const std::uint64_t lastChunk = r + 1 < runs.size() ? runs[r + 1][0] - 1ull : chunks.size();
      // c >= 1 and c <= chunks.size() keep chunks[c - 1] in range whatever the table says.
      for (std::uint64_t c = runs[r][0]; c >= 1 && c <= lastChunk && c <= chunks.size() && sample < sizes.size(); ++c) {
        std::uint64_t at = chunks[c - 1];
        for (std::uint32_t k = 0; k < runs[r][1] && sample < sizes.size(); ++k, ++sample) {
          offsets.push_back(at);
          // Samples in a chunk lie back to back, so each one starts where the one before it ends.
          at += sizes[sample];
        }
      }
    }
  }

  // The presentation: empty edits first, then the media from the first edit's media time.
  double emptySeconds = 0;
  std::int64_t mediaStart = 0;
  // Each leading edit with media time -1 adds its length, in movie ticks, to emptySeconds. The
  // first edit that is not empty gives mediaStart, and later edits are ignored. With a movie
  // timescale of 1000, an empty edit of 5000 adds 5 s.
  if (const Node* elst = trak.Path({"edts", "elst"})) {
    FieldReader in(elst->payload, elst->type);
    const std::uint8_t version = in.U8();
    in.Skip(3);
    const std::uint32_t entries = in.U32();
    for (std::uint32_t e = 0; e < entries; ++e) {
      const std::uint64_t duration = in.Sized(version);
      const std::int64_t mediaTime = version == 1 ? static_cast<std::int64_t>(in.U64())
                                                  : static_cast<std::int32_t>(in.U32());
      in.Skip(4);
      if (mediaTime == -1) {
        emptySeconds += static_cast<double>(duration) / movie.timescale;
        continue;
      }
      mediaStart = mediaTime;
      break;
    }
  }

  std::vector<TMP4Chapter> chapters;
  // Only samples present in all three tables are used.
  const std::size_t n = std::min({times.size(), sizes.size(), offsets.size()});
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<std::int64_t>(times[i]) < mediaStart) continue;
    // At most 65537 bytes are read: the 2-byte length plus the largest 16-bit text length.
    Bytes sample(std::min<std::uint32_t>(sizes[i], 65537));
    s.SetPosition(static_cast<std::int64_t>(offsets[i]));
    // A short read means the offset or size points past the end of the file, and it throws instead
    // of decoding partial data.
    if (s.Read(sample.data(), sample.size()) != sample.size()) throw TStreamError("A chapter title lies past the end of the file");
    // With emptySeconds 5, mediaStart 0, a time of 6000 and a media scale of 600, the chapter
    // starts at 5 + 10 = 15 s.
    const double start = emptySeconds + static_cast<double>(static_cast<std::int64_t>(times[i]) - mediaStart) / mediaScale;
    chapters.push_back({start, SampleTitle(sample)});
  }
  return chapters;
}

TMP4ChapterLists ReadChapters(TStream& s, const Movie& movie) {
  // Either form may come back empty. The track is the first text track named by a chap reference,
  // taken in moov order; IDs that match no track, or that name a non-text track, are passed over.
  TMP4ChapterLists lists;
  if (const Node* chpl = movie.moov.Path({"udta", "chpl"})) lists.List = ReadChapterList(*chpl);
  // The first text track that a `chap` reference names.
  for (const Node& trak : movie.moov.children) {
    if (!trak.Is("trak")) continue;
    for (std::uint32_t id : ChapterReferences(trak))
      for (const Node& target : movie.moov.children)
        if (target.Is("trak") && TrackId(target) == id && Handler(target) == ToAtomName("text")) {
          lists.Track = ReadChapterTrack(s, target, movie.header);
          return lists;
        }
  }
  return lists;
}

// ---- Building the new chapter forms --------------------------------------------------------

// Titles as the chapter list holds them: at most 255 bytes, cut at a character's start.
std::string_view ListTitle(std::string_view title) {
  if (title.size() <= 255) return title;
  // Backs up from byte 255 over continuation bytes (10xxxxxx), so a character that crosses the cut
  // is dropped whole. If a 2-byte character sits at bytes 254 and 255, n becomes 254 and bytes 0
  // to 253 are kept.
  std::size_t n = 255;
  while (n > 0 && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80) --n;
  return title.substr(0, n);
}

Node ChapterList(const std::vector<TMP4Chapter>& chapters) {
  PayloadWriter w;
  // Version 1 with the 4 extra bytes zeroed, the same layout ReadChapterList reads.
  w.VersionFlags(1, 0).U32(0);
  // The list holds at most kMaxListedChapters entries, and the count is written as a single byte.
  const std::size_t count = std::min(chapters.size(), kMaxListedChapters);
  w.U8(static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view title = ListTitle(chapters[i].Title);
    w.U64(static_cast<std::uint64_t>(std::llround(chapters[i].Start * kListUnitsPerSecond)));
    // ListTitle keeps the title at 255 bytes or less, so its length fits the 8-bit field.
    w.U8(static_cast<std::uint8_t>(title.size())).Text(title);
  }
  return w.Leaf("chpl");
}

// One chapter sample: 16-bit length, UTF-8 title, and an `encd` box naming UTF-8 (0x100).
Bytes ChapterSample(std::string_view title) {
  if (title.size() > 0xFFFF) title = title.substr(0, 0xFFFF);
  PayloadWriter w;
  // The `encd` box is 12 bytes: size, type and the 4-byte value. A title of "Intro" makes a sample
  // of 2 + 5 + 12 = 19 bytes.
  w.U16(static_cast<std::uint16_t>(title.size())).Text(title).U32(12).Text("encd").U32(0x100);
  return w.Take();
}

struct ChapterTrackLayout {
  std::vector<std::uint32_t> durations;  // media ticks of each sample
  std::uint64_t emptyEdit = 0;           // movie ticks before the first chapter
  std::uint64_t mediaDuration = 0;       // media ticks
};

// Sample i spans from chapter i's start to chapter i + 1's. The first sample is shown after an
// empty edit (movie ticks), and lasts from the tick the edit ends at, so that every later start
// is exact in media ticks. The last lasts to the end of the movie, plus the empty edit, so that
// the media is as long as the movie: the edit list clips it, and readers that end the last
// chapter with the media's duration end it at the end of the movie.
ChapterTrackLayout LayOutChapterTrack(const std::vector<TMP4Chapter>& chapters, const MovieHeader& movie,
                                      std::uint32_t mediaScale) {
  // Needs chapters that are not empty, in increasing order and ending before the movie ends;
  // PlanChapterEdit checks all three before calling.
  ChapterTrackLayout layout;
  const double movieSeconds = static_cast<double>(movie.duration) / movie.timescale;
  std::vector<std::int64_t> starts;
  for (const TMP4Chapter& c : chapters) starts.push_back(std::llround(c.Start * mediaScale));
  layout.emptyEdit = static_cast<std::uint64_t>(std::llround(chapters.front().Start * movie.timescale));
  // Converts the empty edit back from its rounded movie ticks, so the first sample ends on the
  // media tick that matches where the edit ends.
  const std::int64_t emptyMedia = std::llround(static_cast<double>(layout.emptyEdit) / movie.timescale * mediaScale);
  // At least one tick past the last start, so the last sample always has a positive length.
  const std::int64_t end = std::max<std::int64_t>(std::llround(movieSeconds * mediaScale), starts.back() + 1);
  // With movie timescale 1000, duration 60000, media scale 1000 and starts at 2, 10 and 30 s, the
  // empty edit is 2000. The durations are 8000, 20000 and 60000 + 2000 - 30000 = 32000, and the
  // media lasts 60000.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::int64_t from = i == 0 ? emptyMedia : starts[i];
    const std::int64_t to = i + 1 < starts.size() ? starts[i + 1] : end + emptyMedia;
    // Each duration must be positive and fit the 32-bit stts field; rounding two close starts to
    // the same tick also lands here.
    if (to - from <= 0 || to - from > 0xFFFFFFFFll) throw TMP4Error("The chapter starts are not in order");
    layout.durations.push_back(static_cast<std::uint32_t>(to - from));
    layout.mediaDuration += static_cast<std::uint64_t>(to - from);
  }
  return layout;
}

// QuickTime's description of a text sample (display flags, justification, colours, box, the
// default style with font 1) and its font table (font 1, no name), which QuickTime players
// need to take the track for chapters.
constexpr std::array<std::uint8_t, 43> kTextDescription{
    0, 0, 0, 1,  0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 13, 'f', 't', 'a', 'b', 0, 1, 0, 1, 0};

Node ChapterTrack(std::uint32_t id, const ChapterTrackLayout& layout, const MovieHeader& movie, std::uint32_t mediaScale,
                  const std::vector<Bytes>& samples, std::uint64_t chunkOffset, bool wideOffsets) {
  // Each header takes its 64-bit version only when its duration needs it; the media and movie
  // durations are checked separately.
  const bool longMedia = layout.mediaDuration > 0xFFFFFFFFu;
  const bool longMovie = movie.duration > 0xFFFFFFFFu;
  constexpr std::array<std::uint32_t, 9> kIdentity{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

  PayloadWriter tkhd;  // flags 0, disabled: players take it for chapters, not for a text stream
  // Version, flags 0, zeroed creation and modification times, the track ID, 4 reserved bytes and
  // the duration in movie ticks.
  tkhd.VersionFlags(longMovie ? 1 : 0, 0).Zeros(longMovie ? 16 : 8).U32(id).U32(0);
  if (longMovie) tkhd.U64(movie.duration);
  else tkhd.U32(static_cast<std::uint32_t>(movie.duration));
  tkhd.Zeros(8).U16(0).U16(0).U16(0).U16(0);  // reserved, layer, alternate group, volume, reserved
  for (std::uint32_t m : kIdentity) tkhd.U32(m);
  tkhd.U32(0).U32(0);  // width, height

  PayloadWriter elst;
  // Two entries when the first chapter starts after 0 (an empty edit, then the media), otherwise
  // one.
  elst.VersionFlags(longMovie ? 1 : 0, 0).U32(layout.emptyEdit > 0 ? 2 : 1);
  auto edit = [&](std::uint64_t duration, std::int64_t mediaTime) {
    // In version 0 a media time of -1 is written as 0xFFFFFFFF, which ReadChapterTrack reads back
    // as -1.
    if (longMovie) elst.U64(duration).U64(static_cast<std::uint64_t>(mediaTime));
    else elst.U32(static_cast<std::uint32_t>(duration)).U32(static_cast<std::uint32_t>(mediaTime));
    elst.U32(0x10000);  // rate 1.0
  };
  if (layout.emptyEdit > 0) edit(layout.emptyEdit, -1);
  // The media edit covers the rest of the movie; the min keeps the subtraction from wrapping. In
  // the example above it is 60000 - 2000 = 58000.
  edit(movie.duration - std::min(layout.emptyEdit, movie.duration), 0);

  PayloadWriter mdhd;
  mdhd.VersionFlags(longMedia ? 1 : 0, 0).Zeros(longMedia ? 16 : 8).U32(mediaScale);
  if (longMedia) mdhd.U64(layout.mediaDuration);
  else mdhd.U32(static_cast<std::uint32_t>(layout.mediaDuration));
  mdhd.U16(0x55C4).U16(0);  // language "und"
  PayloadWriter hdlr;
  // Pre-defined 0, handler type `text`, 12 reserved bytes, then the name "Chapters" ended by a
  // zero byte.
  hdlr.VersionFlags(0, 0).U32(0).Text("text").Zeros(12).Text("Chapters").U8(0);

  // QuickTime's base media header, with the text track's matrix.
  PayloadWriter gmin;
  gmin.VersionFlags(0, 0).U16(0x40).U16(0x8000).U16(0x8000).U16(0x8000).U16(0).U16(0);
  PayloadWriter matrix;
  for (std::uint32_t m : kIdentity) matrix.U32(m);
  PayloadWriter gmhd;
  // `gmhd` is built as a leaf whose payload is its two serialized child boxes, which gives the
  // same bytes a container would.
  gmhd.Put(Serialized(gmin.Leaf("gmin"))).Put(Serialized(matrix.Leaf("text")));

  PayloadWriter url;
  url.VersionFlags(0, 1);  // the media is in this file
  PayloadWriter dref;
  dref.VersionFlags(0, 0).U32(1);
  dref.Put(Serialized(url.Leaf("url ")));

  PayloadWriter text;
  // Six reserved bytes and data reference index 1, which is the single `url ` entry in `dref`.
  text.Zeros(6).U16(1).Put(kTextDescription.data(), kTextDescription.size());
  PayloadWriter stsd;
  stsd.VersionFlags(0, 0).U32(1).Put(Serialized(text.Leaf("text")));

  // Equal durations next to each other share an stts entry, so 8000, 8000, 20000 gives (2, 8000)
  // and (1, 20000).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // count, duration
  for (std::uint32_t d : layout.durations) {
    if (!runs.empty() && runs.back().second == d) ++runs.back().first;
    else runs.push_back({1, d});
  }
  PayloadWriter stts;
  stts.VersionFlags(0, 0).U32(static_cast<std::uint32_t>(runs.size()));
  for (const auto& [count, d] : runs) stts.U32(count).U32(d);
  const auto count = static_cast<std::uint32_t>(samples.size());
  PayloadWriter stsc;
  // A single entry: from chunk 1 on, each chunk holds `count` samples and uses description 1. With
  // one chunk offset, that is every title.
  stsc.VersionFlags(0, 0).U32(1).U32(1).U32(count).U32(1);  // one chunk holds every title
  PayloadWriter stsz;
  // A common size of 0 means each sample's size follows in the table.
  stsz.VersionFlags(0, 0).U32(0).U32(count);
  for (const Bytes& sample : samples) stsz.U32(static_cast<std::uint32_t>(sample.size()));
  PayloadWriter stco;
  stco.VersionFlags(0, 0).U32(1);
  // The caller picks co64 when the titles' offset does not fit 32 bits.
  if (wideOffsets) stco.U64(chunkOffset);
  else stco.U32(static_cast<std::uint32_t>(chunkOffset));

  Node stbl = Container("stbl", {stsd.Leaf("stsd"), stts.Leaf("stts"), stsc.Leaf("stsc"), stsz.Leaf("stsz"),
                                 stco.Leaf(wideOffsets ? "co64" : "stco")});
  Node minf = Container("minf", {gmhd.Leaf("gmhd"), Container("dinf", {dref.Leaf("dref")}), std::move(stbl)});
  Node mdia = Container("mdia", {mdhd.Leaf("mdhd"), hdlr.Leaf("hdlr"), std::move(minf)});
  return Container("trak", {tkhd.Leaf("tkhd"), Container("edts", {elst.Leaf("elst")}), std::move(mdia)});
}

// Refuses a file whose media lies inside the region the edit rewrites.
void CheckNoMediaInRegion(const std::vector<std::uint64_t>& chunks, std::int64_t from, std::int64_t to) {
  // The region is [from, to): an offset equal to `to` is outside it. Media there would be
  // overwritten when the region is written, so the edit stops before anything is written.
  for (std::uint64_t c : chunks)
    if (c >= static_cast<std::uint64_t>(from) && c < static_cast<std::uint64_t>(to))
      throw TMP4Error("Media data lies inside the moov region; the file is left as it is");
}

void CopyRange(TStream& from, std::int64_t position, std::int64_t count, TStream& to) {
  // The source position is set here, but the target keeps writing from where it is, so calls must
  // come in file order.
  if (count <= 0) return;
  from.SetPosition(position);
  auto* fileFrom = dynamic_cast<TFileStream*>(&from);
  auto* fileTo = dynamic_cast<TFileStream*>(&to);
  if (fileFrom && fileTo) fileTo->CopyFromFile(*fileFrom, count);
  else to.CopyFrom(from, count);
}

void WriteRegion(TStream& s, const TMP4ChapterEdit& edit) {
  // The titles come first, then `moov`, then the padding. ChapterTrack's chunk offset depends on
  // this order.
  s.WriteBuffer(edit.ChapterData);
  s.WriteBuffer(edit.Moov);
  if (edit.Padding > 0) {
    // Padding is the size of the whole `free` box, its 8-byte header included, so it must be 0 or
    // at least 8; PlanChapterEdit keeps it that way.
    WriteBoxHeader(s, "free", edit.Padding);
    WriteZeros(s, edit.Padding - 8);
  }
}

}  // namespace

TMP4ChapterLists ReadChapters(TStream& Stream) {
  // No edit checks here, so fragmented files can still have their chapters read.
  const Movie movie = ReadMovie(Stream, false);
  return ReadChapters(Stream, movie);
}

TMP4ChapterEdit PlanChapterEdit(TStream& Stream, const std::vector<TMP4Chapter>& Chapters, std::uint32_t Padding,
                                bool FitRegion) {
  // Starts must be finite, not negative and strictly increasing; 0 followed by 0 fails because the
  // second start is not greater than the first.
  if (Chapters.empty()) throw TMP4Error("There are no chapters to write");
  for (std::size_t i = 0; i < Chapters.size(); ++i)
    if (!std::isfinite(Chapters[i].Start) || Chapters[i].Start < 0 || (i > 0 && Chapters[i].Start <= Chapters[i - 1].Start))
      throw TMP4Error("The chapter starts are not in order");

  Movie movie = ReadMovie(Stream, true);
  const double movieSeconds = static_cast<double>(movie.header.duration) / movie.header.timescale;
  // A start equal to the movie length is refused too, since its part would be empty.
  if (Chapters.back().Start >= movieSeconds) throw TMP4Error("A chapter starts at or after the end of the movie");
  TMP4ChapterEdit edit;
  edit.FileSize = Stream.Size();
  edit.Replaced = ReadChapters(Stream, movie);
  // The new titles, `moov` and padding replace the bytes from RegionStart up to RegionEnd.
  const TMovieRegion region = LocateMovieRegion(Stream);
  edit.RegionStart = region.Start;
  edit.RegionEnd = region.TailStart();

  // Out with the old forms: the chapter list, every track a `chap` reference names (but never
  // an audio track), and the references. The old titles stay where they are, unreferenced.
  Node& moov = movie.moov;
  // IDs are gathered from all tracks first, since a referencing track may come after the track it
  // names.
  std::vector<std::uint32_t> referenced;
  for (const Node& trak : moov.children)
    if (trak.Is("trak"))
      for (std::uint32_t id : ChapterReferences(trak)) referenced.push_back(id);
  std::uint32_t maxId = 0;
  std::uint32_t mediaScale = 0;
  std::vector<Node> children;
  for (Node& box : moov.children) {
    if (box.Is("trak")) {
      const std::uint32_t id = TrackId(box);
      const bool audio = Handler(box) == ToAtomName("soun");
      // A named track is dropped unless it is audio; a named sound track stays, although its
      // references are still removed.
      if (!audio && std::find(referenced.begin(), referenced.end(), id) != referenced.end()) continue;
      // Checked only for tracks that stay, since a dropped track's data no longer matters.
      CheckNoMediaInRegion(ChunkOffsets(box), edit.RegionStart, edit.RegionEnd);
      maxId = std::max(maxId, id);
      // The first audio track's media timescale becomes the chapter track's, so 44100 Hz audio
      // gives chapter ticks of 1/44100 s.
      if (audio && mediaScale == 0) mediaScale = MediaTimescale(box);
      if (Node* tref = box.Child("tref")) {
        std::erase_if(tref->children, [](const Node& r) { return r.Is("chap"); });
        // A `tref` left with no references is removed whole rather than written empty.
        if (tref->children.empty()) std::erase_if(box.children, [](const Node& c) { return c.Is("tref"); });
      }
    } else if (box.Is("udta")) {
      std::erase_if(box.children, [](const Node& c) { return c.Is("chpl"); });
    }
    // Every other box stays, in its original order; `box` is moved from, and `moov.children` is
    // replaced next.
    children.push_back(std::move(box));
  }
  moov.children = std::move(children);
  // Only the in-memory tree has been changed at this point, so throwing here leaves the file as it
  // was.
  if (mediaScale == 0) throw TMP4Error("The file has no audio track to give chapters");

  // In with the new: a chapter track after the last track, referenced by every audio and
  // video track; the chapter list at the end of `udta`.
  const std::uint32_t id =
      movie.header.nextTrackId > maxId && movie.header.nextTrackId != 0xFFFFFFFFu ? movie.header.nextTrackId : maxId + 1;
  Node& mvhd = *moov.Child("mvhd");
  // The ID is mvhd's next_track_ID when that is above every kept ID and not 0xFFFFFFFF, otherwise
  // maxId + 1. With kept IDs 1 and 2 and next_track_ID 3, the track gets 3 and mvhd is patched to
  // 4.
  PutUInt32BE(mvhd.payload.data() + movie.header.nextTrackIdOffset, id + 1);
  for (Node& trak : moov.children) {
    if (!trak.Is("trak")) continue;
    const TAtomName handler = Handler(trak);
    // Only sound and video tracks get a reference to the chapter track.
    if (handler != ToAtomName("soun") && handler != ToAtomName("vide")) continue;
    PayloadWriter chap;
    chap.U32(id);
    Node* tref = trak.Child("tref");
    if (!tref) {
      const auto mdia = std::find_if(trak.children.begin(), trak.children.end(), [](const Node& c) { return c.Is("mdia"); });
      // A new `tref` goes before `mdia`, or at the end if there is none. The pointer comes from
      // insert's result, so a reallocation of `children` cannot leave it dangling.
      tref = &*trak.children.insert(mdia, Container("tref", {}));
    }
    tref->children.push_back(chap.Leaf("chap"));
  }
  // When `udta` is missing it is added at the end of `moov`, and the list always goes last inside
  // it.
  if (!moov.Child("udta")) moov.children.push_back(Container("udta", {}));
  moov.Child("udta")->children.push_back(ChapterList(Chapters));

  // The titles open the region, so their offset is known now and never moves with the rest.
  std::vector<Bytes> samples;
  Bytes titles;
  // Samples are joined in chapter order, matching the order of the stsz sizes, so sample i lies at
  // titlesAt plus the sizes before it. After a 19-byte "Intro", the next title starts at titlesAt
  // + 19.
  for (const TMP4Chapter& c : Chapters) {
    samples.push_back(ChapterSample(c.Title));
    titles.insert(titles.end(), samples.back().begin(), samples.back().end());
  }
  AppendHeader(edit.ChapterData, ToAtomName("mdat"), BoxSizeWithHeader(titles.size()));
  // The titles follow the mdat header; with RegionStart 1000 and an 8-byte header they start at
  // 1008.
  const auto titlesAt = static_cast<std::uint64_t>(edit.RegionStart) + edit.ChapterData.size();
  edit.ChapterData.insert(edit.ChapterData.end(), titles.begin(), titles.end());

  const auto lastTrak = std::find_if(moov.children.rbegin(), moov.children.rend(), [](const Node& c) { return c.Is("trak"); });
  // base() of the reverse iterator points just past the last trak, so the chapter track follows
  // it. A trak always exists here, because an audio track was found.
  moov.children.insert(lastTrak.base(), ChapterTrack(id, LayOutChapterTrack(Chapters, movie.header, mediaScale),
                                                     movie.header, mediaScale, samples, titlesAt, titlesAt > 0xFFFFFFFFu));
  // `moov` is serialized only after every change, so its size is final and the padding below can
  // be computed from it.
  edit.Moov = Serialized(moov);

  // The bytes of the old region that the new content does not use; the value is negative when the
  // new content is larger.
  const std::int64_t left = edit.RegionEnd - edit.RegionStart - static_cast<std::int64_t>(edit.ChapterData.size()) -
                            static_cast<std::int64_t>(edit.Moov.size());
  // When fitting, the leftover becomes the padding only if it is 0 or at least 8, the smallest
  // `free` box, so the region keeps its old size. Otherwise Padding is used, raised to 8 when it
  // is not 0. A leftover of 5 falls back to Padding.
  edit.Padding = FitRegion && (left == 0 || left >= 8) ? static_cast<std::uint64_t>(left)
                                                        : (Padding == 0 ? 0 : std::max<std::uint64_t>(Padding, 8));
  return edit;
}

std::vector<std::uint8_t> TMP4ChapterEdit::Region() const {
  // The same bytes that WriteRegion produces are used by both the copy and the in-place save.
  TMemoryStream region;
  WriteRegion(region, *this);
  return region.TakeBytes();
}

void WriteChapterEdit(TStream& Source, const TMP4ChapterEdit& Edit, TStream& Target) {
  // The region with the chunk offsets of the bytes after it moved as those bytes move.
  TMemoryStream region(Edit.Region());
  // When the region changes size, chunk offsets in the new `moov` that point past RegionEnd must
  // move by Shift. A failed check throws before anything is written to Target.
  if (Edit.Shift() != 0) {
    region.SetPosition(0);
    if (const int check = CheckChunkOffsetShift(region, Edit.Shift(), Edit.RegionEnd))
      throw TMP4Error(check == mp4rStcoFailed ? "The stco entries cannot be corrected" : "The co64 entries cannot be corrected");
    region.SetPosition(0);
    ShiftStcoEntries(region, Edit.Shift(), Edit.RegionEnd);
    region.SetPosition(0);
    ShiftCo64Entries(region, Edit.Shift(), Edit.RegionEnd);
  }
  Target.SetPosition(0);
  // The target gets the bytes before the region, then the new region, then everything after the
  // old region end.
  CopyRange(Source, 0, Edit.RegionStart, Target);
  Target.WriteBuffer(region.Bytes());
  CopyRange(Source, Edit.RegionEnd, Edit.FileSize - Edit.RegionEnd, Target);
  // Truncates to what was written, in case Target was longer before.
  Target.SetSize(Target.Position());
}

TMP4ChapterLists SaveChaptersAs(const fs::path& Source, const std::vector<TMP4Chapter>& Chapters, const fs::path& Output) {
  std::error_code ec;
  // With an error code, fs::equivalent returns false when it cannot compare, such as when Output
  // does not exist yet, and the save goes on.
  if (fs::equivalent(Source, Output, ec)) throw TMP4Error("The output is the source itself");
  TFileStream source(Source, TFileMode::fmOpenRead);
  // FitRegion is false because a new file is written whole, so there is no old region size to
  // keep.
  const TMP4ChapterEdit edit = PlanChapterEdit(source, Chapters, InitialPaddingToWrite, false);

  // A hidden name beside the output, never one that exists.
  const fs::path folder = Output.has_parent_path() ? Output.parent_path() : fs::path(".");
  std::random_device random;
  std::unique_ptr<TFileStream> temp;
  fs::path tempName;
  for (int attempt = 0; !temp; ++attempt) {
    // The name is a dot, the output's file name, ".chapters-" and a number from 0 to 999999.
    tempName = folder / ("." + Output.filename().string() + ".chapters-" + std::to_string(random() % 1000000));
    try {
      temp = std::make_unique<TFileStream>(tempName, TFileMode::fmCreateNew);
    } catch (const TStreamError&) {
      // Retries only while creation fails because the name is taken, for at most 21 tries; any
      // other failure is rethrown at once.
      if (attempt >= 20 || !fs::exists(tempName, ec)) throw;
    }
  }
  try {
    WriteChapterEdit(source, edit, *temp);
    // The temporary stream is closed before the rename so that all its bytes are in the file.
    temp.reset();
    // std::filesystem::rename replaces an existing output file, so the output only ever changes by
    // this one step.
    fs::rename(tempName, Output);
  } catch (...) {
    temp.reset();
    // Removal errors are ignored so that the original exception is the one rethrown.
    fs::remove(tempName, ec);
    throw;
  }
  // The chapters the source had before the edit.
  return edit.Replaced;
}

namespace {

// The chapter edit as a writer of the movie region, for the tag library's safe save.
class ChapterRegionWriter final : public TMovieRegionWriter {
 public:
  // Keeps a reference, so the chapter vector must outlive the writer; SaveChaptersInPlace keeps it
  // alive for the whole call.
  explicit ChapterRegionWriter(const std::vector<TMP4Chapter>& chapters) : chapters_(chapters) {}
  std::int64_t Plan(TStream& Target, const TMovieRegion&) override {
    // The given region is not used, because PlanChapterEdit finds the region itself. FitRegion is
    // true so that the new region can take the old one's size.
    edit_ = PlanChapterEdit(Target, chapters_, InitialPaddingToWrite, true);
    return edit_.NewRegionSize();
  }
  // Writes the plan made in Plan, so Plan must be called first.
  void Write(TStream& Out) override { Out.WriteBuffer(edit_.Region()); }
  const TMP4ChapterEdit& Edit() const { return edit_; }

 private:
  const std::vector<TMP4Chapter>& chapters_;
  TMP4ChapterEdit edit_;
};

}  // namespace

TMP4ChapterLists SaveChaptersInPlace(const fs::path& File, const std::vector<TMP4Chapter>& Chapters,
                                     TMP4SaveReport& Report) {
  ChapterRegionWriter writer(Chapters);
  const int result = SaveMovieRegion(File, writer, Report);
  if (result != mp4rSuccess)
    throw TMP4Error(!Report.Error.empty() ? Report.Error
                    : result == mp4rNotMP4 ? "Not an MP4 file: it does not start with ftyp"
                                           : "The chunk offsets cannot take the chapters");
  // The chapters the file had before the edit, as read during planning.
  return writer.Edit().Replaced;
}

}  // namespace zentova
