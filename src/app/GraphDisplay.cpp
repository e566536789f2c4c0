/*
 * A black panel that fills its area with a single centred label in white text; that label carries
 * the caption and is the widget returned as PanelSample.
 */
#include "app/GraphDisplay.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zentova::app {

GraphDisplayPlaceholder::GraphDisplayPlaceholder(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  panelSample_ = new QLabel(this);
  panelSample_->setAlignment(Qt::AlignCenter);
  // With zero margins the label covers the whole panel, so it receives all of the panel's mouse
  // input.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panelSample_);
}

void GraphDisplayPlaceholder::SetCaption(const QString& caption) { panelSample_->setText(caption); }
QString GraphDisplayPlaceholder::Caption() const { return panelSample_->text(); }
QWidget* GraphDisplayPlaceholder::PanelSample() const { return panelSample_; }

}  // namespace zentova::app
