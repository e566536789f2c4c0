#pragma once
// 32-bit images for the icon pipeline, and the Lanczos resampler that scales them.

#include <cstdint>
#include <vector>

namespace zentova::app {

// Top-down rows of 0xAARRGGBB pixels (B, G, R, A in memory on little-endian machines).
struct Image32 {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  Image32() = default;
  Image32(int w, int h, std::uint32_t fill = 0) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
  bool empty() const { return width <= 0 || height <= 0; }
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Straight to premultiplied alpha, in place.
void Premultiply(Image32& image);

// The Lanczos kernel with three lobes: sinc(x) * sinc(x / 3) for |x| < 3, else 0.
double Lanczos3(double x);

// Resamples a premultiplied image to exactly width x height (the aspect ratio is not kept)
// with a separable Lanczos-3 filter, widened when shrinking so that every source pixel
// counts. The result is premultiplied, each colour channel clamped to its alpha. An empty
// source or target size gives an empty (fully transparent) image of the target size.
Image32 LanczosResample(const Image32& source, int width, int height);

}  // namespace zentova::app
