/*
 * Reads and rewrites the box structure of MP4 files held in memory, for tests that must show a
 * save left the media alone. SampleTables walks moov's traks down to each stbl, ChunkOffsets reads
 * the stco or co64 entries there, and BytesAtChunks samples the file at those offsets, so two
 * files compare equal only when every chunk's bytes moved along with its offset. PacketHashes and
 * FFmpeg decoding add the decoder's view. ChangeBox and WithCo64Tables build altered fixtures,
 * patching the enclosing box sizes and the chunk offsets that the change moves.
 */
#include "MediaCheck.h"

#include <gtest/gtest.h>

#include <functional>

#include "TestMedia.h"

namespace zentova::mp4tag::testing {

namespace {

// The `stbl` box of every track.
std::vector<TBoxHeader> SampleTables(TMemoryStream& s) {
  std::vector<TBoxHeader> tables;
  const auto moov = FindBox(s, 0, s.Size(), "moov", true);
  if (!moov) return tables;
  // Callbacks return true to go on to the next sibling; ChunkOffsets returns false to stop once it
  // has read a table.
  ForEachBox(s, moov->PayloadPosition(), moov->End(), [&](const TBoxHeader& trak) {
    if (!trak.Is("trak")) return true;
    std::optional<TBoxHeader> box = trak;
    // Descends mdia, minf, stbl in turn; once one is missing the optional stays empty and that
    // trak is left out, so result indices count only traks that have a sample table.
    for (const char* type : {"mdia", "minf", "stbl"})
      if (box) box = FindBox(s, box->PayloadPosition(), box->End(), type);
    if (box) tables.push_back(*box);
    return true;
  });
  return tables;
}

}  // namespace

std::vector<std::vector<std::uint64_t>> ChunkOffsets(const Bytes& file) {
  TMemoryStream s(file);
  std::vector<std::vector<std::uint64_t>> tracks;
  for (const TBoxHeader& stbl : SampleTables(s)) {
    std::vector<std::uint64_t> offsets;
    ForEachBox(s, stbl.PayloadPosition(), stbl.End(), [&](const TBoxHeader& box) {
      const int width = box.Is("stco") ? 4 : box.Is("co64") ? 8 : 0;
      if (width == 0) return true;
      // Skips the full box's 4 bytes of version and flags to reach the entry count.
      s.SetPosition(box.PayloadPosition() + 4);
      const std::uint32_t count = ReadUInt32(s);
      for (std::uint32_t i = 0; i < count; ++i) offsets.push_back(width == 4 ? ReadUInt32(s) : ReadUInt64(s));
      return false;
    });
    // A sample table with neither stco nor co64 still adds an empty list, keeping tracks aligned.
    tracks.push_back(std::move(offsets));
  }
  return tracks;
}

std::vector<std::vector<Bytes>> BytesAtChunks(const Bytes& file) {
  std::vector<std::vector<Bytes>> out;
  for (const auto& track : ChunkOffsets(file)) {
    std::vector<Bytes> chunks;
    for (std::uint64_t offset : track) {
      // Up to 32 bytes per chunk: in a 100-byte file an offset of 90 gives 10 bytes, and an offset
      // at or past the end gives an empty entry instead of a read out of range.
      const std::uint64_t end = std::min<std::uint64_t>(offset + 32, file.size());
      chunks.push_back(offset < file.size() ? Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                                    file.begin() + static_cast<std::ptrdiff_t>(end))
                                            : Bytes{});
    }
    out.push_back(std::move(chunks));
  }
  return out;
}

std::string PacketHashes(const std::filesystem::path& file) {
  // Audio, and video that is not an attached picture (ffprobe shows cover art as a stream).
  std::string out;
  for (const char* streams : {"a", "V"}) {
    const auto r = zentova::testing::Run({"ffprobe", "-v", "error", "-select_streams", streams, "-show_entries",
                                          "packet=stream_index,pts,size,data_hash", "-show_data_hash", "crc32",
                                          "-of", "csv=p=0", zentova::testing::FfmpegPath(file)});
    EXPECT_TRUE(r.succeeded()) << r.standardError;
    out += r.standardOutput;
  }
  return out;
}

void ExpectSameMedia(const std::filesystem::path& before, const std::filesystem::path& after) {
  const Bytes a = zentova::testing::ReadFileBytes(before);
  const Bytes b = zentova::testing::ReadFileBytes(after);
  const auto chunksBefore = BytesAtChunks(a);
  // Keeps two files without chunk tables from comparing equal for having nothing to compare.
  ASSERT_FALSE(chunksBefore.empty());
  EXPECT_EQ(BytesAtChunks(b), chunksBefore) << "a chunk offset points at other bytes";
  const std::string packets = PacketHashes(before);
  EXPECT_FALSE(packets.empty());
  EXPECT_EQ(PacketHashes(after), packets);
  const auto pcmBefore = zentova::testing::DecodeWithFfmpeg(before);
  const auto pcmAfter = zentova::testing::DecodeWithFfmpeg(after);
  EXPECT_EQ(pcmAfter.channels, pcmBefore.channels);
  EXPECT_EQ(pcmAfter.samples, pcmBefore.samples) << "the decoded audio changed";
}

void ExpectSameDecodedMedia(const std::filesystem::path& before, const std::filesystem::path& after) {
  const std::string packets = PacketHashes(before);
  EXPECT_FALSE(packets.empty());
  EXPECT_EQ(PacketHashes(after), packets);
  const auto pcmBefore = zentova::testing::DecodeWithFfmpeg(before);
  const auto pcmAfter = zentova::testing::DecodeWithFfmpeg(after);
  // A decode of zero frames would make the sample comparison pass trivially.
  EXPECT_GT(pcmBefore.frames(), 0);
  EXPECT_EQ(pcmAfter.channels, pcmBefore.channels);
  EXPECT_EQ(pcmAfter.samples, pcmBefore.samples) << "the decoded audio changed";
}

Bytes ChangeBox(const Bytes& file, std::initializer_list<std::string_view> path,
                const std::function<Bytes(const Bytes& box)>& change) {
  TMemoryStream s(file);
  // The boxes along the path, outermost first.
  std::vector<TBoxHeader> chain;
  std::int64_t begin = 0, end = s.Size();
  for (std::string_view type : path) {
    const auto box = FindBox(s, begin, end, type, chain.empty());
    if (!box) throw std::runtime_error("no box " + std::string(type) + " on the path");
    chain.push_back(*box);
    // The children of a full `meta` box follow its version and flags.
    begin = type == "meta" ? MetaChildrenPosition(s, *box) : box->PayloadPosition();
    end = box->End();
  }
  const TBoxHeader& target = chain.back();
  // The target's whole box, header included, is handed to change.
  const Bytes old(file.begin() + target.Position, file.begin() + target.End());
  const Bytes replacement = change(old);
  const auto delta = static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(old.size());
  Bytes out(file.begin(), file.begin() + target.Position);
  out.insert(out.end(), replacement.begin(), replacement.end());
  out.insert(out.end(), file.begin() + target.End(), file.end());
  // Each box above the target grows by the same delta in its 32-bit size field: replacing a
  // 20-byte box with 28 bytes turns a 500-byte moov into 508.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i)
    PutUInt32BE(out.data() + chain[i].Position, static_cast<std::uint32_t>(chain[i].Size + delta));
  TMemoryStream shifted(out);
  // Offsets need shifting only when bytes follow the outermost box on the path; those pointing
  // past the target's old end move by delta, and a table that cannot take the change aborts it.
  const bool moves = chain.front().End() < static_cast<std::int64_t>(file.size());  // bytes after it move
  if (delta != 0 && moves && !(ShiftStcoEntries(shifted, delta, target.End()) && ShiftCo64Entries(shifted, delta, target.End()) &&
                      ShiftFragmentOffsets(shifted, delta, target.End())))
    throw std::runtime_error("the offsets cannot follow the change");
  return {shifted.Bytes().begin(), shifted.Bytes().end()};
}

Bytes WithCo64Tables(const Bytes& file) {
  TMemoryStream s(file);
  const auto moov = FindBox(s, 0, s.Size(), "moov", true);
  // Every stco entry grows from 4 to 8 bytes; the media after moov moves by that much.
  std::uint64_t growth = 0;
  // Two tracks of 10 and 5 chunks give a growth of 60 bytes; since moov precedes the media, every
  // chunk offset moves by that total.
  for (const auto& track : ChunkOffsets(file)) growth += 4 * track.size();
  std::function<Bytes(const TBoxHeader&)> rebuild = [&](const TBoxHeader& box) -> Bytes {
    const std::string type = AtomNameText(box.Type);
    if (type == "stco") {
      s.SetPosition(box.PayloadPosition() + 4);
      const std::uint32_t count = ReadUInt32(s);
      Bytes entries;
      for (std::uint32_t i = 0; i < count; ++i) {
        const Bytes e = U64(ReadUInt32(s) + growth);
        entries.insert(entries.end(), e.begin(), e.end());
      }
      return FullBox("co64", 0, 0, Cat({U32(count), entries}));
    }
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      Bytes children;
      std::vector<TBoxHeader> boxes;
      // Children are collected first, so that rebuilding, which repositions s when it reads an
      // stco, runs after the walk over the siblings is done.
      ForEachBox(s, box.PayloadPosition(), box.End(), [&](const TBoxHeader& child) {
        boxes.push_back(child);
        return true;
      });
      for (const auto& child : boxes) {
        const Bytes c = rebuild(child);
        children.insert(children.end(), c.begin(), c.end());
      }
      // Containers get fresh headers, so their sizes follow the larger tables; boxes of any other
      // type are copied byte for byte.
      return Box(type, children);
    }
    return Bytes(file.begin() + box.Position, file.begin() + box.End());
  };
  return Cat({Bytes(file.begin(), file.begin() + moov->Position), rebuild(*moov),
              Bytes(file.begin() + moov->End(), file.end())});
}

}  // namespace zentova::mp4tag::testing
