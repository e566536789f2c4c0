/*
 * Resamples 32-bit ARGB images with a separable Lanczos-3 filter and converts straight alpha to
 * premultiplied. Contributions precomputes, for each target column or row, the first source index
 * and its normalised kernel weights. LanczosResample applies them horizontally into a
 * double-precision buffer, then vertically, and Pack rounds and clamps the sums back to pixels.
 */
#include "app/Image32.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zentova::app {

namespace {

constexpr double kLobes = 3.0;

double Sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// For every target position along one axis: the first source index and the normalised
// weights of the source samples it is made of.
struct Contribution {
  int first = 0;
  std::vector<double> weights;
};

std::vector<Contribution> Contributions(int sourceSize, int targetSize) {
  std::vector<Contribution> result(static_cast<std::size_t>(targetSize));
  const double scale = static_cast<double>(targetSize) / sourceSize;
  // Example: 96 to 48 pixels gives scale 0.5, stretch 2 and support 6 source pixels on each side.
  const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;  // kernel widening when shrinking
  const double support = kLobes * stretch;
  for (int t = 0; t < targetSize; ++t) {
    // Continuing 96 to 48: target 0 centres at source 1.0, first = floor(-5) clamps to 0 and last
    // = ceil(7) = 7, so there are eight weights, the first at argument (0.5 - 1) / 2 = -0.25.
    const double center = (t + 0.5) / scale;  // in source pixel space
    const int first = static_cast<int>(std::floor(center - support));
    const int last = static_cast<int>(std::ceil(center + support));
    Contribution& c = result[static_cast<std::size_t>(t)];
    c.first = std::max(first, 0);
    double sum = 0;
    // Taps before index 0 or past the end are dropped, and the renormalisation below makes the
    // remaining weights sum to 1 at the edges.
    for (int s = c.first; s <= std::min(last, sourceSize - 1); ++s) {
      const double w = Lanczos3((s + 0.5 - center) / stretch);
      c.weights.push_back(w);
      sum += w;
    }
    // A zero sum leaves the weights as computed instead of dividing by zero.
    if (sum != 0.0)
      for (double& w : c.weights) w /= sum;
  }
  return result;
}

using Pixel = std::array<double, 4>;  // a, r, g, b

Pixel Unpack(std::uint32_t p) {
  return {double(p >> 24), double((p >> 16) & 0xFF), double((p >> 8) & 0xFF), double(p & 0xFF)};
}

std::uint32_t Pack(const Pixel& p) {
  auto channel = [](double v, double limit) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, limit)));
  };
  const std::uint32_t a = channel(p[0], 255.0);
  // Colour channels are clamped to the rounded alpha, since the filter's negative lobes can push
  // them above it; a = 128 with a red sum of 130.4 packs red as 128.
  return (a << 24) | (channel(p[1], a) << 16) | (channel(p[2], a) << 8) | channel(p[3], a);
}

}  // namespace

void Premultiply(Image32& image) {
  for (std::uint32_t& p : image.pixels) {
    const std::uint32_t a = p >> 24;
    // Rounds c * a / 255 to nearest: c = 200 and a = 128 give (25600 + 127) / 255 = 100.
    auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    p = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
  }
}

double Lanczos3(double x) {
  x = std::fabs(x);
  return x < kLobes ? Sinc(x) * Sinc(x / kLobes) : 0.0;
}

Image32 LanczosResample(const Image32& source, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  Image32 target(width, height);
  // Negative sizes were clamped to 0 above, so a zero-size target returns here at once.
  if (source.empty() || target.empty()) return target;

  // Horizontal pass into a floating-point buffer, then the vertical pass.
  const std::vector<Contribution> columns = Contributions(source.width, width);
  // Holds the horizontally filtered rows, width by source.height, in doubles, so rounding happens
  // only once, in Pack.
  std::vector<Pixel> between(static_cast<std::size_t>(width) * source.height);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Contribution& c = columns[static_cast<std::size_t>(x)];
      Pixel sum{};
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        // c.first + k stays within 0..source.width-1 because Contributions bounds every tap list
        // to the source.
        const Pixel p = Unpack(source.at(c.first + static_cast<int>(k), y));
        for (int i = 0; i < 4; ++i) sum[i] += p[i] * c.weights[k];
      }
      between[static_cast<std::size_t>(y) * width + x] = sum;
    }
  }
  const std::vector<Contribution> rows = Contributions(source.height, height);
  for (int y = 0; y < height; ++y) {
    const Contribution& c = rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < width; ++x) {
      Pixel sum{};
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        const Pixel& p = between[static_cast<std::size_t>(c.first + static_cast<int>(k)) * width + x];
        for (int i = 0; i < 4; ++i) sum[i] += p[i] * c.weights[k];
      }
      target.at(x, y) = Pack(sum);
    }
  }
  return target;
}

}  // namespace zentova::app
