/*
 * Wraps a FreeImage shared library opened at run time and turns built-in ICO resources into
 * pixmaps for the window's image lists. LoadIcons walks a fixed table. For each entry,
 * LoadIconImage picks one image from the resource, rewraps it as a one-image ICO and has Decode
 * turn it into straight-alpha top-down pixels. It then premultiplies and resamples them to the
 * list's size. One process-wide library lives in a static slot that LoadProcessFreeImage sets and
 * FreeProcessFreeImage clears.
 */
#include "app/Icons.h"

#include <dlfcn.h>

#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <exception>
#include <type_traits>

#include "app/IcoFile.h"

namespace zentova::app {

namespace {

// FreeImage's C interface, as far as the program uses it.
using FIMEMORY = void;
using FIBITMAP = void;
constexpr int kFifUnknown = -1;
constexpr int kFifJpeg = 2;
constexpr int kJpegAccurate = 2;

}  // namespace

// Filled by the constructor and left null when the library does not load. ConvertTo32Bits is not
// among the required names, so it alone may be null on a loaded library, which is why Decode
// checks it.
struct FreeImageLibrary::Functions {
  FIMEMORY* (*OpenMemory)(std::uint8_t*, std::uint32_t) = nullptr;
  void (*CloseMemory)(FIMEMORY*) = nullptr;
  int (*GetFileTypeFromMemory)(FIMEMORY*, int) = nullptr;
  FIBITMAP* (*LoadFromMemory)(int, FIMEMORY*, int) = nullptr;
  unsigned (*GetBPP)(FIBITMAP*) = nullptr;
  unsigned (*GetWidth)(FIBITMAP*) = nullptr;
  unsigned (*GetHeight)(FIBITMAP*) = nullptr;
  std::uint8_t* (*GetBits)(FIBITMAP*) = nullptr;
  void (*Unload)(FIBITMAP*) = nullptr;
  FIBITMAP* (*ConvertTo32Bits)(FIBITMAP*) = nullptr;  // for images of fewer bits
};

FreeImageLibrary::FreeImageLibrary(const char* soname) : f_(std::make_unique<Functions>()) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return;
  // The library counts only when it offers everything the program was built against.
  static constexpr const char* kRequired[] = {
      "FreeImage_GetFileTypeU", "FreeImage_GetFIFFromFilenameU", "FreeImage_LoadU", "FreeImage_GetInfoHeader",
      "FreeImage_GetInfo", "FreeImage_GetBPP", "FreeImage_GetBits", "FreeImage_Unload", "FreeImage_Initialise",
      "FreeImage_DeInitialise", "FreeImage_SaveU", "FreeImage_Allocate", "FreeImage_GetColorsUsed",
      "FreeImage_GetHeight", "FreeImage_GetWidth", "FreeImage_Rescale", "FreeImage_OpenMemory",
      "FreeImage_CloseMemory", "FreeImage_LoadFromMemory", "FreeImage_GetFileTypeFromMemory",
      "FreeImage_SaveToMemory", "FreeImage_AcquireMemory", "FreeImage_GetMetadata", "FreeImage_GetTagValue",
      "FreeImage_GetFileType", "FreeImage_Load"};
  // Every listed name must resolve before anything is bound; one missing symbol closes the handle
  // and leaves the object unavailable.
  for (const char* name : kRequired) {
    if (!::dlsym(handle, name)) {
      ::dlclose(handle);
      return;
    }
  }
  // Casts the dlsym result to the slot's own pointer type, so each binding takes the signature
  // declared in Functions.
  auto bind = [handle](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
  };
  bind(f_->OpenMemory, "FreeImage_OpenMemory");
  bind(f_->CloseMemory, "FreeImage_CloseMemory");
  bind(f_->GetFileTypeFromMemory, "FreeImage_GetFileTypeFromMemory");
  bind(f_->LoadFromMemory, "FreeImage_LoadFromMemory");
  bind(f_->GetBPP, "FreeImage_GetBPP");
  bind(f_->GetWidth, "FreeImage_GetWidth");
  bind(f_->GetHeight, "FreeImage_GetHeight");
  bind(f_->GetBits, "FreeImage_GetBits");
  bind(f_->Unload, "FreeImage_Unload");
  bind(f_->ConvertTo32Bits, "FreeImage_ConvertTo32Bits");
  // handle_ is set last, so Available() is true only once every check passed; each early return
  // leaves it null and the destructor closes nothing.
  handle_ = handle;
}

FreeImageLibrary::~FreeImageLibrary() {
  if (handle_) ::dlclose(handle_);
}

std::optional<Image32> FreeImageLibrary::Decode(std::span<const std::uint8_t> bytes) const {
  if (!Available() || bytes.empty()) return std::nullopt;
  // FreeImage only reads from this buffer; its interface merely lacks the const.
  FIMEMORY* memory = f_->OpenMemory(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
  if (!memory) return std::nullopt;
  std::optional<Image32> result;
  const int format = f_->GetFileTypeFromMemory(memory, 0);
  if (format != kFifUnknown) {
    // Only JPEG input gets the kJpegAccurate load flag; every other format loads with flags 0.
    FIBITMAP* bitmap = f_->LoadFromMemory(format, memory, format == kFifJpeg ? kJpegAccurate : 0);
    // The original is unloaded after conversion, so a null result from ConvertTo32Bits leaves
    // bitmap null and Decode yields nothing.
    if (bitmap && f_->GetBPP(bitmap) != 32 && f_->ConvertTo32Bits) {
      FIBITMAP* converted = f_->ConvertTo32Bits(bitmap);
      f_->Unload(bitmap);
      bitmap = converted;
    }
    if (bitmap && f_->GetBPP(bitmap) == 32) {
      const int width = static_cast<int>(f_->GetWidth(bitmap));
      const int height = static_cast<int>(f_->GetHeight(bitmap));
      const std::uint8_t* bits = f_->GetBits(bitmap);
      if (bits && width > 0 && height > 0) {
        Image32 image(width, height);
        // FreeImage keeps rows bottom-up, BGRA in memory.
        for (int y = 0; y < height; ++y) {
          // Stored rows are bottom-up: with height 48, output row 0 reads stored row 47.
          const std::uint8_t* row = bits + static_cast<std::size_t>(height - 1 - y) * width * 4;
          for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * 4;
            // Bytes B, G, R, A at p[0..3] pack into 0xAARRGGBB, the word layout Image32 uses.
            image.at(x, y) = (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
          }
        }
        result = std::move(image);
      }
    }
    if (bitmap) f_->Unload(bitmap);
  }
  f_->CloseMemory(memory);
  return result;
}

namespace {
// A function-local static, created on first use; resetting it runs the library's destructor, which
// closes the handle.
std::unique_ptr<FreeImageLibrary>& ProcessFreeImageSlot() {
  static std::unique_ptr<FreeImageLibrary> library;
  return library;
}
}  // namespace

// Replacing the slot destroys the previous library, so pointers taken earlier from
// ProcessFreeImage must not be used after a reload or FreeProcessFreeImage.
void LoadProcessFreeImage(const char* soname) { ProcessFreeImageSlot() = std::make_unique<FreeImageLibrary>(soname); }
void FreeProcessFreeImage() { ProcessFreeImageSlot().reset(); }
const FreeImageLibrary* ProcessFreeImage() { return ProcessFreeImageSlot().get(); }

std::vector<std::uint8_t> IconResource(const QString& name) {
  QFile file(QStringLiteral(":/icons/%1.ico").arg(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return {bytes.begin(), bytes.end()};
}

QPixmap LoadIconImage(const FreeImageLibrary* freeImage, const QString& resourceName, int sizeAsked, QSize listSize) {
  // This transparent image is what is returned whenever a step below fails or yields nothing.
  QImage result(listSize, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  try {
    const std::vector<std::uint8_t> resource = IconResource(resourceName);
    const std::vector<IcoImage> images = ParseIco(resource);
    const IcoImage* picked = PickIcoImage(images, sizeAsked);
    // A missing or malformed resource parses to an empty list, for which PickIcoImage gives null,
    // so the blank image stays.
    if (picked && freeImage) {
      // The picked image alone, as an ICO file of its own, is what FreeImage decodes.
      const std::vector<std::uint8_t> single = WriteIco(std::span<const IcoImage>(picked, 1));
      if (std::optional<Image32> decoded = freeImage->Decode(single)) {
        // LanczosResample expects premultiplied input, and the QImage written below is
        // premultiplied too.
        Premultiply(*decoded);
        const Image32 scaled = LanczosResample(*decoded, listSize.width(), listSize.height());
        // scaled has exactly the list's size, and its 0xAARRGGBB words match
        // Format_ARGB32_Premultiplied, so each row is copied whole at 4 bytes per pixel.
        for (int y = 0; y < scaled.height; ++y)
          std::memcpy(result.scanLine(y), &scaled.pixels[static_cast<std::size_t>(y) * scaled.width],
                      static_cast<std::size_t>(scaled.width) * 4);
      }
    }
  } catch (const std::exception& error) {
    // A broken icon stays blank; the program works without it.
    std::fprintf(stderr, "zentova: an icon could not be drawn: %s\n", error.what());
  }
  return QPixmap::fromImage(result);
}

void LoadIcons(const FreeImageLibrary* freeImage, ImageList& files, ImageList& toolBar) {
  struct Entry {
    ImageList* list;
    const char* name;
    int size;
  };
  // The order fixes the indexes. files gets 01CHECK at 0 and 02X at 1, and the eleven tool bar
  // entries follow ToolBarImage, e.g. 02X at tbiClear and 00MAINICON at tbiCut. The size chooses
  // which ICO image to start from.
  const Entry entries[] = {
      {&files, "01CHECK", 48},       {&files, "02X", 48},          {&toolBar, "03ADD", 48},
      {&toolBar, "04REMOVE", 48},    {&toolBar, "02X", 48},        {&toolBar, "05SCAN", 48},
      {&toolBar, "00MAINICON", 48},  {&toolBar, "06OPENFOLDER", 48}, {&toolBar, "07PLAY", 256},
      {&toolBar, "08STOP", 256},     {&toolBar, "09PAUSE", 256},   {&toolBar, "10STOP", 256},
      {&toolBar, "11EJECT", 256},
  };
  // Images are appended, so both lists must start empty for these indexes to hold.
  for (const Entry& e : entries)
    e.list->images.push_back(LoadIconImage(freeImage, QString::fromLatin1(e.name), e.size, e.list->size));
}

}  // namespace zentova::app
