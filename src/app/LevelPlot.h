#pragma once
// TLevelPlot: the level histogram of the loaded file as a small plot (analysis/Levels.h), with
// the current maximum silence volume as a line on it, so that people can see where the
// threshold sits between the room noise and the voice. It paints from the values it is given
// and computes nothing: the histogram is made on the worker with the load.
//
// Thread rules: the UI thread only.

#include <QWidget>

#include <optional>

#include "analysis/Levels.h"

namespace zentova::app {

// The plot's colours (0xRRGGBB).
inline constexpr unsigned kLevelPlotBackground = 0x101010;
inline constexpr unsigned kLevelPlotBars = 0x22AA22;
inline constexpr unsigned kLevelPlotThreshold = 0xFF3030;

// The column of a level in dBFS on a plot `width` pixels wide: the first columns hold digital
// silence (below TLevelHistogram::kLowestDb), the rest the bins from kLowestDb to kHighestDb.
int LevelPlotX(double db, int width);

class TLevelPlot : public QWidget {
  Q_OBJECT
 public:
  explicit TLevelPlot(QWidget* parent = nullptr);
  // An empty histogram draws the background and a note.
  void SetHistogram(TLevelHistogram histogram);
  // The threshold as a fraction of full scale; nothing hides the line.
  void SetThreshold(std::optional<double> threshold);
  const TLevelHistogram& Histogram() const { return histogram_; }
  std::optional<double> Threshold() const { return threshold_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TLevelHistogram histogram_;
  std::optional<double> threshold_;
};

}  // namespace zentova::app
