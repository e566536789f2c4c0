#pragma once
// Checks that a file's media survived a save, and fixtures that need box surgery.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "BoxBuilder.h"

namespace zentova::mp4tag::testing {

// The chunk offsets of every track (stco or co64), in track order.
std::vector<std::vector<std::uint64_t>> ChunkOffsets(const Bytes& file);

// The 32 bytes (fewer at the end of the file) at every chunk offset of every track.
std::vector<std::vector<Bytes>> BytesAtChunks(const Bytes& file);

// FFmpeg's view of the packets: stream, time stamp, size and a hash of the data, one per line.
std::string PacketHashes(const std::filesystem::path& file);

// The chunk bytes, FFmpeg's packets and the decoded audio of `after` are those of `before`.
void ExpectSameMedia(const std::filesystem::path& before, const std::filesystem::path& after);

// The same decoded audio and the same packets (for files whose samples the chunk tables do not
// list all of: fragmented files).
void ExpectSameDecodedMedia(const std::filesystem::path& before, const std::filesystem::path& after);

// The file with the box at `path` (top-level type first) changed: `change` gets its bytes and
// returns the new ones. The sizes of the boxes around it and the chunk and fragment offsets
// that point past it follow the change. Boxes on the path must have 32-bit sizes.
Bytes ChangeBox(const Bytes& file, std::initializer_list<std::string_view> path,
                const std::function<Bytes(const Bytes& box)>& change);

// A file whose `moov` comes first with its `stco` tables turned into `co64` tables (the chunk
// offsets grow with the larger tables).
Bytes WithCo64Tables(const Bytes& moovFirstFile);

}  // namespace zentova::mp4tag::testing
