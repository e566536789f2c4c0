#pragma once
// Large benchmark files made from a real recording: its ftyp and moov as they are, its media
// data grown with filler bytes to the size wanted. The chunk offsets still point at the real
// media, which stays at the start of mdat, so the file remains a valid (and playable) MP4.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "mp4tag/Boxes.h"
#include "mp4tag/Stream.h"

namespace zentova::bench {

// `source` must end with its mdat box (moov first, as ffmpeg's +faststart writes it).
inline void MakeBigFile(const std::filesystem::path& source, const std::filesystem::path& target, std::uint64_t size) {
  using namespace zentova::mp4tag;
  TFileStream in(source, TFileMode::fmOpenRead);
  std::int64_t mdatPosition = 0, mdatSize = 0;
  LocateMediaDataBox(in, mdatPosition, mdatSize);
  if (mdatPosition < 0 || mdatPosition + mdatSize != in.Size())
    throw std::runtime_error("the source must end with its mdat box");
  if (size < static_cast<std::uint64_t>(in.Size()) || size - mdatPosition > 0xFFFFFFFFu)
    throw std::runtime_error("size out of range");
  TFileStream out(target, TFileMode::fmCreate);
  in.SetPosition(0);
  out.CopyFrom(in, in.Size());
  out.SetPosition(mdatPosition);
  WriteUInt32(out, static_cast<std::uint32_t>(size - static_cast<std::uint64_t>(mdatPosition)));
  out.Seek(0, TSeekOrigin::soEnd);
  std::vector<std::uint8_t> block(1 << 20);
  std::uint32_t x = 2463534242u;
  for (auto& b : block) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  for (std::uint64_t left = size - static_cast<std::uint64_t>(in.Size()); left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    out.WriteBuffer(block.data(), n);
    left -= n;
  }
}

}  // namespace zentova::bench
