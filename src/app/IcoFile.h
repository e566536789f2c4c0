#pragma once
// The ICO file format: a directory of images of one icon at several sizes, each stored as a
// device-independent bitmap (BITMAPINFOHEADER, rows bottom-up, then the AND mask) or as a
// PNG file. Used by the icon loader and by the program that draws the icons.

#include <cstdint>
#include <span>
#include <vector>

namespace zentova::app {

struct IcoImage {
  int width = 0;   // 256 is stored as 0 in the directory
  int height = 0;
  int bitCount = 0;
  std::vector<std::uint8_t> data;  // the DIB or PNG bytes as stored
  bool IsPng() const;
};

// The images of an ICO file; empty when the bytes are not a well-formed ICO file (every
// entry must lie inside the data).
std::vector<IcoImage> ParseIco(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> WriteIco(std::span<const IcoImage> images);

// The image that best serves `size`: one of exactly that size (deepest colour first), else
// the smallest larger one, else the largest. Null for an empty list.
const IcoImage* PickIcoImage(std::span<const IcoImage> images, int size);

// A 32-bit DIB entry from top-down 0xAARRGGBB pixels (straight alpha), with its AND mask.
IcoImage IcoImageFromPixels(int width, int height, std::span<const std::uint32_t> argb);

}  // namespace zentova::app
