/*
 * Reads and writes ICO containers held in memory. ParseIco checks the header and directory and
 * copies out each image's bytes with its size and bit depth; WriteIco builds the header and
 * directory and then appends the images in the same order. PickIcoImage chooses the image closest
 * to a wanted width, and IcoImageFromPixels builds a 32-bit DIB image with its transparency mask
 * from ARGB pixels.
 */
#include "app/IcoFile.h"

#include <algorithm>
#include <cstring>

namespace zentova::app {

namespace {

// Values are read and written little-endian, as the ICO format stores them.
std::uint32_t Get16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;

}  // namespace

bool IcoImage::IsPng() const {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Data shorter than the 8-byte PNG signature is never treated as PNG.
  return data.size() >= 8 && std::memcmp(data.data(), kSignature, 8) == 0;
}

std::vector<IcoImage> ParseIco(std::span<const std::uint8_t> bytes) {
  // The reserved word must be 0, the type must be 1, and the whole directory must fit in the
  // buffer.
  if (bytes.size() < kHeaderSize || Get16(bytes, 0) != 0 || Get16(bytes, 2) != 1) return {};
  const std::size_t count = Get16(bytes, 4);
  if (count == 0 || bytes.size() < kHeaderSize + count * kEntrySize) return {};
  std::vector<IcoImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kHeaderSize + i * kEntrySize;
    const std::uint64_t size = Get32(bytes, entry + 8);
    const std::uint64_t offset = Get32(bytes, entry + 12);
    // The sum is done in 64 bits, so a large offset cannot wrap; any single bad entry rejects the
    // whole file.
    if (size == 0 || offset + size > bytes.size()) return {};
    IcoImage image;
    // A width or height byte of 0 means 256.
    image.width = bytes[entry] == 0 ? 256 : bytes[entry];
    image.height = bytes[entry + 1] == 0 ? 256 : bytes[entry + 1];
    image.bitCount = static_cast<int>(Get16(bytes, entry + 6));
    image.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    images.push_back(std::move(image));
  }
  return images;
}

std::vector<std::uint8_t> WriteIco(std::span<const IcoImage> images) {
  std::vector<std::uint8_t> out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<std::uint32_t>(images.size()));
  // The data begins after the header and all directory entries: with two images, the first one
  // starts at byte 6 + 32 = 38.
  std::uint32_t offset = static_cast<std::uint32_t>(kHeaderSize + images.size() * kEntrySize);
  for (const IcoImage& image : images) {
    // Widths and heights of 256 or more are written as 0, the reverse of ParseIco.
    out.push_back(static_cast<std::uint8_t>(image.width >= 256 ? 0 : image.width));
    out.push_back(static_cast<std::uint8_t>(image.height >= 256 ? 0 : image.height));
    out.push_back(0);  // colours in the palette
    out.push_back(0);  // reserved
    Put16(out, 1);     // planes
    Put16(out, static_cast<std::uint32_t>(image.bitCount));
    Put32(out, static_cast<std::uint32_t>(image.data.size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  for (const IcoImage& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

const IcoImage* PickIcoImage(std::span<const IcoImage> images, int size) {
  const IcoImage* best = nullptr;
  // An exact width wins, and the higher bit depth breaks a tie. Otherwise the smallest image
  // larger than the wanted size wins, and failing that the largest smaller one. For size 32 with
  // widths 16, 48 and 64, 48 is picked. On a full tie the earlier image stays.
  auto better = [size](const IcoImage& a, const IcoImage* b) {
    if (!b) return true;
    const bool aExact = a.width == size, bExact = b->width == size;
    if (aExact != bExact) return aExact;
    if (aExact) return a.bitCount > b->bitCount;
    const bool aLarger = a.width > size, bLarger = b->width > size;
    if (aLarger != bLarger) return aLarger;
    return aLarger ? a.width < b->width : a.width > b->width;
  };
  for (const IcoImage& image : images)
    if (better(image, best)) best = &image;
  return best;
}

IcoImage IcoImageFromPixels(int width, int height, std::span<const std::uint32_t> argb) {
  IcoImage image;
  image.width = width;
  image.height = height;
  image.bitCount = 32;
  std::vector<std::uint8_t>& d = image.data;
  // Each mask row is padded to 32 bits: a width of 20 gives (20 + 31) / 32 * 4 = 4 bytes.
  const std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
  Put32(d, 40);                                        // header size
  Put32(d, static_cast<std::uint32_t>(width));
  // The DIB height counts the colour rows and the mask rows together, so it is twice the image
  // height.
  Put32(d, static_cast<std::uint32_t>(height * 2));    // colour rows and mask rows
  Put16(d, 1);
  Put16(d, 32);
  Put32(d, 0);                                         // uncompressed
  Put32(d, static_cast<std::uint32_t>(width * height * 4 + maskStride * height));
  // These four zero fields are the two resolutions and the two colour counts.
  for (int i = 0; i < 4; ++i) Put32(d, 0);
  // Rows are written bottom-up, while argb is read top-down and row-major with width * height
  // entries.
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) Put32(d, argb[static_cast<std::size_t>(y) * width + x]);
  for (int y = height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(maskStride, 0);
    for (int x = 0; x < width; ++x)
      if ((argb[static_cast<std::size_t>(y) * width + x] >> 24) == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    d.insert(d.end(), row.begin(), row.end());
  }
  return image;
}

}  // namespace zentova::app
