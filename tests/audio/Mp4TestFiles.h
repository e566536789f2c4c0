#pragma once
// MPEG-4 test files for the demuxer tests: boxes of ffmpeg-made recordings found, edited in
// place or rewritten in another form (co64 for stco, stz2 for stsz), and box building for
// files made from a recording's packets.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentova::audio::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void Append32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}
inline void Append64(Bytes& b, std::uint64_t v) {
  Append32(b, static_cast<std::uint32_t>(v >> 32));
  Append32(b, static_cast<std::uint32_t>(v));
}
inline void AppendText(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

// A box: 32-bit size, type, payload.
inline Bytes Box(const std::string& type, const Bytes& payload) {
  Bytes box;
  Append32(box, static_cast<std::uint32_t>(payload.size() + 8));
  AppendText(box, type);
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}
// A full box: version and flags, then the payload.
inline Bytes FullBox(const std::string& type, std::uint8_t version, const Bytes& payload) {
  Bytes body = {version, 0, 0, 0};
  body.insert(body.end(), payload.begin(), payload.end());
  return Box(type, body);
}

// A box in a file's bytes, with the positions of the boxes that contain it.
struct BoxAt {
  std::size_t position = 0;
  std::size_t size = 0;
  std::vector<std::size_t> ancestors;
  std::size_t payload() const { return position + 8; }
  std::size_t end() const { return position + size; }
};

inline std::string TypeAt(const Bytes& b, std::size_t at) { return std::string(b.begin() + at + 4, b.begin() + at + 8); }

// The boxes directly inside begin ... end (32-bit sizes only, as ffmpeg writes them).
inline std::vector<BoxAt> Children(const Bytes& b, std::size_t begin, std::size_t end,
                                   const std::vector<std::size_t>& ancestors) {
  std::vector<BoxAt> boxes;
  for (std::size_t at = begin; at + 8 <= end;) {
    const std::size_t size = Get32(b, at);
    if (size < 8 || at + size > end) throw std::runtime_error("unexpected box layout at " + std::to_string(at));
    boxes.push_back({at, size, ancestors});
    at += size;
  }
  return boxes;
}

inline std::optional<BoxAt> Child(const Bytes& b, const BoxAt& parent, const std::string& type) {
  std::vector<std::size_t> ancestors = parent.ancestors;
  ancestors.push_back(parent.position);
  for (const BoxAt& box : Children(b, parent.payload(), parent.end(), ancestors))
    if (TypeAt(b, box.position) == type) return box;
  return std::nullopt;
}

// The box at `path` below the first track whose handler is `handler` ("soun", "vide").
inline std::optional<BoxAt> TrackBox(const Bytes& b, const std::vector<std::string>& path,
                                     const std::string& handler = "soun") {
  std::optional<BoxAt> moov;
  for (const BoxAt& box : Children(b, 0, b.size(), {}))
    if (TypeAt(b, box.position) == "moov") moov = box;
  if (!moov) return std::nullopt;
  std::vector<std::size_t> ancestors = {moov->position};
  for (const BoxAt& trak : Children(b, moov->payload(), moov->end(), ancestors)) {
    if (TypeAt(b, trak.position) != "trak") continue;
    const auto mdia = Child(b, trak, "mdia");
    const auto hdlr = mdia ? Child(b, *mdia, "hdlr") : std::nullopt;
    if (!hdlr || TypeAt(b, hdlr->payload() + 4) != handler) continue;
    std::optional<BoxAt> box = trak;
    for (const std::string& type : path)
      if (box) box = Child(b, *box, type);
    return box;
  }
  return std::nullopt;
}

inline BoxAt RequireTrackBox(const Bytes& b, const std::vector<std::string>& path) {
  const auto box = TrackBox(b, path);
  if (!box) throw std::runtime_error("the audio track has no " + path.back());
  return *box;
}

// Replaces a box (header included) and corrects the sizes of the boxes around it. The
// movie box must come after the media data, so that no chunk offset moves.
inline void ReplaceBox(Bytes& b, const BoxAt& box, const Bytes& replacement) {
  const auto delta = static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(box.size);
  for (const std::size_t at : box.ancestors) Put32(b, at, static_cast<std::uint32_t>(Get32(b, at) + delta));
  b.erase(b.begin() + static_cast<std::ptrdiff_t>(box.position), b.begin() + static_cast<std::ptrdiff_t>(box.end()));
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(box.position), replacement.begin(), replacement.end());
}

inline const std::vector<std::string> kStbl = {"mdia", "minf", "stbl"};
inline std::vector<std::string> StblPath(const std::string& table) {
  std::vector<std::string> path = kStbl;
  path.push_back(table);
  return path;
}

// The audio track's chunk offsets as a co64 box.
inline void WidenChunkOffsets(Bytes& b) {
  const BoxAt stco = RequireTrackBox(b, StblPath("stco"));
  const std::uint32_t count = Get32(b, stco.payload() + 4);
  Bytes payload;
  Append32(payload, count);
  for (std::uint32_t i = 0; i < count; ++i) Append64(payload, Get32(b, stco.payload() + 8 + 4 * i));
  ReplaceBox(b, stco, FullBox("co64", 0, payload));
}

// The audio track's sample sizes as a stz2 box with 16-bit fields.
inline void CompactSampleSizes(Bytes& b) {
  const BoxAt stsz = RequireTrackBox(b, StblPath("stsz"));
  if (Get32(b, stsz.payload() + 4) != 0) throw std::runtime_error("the sizes are constant");
  const std::uint32_t count = Get32(b, stsz.payload() + 8);
  Bytes payload = {0, 0, 0, 16};
  Append32(payload, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t size = Get32(b, stsz.payload() + 12 + 4 * i);
    if (size > 0xFFFF) throw std::runtime_error("a sample is too large for 16 bits");
    payload.push_back(static_cast<std::uint8_t>(size >> 8));
    payload.push_back(static_cast<std::uint8_t>(size));
  }
  ReplaceBox(b, stsz, FullBox("stz2", 0, payload));
}

// Sets the audio track's single edit (media time and duration in the movie's timescale).
inline void SetEdit(Bytes& b, std::uint32_t mediaTime, std::uint32_t duration) {
  const BoxAt elst = RequireTrackBox(b, {"edts", "elst"});
  if (b.at(elst.payload()) != 0 || Get32(b, elst.payload() + 4) != 1) throw std::runtime_error("not a single edit");
  Put32(b, elst.payload() + 8, duration);
  Put32(b, elst.payload() + 12, mediaTime);
}

}  // namespace zentova::audio::testing
