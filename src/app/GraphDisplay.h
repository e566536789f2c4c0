#pragma once
// The waveform display as the main window sees it. Until the real display component is
// wired in, GraphDisplayPlaceholder stands in: a black panel of the display's size with its
// caption, offering the same few operations the main window calls.

#include <QWidget>

class QLabel;

namespace zentova::app {

class GraphDisplayPlaceholder : public QWidget {
  Q_OBJECT
 public:
  explicit GraphDisplayPlaceholder(QWidget* parent = nullptr);

  void SetCaption(const QString& caption);
  QString Caption() const;
  void SetCaptureMouseOnHover(bool capture) { captureMouseOnHover_ = capture; }
  bool CaptureMouseOnHover() const { return captureMouseOnHover_; }
  // Removes every display item (the placeholder has none) and stops drawing.
  void ClearItems() {}
  void StopRendering() {}
  int ItemCount() const { return 0; }
  // The panel that takes the mouse input of the view (wheel messages are forwarded here).
  QWidget* PanelSample() const;

 private:
  QLabel* panelSample_ = nullptr;
  bool captureMouseOnHover_ = true;
};

using GraphDisplay = GraphDisplayPlaceholder;

}  // namespace zentova::app
