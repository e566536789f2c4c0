// The Lanczos resampler and the ICO codec of the icon pipeline.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "app/IcoFile.h"
#include "app/Image32.h"

namespace zentova::app {
namespace {

std::uint32_t Argb(int a, int r, int g, int b) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}
int Alpha(std::uint32_t p) { return int(p >> 24); }

// A premultiplied test picture: an opaque white disc on transparency, with a coloured band.
Image32 Picture(int size) {
  Image32 image(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double dx = x + 0.5 - size / 2.0, dy = y + 0.5 - size / 2.0;
      if (std::hypot(dx, dy) < size * 0.4) image.at(x, y) = y < size / 2 ? Argb(255, 255, 255, 255) : Argb(255, 200, 40, 10);
    }
  return image;
}

TEST(LanczosTest, KernelShape) {
  EXPECT_DOUBLE_EQ(Lanczos3(0), 1.0);
  for (double x : {1.0, 2.0, -1.0, -2.0}) EXPECT_NEAR(Lanczos3(x), 0.0, 1e-12);
  for (double x : {3.0, 3.5, -7.0}) EXPECT_EQ(Lanczos3(x), 0.0);
  for (double x : {0.3, 1.7, 2.9}) EXPECT_DOUBLE_EQ(Lanczos3(x), Lanczos3(-x));
  EXPECT_LT(Lanczos3(1.5), 0.0);  // the negative lobe
}

TEST(LanczosTest, SameSizeIsTheIdentity) {
  const Image32 picture = Picture(48);
  EXPECT_EQ(LanczosResample(picture, 48, 48).pixels, picture.pixels);
}

TEST(LanczosTest, AFlatImageStaysFlatAtAnySize) {
  const std::uint32_t colour = Argb(200, 120, 60, 30);  // premultiplied: channels <= alpha
  const Image32 flat(40, 40, colour);
  for (auto [w, h] : {std::pair{16, 16}, {24, 24}, {36, 36}, {256, 256}, {20, 50}, {1, 1}}) {
    const Image32 scaled = LanczosResample(flat, w, h);
    ASSERT_EQ(scaled.width, w);
    ASSERT_EQ(scaled.height, h);
    EXPECT_TRUE(std::all_of(scaled.pixels.begin(), scaled.pixels.end(), [&](auto p) { return p == colour; }))
        << w << "x" << h;
  }
}

TEST(LanczosTest, ShrinkingKeepsTheCoverageAndStaysPremultiplied) {
  const Image32 picture = Picture(256);
  for (int size : {16, 24, 36, 48}) {
    const Image32 small = LanczosResample(picture, size, size);
    double sourceAlpha = 0, targetAlpha = 0;
    for (auto p : picture.pixels) sourceAlpha += Alpha(p);
    for (auto p : small.pixels) {
      targetAlpha += Alpha(p);
      // Premultiplied: no colour channel above alpha, so no bright or dark halo at the edge.
      EXPECT_LE(int((p >> 16) & 0xFF), Alpha(p));
      EXPECT_LE(int((p >> 8) & 0xFF), Alpha(p));
      EXPECT_LE(int(p & 0xFF), Alpha(p));
    }
    const double sourceMean = sourceAlpha / picture.pixels.size(), targetMean = targetAlpha / small.pixels.size();
    EXPECT_NEAR(targetMean, sourceMean, sourceMean * 0.03) << size;
    // The corners were transparent and stay so; the centre was opaque and stays so.
    EXPECT_EQ(Alpha(small.at(0, 0)), 0);
    EXPECT_EQ(Alpha(small.at(size / 2, size / 4)), 255);
  }
}

TEST(LanczosTest, EmptySourceOrTargetGivesATransparentImageOfTheTargetSize) {
  const Image32 none = LanczosResample(Image32(), 24, 24);
  EXPECT_EQ(none.width, 24);
  EXPECT_TRUE(std::all_of(none.pixels.begin(), none.pixels.end(), [](auto p) { return p == 0; }));
  EXPECT_TRUE(LanczosResample(Picture(8), 0, 5).pixels.empty());
}

TEST(PremultiplyTest, ScalesColourByAlpha) {
  Image32 image(3, 1);
  image.at(0, 0) = Argb(255, 10, 20, 30);
  image.at(1, 0) = Argb(0, 255, 255, 255);
  image.at(2, 0) = Argb(128, 255, 0, 100);
  Premultiply(image);
  EXPECT_EQ(image.at(0, 0), Argb(255, 10, 20, 30));
  EXPECT_EQ(image.at(1, 0), 0u);
  EXPECT_EQ(image.at(2, 0), Argb(128, 128, 0, 50));
}

TEST(IcoFileTest, WrittenImagesParseBack) {
  std::vector<std::uint32_t> pixels(16 * 16, Argb(255, 1, 2, 3));
  pixels[0] = 0;  // one transparent pixel
  std::vector<IcoImage> images = {IcoImageFromPixels(16, 16, pixels), IcoImageFromPixels(48, 48, std::vector<std::uint32_t>(48 * 48, 0))};
  IcoImage png;
  png.width = png.height = 256;
  png.bitCount = 32;
  png.data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
  images.push_back(png);

  const std::vector<IcoImage> parsed = ParseIco(WriteIco(images));
  ASSERT_EQ(parsed.size(), 3u);
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(parsed[i].width, images[i].width);
    EXPECT_EQ(parsed[i].height, images[i].height);
    EXPECT_EQ(parsed[i].bitCount, 32);
    EXPECT_EQ(parsed[i].data, images[i].data);
  }
  EXPECT_FALSE(parsed[0].IsPng());
  EXPECT_TRUE(parsed[2].IsPng());
  // The DIB: 40-byte header, height doubled for the mask, bottom-up rows.
  const auto& dib = parsed[0].data;
  EXPECT_EQ(dib[0], 40);
  EXPECT_EQ(dib[8], 32);                       // 16 * 2 rows
  EXPECT_EQ(dib.size(), 40u + 16 * 16 * 4 + 4 * 16);  // colour + mask rows of 4 bytes
  const std::size_t topRow = 40 + 15 * 16 * 4;  // the top row is stored last
  EXPECT_EQ(dib[topRow + 3], 0);               // the transparent pixel's alpha
  EXPECT_EQ(dib[40 + 16 * 16 * 4 + 15 * 4] & 0x80, 0x80);  // and its mask bit
}

TEST(IcoFileTest, MalformedFilesGiveNothing) {
  std::vector<std::uint32_t> pixels(4, Argb(255, 0, 0, 0));
  const IcoImage image = IcoImageFromPixels(2, 2, pixels);
  const std::vector<std::uint8_t> good = WriteIco(std::span<const IcoImage>(&image, 1));
  ASSERT_EQ(ParseIco(good).size(), 1u);
  EXPECT_TRUE(ParseIco({}).empty());
  EXPECT_TRUE(ParseIco(std::vector<std::uint8_t>(good.begin(), good.end() - 1)).empty());  // entry runs past the end
  EXPECT_TRUE(ParseIco(std::vector<std::uint8_t>(good.begin(), good.begin() + 10)).empty());  // directory cut
  std::vector<std::uint8_t> wrongType = good;
  wrongType[2] = 2;  // a cursor file, not an icon
  EXPECT_TRUE(ParseIco(wrongType).empty());
  std::vector<std::uint8_t> none = good;
  none[4] = 0;  // no images
  EXPECT_TRUE(ParseIco(none).empty());
}

TEST(IcoFileTest, PicksTheBestImageForASize) {
  auto entry = [](int size, int bits) {
    IcoImage i;
    i.width = i.height = size;
    i.bitCount = bits;
    return i;
  };
  const std::vector<IcoImage> images = {entry(16, 32), entry(48, 8), entry(48, 32), entry(32, 32), entry(256, 32)};
  EXPECT_EQ(PickIcoImage(images, 48), &images[2]);   // exact, deepest colour
  EXPECT_EQ(PickIcoImage(images, 24), &images[3]);   // smallest larger
  EXPECT_EQ(PickIcoImage(images, 256), &images[4]);
  EXPECT_EQ(PickIcoImage(images, 512), &images[4]);  // none larger: the largest
  EXPECT_EQ(PickIcoImage({}, 48), nullptr);
}

}  // namespace
}  // namespace zentova::app
