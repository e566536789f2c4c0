/*
 * Implements a clickable label and the panel that builds a strip of them. A label turns a left
 * press and release into its OnClick callback. MakeLabel binds each label's click to a panel
 * member function that forwards a command to the host. DisplayControls positions every label from
 * the right edge of the one before it, so each label is sized with adjustSize before the next one
 * is placed. The read-out setters and SetPlayPauseLabel only restyle labels that already exist.
 */
#include "graph/PanelControls.h"

#include <cmath>
#include <memory>

#include <QFontMetrics>
#include <QMetaObject>
#include <QMouseEvent>
#include <QThread>
#include <QWheelEvent>

#include "graph/GraphErrors.h"

namespace zentova::graph {

namespace {

const QString kScrollHint = QStringLiteral("Scroll the display if zoomed as playback position advances.");
constexpr int kLabelTop = 4;
constexpr int kFirstLeft = 16;

QFont Doubled(const QFont& font) {
  QFont doubled = font;
  if (font.pointSizeF() > 0) {
    doubled.setPointSizeF(font.pointSizeF() * 2);
  } else {
    doubled.setPixelSize(font.pixelSize() * 2);
  }
  return doubled;
}

int RightOf(const QWidget* label) { return label->x() + label->width(); }

}  // namespace

const QString TGraphDisplay3DPanelControls::kPlayCaption = QStringLiteral("\u25B6");
const QString TGraphDisplay3DPanelControls::kPauseCaption = QStringLiteral("\u23F8");
const QString TGraphDisplay3DPanelControls::kScrollOnCaption = QStringLiteral("\u2714");
const QString TGraphDisplay3DPanelControls::kScrollOffCaption = QStringLiteral("   ");

// --- TGraphDisplay3DControlLabel ----------------------------------------------------------------

TGraphDisplay3DControlLabel::TGraphDisplay3DControlLabel(QWidget* parent) : QLabel(parent) {
  // Without auto-fill the label would not paint the Window colour that MakeLabel copies from the
  // panel, and the strip's black would not show behind the text.
  setAutoFillBackground(true);  // opaque
}

QColor TGraphDisplay3DControlLabel::FontColor() const { return palette().color(QPalette::WindowText); }

void TGraphDisplay3DControlLabel::SetFontColor(const QColor& color) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, color);
  setPalette(pal);
}

void TGraphDisplay3DControlLabel::mousePressEvent(QMouseEvent* event) {
  // Only a left press arms the click; any other button disarms it.
  FPressed = event->button() == Qt::LeftButton;
  event->accept();
}

void TGraphDisplay3DControlLabel::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs a left press and a left release, with the release inside the label, so dragging
  // off the label cancels it. FPressed is cleared on every release.
  const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  FPressed = false;
  event->accept();
  // The callback runs last, after the event is accepted and the press state is reset, so the
  // handler may change this label freely.
  if (click && OnClick) OnClick(this);
}

void TGraphDisplay3DControlLabel::enterEvent(QEnterEvent* event) {
  // The base handler runs first; the colour change comes after it.
  QLabel::enterEvent(event);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TGraphDisplay3DControlLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  if (OnMouseLeave) OnMouseLeave(this);
}

// --- TGraphDisplay3DPanelControls ---------------------------------------------------------------

TGraphDisplay3DPanelControls::TGraphDisplay3DPanelControls(QWidget* parent, TGraphPanelHost& display)
    : QWidget(parent), ParentGraphDisplay3D(display) {
  // The controls use the panel's own font at 8 pt, drawn in lime on a black background.
  ControlsFont.Font = font();
  ControlsFont.Font.setPointSize(8);
  ControlsFont.Color = QColorFromTColor(clLime);
  // Auto-fill makes the panel paint the black Window colour set below.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
}

int TGraphDisplay3DPanelControls::FontSizePoints(const QFont& font) const {
  // For a pixel-sized font, pointSize() is not positive, so the size is converted at the panel's
  // vertical DPI. For example, 12 px at 96 dpi gives 12·72/96 = 9 pt.
  if (font.pointSize() > 0) return font.pointSize();
  return static_cast<int>(std::lround(font.pixelSize() * 72.0 / logicalDpiY()));
}

TGraphDisplay3DControlLabel* TGraphDisplay3DPanelControls::MakeLabel(const QString& caption, const QString& hint,
                                                                     Handler click, bool scrollPair) {
  // Owned by this panel (Qt parent).
  auto* label = std::make_unique<TGraphDisplay3DControlLabel>(this).release();
  label->setFont(ControlsFont.Font);
  label->SetFontColor(ControlsFont.Color);
  QPalette pal = label->palette();
  // Opaque labels take the panel's background colour so they blend into the strip.
  pal.setColor(QPalette::Window, palette().color(QPalette::Window));
  label->setPalette(pal);
  label->setText(caption);
  label->setToolTip(hint);
  // The scroll check mark and the "Scroll" word highlight together as one control.
  if (scrollPair) {
    label->OnMouseEnter = [this](TGraphDisplay3DControlLabel* sender) { LabelScrollMouseEnter(sender); };
    label->OnMouseLeave = [this](TGraphDisplay3DControlLabel* sender) { LabelScrollMouseLeave(sender); };
  } else {
    label->OnMouseEnter = [this](TGraphDisplay3DControlLabel* sender) { LabelMouseEnter(sender); };
    label->OnMouseLeave = [this](TGraphDisplay3DControlLabel* sender) { LabelMouseLeave(sender); };
  }
  // The member-function pointer is captured by value, so a label created with a null handler never
  // gets an OnClick.
  if (click) label->OnClick = [this, click](TGraphDisplay3DControlLabel* sender) { (this->*click)(sender); };
  // The label must be sized here, because callers place the next label with RightOf.
  label->adjustSize();
  label->show();
  return label;
}

void TGraphDisplay3DPanelControls::DisplayControls() {
  show();
  // Labels exist already, so the panel is not rebuilt. The host is still told to re-lay out after
  // show().
  if (LabelScrollCheck) {
    ParentGraphDisplay3D.ControlsResized();
    return;
  }
  const QFontMetrics metrics(ControlsFont.Font);
  const int panelHeight = metrics.size(Qt::TextSingleLine, QStringLiteral("Q\u00DB\u00CDYy")).height() + 8;
  // The host is notified only after the height is fixed, so it lays out with the final strip
  // height.
  setFixedHeight(panelHeight);
  ParentGraphDisplay3D.ControlsResized();
  const int spacing = ControlsSpacing;

  LabelScrollCheck = MakeLabel(ParentGraphDisplay3D.FollowsPlayback() ? kScrollOnCaption : kScrollOffCaption, kScrollHint,
                               &TGraphDisplay3DPanelControls::LabelScrollClick, true);
  LabelScrollCheck->move(kFirstLeft, kLabelTop);
  LabelScroll = MakeLabel(QStringLiteral("Scroll"), kScrollHint, &TGraphDisplay3DPanelControls::LabelScrollClick, true);
  // The gap is half the font's point size in pixels, for example 4 px for the default 8 pt.
  LabelScroll->move(RightOf(LabelScrollCheck) + FontSizePoints(ControlsFont.Font) / 2, kLabelTop);
  LabelScroll->raise();
  LabelSelectAll = MakeLabel(QStringLiteral("Select all"), QStringLiteral("Select all samples from start to the end."),
                             &TGraphDisplay3DPanelControls::LabelSelectAllClick, false);
  LabelSelectAll->move(RightOf(LabelScroll) + spacing, kLabelTop);

  // The two arrows at twice the size, centred on the strip.
  const QFont arrowFont = Doubled(ControlsFont.Font);
  // This is the doubled font's height in pixels, stored as a negative number. For 16 pt at 96 dpi,
  // lround(21.33) = 21, giving −21.
  const int arrowHeight = arrowFont.pointSizeF() > 0
                              ? -static_cast<int>(std::lround(arrowFont.pointSizeF() * logicalDpiY() / 72.0))
                              : -arrowFont.pixelSize();
  // Tracing 21 px arrows in a 22 px strip: (22−2)/2 = 10, and −trunc(−21·1.325) = 27, which halves
  // to 13. The arrows' top is therefore 10 − 13 = −3.
  const int arrowTop = (panelHeight - 2) / 2 - (-static_cast<int>(std::trunc(arrowHeight * 1.325))) / 2;
  LabelSelectFromStart = MakeLabel(QStringLiteral("\u21E4"), QStringLiteral("Select beginning as start position for selection."),
                                   &TGraphDisplay3DPanelControls::LabelSelectFromStartClick, false);
  LabelSelectFromStart->setFont(arrowFont);
  LabelSelectFromStart->adjustSize();
  LabelSelectFromStart->move(RightOf(LabelSelectAll) + spacing, arrowTop);
  LabelSelectToEnd = MakeLabel(QStringLiteral("\u21E5"), QStringLiteral("Select end as end position for selection."),
                               &TGraphDisplay3DPanelControls::LabelSelectToEndClick, false);
  LabelSelectToEnd->setFont(arrowFont);
  LabelSelectToEnd->adjustSize();
  LabelSelectToEnd->move(RightOf(LabelSelectFromStart) + spacing, arrowTop);

  LabelZoom = MakeLabel(QStringLiteral("Zoom"), QStringLiteral("Zoom to selection."),
                        &TGraphDisplay3DPanelControls::LabelZoomClick, false);
  LabelZoom->move(RightOf(LabelSelectToEnd) + spacing, kLabelTop);
  LabelShowAll = MakeLabel(QStringLiteral("Show all"), QStringLiteral("Zoom out and show all samples."),
                           &TGraphDisplay3DPanelControls::LabelShowAllClick, false);
  LabelShowAll->move(RightOf(LabelZoom) + spacing, kLabelTop);
  LabelPlayPause = MakeLabel(kPlayCaption, QStringLiteral("Play from selection start or pause playback."),
                             &TGraphDisplay3DPanelControls::LabelPlayPauseClick, false);
  QFont symbolFont = ControlsFont.Font;
  // The symbol family is tried first, and the controls' own family is the fallback for the play
  // and pause glyphs.
  symbolFont.setFamilies({QStringLiteral("Segoe UI Symbol"), ControlsFont.Font.family()});
  LabelPlayPause->setFont(symbolFont);
  LabelPlayPause->adjustSize();
  // The play/pause label sits one pixel higher than the text labels. SetPlayPauseLabel repeats
  // this position for the play caption.
  LabelPlayPause->move(RightOf(LabelShowAll) + spacing, 3);

  int x = RightOf(LabelPlayPause);
  for (int i = 0; i < ControlsCustom.size(); ++i) {
    // A hints list shorter than the captions list leaves the remaining custom labels without a
    // tooltip.
    const QString hint = i < ControlsCustomHints.size() ? ControlsCustomHints[i] : QString();
    TGraphDisplay3DControlLabel* label =
        MakeLabel(ControlsCustom[i], hint, &TGraphDisplay3DPanelControls::LabelCustomClick, false);
    // The Tag is the caption's index, and the host receives it on click.
    label->Tag = i;
    label->move(x + spacing, kLabelTop);
    x += label->width() + spacing;
    LabelsCustom.push_back(label);
  }

  // The placeholder captions fix each read-out's width at layout time. The first pair, Total, ends
  // up rightmost and Position ends up leftmost.
  if (ShowControlsPositions) {
    // From the right edge leftwards.
    int left = width();
    for (auto [slot, caption] : {std::pair{&LabelTotal, "Total: 00:00:00.00"}, std::pair{&LabelEnd, "End: 00:00:00.00"},
                                 std::pair{&LabelStart, "Start: 00:00:00.00"},
                                 std::pair{&LabelSelection, "Selection: 00:00:00.00"},
                                 std::pair{&LabelPosition, "Position: 00:00:00.00"}}) {
      *slot = MakeLabel(QString::fromLatin1(caption), QString(), nullptr, false);
      // Later texts resize these labels through adjustSize but leave their left edges where they
      // are.
      left -= (*slot)->width() + spacing;
      (*slot)->move(left, kLabelTop);
    }
  }
}

// Compares the calling thread with the thread the widget belongs to.
bool TGraphDisplay3DPanelControls::OnInterfaceThread() const { return QThread::currentThread() == thread(); }

void TGraphDisplay3DPanelControls::SetPositionText(const QString& text) {
  if (!OnInterfaceThread()) {
    // The text is captured by value and the call is queued to the widget's thread, where it runs
    // this method again and takes the direct path.
    QMetaObject::invokeMethod(this, [this, text] { SetPositionText(text); }, Qt::QueuedConnection);
    return;
  }
  // Texts that arrive before the labels are created are dropped.
  if (!LabelPosition) return;
  LabelPosition->setText(text);
  LabelPosition->adjustSize();
}

void TGraphDisplay3DPanelControls::SetSelectionTexts(const QString& start, const QString& end, const QString& length,
                                                     const QString& total) {
  if (!OnInterfaceThread()) {
    QMetaObject::invokeMethod(this, [=, this] { SetSelectionTexts(start, end, length, total); }, Qt::QueuedConnection);
    return;
  }
  // The length text goes to the Selection label. Pointers to the parameters remain valid for the
  // whole loop.
  for (auto [label, text] : {std::pair{LabelSelection, &length}, std::pair{LabelStart, &start},
                             std::pair{LabelEnd, &end}, std::pair{LabelTotal, &total}}) {
    if (!label) continue;
    label->setText(*text);
    label->adjustSize();
  }
}

void TGraphDisplay3DPanelControls::SetPlayPauseLabel() {
  try {
    if (!LabelPlayPause) return;
    // No status means there is nothing to show, so the label is left as it is.
    const std::optional<TGraphDisplayPlayStatus> status = ParentGraphDisplay3D.PlayStatus();
    if (!status) return;
    const int left = RightOf(LabelShowAll) + ControlsSpacing;
    if (*status == gdpsStoped || *status == gdpsPaused) {
      // The label is relaid out only when its caption actually changes. Any other status leaves it
      // untouched.
      if (LabelPlayPause->text() != kPlayCaption) {
        LabelPlayPause->setText(kPlayCaption);
        LabelPlayPause->adjustSize();
        LabelPlayPause->move(left, 3);
      }
    } else if (*status == gdpsPlaying) {
      if (LabelPlayPause->text() != kPauseCaption) {
        LabelPlayPause->setText(kPauseCaption);
        LabelPlayPause->adjustSize();
        // The pause caption sits one pixel left of and one pixel above the play caption's
        // position.
        LabelPlayPause->move(left - 1, 2);
      }
    }
  } catch (...) {
    // Exceptions stop here and are reported, so none leaves this method.
    ReportDroppedException(__func__);
  }
}

// --- handlers -------------------------------------------------------------------------------------

void TGraphDisplay3DPanelControls::LabelMouseEnter(TGraphDisplay3DControlLabel* Sender) {
  Sender->SetFontColor(QColorFromTColor(ControlsFontHotColor));
}

void TGraphDisplay3DPanelControls::LabelMouseLeave(TGraphDisplay3DControlLabel* Sender) {
  Sender->SetFontColor(ControlsFont.Color);
}

// The sender is ignored; both scroll labels are highlighted.
void TGraphDisplay3DPanelControls::LabelScrollMouseEnter(TGraphDisplay3DControlLabel*) {
  LabelScroll->SetFontColor(QColorFromTColor(ControlsFontHotColor));
  LabelScrollCheck->SetFontColor(QColorFromTColor(ControlsFontHotColor));
}

void TGraphDisplay3DPanelControls::LabelScrollMouseLeave(TGraphDisplay3DControlLabel*) {
  LabelScroll->SetFontColor(ControlsFont.Color);
  LabelScrollCheck->SetFontColor(ControlsFont.Color);
}

void TGraphDisplay3DPanelControls::LabelScrollClick(TGraphDisplay3DControlLabel*) {
  // The host's current follow state is inverted, and the check caption is updated to match the new
  // value.
  const bool on = !ParentGraphDisplay3D.FollowsPlayback();
  ParentGraphDisplay3D.SetFollowsPlayback(on);
  LabelScrollCheck->setText(on ? kScrollOnCaption : kScrollOffCaption);
  LabelScrollCheck->adjustSize();
}

void TGraphDisplay3DPanelControls::LabelSelectAllClick(TGraphDisplay3DControlLabel*) {
  ParentGraphDisplay3D.ControlCommand(TGraphPanelHost::TCommand::SelectAll);
}

void TGraphDisplay3DPanelControls::LabelSelectFromStartClick(TGraphDisplay3DControlLabel*) {
  ParentGraphDisplay3D.ControlCommand(TGraphPanelHost::TCommand::SelectFromBeginning);
}

void TGraphDisplay3DPanelControls::LabelSelectToEndClick(TGraphDisplay3DControlLabel*) {
  ParentGraphDisplay3D.ControlCommand(TGraphPanelHost::TCommand::SelectToEnd);
}

void TGraphDisplay3DPanelControls::LabelZoomClick(TGraphDisplay3DControlLabel*) {
  ParentGraphDisplay3D.ControlCommand(TGraphPanelHost::TCommand::Zoom);
}

void TGraphDisplay3DPanelControls::LabelShowAllClick(TGraphDisplay3DControlLabel*) {
  ParentGraphDisplay3D.ControlCommand(TGraphPanelHost::TCommand::ShowAll);
}

void TGraphDisplay3DPanelControls::LabelPlayPauseClick(TGraphDisplay3DControlLabel*) {
  ParentGraphDisplay3D.ControlCommand(TGraphPanelHost::TCommand::PlayPause);
}

void TGraphDisplay3DPanelControls::LabelCustomClick(TGraphDisplay3DControlLabel* Sender) {
  ParentGraphDisplay3D.CustomControlClicked(Sender->Tag);
}

// Accepting the wheel event stops Qt from passing it on to the parent display, so scrolling over
// the strip does not zoom.
void TGraphDisplay3DPanelControls::wheelEvent(QWheelEvent* event) { event->accept(); }

}  // namespace zentova::graph
