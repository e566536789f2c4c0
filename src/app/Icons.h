#pragma once
// The icons of the main window: drawn by our icon program into multi-size ICO files that are
// built into the executable (":/icons/<name>.ico"), decoded through FreeImage (loaded at
// run time; without it the icons stay blank) and resampled with Lanczos to the image list's
// size.

#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/Image32.h"

namespace zentova::app {

// libfreeimage, opened with dlopen. It counts as available only when it loaded and every
// function the program knows was found.
class FreeImageLibrary {
 public:
  explicit FreeImageLibrary(const char* soname = "libfreeimage.so.3");
  ~FreeImageLibrary();
  FreeImageLibrary(const FreeImageLibrary&) = delete;
  FreeImageLibrary& operator=(const FreeImageLibrary&) = delete;

  bool Available() const { return handle_ != nullptr; }
  // Decodes an image file held in memory (ICO, PNG, JPEG, ...) into top-down 32-bit pixels
  // with straight alpha; nothing when FreeImage is absent or cannot read it.
  std::optional<Image32> Decode(std::span<const std::uint8_t> bytes) const;

 private:
  struct Functions;
  void* handle_ = nullptr;
  std::unique_ptr<Functions> f_;
};

// The program's instance, opened at start-up.
void LoadProcessFreeImage(const char* soname = "libfreeimage.so.3");
void FreeProcessFreeImage();
const FreeImageLibrary* ProcessFreeImage();

// The bytes of a built-in icon resource ("01CHECK", ...), empty if there is none.
std::vector<std::uint8_t> IconResource(const QString& name);

// One icon for an image list of `listSize`: the resource's image that best fits `sizeAsked`
// (48 or 256), decoded and resampled. Any failure gives a blank (transparent) image of the
// list's size.
QPixmap LoadIconImage(const FreeImageLibrary* freeImage, const QString& resourceName, int sizeAsked, QSize listSize);

// An image list: images of one size, appended in order.
struct ImageList {
  QSize size;
  std::vector<QPixmap> images;
  QPixmap at(std::size_t index) const { return index < images.size() ? images[index] : QPixmap(); }
};

// Tool bar image list indexes.
enum ToolBarImage : std::size_t {
  tbiAdd, tbiRemove, tbiClear, tbiScan, tbiCut, tbiOpen, tbiPlay, tbiStop, tbiPause, tbiAbort, tbiEject,
};

// Fills the two lists (their sizes already scaled) with their icons.
void LoadIcons(const FreeImageLibrary* freeImage, ImageList& files, ImageList& toolBar);

}  // namespace zentova::app
