#include "mp4tag/Chapters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "mp4tag/BoxFields.h"
#include "mp4tag/Boxes.h"
#include "mp4tag/BufferedStream.h"
#include "mp4tag/EditList.h"
#include "mp4tag/MP4Tag.h"
#include "mp4tag/MovieHeaders.h"
#include "mp4tag/SafeSave.h"
#include "mp4tag/SampleTables.h"
#include "mp4tag/TempFiles.h"
#include "mp4tag/Text.h"

namespace zentova {
namespace {

using namespace mp4tag;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr double kListUnitsPerSecond = 10'000'000;  // chpl: 100 ns

// ---- A box tree of the parts of `moov` that the edit changes -------------------------------

struct Node {
  TAtomName type{};
  bool container = false;
  Bytes payload;               // a leaf's bytes after its header
  std::vector<Node> children;  // a container's boxes, in order
  std::int64_t position = -1;  // of its first header byte in the file; -1 for a new box
  std::int64_t size = 0;       // the whole box in the file, header included
  std::int32_t headerSize = 8;

  bool Is(std::string_view name) const { return type == ToAtomName(name); }
  Node* Child(std::string_view name) {
    for (Node& c : children)
      if (c.Is(name)) return &c;
    return nullptr;
  }
  const Node* Child(std::string_view name) const { return const_cast<Node*>(this)->Child(name); }
  const Node* Path(std::initializer_list<std::string_view> names) const {
    const Node* n = this;
    for (std::string_view name : names)
      if (!n || !(n = n->Child(name))) return nullptr;
    return n;
  }
  // The box's header in the file, as the library's readers take it (a box read from the file).
  TBoxHeader Header() const {
    TBoxHeader h;
    h.Type = type;
    h.Position = position;
    h.HeaderSize = headerSize;
    h.Size = size;
    return h;
  }
  TFieldReader Fields() const { return TFieldReader(payload, type, position); }
};

bool IsContainer(const TAtomName& type) {
  for (const char* name : {"moov", "trak", "mdia", "minf", "stbl", "udta", "tref", "edts", "dinf"})
    if (type == ToAtomName(name)) return true;
  return false;
}

// The deepest nesting of containers read: moov/trak/mdia/minf/stbl is five, and nothing real goes
// much deeper; a file that does would only exhaust the stack.
constexpr int kMaxDepth = 12;

// The boxes from Begin to End, containers walked, leaves read whole.
std::vector<Node> ParseBoxes(TStream& s, std::int64_t begin, std::int64_t end, int depth) {
  std::vector<TBoxHeader> headers;
  ForEachBox(s, begin, end, [&](const TBoxHeader& box) {
    headers.push_back(box);
    return true;
  });
  std::vector<Node> boxes;
  for (const TBoxHeader& h : headers) {
    Node node;
    node.type = h.Type;
    node.position = h.Position;
    node.size = h.Size;
    node.headerSize = h.HeaderSize;
    node.container = IsContainer(h.Type);
    if (node.container) {
      if (depth >= kMaxDepth) RaiseCorruptedBox(h.Type, h.Position, "boxes nest too deeply");
      node.children = ParseBoxes(s, h.PayloadPosition(), h.End(), depth + 1);
    } else {
      node.payload = ReadBoxPayload(s, h);
    }
    boxes.push_back(std::move(node));
  }
  return boxes;
}

void Serialize(const Node& node, TBoxWriter& out) {
  out.BeginBox(node.type);
  if (node.container)
    for (const Node& c : node.children) Serialize(c, out);
  else
    out.Bytes(node.payload);
  out.EndBox();
}

Bytes Serialized(const Node& node) {
  TBoxWriter out;
  Serialize(node, out);
  return out.Take();
}

// A new leaf holding what `payload` has written.
Node Leaf(std::string_view type, TBoxWriter& payload) { return Node{ToAtomName(type), false, payload.Take(), {}}; }

Node Container(std::string_view type, std::vector<Node> children) {
  return Node{ToAtomName(type), true, {}, std::move(children)};
}

// ---- What the edit needs to know of the movie ---------------------------------------------

TMovieHeaderBox ReadMovieHeader(const Node& mvhd) {
  TMovieHeaderBox h = ReadMovieHeaderBox(mvhd.payload, mvhd.Header());
  if (h.Timescale == 0) RaiseCorruptedBox(mvhd.type, mvhd.position, "the movie timescale is 0");
  return h;
}

std::uint32_t TrackId(const Node& trak) {
  const Node* tkhd = trak.Child("tkhd");
  if (!tkhd) RaiseCorruptedBox(trak.type, trak.position, "a track has no tkhd box");
  return ReadTrackHeaderBox(tkhd->payload, tkhd->Header()).TrackId;
}

TAtomName Handler(const Node& trak) {
  const Node* hdlr = trak.Path({"mdia", "hdlr"});
  if (!hdlr) return {};
  return ReadHandlerBox(hdlr->payload, hdlr->Header()).HandlerType;
}

std::uint32_t MediaTimescale(const Node& trak) {
  const Node* mdhd = trak.Path({"mdia", "mdhd"});
  if (!mdhd) RaiseCorruptedBox(trak.type, trak.position, "a track has no mdhd box");
  const std::uint32_t timescale = ReadMediaHeaderBox(mdhd->payload, mdhd->Header()).Timescale;
  if (timescale == 0) RaiseCorruptedBox(mdhd->type, mdhd->position, "the media timescale is 0");
  return timescale;
}

std::vector<std::uint32_t> ChapterReferences(const Node& trak) {
  std::vector<std::uint32_t> ids;
  if (const Node* chap = trak.Path({"tref", "chap"})) {
    TFieldReader in = chap->Fields();
    while (in.Remaining() >= 4) ids.push_back(in.U32());
  }
  return ids;
}

// The chunk offsets of a track (stco or co64).
std::vector<std::uint64_t> ChunkOffsets(const Node& trak) {
  std::vector<std::uint64_t> offsets;
  const Node* stbl = trak.Path({"mdia", "minf", "stbl"});
  if (!stbl) return offsets;
  const Node* table = stbl->Child("stco");
  const bool wide = table == nullptr;
  if (wide) table = stbl->Child("co64");
  if (!table) return offsets;
  TFieldReader in = table->Fields();
  in.Skip(4);
  const std::uint32_t count = in.TableCount(wide ? 8 : 4);
  offsets.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) offsets.push_back(in.Sized(wide));
  return offsets;
}

struct Movie {
  Node moov;
  TMovieHeaderBox header;
};

// The file's `moov`, read whole; a fragmented file is refused for an edit.
Movie ReadMovie(TStream& s, bool forEdit) {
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
  if (moov->Size > 256 * 1024 * 1024) throw TMP4Error("The moov box is too large to edit");
  Movie movie;
  movie.moov = Container("moov", ParseBoxes(s, moov->PayloadPosition(), moov->End(), 1));
  movie.moov.position = moov->Position;
  movie.moov.size = moov->Size;
  movie.moov.headerSize = moov->HeaderSize;
  if (forEdit && (fragmented || movie.moov.Child("mvex"))) throw TMP4Error("Fragmented MP4 files cannot take chapters");
  const Node* mvhd = movie.moov.Child("mvhd");
  if (!mvhd) throw TMP4Error("Corrupted MP4 file: the moov box has no mvhd");
  movie.header = ReadMovieHeader(*mvhd);
  return movie;
}

// ---- Reading the two forms ----------------------------------------------------------------

std::vector<TMP4Chapter> ReadChapterList(const Node& chpl) {
  TFieldReader in = chpl.Fields();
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
  if (sample.size() < 2) return {};
  const std::size_t length = std::min<std::size_t>(GetUInt16BE(sample.data()), sample.size() - 2);
  const auto text = sample.subspan(2, length);
  if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
    Bytes le(text.begin() + 2, text.end());  // big-endian to little-endian pairs
    for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
    return DecodeUtf16LE(le);
  }
  return DecodeUtf8(text);
}

// The samples of a chapter track with their presentation times, read through the library's
// reader of sample tables and edit lists (any number of samples, stsz or stz2). Every sample's
// bytes must lie in the file, and together they cannot hold more bytes than the file: the
// chapters kept in memory grow with the file, not with what its tables claim.
std::vector<TMP4Chapter> ReadChapterTrack(TStream& s, const Node& trak, const TMovieHeaderBox& movie) {
  const Node* stbl = trak.Path({"mdia", "minf", "stbl"});
  if (!stbl) return {};
  const double mediaScale = MediaTimescale(trak);
  std::string why;
  const std::unique_ptr<TSampleTables> tables = TSampleTables::Open(s, FindSampleTableBoxes(s, stbl->Header()), why);
  if (!tables) RaiseCorruptedBox(stbl->type, stbl->position, why);

  // The presentation: empty edits first, then the media from the first edit's media time.
  double emptySeconds = 0;
  std::int64_t mediaStart = 0;
  if (const Node* elst = trak.Path({"edts", "elst"})) {
    for (const TEditListEntry& e : ReadEditList(s, elst->Header())) {
      if (e.Empty()) {
        emptySeconds += static_cast<double>(e.Duration) / movie.Timescale;
        continue;
      }
      mediaStart = e.MediaTime;
      break;
    }
  }

  std::vector<TMP4Chapter> chapters;
  if (tables->count() == 0) return chapters;
  const auto fileSize = static_cast<std::uint64_t>(s.Size());
  std::uint64_t bytes = 0;
  Bytes sample;
  tables->MoveTo(0);
  do {
    const TSampleInfo& info = tables->current();
    bytes += info.size;
    if (bytes > fileSize || info.offset > fileSize - info.size)
      RaiseCorruptedBox(stbl->type, stbl->position, "its chapter samples lie beyond the end of the file");
    if (info.time < mediaStart) continue;
    sample.resize(std::min<std::uint32_t>(info.size, 65537));
    s.SetPosition(static_cast<std::int64_t>(info.offset));
    s.ReadBuffer(sample.data(), sample.size());
    const double start = emptySeconds + static_cast<double>(info.time - mediaStart) / mediaScale;
    chapters.push_back({start, SampleTitle(sample)});
  } while (tables->Next());
  return chapters;
}

TMP4ChapterLists ReadChapters(TStream& s, const Movie& movie) {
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
  std::size_t n = 255;
  while (n > 0 && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80) --n;
  return title.substr(0, n);
}

Node ChapterList(const std::vector<TMP4Chapter>& chapters) {
  TBoxWriter w;
  w.VersionFlags(1, 0);
  w.U32(0);
  const std::size_t count = std::min(chapters.size(), kMaxListedChapters);
  w.U8(static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view title = ListTitle(chapters[i].Title);
    w.U64(static_cast<std::uint64_t>(std::llround(chapters[i].Start * kListUnitsPerSecond)));
    w.U8(static_cast<std::uint8_t>(title.size()));
    w.Text(title);
  }
  return Leaf("chpl", w);
}

// One chapter sample: 16-bit length, UTF-8 title, and an `encd` box naming UTF-8 (0x100).
Bytes ChapterSample(std::string_view title) {
  if (title.size() > 0xFFFF) title = title.substr(0, 0xFFFF);
  TBoxWriter w;
  w.U16(static_cast<std::uint16_t>(title.size()));
  w.Text(title);
  w.BeginBox("encd");
  w.U32(0x100);
  w.EndBox();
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
ChapterTrackLayout LayOutChapterTrack(const std::vector<TMP4Chapter>& chapters, const TMovieHeaderBox& movie,
                                      std::uint32_t mediaScale) {
  ChapterTrackLayout layout;
  const double movieSeconds = static_cast<double>(movie.Duration) / movie.Timescale;
  std::vector<std::int64_t> starts;
  for (const TMP4Chapter& c : chapters) starts.push_back(std::llround(c.Start * mediaScale));
  layout.emptyEdit = static_cast<std::uint64_t>(std::llround(chapters.front().Start * movie.Timescale));
  const std::int64_t emptyMedia = std::llround(static_cast<double>(layout.emptyEdit) / movie.Timescale * mediaScale);
  const std::int64_t end = std::max<std::int64_t>(std::llround(movieSeconds * mediaScale), starts.back() + 1);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::int64_t from = i == 0 ? emptyMedia : starts[i];
    const std::int64_t to = i + 1 < starts.size() ? starts[i + 1] : end + emptyMedia;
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

Node ChapterTrack(std::uint32_t id, const ChapterTrackLayout& layout, const TMovieHeaderBox& movie,
                  std::uint32_t mediaScale, const std::vector<Bytes>& samples, std::uint64_t chunkOffset,
                  bool wideOffsets) {
  const bool longMedia = layout.mediaDuration > 0xFFFFFFFFu;
  const bool longMovie = movie.Duration > 0xFFFFFFFFu;
  constexpr std::array<std::uint32_t, 9> kIdentity{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

  TBoxWriter tkhd;  // flags 0, disabled: players take it for chapters, not for a text stream
  tkhd.VersionFlags(longMovie ? 1 : 0, 0);
  tkhd.Zeros(longMovie ? 16 : 8);  // creation and modification times
  tkhd.U32(id);
  tkhd.U32(0);
  tkhd.Sized(longMovie, movie.Duration);
  tkhd.Zeros(8 + 2 + 2 + 2 + 2);  // reserved, layer, alternate group, volume, reserved
  for (std::uint32_t m : kIdentity) tkhd.U32(m);
  tkhd.Zeros(8);  // width, height

  TBoxWriter elst;
  elst.VersionFlags(longMovie ? 1 : 0, 0);
  elst.U32(layout.emptyEdit > 0 ? 2 : 1);
  auto edit = [&](std::uint64_t duration, std::int64_t mediaTime) {
    elst.Sized(longMovie, duration);
    elst.Sized(longMovie, static_cast<std::uint64_t>(mediaTime));
    elst.U32(0x10000);  // rate 1.0
  };
  if (layout.emptyEdit > 0) edit(layout.emptyEdit, -1);
  edit(movie.Duration - std::min(layout.emptyEdit, movie.Duration), 0);

  TBoxWriter mdhd;
  mdhd.VersionFlags(longMedia ? 1 : 0, 0);
  mdhd.Zeros(longMedia ? 16 : 8);
  mdhd.U32(mediaScale);
  mdhd.Sized(longMedia, layout.mediaDuration);
  mdhd.U16(0x55C4);  // language "und"
  mdhd.U16(0);
  TBoxWriter hdlr;
  hdlr.VersionFlags(0, 0);
  hdlr.U32(0);
  hdlr.Text("text");
  hdlr.Zeros(12);
  hdlr.Text("Chapters");
  hdlr.U8(0);

  // QuickTime's base media header, with the text track's matrix.
  TBoxWriter gmhd;
  gmhd.BeginFullBox("gmin", 0, 0);
  for (std::uint16_t v : {0x40, 0x8000, 0x8000, 0x8000, 0, 0}) gmhd.U16(v);
  gmhd.EndBox();
  gmhd.BeginBox("text");
  for (std::uint32_t m : kIdentity) gmhd.U32(m);
  gmhd.EndBox();

  TBoxWriter dref;
  dref.VersionFlags(0, 0);
  dref.U32(1);
  dref.BeginFullBox("url ", 0, 1);  // the media is in this file
  dref.EndBox();

  TBoxWriter stsd;
  stsd.VersionFlags(0, 0);
  stsd.U32(1);
  stsd.BeginBox("text");
  stsd.Zeros(6);
  stsd.U16(1);  // data reference index
  stsd.Bytes(kTextDescription);
  stsd.EndBox();

  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // count, duration
  for (std::uint32_t d : layout.durations) {
    if (!runs.empty() && runs.back().second == d) ++runs.back().first;
    else runs.push_back({1, d});
  }
  TBoxWriter stts;
  stts.VersionFlags(0, 0);
  stts.U32(static_cast<std::uint32_t>(runs.size()));
  for (const auto& [count, d] : runs) {
    stts.U32(count);
    stts.U32(d);
  }
  const auto count = static_cast<std::uint32_t>(samples.size());
  TBoxWriter stsc;  // one chunk holds every title
  stsc.VersionFlags(0, 0);
  for (std::uint32_t v : {1u, 1u, count, 1u}) stsc.U32(v);
  TBoxWriter stsz;
  stsz.VersionFlags(0, 0);
  stsz.U32(0);
  stsz.U32(count);
  for (const Bytes& sample : samples) stsz.U32(static_cast<std::uint32_t>(sample.size()));
  TBoxWriter stco;
  stco.VersionFlags(0, 0);
  stco.U32(1);
  stco.Sized(wideOffsets, chunkOffset);

  Node stbl = Container("stbl", {Leaf("stsd", stsd), Leaf("stts", stts), Leaf("stsc", stsc), Leaf("stsz", stsz),
                                 Leaf(wideOffsets ? "co64" : "stco", stco)});
  Node minf = Container("minf", {Leaf("gmhd", gmhd), Container("dinf", {Leaf("dref", dref)}), std::move(stbl)});
  Node mdia = Container("mdia", {Leaf("mdhd", mdhd), Leaf("hdlr", hdlr), std::move(minf)});
  return Container("trak", {Leaf("tkhd", tkhd), Container("edts", {Leaf("elst", elst)}), std::move(mdia)});
}

// Refuses a file whose media lies inside the region the edit rewrites.
void CheckNoMediaInRegion(const std::vector<std::uint64_t>& chunks, std::int64_t from, std::int64_t to) {
  for (std::uint64_t c : chunks)
    if (c >= static_cast<std::uint64_t>(from) && c < static_cast<std::uint64_t>(to))
      throw TMP4Error("Media data lies inside the moov region; the file is left as it is");
}

void CopyRange(TStream& from, std::int64_t position, std::int64_t count, TStream& to) {
  if (count <= 0) return;
  from.SetPosition(position);
  auto* fileFrom = dynamic_cast<TFileStream*>(&from);
  auto* fileTo = dynamic_cast<TFileStream*>(&to);
  if (fileFrom && fileTo) fileTo->CopyFromFile(*fileFrom, count);
  else to.CopyFrom(from, count);
}

void WriteRegion(TStream& s, const TMP4ChapterEdit& edit) {
  s.WriteBuffer(edit.ChapterData);
  s.WriteBuffer(edit.Moov);
  if (edit.Padding > 0) {
    WriteBoxHeader(s, "free", edit.Padding);
    WriteZeros(s, edit.Padding - 8);
  }
}

}  // namespace

TMP4ChapterLists ReadChapters(TStream& Stream) {
  TBufferedStream in(Stream);  // the walk and the titles are many small reads
  const Movie movie = ReadMovie(in, false);
  return ReadChapters(in, movie);
}

TMP4ChapterEdit PlanChapterEdit(TStream& Stream, const std::vector<TMP4Chapter>& Chapters, std::uint32_t Padding,
                                bool FitRegion) {
  if (Chapters.empty()) throw TMP4Error("There are no chapters to write");
  for (std::size_t i = 0; i < Chapters.size(); ++i)
    if (!std::isfinite(Chapters[i].Start) || Chapters[i].Start < 0 || (i > 0 && Chapters[i].Start <= Chapters[i - 1].Start))
      throw TMP4Error("The chapter starts are not in order");

  TBufferedStream in(Stream);
  Movie movie = ReadMovie(in, true);
  const double movieSeconds = static_cast<double>(movie.header.Duration) / movie.header.Timescale;
  if (Chapters.back().Start >= movieSeconds) throw TMP4Error("A chapter starts at or after the end of the movie");
  TMP4ChapterEdit edit;
  edit.FileSize = Stream.Size();
  edit.Replaced = ReadChapters(in, movie);
  const TMovieRegion region = LocateMovieRegion(in);
  edit.RegionStart = region.Start;
  edit.RegionEnd = region.TailStart();

  // Out with the old forms: the chapter list, every track a `chap` reference names (but never
  // an audio track), and the references. The old titles stay where they are, unreferenced.
  Node& moov = movie.moov;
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
      if (!audio && std::find(referenced.begin(), referenced.end(), id) != referenced.end()) continue;
      CheckNoMediaInRegion(ChunkOffsets(box), edit.RegionStart, edit.RegionEnd);
      maxId = std::max(maxId, id);
      if (audio && mediaScale == 0) mediaScale = MediaTimescale(box);
      if (Node* tref = box.Child("tref")) {
        std::erase_if(tref->children, [](const Node& r) { return r.Is("chap"); });
        if (tref->children.empty()) std::erase_if(box.children, [](const Node& c) { return c.Is("tref"); });
      }
    } else if (box.Is("udta")) {
      std::erase_if(box.children, [](const Node& c) { return c.Is("chpl"); });
    }
    children.push_back(std::move(box));
  }
  moov.children = std::move(children);
  if (mediaScale == 0) throw TMP4Error("The file has no audio track to give chapters");

  // In with the new: a chapter track after the last track, referenced by every audio and
  // video track; the chapter list at the end of `udta`.
  const std::uint32_t id =
      movie.header.NextTrackId > maxId && movie.header.NextTrackId != 0xFFFFFFFFu ? movie.header.NextTrackId : maxId + 1;
  Node& mvhd = *moov.Child("mvhd");
  PutUInt32BE(mvhd.payload.data() + movie.header.NextTrackIdOffset, id + 1);
  for (Node& trak : moov.children) {
    if (!trak.Is("trak")) continue;
    const TAtomName handler = Handler(trak);
    if (handler != ToAtomName("soun") && handler != ToAtomName("vide")) continue;
    TBoxWriter chap;
    chap.U32(id);
    Node* tref = trak.Child("tref");
    if (!tref) {
      const auto mdia = std::find_if(trak.children.begin(), trak.children.end(), [](const Node& c) { return c.Is("mdia"); });
      tref = &*trak.children.insert(mdia, Container("tref", {}));
    }
    tref->children.push_back(Leaf("chap", chap));
  }
  if (!moov.Child("udta")) moov.children.push_back(Container("udta", {}));
  moov.Child("udta")->children.push_back(ChapterList(Chapters));

  // The titles open the region, so their offset is known now and never moves with the rest.
  std::vector<Bytes> samples;
  Bytes titles;
  for (const TMP4Chapter& c : Chapters) {
    samples.push_back(ChapterSample(c.Title));
    titles.insert(titles.end(), samples.back().begin(), samples.back().end());
  }
  TBoxWriter data;
  data.Header("mdat", BoxSizeWithHeader(titles.size()));
  edit.ChapterData = data.Take();
  const auto titlesAt = static_cast<std::uint64_t>(edit.RegionStart) + edit.ChapterData.size();
  edit.ChapterData.insert(edit.ChapterData.end(), titles.begin(), titles.end());

  const auto lastTrak = std::find_if(moov.children.rbegin(), moov.children.rend(), [](const Node& c) { return c.Is("trak"); });
  moov.children.insert(lastTrak.base(), ChapterTrack(id, LayOutChapterTrack(Chapters, movie.header, mediaScale),
                                                     movie.header, mediaScale, samples, titlesAt, titlesAt > 0xFFFFFFFFu));
  edit.Moov = Serialized(moov);

  const std::int64_t left = edit.RegionEnd - edit.RegionStart - static_cast<std::int64_t>(edit.ChapterData.size()) -
                            static_cast<std::int64_t>(edit.Moov.size());
  edit.Padding = FitRegion && (left == 0 || left >= 8) ? static_cast<std::uint64_t>(left)
                                                        : (Padding == 0 ? 0 : std::max<std::uint64_t>(Padding, 8));
  return edit;
}

std::vector<std::uint8_t> TMP4ChapterEdit::Region() const {
  TMemoryStream region;
  WriteRegion(region, *this);
  return region.TakeBytes();
}

void WriteChapterEdit(TStream& Source, const TMP4ChapterEdit& Edit, TStream& Target) {
  // The region with the chunk offsets of the bytes after it moved as those bytes move.
  TMemoryStream region(Edit.Region());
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
  CopyRange(Source, 0, Edit.RegionStart, Target);
  Target.WriteBuffer(region.Bytes());
  CopyRange(Source, Edit.RegionEnd, Edit.FileSize - Edit.RegionEnd, Target);
  Target.SetSize(Target.Position());
}

TMP4ChapterLists SaveChaptersAs(const fs::path& Source, const std::vector<TMP4Chapter>& Chapters, const fs::path& Output) {
  std::error_code ec;
  if (fs::equivalent(Source, Output, ec)) throw TMP4Error("The output is the source itself");
  TFileStream source(Source, TFileMode::fmOpenRead);
  const TMP4ChapterEdit edit = PlanChapterEdit(source, Chapters, InitialPaddingToWrite, false);

  // Written under a temporary name beside the output (TempFiles.h), removed on every way out but
  // the rename.
  RemoveStaleTemporaries(Output);
  TTempStores temporary(Output);
  std::unique_ptr<TStream> temp = temporary.Create("chapters");
  const fs::path tempName = static_cast<TFileStream&>(*temp).FileName();
  WriteChapterEdit(source, edit, *temp);
  temp.reset();
  {
    TSignalsBlocked blocked;
    fs::rename(tempName, Output);
    temporary.Keep(tempName);
  }
  return edit.Replaced;
}

namespace {

// The chapter edit as a writer of the movie region, for the tag library's safe save.
class ChapterRegionWriter final : public TMovieRegionWriter {
 public:
  explicit ChapterRegionWriter(const std::vector<TMP4Chapter>& chapters) : chapters_(chapters) {}
  std::int64_t Plan(TStream& Target, const TMovieRegion&) override {
    edit_ = PlanChapterEdit(Target, chapters_, InitialPaddingToWrite, true);
    return edit_.NewRegionSize();
  }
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
  return writer.Edit().Replaced;
}

}  // namespace zentova
