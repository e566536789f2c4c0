/*
 * Maps levels in dBFS to plot columns and paints the histogram as bars, with a dB axis and an
 * optional threshold line. Bars, ticks and the threshold all go through LevelPlotX, so they line
 * up. The setters store their value and schedule a repaint.
 */
#include "app/LevelPlot.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zentova::app {

namespace {

// The share of the width that digital silence takes, in bins.
constexpr double kSilentBins = 3;

QColor Colour(unsigned rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

}  // namespace

int LevelPlotX(double db, int width) {
  const double bins = static_cast<double>(TLevelHistogram::Bins()) + kSilentBins;
  // Levels below kLowestDb sit at 1.5 bins, the middle of the silence band. Others start at bin 3
  // and advance one bin per kBinDb, and values above kHighestDb are held at kHighestDb.
  const double at = db < TLevelHistogram::kLowestDb
                        ? kSilentBins / 2
                        : kSilentBins + (std::min(db, TLevelHistogram::kHighestDb) - TLevelHistogram::kLowestDb) /
                                            TLevelHistogram::kBinDb;
  // The bin position as a share of all bins times width, floored and clamped to 0..width-1; a
  // width of 0 or less gives 0.
  return std::clamp(static_cast<int>(std::floor(at / bins * width)), 0, std::max(width - 1, 0));
}

TLevelPlot::TLevelPlot(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TLevelPlot::SetHistogram(TLevelHistogram histogram) {
  histogram_ = std::move(histogram);
  update();
}

void TLevelPlot::SetThreshold(std::optional<double> threshold) {
  threshold_ = threshold;
  update();
}

void TLevelPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Colour(kLevelPlotBackground));
  const int w = width(), h = height();
  const std::int64_t windows = histogram_.Windows();
  if (windows == 0) {
    painter.setPen(Qt::gray);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No file loaded"));
    return;
  }
  // Starting the maximum at 1 keeps bar from dividing by zero when every count is 0.
  std::int64_t most = std::max<std::int64_t>(histogram_.silentWindows, 1);
  for (std::int64_t c : histogram_.counts) most = std::max(most, c);
  // Bars from the bottom, as high as their share of the fullest bin.
  auto bar = [&](int left, int right, std::int64_t count) {
    if (count <= 0) return;
    // The fullest bin reaches h-2 pixels, and any nonzero count shows at least one pixel.
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(count) / most * (h - 2))));
    painter.fillRect(QRect(left, h - height, std::max(right - left, 1), height), Colour(kLevelPlotBars));
  };
  bar(0, LevelPlotX(TLevelHistogram::kLowestDb, w), histogram_.silentWindows);
  for (std::size_t k = 0; k < histogram_.counts.size(); ++k) {
    const double low = TLevelHistogram::kLowestDb + static_cast<double>(k) * TLevelHistogram::kBinDb;
    bar(LevelPlotX(low, w), LevelPlotX(low + TLevelHistogram::kBinDb, w), histogram_.counts[k]);
  }
  // The axis: a tick every 10 dB, labelled every 30 dB.
  painter.setPen(Qt::gray);
  // db % 30 == 0 labels -90, -60, -30 and 0.
  for (int db = -90; db <= 0; db += 10) {
    const int x = LevelPlotX(db, w);
    painter.drawLine(x, h - 1, x, h - 4);
    if (db % 30 == 0) painter.drawText(QRect(x + 2, 0, 60, h), Qt::AlignLeft | Qt::AlignTop, QString::number(db));
  }
  // 20 * log10 turns the fraction into dBFS, e.g. 0.01 gives -40 dB; zero or negative values are
  // skipped, having no logarithm.
  if (threshold_ && *threshold_ > 0) {
    const int x = LevelPlotX(20 * std::log10(*threshold_), w);
    painter.fillRect(QRect(x, 0, 1, h), Colour(kLevelPlotThreshold));
  }
}

}  // namespace zentova::app
