// The icon pipeline: built-in ICO resources, FreeImage decoding (cross-checked against
// what was written), Lanczos scaling to the image lists, and life without FreeImage.
#include <QImage>

#include "AppTestSupport.h"
#include "app/IcoFile.h"
#include "app/Icons.h"

namespace zentova::app {
namespace {

// Twelve resource names; every one of them must parse to the same five icon sizes in
// EveryIconHasEverySize.
const char* const kResources[] = {"00MAINICON", "01CHECK", "02X", "03ADD", "04REMOVE", "05SCAN",
                                  "06OPENFOLDER", "07PLAY", "08STOP", "09PAUSE", "10STOP", "11EJECT"};

// Copies each row of width 32-bit pixels, stored row after row from the top, into the matching
// QImage scanline (width × 4 bytes), so the decoder's output can be compared with Qt's own reading
// by QImage equality.
QImage ToQImage(const Image32& image) {
  QImage q(image.width, image.height, QImage::Format_ARGB32);
  for (int y = 0; y < image.height; ++y)
    std::memcpy(q.scanLine(y), &image.pixels[static_cast<std::size_t>(y) * image.width], image.width * 4u);
  return q;
}

// Converts to ARGB32 first so that qAlpha sees a real alpha channel; a fully transparent pixmap
// gives 0.
int OpaquePixels(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
  return n;
}

// Each icon must hold five 32-bit images, widths 16, 24, 32, 48 and 256 in that order, and only
// the 256 one may be stored as PNG.
TEST(IconResourcesTest, EveryIconHasEverySize) {
  for (const char* name : kResources) {
    const std::vector<IcoImage> images = ParseIco(IconResource(QString::fromLatin1(name)));
    ASSERT_EQ(images.size(), 5u) << name;
    std::vector<int> sizes;
    for (const IcoImage& image : images) {
      sizes.push_back(image.width);
      EXPECT_EQ(image.bitCount, 32);
      EXPECT_EQ(image.IsPng(), image.width == 256) << name;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256})) << name;
  }
  // An unknown resource name gives empty bytes rather than an error.
  EXPECT_TRUE(IconResource(QStringLiteral("NOSUCHICON")).empty());
}

TEST(FreeImageTest, DecodesWhatWeWroteToTheSamePixels) {
  const FreeImageLibrary freeImage;
  ASSERT_TRUE(freeImage.Available());
  for (const char* name : {"01CHECK", "07PLAY"}) {
    const std::vector<IcoImage> images = ParseIco(IconResource(QString::fromLatin1(name)));
    for (const IcoImage& image : images) {
      // Each image is wrapped alone in a new ICO, so the decoder cannot pick a different size from
      // the file.
      const std::vector<std::uint8_t> single = WriteIco(std::span<const IcoImage>(&image, 1));
      const std::optional<Image32> decoded = freeImage.Decode(single);
      ASSERT_TRUE(decoded) << name << " " << image.width;
      ASSERT_EQ(decoded->width, image.width);
      ASSERT_EQ(decoded->height, image.height);
      // Qt reads the same bytes its own way: a DIB by hand, a PNG with its PNG reader.
      QImage reference;
      if (image.IsPng()) {
        reference.loadFromData(image.data.data(), static_cast<int>(image.data.size()), "PNG");
      } else {
        // A DIB entry starts with a 40-byte header and stores its rows bottom-up, so output row y
        // comes from stored row height - 1 - y: for height 16, row 0 is read from stored row 15.
        reference = QImage(image.width, image.height, QImage::Format_ARGB32);
        for (int y = 0; y < image.height; ++y)
          std::memcpy(reference.scanLine(y), image.data.data() + 40 + (image.height - 1 - y) * image.width * 4,
                      image.width * 4u);
      }
      EXPECT_EQ(ToQImage(*decoded), reference.convertToFormat(QImage::Format_ARGB32)) << name << " " << image.width;
    }
  }
  // Garbage and empty input both give no image instead of throwing.
  EXPECT_FALSE(freeImage.Decode(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(freeImage.Decode({}));
}

struct ListCase {
  int dpi;
  int files;
  int toolBar;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.dpi << " dpi"; }

class LoadIconsTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(LoadIconsTest, FillsBothListsAtTheScaledSizes) {
  const FreeImageLibrary freeImage;
  const int dpi = GetParam().dpi;
  // Sizes scale from 96 dpi with MulDiv: at 120 dpi, 16 × 120 / 96 = 20 and 24 × 120 / 96 = 30,
  // which are the expected sizes listed in the Dpi cases.
  ImageList files{QSize(MulDiv(16, dpi, 96), MulDiv(16, dpi, 96)), {}};
  ImageList toolBar{QSize(MulDiv(24, dpi, 96), MulDiv(24, dpi, 96)), {}};
  LoadIcons(&freeImage, files, toolBar);
  ASSERT_EQ(files.images.size(), 2u);
  ASSERT_EQ(toolBar.images.size(), 11u);
  for (const QPixmap& p : files.images) EXPECT_EQ(p.size(), QSize(GetParam().files, GetParam().files));
  for (const QPixmap& p : toolBar.images) {
    EXPECT_EQ(p.size(), QSize(GetParam().toolBar, GetParam().toolBar));
    // More than a fifth of the pixels must be opaque, which rules out the fully transparent images
    // used when decoding fails.
    EXPECT_GT(OpaquePixels(p), p.width() * p.height() / 5);  // drawn, not blank
  }
  // The cross serves both lists: the same art at two sizes.
  EXPECT_EQ(toolBar.images[tbiClear].toImage().pixel(toolBar.size.width() / 2, toolBar.size.height() / 2),
            LoadIconImage(&freeImage, QStringLiteral("02X"), 48, toolBar.size).toImage().pixel(
                toolBar.size.width() / 2, toolBar.size.height() / 2));
}

INSTANTIATE_TEST_SUITE_P(Dpi, LoadIconsTest,
                         ::testing::Values(ListCase{96, 16, 24}, ListCase{120, 20, 30}, ListCase{144, 24, 36}));

TEST(LoadIconsTest, WithoutFreeImageTheListsGetBlankImagesOfTheRightSize) {
  // A library name that cannot be loaded yields an object that reports itself unavailable, which
  // lets the test cover the fallback path.
  const FreeImageLibrary missing("libfreeimage-not-installed.so.3");
  EXPECT_FALSE(missing.Available());
  ImageList files{QSize(16, 16), {}};
  ImageList toolBar{QSize(36, 36), {}};
  LoadIcons(&missing, files, toolBar);
  ASSERT_EQ(files.images.size(), 2u);
  ASSERT_EQ(toolBar.images.size(), 11u);
  for (const QPixmap& p : toolBar.images) {
    EXPECT_EQ(p.size(), QSize(36, 36));
    EXPECT_EQ(OpaquePixels(p), 0);
  }
  // LoadIcons appends to the lists rather than replacing them, so this second call adds another 11
  // blank images to the 11 already there, giving 22.
  LoadIcons(nullptr, files, toolBar);  // no library object at all
  EXPECT_EQ(toolBar.images.size(), 22u);
}

}  // namespace
}  // namespace zentova::app
