// Draws the program's icons and writes each as a multi-size ICO file (16, 24, 32 and 48
// pixels as 32-bit bitmaps, 256 pixels as PNG) into the folder given as the argument.
// Every icon is drawn afresh at every size from the same shapes, on a 256-unit canvas.
//
// With --hicolor FOLDER SIZE..., it writes the program's icon for the desktop instead, as
// FOLDER/<size>x<size>/apps/zentova.png for each size (the layout of the hicolor theme).

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/IcoFile.h"

namespace {

using Draw = std::function<void(QPainter&)>;

// Translucent black edge shared by the disc, the main icon, the scan card and the folder.
const QColor kOutline(0, 0, 0, 90);

QLinearGradient Vertical(QColor top, QColor bottom) {
  // The gradient spans the whole 256-unit canvas rather than the shape, so a shape's colours
  // depend on where it sits vertically.
  QLinearGradient g(0, 0, 0, 256);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  return g;
}

void Disc(QPainter& p, QColor top, QColor bottom) {
  p.setPen(QPen(kOutline, 8));
  p.setBrush(Vertical(top, bottom));
  // The 8-unit pen straddles the ellipse's edge, so the outline reaches from 10 to 246 and stays
  // on the canvas.
  p.drawEllipse(QRectF(14, 14, 228, 228));
  // A soft highlight across the upper half.
  QLinearGradient shine(0, 20, 0, 140);
  shine.setColorAt(0, QColor(255, 255, 255, 110));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shine);
  // The highlight fills only the top part of the disc and fades out by y = 140.
  p.drawEllipse(QRectF(44, 24, 168, 112));
}

// White pen with round caps and joins, used for the symbols drawn on a Disc.
QPen Glyph(double width) { return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Bars of a sound wave across [x0, x1], centred on y.
void Waveform(QPainter& p, double x0, double x1, double y, double scale, QColor color) {
  // Half-heights of the nine bars as fractions of scale. In MainIcon, step = (222 - 34) / 9 ≈
  // 20.9, so each bar is about 11.5 wide, and the first sits at x ≈ 44.4 with a half-height of
  // 0.25 × 78 = 19.5.
  static const double kHeights[] = {0.25, 0.55, 0.9, 0.6, 0.35, 0.75, 1.0, 0.5, 0.3};
  const int n = static_cast<int>(std::size(kHeights));
  const double step = (x1 - x0) / n;
  p.setPen(QPen(color, step * 0.55, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < n; ++i) {
    const double x = x0 + step * (i + 0.5);
    const double h = kHeights[i] * scale;
    p.drawLine(QPointF(x, y - h), QPointF(x, y + h));
  }
}

// Builds a closed straight-edged path; its corners look rounded only where the pen uses RoundJoin
// (Play, Abort, Eject).
QPainterPath RoundedPolygon(const std::vector<QPointF>& points) {
  QPainterPath path;
  path.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
  path.closeSubpath();
  return path;
}

void MainIcon(QPainter& p) {
  p.setPen(QPen(kOutline, 8));
  p.setBrush(Vertical(QColor(0x2a, 0x9d, 0x9a), QColor(0x10, 0x55, 0x66)));
  p.drawRoundedRect(QRectF(14, 14, 228, 228), 44, 44);
  Waveform(p, 34, 222, 128, 78, Qt::white);
  // The cut: a bright dashed line with a notch at each end.
  QPen cut(QColor(0xff, 0xa0, 0x1c), 12, Qt::DashLine, Qt::FlatCap);
  // Dash lengths are in pen widths: 1.6 × 12 ≈ 19 units drawn, then 1.1 × 12 ≈ 13 units blank.
  cut.setDashPattern({1.6, 1.1});
  p.setPen(cut);
  p.drawLine(QPointF(150, 52), QPointF(150, 204));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xff, 0xa0, 0x1c));
  // The notches point inward; their tips at y = 50 and 206 meet the ends of the dashed line at 52
  // and 204.
  p.drawPath(RoundedPolygon({{128, 22}, {172, 22}, {150, 50}}));
  p.drawPath(RoundedPolygon({{128, 234}, {172, 234}, {150, 206}}));
}

void Check(QPainter& p) {
  Disc(p, QColor(0x43, 0xc0, 0x62), QColor(0x1b, 0x7a, 0x35));
  p.setPen(Glyph(30));
  p.drawPolyline(QPolygonF({QPointF(70, 132), QPointF(112, 174), QPointF(188, 86)}));
}

void Cross(QPainter& p) {
  Disc(p, QColor(0xec, 0x5a, 0x4e), QColor(0xa8, 0x22, 0x19));
  p.setPen(Glyph(30));
  p.drawLine(QPointF(86, 86), QPointF(170, 170));
  p.drawLine(QPointF(170, 86), QPointF(86, 170));
}

void Add(QPainter& p) {
  Disc(p, QColor(0x4a, 0x94, 0xe8), QColor(0x1c, 0x56, 0xa0));
  p.setPen(Glyph(32));
  p.drawLine(QPointF(128, 72), QPointF(128, 184));
  p.drawLine(QPointF(72, 128), QPointF(184, 128));
}

void Remove(QPainter& p) {
  Disc(p, QColor(0xf6, 0xa2, 0x45), QColor(0xc0, 0x5f, 0x0a));
  p.setPen(Glyph(32));
  p.drawLine(QPointF(72, 128), QPointF(184, 128));
}

void Scan(QPainter& p) {
  p.setPen(QPen(kOutline, 8));
  p.setBrush(Vertical(QColor(0xf4, 0xf7, 0xfa), QColor(0xc9, 0xd4, 0xde)));
  // A wide card, from 30 to 190 high, leaves room for the magnifier's handle below it.
  p.drawRoundedRect(QRectF(14, 30, 228, 160), 30, 30);
  Waveform(p, 30, 226, 110, 58, QColor(0x2f, 0x6d, 0xb0));
  // A magnifier over the right half.
  p.setPen(QPen(QColor(0x33, 0x33, 0x33), 26, Qt::SolidLine, Qt::RoundCap));
  // The handle is drawn before the lens so that the lens covers its inner end.
  p.drawLine(QPointF(190, 190), QPointF(232, 232));
  p.setPen(QPen(QColor(0x2b, 0x2b, 0x2b), 14));
  // The translucent lens lets the waveform show through.
  p.setBrush(QColor(255, 255, 255, 90));
  p.drawEllipse(QPointF(158, 150), 50, 50);
}

void OpenFolder(QPainter& p) {
  p.setPen(QPen(kOutline, 8));
  p.setBrush(Vertical(QColor(0xe0, 0xaa, 0x2a), QColor(0xb5, 0x7d, 0x12)));
  // The back panel with its tab, drawn first so that the front panel overlaps it.
  QPainterPath back;
  back.moveTo(20, 60);
  back.lineTo(96, 60);
  back.lineTo(116, 82);
  back.lineTo(224, 82);
  back.lineTo(224, 214);
  back.lineTo(20, 214);
  back.closeSubpath();
  p.drawPath(back);
  p.setBrush(Vertical(QColor(0xfb, 0xd8, 0x6a), QColor(0xe9, 0xb0, 0x30)));
  // The front panel's top is shifted right by 32 units, which makes the folder look open.
  p.drawPath(RoundedPolygon({{52, 112}, {244, 112}, {212, 214}, {20, 214}}));
}

void Play(QPainter& p) {
  p.setPen(QPen(QColor(0x1b, 0x6e, 0x30), 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Vertical(QColor(0x4c, 0xc8, 0x6a), QColor(0x1f, 0x8a, 0x3d)));
  p.drawPath(RoundedPolygon({{62, 34}, {218, 128}, {62, 222}}));
}

// Stop, Pause and Eject share these colours so that they look like one set.
const QColor kSlateTop(0x60, 0x82, 0xa6), kSlateBottom(0x2c, 0x44, 0x60), kSlateEdge(0x1d, 0x2e, 0x42);

void Stop(QPainter& p) {
  p.setPen(QPen(kSlateEdge, 12));
  p.setBrush(Vertical(kSlateTop, kSlateBottom));
  p.drawRoundedRect(QRectF(46, 46, 164, 164), 22, 22);
}

void Pause(QPainter& p) {
  p.setPen(QPen(kSlateEdge, 12));
  p.setBrush(Vertical(kSlateTop, kSlateBottom));
  p.drawRoundedRect(QRectF(52, 38, 58, 180), 16, 16);
  p.drawRoundedRect(QRectF(146, 38, 58, 180), 16, 16);
}

void Abort(QPainter& p) {
  std::vector<QPointF> octagon;
  for (int i = 0; i < 8; ++i) {
    // Starting at 22.5° gives flat edges at the top, bottom and sides. The radius of 112 around
    // 128 keeps the corners between 16 and 240.
    const double a = (22.5 + 45.0 * i) * M_PI / 180.0;
    octagon.emplace_back(128 + 112 * std::cos(a), 128 + 112 * std::sin(a));
  }
  p.setPen(QPen(QColor(0x7a, 0x14, 0x0e), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Vertical(QColor(0xee, 0x55, 0x48), QColor(0xb0, 0x1e, 0x14)));
  p.drawPath(RoundedPolygon(octagon));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(86, 86, 84, 84), 10, 10);
}

void Eject(QPainter& p) {
  p.setPen(QPen(kSlateEdge, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Vertical(kSlateTop, kSlateBottom));
  p.drawPath(RoundedPolygon({{128, 34}, {224, 150}, {32, 150}}));
  p.drawRoundedRect(QRectF(32, 180, 192, 42), 10, 10);
}

struct Icon {
  // Also the ICO file's name, without ".ico".
  const char* name;
  Draw draw;
};

QImage Render(const Draw& draw, int size) {
  // Painting is done in premultiplied form; the conversion at the end yields straight alpha, which
  // the ICO pixels carry.
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Maps the 256-unit canvas onto the target size. At 16 px the factor is 0.0625, so an 8-unit
  // outline becomes half a pixel wide.
  p.scale(size / 256.0, size / 256.0);
  draw(p);
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

zentova::app::IcoImage ToIcoImage(const QImage& image) {
  // Sizes of 256 and above go in as PNG data; smaller ones as raw 32-bit pixels.
  if (image.width() >= 256) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    zentova::app::IcoImage entry;
    entry.width = entry.height = image.width();
    entry.bitCount = 32;
    entry.data.assign(png.begin(), png.end());
    return entry;
  }
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < image.height(); ++y) {
    // Copies each row's width in pixel words, top row first, into one contiguous array.
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    pixels.insert(pixels.end(), row, row + image.width());
  }
  return zentova::app::IcoImageFromPixels(image.width(), image.height(), pixels);
}

// The main icon as PNG files in the hicolor theme's layout.
int WriteHicolorIcons(const std::filesystem::path& folder, const std::vector<int>& sizes) {
  for (int size : sizes) {
    // For example, size 48 gives "48x48/apps/zentova.png".
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path dir = folder / name / "apps";
    // This overload of create_directories throws if the folder cannot be made.
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "zentova.png";
    // Drawn afresh at each size rather than scaled from a larger image.
    if (!Render(MainIcon, size).save(QString::fromStdString(file.string()), "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one size is needed after FOLDER.
  if (argc >= 4 && std::string(argv[1]) == "--hicolor") {
    std::vector<int> sizes;
    // atoi gives 0 for text that is not a number. That fails the range check below, and with argc
    // ≥ 4 the usage message follows.
    for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    // The hicolor output is written only when every size lies in 1..1024.
    if (std::find_if(sizes.begin(), sizes.end(), [](int s) { return s < 1 || s > 1024; }) == sizes.end())
      return WriteHicolorIcons(argv[2], sizes);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n       %s --hicolor FOLDER SIZE...\n", argv[0], argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // The numeric prefixes fix the order; Abort is written as "10STOP", apart from Stop's "08STOP".
  const Icon icons[] = {
      {"00MAINICON", MainIcon}, {"01CHECK", Check}, {"02X", Cross},      {"03ADD", Add},
      {"04REMOVE", Remove},     {"05SCAN", Scan},   {"06OPENFOLDER", OpenFolder}, {"07PLAY", Play},
      {"08STOP", Stop},         {"09PAUSE", Pause}, {"10STOP", Abort},   {"11EJECT", Eject},
  };
  for (const Icon& icon : icons) {
    std::vector<zentova::app::IcoImage> images;
    // Every icon gets the same five sizes, in ascending order.
    for (int size : {16, 24, 32, 48, 256}) images.push_back(ToIcoImage(Render(icon.draw, size)));
    const std::vector<std::uint8_t> bytes = zentova::app::WriteIco(images);
    const std::filesystem::path file = folder / (std::string(icon.name) + ".ico");
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state also reflects a file that failed to open, since a write on a closed stream
    // sets failbit.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
