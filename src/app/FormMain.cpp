#include "app/FormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QCheckBox>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "app/AppPaths.h"
#include "app/BatchHost.h"
#include "app/FormSettings.h"
#include "app/Interaction.h"
#include "app/LevelPlot.h"
#include "app/Screen.h"
#include "app/TextFormats.h"
#include "analysis/PartPlanning.h"
#include "analysis/WaveformSampling.h"
#include "dialogs/IniFile.h"
#include "dialogs/SafeFile.h"
#include "mp4cut/Batch.h"

namespace zentova::app {

namespace {

const char* const kSettings = "Settings";

// The four scan parameters: settings key, caption, unit, range, step and default.
struct ParameterSpec {
  const char* key;
  const char* caption;
  const char* unit;
  int minimum;
  int maximum;
  int step;
  int defaultValue;
  int unreadable;  // what text that is not a number reads as
};
constexpr ParameterSpec kMinSilenceLength{"Min. silence length", "Min. silence length:", "ms", 1, 10000, 10, 500, 1};
constexpr ParameterSpec kMaxSilenceVolume{"Max. silence volume", "Max. silence volume:", "%", INT_MIN, INT_MAX, 1, 10, 0};
constexpr ParameterSpec kPrepend{"Prepend length", "Prepend length:", "ms", 1, 10000, 10, 100, 1};
constexpr ParameterSpec kAppend{"Append length", "Append length:", "ms", -10000, 10000, 10, -100, -10000};
// The least length of a part (0: off).
constexpr ParameterSpec kMinLength{"Min. part length", "Min. length:", "ms", 0, 3600000, 100, 0, 0};
// Beside the four: the volume chosen from the file's levels, and the target range of the parts
// (text in seconds or m:ss; empty: off).
const char* const kKeyAutoVolume = "Max. silence volume auto";
const char* const kKeyTargetMin = "Target length min";
const char* const kKeyTargetMax = "Target length max";

// The output folder a first run starts with: the user's home folder (the drive root the
// program used elsewhere is not writable here).
QString DefaultOutputFolder() { return QDir::homePath() + QLatin1Char('/'); }

int ReadSpin(const QSpinBox* spin, const ParameterSpec& spec) {
  int value = 0;
  return dialogs::ParseInteger(spin->cleanText().toStdString(), value) ? value : spec.unreadable;
}

const ParameterSpec& SpecOf(const QSpinBox* spin, const TFormMain& form) {
  if (spin == form.SpinEditMinSilenceLength) return kMinSilenceLength;
  if (spin == form.SpinEditMaxSilenceVolume) return kMaxSilenceVolume;
  if (spin == form.SpinEditPrepend) return kPrepend;
  if (spin == form.SpinEditMinLength) return kMinLength;
  return kAppend;
}

QFont TahomaFont(bool bold) {
  // Tahoma where it is installed; otherwise a face of about its width that Debian always has.
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
  font.setPixelSize(Scaled(11));  // 8 points at 96 DPI
  font.setBold(bold);
  return font;
}

// The display as the window uses it. Its other defaults (black, the Windows-style bar, every
// animation, no active item, static vertex buffers, lime controls text, no amplitude keys)
// are what the window relies on as they stand.
void ConfigureGraphDisplay(graph::TGraphDisplay3D& display) {
  display.SetCaption(QStringLiteral("Loading audio file..."));
  display.SetScrollBarHeight(Scaled(16));
  graph::TGraphFont controls = display.ControlsFont();
  controls.Font = TahomaFont(false);
  controls.Font.setPixelSize(Scaled(13));
  display.SetControlsFont(controls);
  display.AllowQuickPlay = false;  // turned on when a file is loaded
}

// Colours (0x00BBGGRR) of the waveform and the segment markers.
constexpr std::uint32_t kLaneColor = 0x00227722;         // red 34, green 119, blue 34
constexpr std::uint32_t kLaneBottomColor = 0x0000FF00;   // pure green
constexpr std::uint32_t kStartMarkerColor = 0x0000FF00;  // pure green
constexpr std::uint32_t kEndMarkerColor = 0x00008000;    // dark green

// A point size of the design, scaled like every other size of the window, in pixels (the
// window sets pixel sizes so that Qt does not scale its fonts a second time).
int ScaledPointsAsPixels(int points) { return MulDiv(Scaled(points), 96, 72); }

std::string NativePath(const QString& file) { return QFile::encodeName(file).toStdString(); }

void SetBar(QProgressBar* bar, int position, int maximum) {
  bar->setRange(0, std::max(maximum, 1));
  bar->setValue(position);
}

// The box for files the user added that cannot be read: each of them, with the reason.
QString NotAddedText(const std::vector<std::string>& problems) {
  return QString::fromStdString(
      TextWithListedLines("The following file(s) cannot be decoded and were not added:", problems));
}

}  // namespace

// ---------------------------------------------------------------- creation and destruction

TFormMain::TFormMain(int screenDpi, QWidget* parent)
    : QMainWindow(parent),
      mailbox_(this),
      currentProgress_(mailbox_, [this](const std::pair<int, int>& p) { SetBar(ProgressBarCurrent, p.first, p.second); }),
      batchProgress_(mailbox_, [this](const std::pair<int, int>& p) { SetBar(ProgressBarBatch, p.first, p.second); }) {
  // 1. Scale for the screen: the DPI asked for, as far as the window still fits the
  //    monitor under the mouse. A monitor too small for the window at 96 DPI gets it smaller
  //    too: squeezed below its size, its captions would be cut off.
  const int fitted = FitScalingToMonitor(ScalingDPI, kFormMainDesignSize, MonitorUnderCursor());
  if (ScalingDPI != 96 || fitted != 96) {
    ScalingDPI = fitted;
    dialogs::DialogScalingDPI = ScalingDPI;
  }
  ImageListFiles.size = QSize(Scaled(16), Scaled(16));
  ImageListToolBar.size = QSize(Scaled(24), Scaled(24));

  setWindowTitle(QStringLiteral("Zentova"));
  setFont(TahomaFont(true));
  setMinimumSize(Scaled(kFormMainMinimumSize.width), Scaled(kFormMainMinimumSize.height));
  resize(Scaled(kFormMainDesignSize.width), Scaled(kFormMainDesignSize.height));

  // 5. The icons (before the buttons that show them).
  LoadIcons(ProcessFreeImage(), ImageListFiles, ImageListToolBar);
  setWindowIcon(QIcon(LoadIconImage(ProcessFreeImage(), QStringLiteral("00MAINICON"), 48, QSize(48, 48))));

  BuildMenus();
  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  setCentralWidget(body);
  BuildTopArea();
  BuildBottomArea();
  bodyLayout->addWidget(optionsGroupBox);
  bodyLayout->addWidget(audioFilesGroupBox, 1);
  BuildStatusBar();

  // 3. Files may be dropped onto the window.
  Startup = true;
  setAcceptDrops(true);
  // 4. Only the tool bar row of the upper box shows until a file is loaded.
  CollapseOptionsGroupBox();

  // 6. The cutter copies beside the executable.
  MP4BoxPath = LatestMP4BoxPath();
  MP4BoxLegacyPath = LegacyMP4BoxPath();
  if (!QFileInfo::exists(QString::fromStdString(MP4BoxPath.string())))
    CurrentInteraction().ShowMessage(this, MessageKind::Error,
                                     QStringLiteral("Error: ") + QString::fromStdString(MP4BoxPath.string()) +
                                         QStringLiteral(" not found."),
                                     MessageButton::Cancel);

  // 7.
  graphDisplay->CaptureMouseOnHover = false;
  ListViewFiles->clear();
  // 8.
  LoadSettings();
  // 9. Playback on the default output device; decoding works without one.
  audio::Init(-1, 44100);
  // 10. ScannedAudioSegments starts empty.

  DirwellDialogOutputFolder.DialogType = dialogs::dwdtFolderDialog;
  DirwellDialogOutputFolder.FilterIndex = 0;
  DirwellDialogOutputFolder.MaxFiles = 1;
  DirwellDialogOutputFolder.Style = dialogs::dwsWindows;
  DirwellDialogOutputFolder.DialogGUID = kOutputFolderDialogGUID;
  DirwellDialogOutputFolder.Parent = this;

  ConnectDisplayEvents();
  qApp->installEventFilter(this);  // mouse-wheel forwarding to the display
  FormSettings = new TFormSettings(screenDpi, this);
  ConnectControlValues();
}

TFormMain::~TFormMain() {
  qApp->removeEventFilter(this);
  // The base class still makes the controls emit as it takes them down (a spin box corrects
  // its text as it loses the focus): nothing of this window may answer by then.
  for (QObject* control : std::initializer_list<QObject*>{
           SpinEditMinSilenceLength, SpinEditMaxSilenceVolume, SpinEditPrepend, SpinEditAppend, EditOtputFolder,
           FormSettings->RadioButtonGPACLatest, FormSettings->RadioButtonGPACLegacy})
    control->disconnect(this);
  // The workers stop first: what they hold (streams, the display's results) goes with them.
  // A cut or a batch finishes the file in hand; a load, a scan or an adding stops at once.
  AbortBatch = true;
  work_.Shutdown();
  fileWork_.Shutdown();
  graphDisplay->StopRendering();
  audio::Free();
  SaveSettings();
  SaveLastAudioFileList();
  ClearAudioSegmentList(ScannedAudioSegments);
}

void TFormMain::BuildMenus() {
  menuBar()->setFont(TahomaFont(false));
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  chaptersAction =
      file->addAction(QStringLiteral("Chapters as segments"), this, [this] { onChaptersAsSegmentsClicked(); });
  chaptersAction->setEnabled(false);
  closeAction = file->addAction(QStringLiteral("Close"), this, [this] { onCloseClicked(); });
  file->addAction(QStringLiteral("Exit"), this, [this] { close(); });
  QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
  options->addAction(QStringLiteral("Settings..."), this, [this] { ShowSettings(); });
  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  help->addAction(QStringLiteral("Home page..."), this, [this] { OpenHomePage(); });
  help->addAction(QStringLiteral("Privacy Policy..."), this, [this] { OpenPrivacyPolicy(); });
}

QToolButton* TFormMain::AddToolButton(QToolBar* bar, const QString& caption, std::size_t image,
                                      void (TFormMain::*handler)()) {
  auto* button = new QToolButton(bar);
  button->setIcon(QIcon(ImageListToolBar.at(image)));
  button->setIconSize(ImageListToolBar.size);
  button->setAutoRaise(true);
  if (caption.isEmpty()) {
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  } else {
    button->setText(caption);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  if (handler) connect(button, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
  bar->addWidget(button);
  return button;
}

QGroupBox* TFormMain::AddGroupBoxWithPanel(const QString& title, QWidget*& panel, int bottomMargin) {
  auto* box = new QGroupBox(title);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(Scaled(2), 0, Scaled(2), bottomMargin);
  panel = new QWidget(box);
  panel->setFont(TahomaFont(false));
  layout->addWidget(panel);
  return box;
}

QToolBar* TFormMain::AddToolBar(QWidget* parent) {
  auto* bar = new QToolBar(parent);
  bar->setIconSize(ImageListToolBar.size);
  bar->setMovable(false);
  return bar;
}

void TFormMain::BuildTopArea() {
  optionsGroupBox = AddGroupBoxWithPanel(QStringLiteral(" Options: "), PanelTop, 0);
  commandsToolBar = AddToolBar(PanelTop);
  playButton = AddToolButton(commandsToolBar, {}, tbiPlay, &TFormMain::onPlayClicked);
  stopButton = AddToolButton(commandsToolBar, {}, tbiStop, &TFormMain::onStopClicked);
  pauseButton = AddToolButton(commandsToolBar, {}, tbiPause, &TFormMain::onPauseClicked);
  commandsToolBar->addSeparator();
  scanButton = AddToolButton(commandsToolBar, QStringLiteral(" Scan audio "), tbiScan, &TFormMain::onScanClicked);
  commandsToolBar->addSeparator();
  clearResultsButton =
      AddToolButton(commandsToolBar, QStringLiteral(" Clear results "), tbiClear, &TFormMain::onClearResultsClicked);
  commandsToolBar->addSeparator();
  addSelectionButton = AddToolButton(commandsToolBar, QStringLiteral(" Add selection as segment "), tbiAdd,
                                     &TFormMain::onAddSelectionClicked);
  commandsToolBar->addSeparator();
  performCutButton =
      AddToolButton(commandsToolBar, QStringLiteral(" Perform the cut "), tbiCut, &TFormMain::onPerformCutClicked);
  commandsToolBar->addSeparator();
  closeButton = AddToolButton(commandsToolBar, QStringLiteral(" Close "), tbiEject, &TFormMain::onCloseClicked);
  commandsToolBar->move(Scaled(4), Scaled(4));
  commandsToolBar->resize(commandsToolBar->sizeHint());

  parametersGroupBox = new QGroupBox(QStringLiteral(" Parameters: "), PanelTop);
  parametersGroupBox->setFont(TahomaFont(true));
  // Two rows: the four parameters as designed, and under them what joins the stretches into
  // parts and "Auto" under the volume field (the first row has no room to spare at the smallest
  // width). A grid column of caption, field and unit per parameter, with a gap between them.
  auto* parameters = new QGridLayout(parametersGroupBox);
  parameters->setContentsMargins(Scaled(6), 0, Scaled(6), Scaled(2));
  parameters->setHorizontalSpacing(Scaled(4));
  parameters->setVerticalSpacing(Scaled(2));
  auto addParameter = [&](const ParameterSpec& spec, int row, int column) {
    auto* caption = new QLabel(QString::fromLatin1(spec.caption), parametersGroupBox);
    auto* spin = new QSpinBox(parametersGroupBox);
    auto* unit = new QLabel(QString::fromLatin1(spec.unit), parametersGroupBox);
    for (QWidget* w : {static_cast<QWidget*>(caption), static_cast<QWidget*>(spin), static_cast<QWidget*>(unit)})
      w->setFont(TahomaFont(false));
    spin->setRange(spec.minimum, spec.maximum);
    spin->setSingleStep(spec.step);
    spin->setValue(spec.defaultValue);
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);  // clamp when the focus leaves
    spin->setFixedWidth(Scaled(64));
    spin->setFixedHeight(spin->minimumSizeHint().height());
    caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    parameters->addWidget(caption, row, column);
    parameters->addWidget(spin, row, column + 1);
    parameters->addWidget(unit, row, column + 2);
    return spin;
  };
  // Columns 0-2, 4-6, 8-10 and 12-14; 3, 7 and 11 are the gaps, 15 takes what is left.
  SpinEditMinSilenceLength = addParameter(kMinSilenceLength, 0, 0);
  SpinEditMaxSilenceVolume = addParameter(kMaxSilenceVolume, 0, 4);
  SpinEditPrepend = addParameter(kPrepend, 0, 8);
  SpinEditAppend = addParameter(kAppend, 0, 12);
  for (int gap : {3, 7, 11}) parameters->setColumnMinimumWidth(gap, Scaled(2));
  parameters->setColumnStretch(15, 1);
  // While "Auto" is on, a field that cannot be edited takes the volume field's place and shows
  // the value chosen for the loaded file; the user's own value waits in the hidden one.
  EditAutoVolume = new QLineEdit(parametersGroupBox);
  EditAutoVolume->setFont(TahomaFont(false));
  EditAutoVolume->setReadOnly(true);
  EditAutoVolume->setFixedSize(SpinEditMaxSilenceVolume->width(), SpinEditMaxSilenceVolume->height());
  EditAutoVolume->setToolTip(QStringLiteral("Chosen from the loaded file's levels"));
  EditAutoVolume->hide();
  parameters->addWidget(EditAutoVolume, 0, 5);
  CheckBoxAutoVolume = new QCheckBox(QStringLiteral("Auto"), parametersGroupBox);
  CheckBoxAutoVolume->setFont(TahomaFont(false));
  CheckBoxAutoVolume->setToolTip(
      QStringLiteral("Choose the max. silence volume from each file's levels: between its room noise and its voice"));
  parameters->addWidget(CheckBoxAutoVolume, 1, 5, 1, 2);

  SpinEditMinLength = addParameter(kMinLength, 1, 0);
  SpinEditMinLength->setToolTip(QStringLiteral("A stretch shorter than this joins the neighbour it is closer to. 0: off"));
  // The target range under the prepend and append lengths: "Target length:" [min] "to" [max].
  auto* targetCaption = new QLabel(QStringLiteral("Target length:"), parametersGroupBox);
  auto* targetTo = new QLabel(QStringLiteral("to"), parametersGroupBox);
  EditTargetMin = new QLineEdit(parametersGroupBox);
  EditTargetMax = new QLineEdit(parametersGroupBox);
  const auto* lengths = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9:.]*")), this);
  for (QLineEdit* edit : {EditTargetMin, EditTargetMax}) {
    edit->setFont(TahomaFont(false));
    edit->setValidator(lengths);
    edit->setFixedSize(SpinEditAppend->width(), SpinEditAppend->height());
    edit->setPlaceholderText(QStringLiteral("m:ss"));
    edit->setToolTip(QStringLiteral("Target length of the parts, in seconds or m:ss: the loud stretches are joined "
                                    "into parts this long, cut at the longest pauses. Empty: off"));
  }
  for (QLabel* label : {targetCaption, targetTo}) label->setFont(TahomaFont(false));
  targetCaption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* target = new QHBoxLayout;
  target->setSpacing(Scaled(4));
  target->addWidget(targetCaption);
  target->addWidget(EditTargetMin);
  target->addWidget(targetTo);
  target->addWidget(EditTargetMax);
  target->addStretch(1);
  parameters->addLayout(target, 1, 8, 1, 7);

  graphDisplay = new graph::TGraphDisplay3D(PanelTop);
  ConfigureGraphDisplay(*graphDisplay);
  PanelTop->installEventFilter(this);
}

void TFormMain::BuildBottomArea() {
  audioFilesGroupBox = AddGroupBoxWithPanel(QStringLiteral(" Audio files: "), PanelBottom, Scaled(2));
  ToolBarFiles = AddToolBar(PanelBottom);
  addFilesButton =
      AddToolButton(ToolBarFiles, QStringLiteral(" Add audio files "), tbiAdd, &TFormMain::onAddFilesClicked);
  ToolBarFiles->addSeparator();
  removeFilesButton = AddToolButton(ToolBarFiles, QStringLiteral(" Remove selected files "), tbiRemove,
                                    &TFormMain::onRemoveFilesClicked);
  ToolBarFiles->addSeparator();
  clearListButton =
      AddToolButton(ToolBarFiles, QStringLiteral(" Clear list "), tbiClear, &TFormMain::onClearListClicked);
  ToolBarFiles->addSeparator();
  loadFileButton =
      AddToolButton(ToolBarFiles, QStringLiteral(" Load selected audio file "), tbiOpen, &TFormMain::onLoadFileClicked);
  ToolBarFiles->addSeparator();
  processListButton =
      AddToolButton(ToolBarFiles, QStringLiteral(" Process the list "), tbiCut, &TFormMain::onProcessListClicked);
  ToolBarFiles->move(Scaled(4), Scaled(4));
  ToolBarFiles->resize(ToolBarFiles->sizeHint());

  LabelOutputFolder = new QLabel(QStringLiteral("Output folder:"), PanelBottom);
  LabelOutputFolder->resize(Scaled(78), Scaled(16));
  EditOtputFolder = new QLineEdit(PanelBottom);
  outputFolderButton = new QPushButton(QStringLiteral("..."), PanelBottom);
  outputFolderButton->setFont(TahomaFont(true));
  connect(outputFolderButton, &QPushButton::clicked, this, [this] { onOutputFolderClicked(); });

  progressGroupBox = new QGroupBox(QStringLiteral(" Progress: "), PanelBottom);
  progressGroupBox->setFont(TahomaFont(true));
  auto addBar = [this](const char* caption, int y) {
    auto* label = new QLabel(QString::fromLatin1(caption), progressGroupBox);
    label->setFont(TahomaFont(false));
    label->setGeometry(Scaled(10), Scaled(y), Scaled(50), Scaled(16));
    auto* bar = new QProgressBar(progressGroupBox);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->move(Scaled(62), Scaled(y));
    return bar;
  };
  ProgressBarBatch = addBar("Batch:", 22);
  ProgressBarCurrent = addBar("Current:", 46);
  abortToolBar = AddToolBar(progressGroupBox);
  abortToolBar->setFont(TahomaFont(false));
  abortButton = AddToolButton(abortToolBar, QStringLiteral("Abort"), tbiAbort, &TFormMain::onAbortClicked);
  abortToolBar->resize(abortToolBar->sizeHint());

  ListViewFiles = new QTreeWidget(PanelBottom);
  ListViewFiles->setFont(TahomaFont(false));
  ListViewFiles->setColumnCount(3);
  ListViewFiles->setHeaderLabels({QStringLiteral("X"), QStringLiteral("File name"), QStringLiteral("Duration")});
  ListViewFiles->setRootIsDecorated(false);
  ListViewFiles->setUniformRowHeights(true);
  ListViewFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListViewFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewFiles->setIconSize(ImageListFiles.size);
  ListViewFiles->setTextElideMode(Qt::ElideRight);
  QHeaderView* header = ListViewFiles->header();
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setMinimumSectionSize(Scaled(20));
  header->setSectionResizeMode(0, QHeaderView::Fixed);
  header->resizeSection(0, Scaled(20));
  header->resizeSection(1, Scaled(600));
  header->resizeSection(2, Scaled(125));
  // The selection stays visible when the list loses the focus.
  QPalette palette = ListViewFiles->palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  ListViewFiles->setPalette(palette);
  connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
    if (section == 0) onClearListClicked();
  });
  connect(ListViewFiles, &QTreeWidget::itemDoubleClicked, this, [this] { onLoadFileClicked(); });
  ListViewFiles->installEventFilter(this);
  PanelBottom->installEventFilter(this);
}

void TFormMain::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setSizeGripEnabled(false);
  bar->setFont(TahomaFont(false));
  StatusPanel0 = new QLabel(bar);
  StatusPanel1 = new QLabel(bar);
  for (QLabel* panel : {StatusPanel0, StatusPanel1}) {
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setMinimumWidth(0);
  }
  StatusPanel0->setFixedWidth(Scaled(750));
  StatusPanel1->setFixedWidth(Scaled(450));
  bar->addWidget(StatusPanel0);
  bar->addWidget(StatusPanel1);
}

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  UpdateMinimumWidth();
  if (Startup) QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TFormMain::FormActivate() {
  if (!Startup) return;
  Startup = false;
  LoadLastAudioFileList();
  if (!filesAtStart_.isEmpty()) OpenFilesAtStart(std::exchange(filesAtStart_, {}));
}

void TFormMain::OpenFilesAtStart(const QStringList& paths) {
  if (Startup) {  // after the list of the last run is back
    filesAtStart_ += paths;
    return;
  }
  QStringList absolute;
  for (const QString& path : paths) absolute << QFileInfo(path).absoluteFilePath();
  AddDroppedFiles(absolute, [this](QTreeWidgetItem* first) {
    if (!first) return;
    ListViewFiles->clearSelection();
    first->setSelected(true);
    ListViewFiles->scrollToItem(first);
    LoadAudioFile(first->text(0));
  });
}

// ---------------------------------------------------------------- layout

// The design's smallest width, or more where the fonts need it: the command bar beside the
// parameters, and the file commands beside the progress bars and "Abort", all shown whole.
void TFormMain::UpdateMinimumWidth() {
  const int chrome = width() - PanelTop->width();  // the frames around the panels
  const int topRow = commandsToolBar->x() + commandsToolBar->sizeHint().width() + Scaled(8) +
                     parametersGroupBox->minimumSizeHint().width() + Scaled(8);
  const int progressMinimum = abortToolBar->sizeHint().width() + Scaled(90) + Scaled(40);  // bars of 40 or more
  const int bottomRow = ToolBarFiles->x() + ToolBarFiles->sizeHint().width() + Scaled(8) + progressMinimum + Scaled(8);
  setMinimumWidth(std::max(Scaled(kFormMainMinimumSize.width), chrome + std::max(topRow, bottomRow)));
}

// Only the row of the command bar and the parameters shows: the design's 66 pixels, or more
// where the fonts need it.
void TFormMain::CollapseOptionsGroupBox() {
  PanelTop->setMinimumHeight(std::max(commandsToolBar->y() + commandsToolBar->sizeHint().height(),
                                      parametersGroupBox->minimumSizeHint().height()));
  optionsGroupBox->setFixedHeight(std::max(Scaled(66), optionsGroupBox->minimumSizeHint().height()));
}

int TFormMain::ParametersHeight() const {
  return std::max(Scaled(46), parametersGroupBox->minimumSizeHint().height());
}

int TFormMain::OutputRowShift() const {
  return std::max(0, ToolBarFiles->y() + ToolBarFiles->sizeHint().height() - Scaled(43));
}

void TFormMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TFormMain::FormResize() {
  if (!PanelTop || !PanelBottom) return;
  const QRect bar1 = commandsToolBar->geometry();
  const int parametersLeft = bar1.left() + bar1.width() + Scaled(8);
  parametersGroupBox->setGeometry(parametersLeft, 0, PanelTop->width() - parametersLeft - Scaled(8),
                                  std::min(ParametersHeight(), PanelTop->height()));

  const int filesWidth = ToolBarFiles->width();
  // The output folder row sits below the file commands, lower than designed where their
  // bar is higher than designed.
  const int shift = OutputRowShift();
  LabelOutputFolder->move(Scaled(8), Scaled(48) + shift);
  EditOtputFolder->setGeometry(Scaled(88), Scaled(44) + shift, filesWidth - Scaled(105), Scaled(22));
  outputFolderButton->setGeometry(filesWidth - Scaled(15), Scaled(43) + shift, Scaled(24), Scaled(24));

  const int progressLeft = ToolBarFiles->x() + filesWidth + Scaled(8);
  progressGroupBox->setGeometry(progressLeft, 0, PanelBottom->width() - progressLeft - Scaled(8), Scaled(72));
  const int barWidth = progressGroupBox->width() - abortToolBar->width() - Scaled(90);
  ProgressBarBatch->resize(barWidth, Scaled(17));
  ProgressBarCurrent->resize(barWidth, Scaled(17));

  if (StatusPanel0 && StatusPanel1) StatusPanel0->setFixedWidth(std::max(0, width() - StatusPanel1->width()));

  // Below the parameters, as designed under their one row (52 from the top, 7 from the bottom).
  const int displayTop = ParametersHeight() + Scaled(6);
  const int displayHeight = PanelTop->height() - displayTop - Scaled(7);
  graphDisplay->setGeometry(Scaled(8), displayTop, PanelTop->width() - Scaled(16), std::max(0, displayHeight));
  graphDisplay->setVisible(displayHeight > 0);
}

void TFormMain::PanelBottomResize() {
  const int listTop = Scaled(76) + OutputRowShift();
  ListViewFiles->setGeometry(0, listTop, PanelBottom->width(), std::max(0, PanelBottom->height() - listTop));
  abortToolBar->move(progressGroupBox->width() - abortToolBar->width() - Scaled(12),
                     (progressGroupBox->height() - abortToolBar->height() + Scaled(4)) / 2);
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) return ForwardWheel(watched, event);
  if (event->type() == QEvent::Resize) {
    if (watched == PanelTop) FormResize();
    if (watched == PanelBottom) {
      FormResize();
      PanelBottomResize();
    }
  }
  if (watched == ListViewFiles && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    onRemoveFilesClicked();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// Wheel turns anywhere over the display go to its sample panel, so the wheel zooms the
// display without it having the focus.
bool TFormMain::ForwardWheel(QObject* watched, QEvent* event) {
  auto* target = qobject_cast<QWidget*>(watched);
  if (forwardingWheel_ || !target || !graphDisplay || !graphDisplay->isVisible()) return false;
  if (target == graphDisplay || graphDisplay->isAncestorOf(target)) return false;
  if (target->window() != this) return false;
  const QPoint cursor = QCursor::pos();
  if (!graphDisplay->rect().contains(graphDisplay->mapFromGlobal(cursor))) return false;
  const auto* wheel = static_cast<QWheelEvent*>(event);
  QWidget* panel = graphDisplay->PanelSample();
  QWheelEvent copy(panel->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                   wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                   wheel->source());
  forwardingWheel_ = true;
  QCoreApplication::sendEvent(panel, &copy);
  forwardingWheel_ = false;
  return true;
}

// ---------------------------------------------------------------- settings

void TFormMain::LoadSettings() {
  dialogs::IniFile ini(GetSettingsFileName());
  for (QSpinBox* spin : ParameterSpins()) {
    const ParameterSpec& spec = SpecOf(spin, *this);
    spin->setValue(ini.ReadInteger(kSettings, spec.key, spec.defaultValue));  // clamped by the control
  }
  CheckBoxAutoVolume->setChecked(ini.ReadBool(kSettings, kKeyAutoVolume, false));
  EditTargetMin->setText(QString::fromStdString(ini.ReadString(kSettings, kKeyTargetMin, "")));
  EditTargetMax->setText(QString::fromStdString(ini.ReadString(kSettings, kKeyTargetMax, "")));
  EditOtputFolder->setText(
      QString::fromStdString(ini.ReadString(kSettings, "Output folder", DefaultOutputFolder().toStdString())));
}

void TFormMain::SaveSettings() {
  dialogs::IniFile ini(GetSettingsFileName());
  for (QSpinBox* spin : ParameterSpins()) {
    const ParameterSpec& spec = SpecOf(spin, *this);
    ini.WriteInteger(kSettings, spec.key, ReadSpin(spin, spec));
  }
  ini.WriteBool(kSettings, kKeyAutoVolume, CheckBoxAutoVolume->isChecked());
  ini.WriteString(kSettings, kKeyTargetMin, EditTargetMin->text().toStdString());
  ini.WriteString(kSettings, kKeyTargetMax, EditTargetMax->text().toStdString());
  ini.WriteString(kSettings, "Output folder", EditOtputFolder->text().toStdString());
  std::string error;
  if (!ini.UpdateFile(&error)) qWarning("settings not saved: %s", error.c_str());
}

int TFormMain::MinSilenceLength() const { return ReadSpin(SpinEditMinSilenceLength, kMinSilenceLength); }
int TFormMain::MaxSilenceVolume() const { return ReadSpin(SpinEditMaxSilenceVolume, kMaxSilenceVolume); }
int TFormMain::PrependLength() const { return ReadSpin(SpinEditPrepend, kPrepend); }
int TFormMain::AppendLength() const { return ReadSpin(SpinEditAppend, kAppend); }

std::vector<QSpinBox*> TFormMain::ParameterSpins() const {
  return {SpinEditMinSilenceLength, SpinEditMaxSilenceVolume, SpinEditPrepend, SpinEditAppend, SpinEditMinLength};
}

TScanParameters TFormMain::CurrentScanParameters() const {
  TScanParameters p =
      ScanParametersFromUserUnits(MinSilenceLength(), MaxSilenceVolume(), PrependLength(), AppendLength());
  p.AutomaticThreshold = CheckBoxAutoVolume->isChecked();
  p.Parts.MinLength = ReadSpin(SpinEditMinLength, kMinLength) / 1000.0;
  const QString low = EditTargetMin->text().trimmed(), high = EditTargetMax->text().trimmed();
  const std::optional<double> lowSeconds = low.isEmpty() ? std::optional(0.0) : ParsePlanTime(low.toStdString());
  const std::optional<double> highSeconds = ParsePlanTime(high.toStdString());
  // A range that is not one (empty, unreadable, upside down) is off.
  if (lowSeconds && highSeconds && *highSeconds > 0 && *lowSeconds <= *highSeconds) {
    p.Parts.TargetMin = *lowSeconds;
    p.Parts.TargetMax = *highSeconds;
  }
  return p;
}

void TFormMain::ShowAutomaticVolume() {
  const bool automatic = CheckBoxAutoVolume->isChecked();
  SpinEditMaxSilenceVolume->setVisible(!automatic);
  EditAutoVolume->setVisible(automatic);
  EditAutoVolume->setText(chosenThreshold_ ? QString::fromStdString(FormatPercent(*chosenThreshold_)) : QString());
  std::optional<double> threshold = MaxSilenceVolume() / 100.0;
  if (automatic) threshold = chosenThreshold_;
  FormSettings->LevelPlot->SetThreshold(loadedIndex_ ? threshold : std::nullopt);
}

// ---------------------------------------------------------------- the file list

// One action's files on their way into the list.
struct TFormMain::AddRequest {
  QStringList files;
  AddOrigin origin = AddOrigin::User;
  std::function<void(QTreeWidgetItem*)> done;
  std::size_t read = 0;                  // files whose playing time is in, in order
  QTreeWidgetItem* first = nullptr;      // the first entry added
  std::vector<std::string> problems;     // files not added: "path: why"
};

void TFormMain::AddAudioFileToList(const QString& fileName) { AddAudioFilesToList({fileName}, AddOrigin::User); }

void TFormMain::AddAudioFilesToList(const QStringList& fileNames, AddOrigin origin,
                                    std::function<void(QTreeWidgetItem*)> done) {
  auto request = std::make_shared<AddRequest>();
  for (const QString& file : fileNames)
    if (!file.isEmpty()) request->files << file;  // no name at all is nothing to add
  request->origin = origin;
  request->done = std::move(done);
  adding_.push_back(request);
  ShowAddProgress();
  UpdateCommands();
  if (request->files.isEmpty()) {
    FinishAdding(request);
    return;
  }
  std::vector<std::filesystem::path> paths;
  for (const QString& file : request->files) paths.emplace_back(NativePath(file));
  fileWork_.Post([this, request, paths](std::stop_token stop) {
    for (std::size_t i = 0; i < paths.size() && !stop.stop_requested(); ++i) {
      const TFileLength length = ReadAudioFileLength(paths[i]);
      mailbox_.Post([this, request, i, length] { FileLengthRead(request, i, length); });
    }
  });
}

void TFormMain::FileLengthRead(const std::shared_ptr<AddRequest>& request, std::size_t index,
                               const TFileLength& length) {
  if (std::find(adding_.begin(), adding_.end(), request) == adding_.end()) return;  // cancelled
  const QString& file = request->files[static_cast<qsizetype>(index)];
  if (length.listed) {
    QTreeWidgetItem* item = AppendAudioFileItem(file, length.seconds);
    if (!request->first) request->first = item;
  } else if (request->origin == AddOrigin::User) {
    request->problems.push_back(file.toStdString() + ": " + length.error);
  }
  request->read = index + 1;
  ShowAddProgress();
  if (request->read == static_cast<std::size_t>(request->files.size())) FinishAdding(request);
}

void TFormMain::FinishAdding(const std::shared_ptr<AddRequest>& request) {
  std::erase(adding_, request);
  ShowAddProgress();
  UpdateCommands();
  if (!request->problems.empty()) ShowError(NotAddedText(request->problems));
  // The first entry may have been removed by the user in the meantime.
  QTreeWidgetItem* first = request->first;
  if (first && ListViewFiles->indexOfTopLevelItem(first) < 0) first = nullptr;
  if (request->done) request->done(first);
  emit workDone();
}

// " Clear list " also drops the files still on their way in.
void TFormMain::CancelAdding() {
  if (adding_.empty()) return;
  fileWork_.Cancel();
  adding_.clear();
  ShowAddProgress();
  UpdateCommands();
  emit workDone();
}

// The batch bar counts the files being added (of every action still under way) and goes back
// to 0 when they are all in.
void TFormMain::ShowAddProgress() {
  if (busy_ == Busy::Batch) return;
  int total = 0;
  int read = 0;
  for (const auto& request : adding_) {
    total += static_cast<int>(request->files.size());
    read += static_cast<int>(request->read);
  }
  SetBar(ProgressBarBatch, adding_.empty() ? 0 : read, adding_.empty() ? 1 : total);
}

QTreeWidgetItem* TFormMain::AppendAudioFileItem(const QString& fileName, double seconds) {
  auto* item = new QTreeWidgetItem(ListViewFiles);
  item->setText(0, fileName);
  item->setToolTip(0, fileName);
  item->setText(1, QFileInfo(fileName).fileName());
  const bool playable = seconds > 0;
  item->setText(2, FormatMilliseconds(playable ? SecondsToMilliseconds(seconds) : 0));
  item->setIcon(0, QIcon(ImageListFiles.at(playable ? 0 : 1)));
  item->setData(0, Qt::UserRole, playable);
  return item;
}

QStringList TFormMain::ListedFiles() const {
  QStringList files;
  for (int i = 0; i < ListViewFiles->topLevelItemCount(); ++i) files << ListViewFiles->topLevelItem(i)->text(0);
  return files;
}

void TFormMain::LoadLastAudioFileList() {
  QFile file(QString::fromStdString(GetLastListFileName().string()));
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
  AddAudioFilesToList(DecodeFileList(file.readAll()), AddOrigin::LastRun);
}

void TFormMain::SaveLastAudioFileList() {
  // Files still on their way in are kept too; the next start checks them as it reads the list.
  QStringList files = ListedFiles();
  for (const auto& request : adding_) files += request->files.mid(static_cast<qsizetype>(request->read));
  const QByteArray bytes = EncodeFileList(files);
  std::string error;
  if (!dialogs::WriteFileSafely(GetLastListFileName(), std::span<const char>(bytes.constData(), bytes.size()), &error))
    qWarning("file list not saved: %s", error.c_str());
}

void TFormMain::onAddFilesClicked() {
  const QStringList filters = dialogs::QtNameFilters(
      QStringLiteral("MPEG 4 Files (*.mp4;*.m4a;*.m4b;*.m4v,*.alac)|*.mp4;*.m4a;*.m4b;*.m4v;*.alac"));
  if (!ListCommandsAllowed()) return;
  const QStringList files = CurrentInteraction().ChooseFiles(this, filters);
  if (files.isEmpty() || !ListCommandsAllowed()) return;
  AddAudioFilesToList(files, AddOrigin::User);
}

void TFormMain::onRemoveFilesClicked() {
  if (ListCommandsAllowed()) qDeleteAll(ListViewFiles->selectedItems());
}

void TFormMain::onClearListClicked() {
  if (!ListCommandsAllowed()) return;
  CancelAdding();
  ListViewFiles->clear();
}

void TFormMain::onLoadFileClicked() {
  if (busy_ != Busy::None) return;
  for (int i = 0; i < ListViewFiles->topLevelItemCount(); ++i) {
    if (ListViewFiles->topLevelItem(i)->isSelected()) {
      LoadAudioFile(ListViewFiles->topLevelItem(i)->text(0));
      return;
    }
  }
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && ListCommandsAllowed()) event->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) paths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
  event->acceptProposedAction();
  AddDroppedFiles(paths);
}

void TFormMain::AddDroppedFiles(const QStringList& paths, std::function<void(QTreeWidgetItem*)> done) {
  if (!ListCommandsAllowed()) return;
  QStringList accepted;
  for (const QString& path : paths) {
    if (IsAcceptedDropExtension(path))
      accepted << path;
    else
      ShowError(path + QLatin1Char('\n') + QStringLiteral("File format not supported."));
  }
  if (!accepted.isEmpty()) AddAudioFilesToList(accepted, AddOrigin::User, std::move(done));
}

// ---------------------------------------------------------------- loading, closing

graph::TGraphDisplayItem* TFormMain::LoadedItem() const {
  return graphDisplay->Items.Count() > 0 ? graphDisplay->Items.GetItem(0) : nullptr;
}

void TFormMain::LoadAudioFile(const QString& fileName) {
  if (busy_ != Busy::None) return;
  CancelAutomaticScans();
  SetBusy(Busy::Load);
  SetBar(ProgressBarCurrent, 0, 100);
  const int budgetPosition = FormSettings->vertexCountTrackBar->value();
  const double minSilence = CurrentScanParameters().MinSilenceLength;
  work_.Post([this, fileName, file = std::filesystem::path(NativePath(fileName)), budgetPosition,
              minSilence](std::stop_token stop) {
    auto loaded = std::make_shared<TLoadedAudio>(LoadAudioForDisplay(
        file, budgetPosition, minSilence, stop, [this](int percent) { currentProgress_.Set({percent, 100}); }));
    mailbox_.Post([this, fileName, loaded] { FinishLoad(fileName, *loaded); });
  });
}

void TFormMain::FinishLoad(const QString& fileName, TLoadedAudio& loaded) {
  if (!runAborted_ && !loaded.stopped) {
    if (loaded.channel)
      ShowLoadedAudio(fileName, loaded);
    else
      CurrentInteraction().ShowMessage(this, MessageKind::Error, QStringLiteral("Error opening audio file!"),
                                       MessageButton::Ok);
  }
  ProgressBarCurrent->setValue(0);
  loaded.channel = TOwnedStream();  // a stream nobody took goes now, not with the last copy of the result
  EndRun();
}

void TFormMain::ShowLoadedAudio(const QString& fileName, TLoadedAudio& loaded) {
  optionsGroupBox->setFixedHeight(Scaled(360));
  // The display gets its size now: its drawing surface is made for the size it has.
  centralWidget()->layout()->activate();
  LoadedFileName = fileName;
  audio::StreamFree(LoadedChannel.exchange(loaded.channel.Release()));
  loadedIndex_ = std::move(loaded.index);
  loadedChapters_ = std::move(loaded.chapters);
  chosenThreshold_.reset();
  if (loadedIndex_) chosenThreshold_ = loaded.automaticThreshold;
  FormSettings->LevelPlot->SetHistogram(std::move(loaded.levels));
  ShowAutomaticVolume();
  ++loadSerial_;
  segmentsEditedByHand_ = false;
  StatusPanel0->clear();  // the markers of the segments go with the old item
  StatusPanel1->clear();
  const int channels = loaded.channels;

  // The display: no frame is drawn while it is set up.
  graphDisplay->StopRendering();
  graphDisplay->Items.Clear();
  graphDisplay->ShowCursor = true;
  graphDisplay->SolidCursor = true;
  graphDisplay->AllowQuickPlay = true;
  graphDisplay->MaximumVertexCount = loaded.perLaneBudget;

  graph::TGraphDisplayItem* item = graphDisplay->Items.Add();
  item->DisplayType = graph::gdtMulti;
  item->MultiCount = channels;
  item->Axis.AxisY.RangeType = graph::gdiartCustom;
  item->Axis.AxisY.CustomRangeMaximum = 1.0;
  item->Axis.AxisY.GridCount = 4;
  item->Axis.AxisY.Font.Font.setPixelSize(ScaledPointsAsPixels(channels <= 4 ? 8 : 6));
  item->Axis.AxisX.Font.Font.setPixelSize(ScaledPointsAsPixels(item->Axis.AxisX.Font.Font.pointSize()));
  item->Caption.Text = QFileInfo(fileName).fileName();
  for (int k = 0; k < channels; ++k) {
    graph::TGraphDisplayGraphItem* lane = item->GraphItems.Add();
    lane->Name = QStringLiteral("Channel %1").arg(k + 1);
    lane->Color = kLaneColor;
    lane->BottomColor = kLaneBottomColor;
    lane->Group = k;
    if (static_cast<std::size_t>(k) < loaded.lanes.size()) {
      const std::vector<float>& values = loaded.lanes[static_cast<std::size_t>(k)];
      lane->SetSamplesLength(static_cast<std::int64_t>(values.size()));
      std::copy(values.begin(), values.end(), lane->Records<float>().begin());
    }
  }
  if (loaded.sampled) item->SetLength(static_cast<double>(loaded.length));

  graphDisplay->Initialize(0);
  graphDisplay->StartRendering();
}

void TFormMain::onCloseClicked() {
  if (busy_ == Busy::Load || busy_ == Busy::Scan) return;
  CancelAutomaticScans();
  CollapseOptionsGroupBox();
  LoadedFileName.clear();
  loadedIndex_.reset();
  loadedChapters_.clear();
  chosenThreshold_.reset();
  FormSettings->LevelPlot->SetHistogram({});
  ShowAutomaticVolume();
  ++loadSerial_;
  audio::StreamFree(LoadedChannel.exchange(0));
  graphDisplay->StopRendering();
  graphDisplay->Items.Clear();
  StatusPanel0->clear();
  StatusPanel1->clear();
  UpdateCommands();
}

// The loaded file's chapters become the segments, each titled with its chapter, ready for
// " Perform the cut ". They count as the user's own segments: a change of the parameters does
// not scan them away (" Scan audio " does).
void TFormMain::onChaptersAsSegmentsClicked() {
  if (!chaptersAction->isEnabled() || !LoadedItem() || loadedChapters_.empty()) return;
  CancelAutomaticScans();
  const double length = PositionToSeconds(LoadedItem()->Length());
  ClearAudioSegmentList(ScannedAudioSegments);
  for (const TSegmentListEntry& chapter : loadedChapters_) {
    auto segment = std::make_unique<TAudioSegmentClass>();
    segment->StartPosition = chapter.Start;
    segment->Duration = std::max(0.0, std::min(chapter.End, length) - chapter.Start);
    segment->Label = chapter.Label;
    ScannedAudioSegments.push_back(std::move(segment));
  }
  DisplayAudioSegments(ScannedAudioSegments);
  segmentsEditedByHand_ = true;
  StatusPanel1->clear();
  UpdateSegmentStatus();
}

// ---------------------------------------------------------------- segments on the display

double TFormMain::PositionToSeconds(double position) const {
  return audio::ChannelBytes2Seconds(LoadedChannel, static_cast<std::int64_t>(std::trunc(position)));
}

double TFormMain::SecondsToPosition(double seconds) const {
  return static_cast<double>(audio::ChannelSeconds2Bytes(LoadedChannel, seconds));
}

void TFormMain::DisplayAudioSegments(const TAudioSegmentList& AudioSegments) {
  graph::TGraphDisplayItem* item = graphDisplay->Items.GetItem(0);  // EListError without a loaded file
  {
    // The render thread reads the markers: they are filled in under the display's lock.
    const std::lock_guard lock(graphDisplay->CriticalSection());
    item->Markers.Clear();
    auto add = [&](double seconds, std::uint32_t color) {
      if (graph::TGraphDisplayMarker* marker = item->Markers.Add()) {
        marker->Position = SecondsToPosition(seconds);
        marker->Color = color;
        marker->Movable = true;
        marker->Deletable = true;
      }
    };
    for (const auto& segment : AudioSegments) {
      add(segment->StartPosition, kStartMarkerColor);
      add(segment->StartPosition + segment->Duration, kEndMarkerColor);
    }
  }
  graphDisplay->RequestFrame();
}

void TFormMain::onScanClicked() { ScanLoadedFile(ScanTrigger::Command); }

void TFormMain::CancelAutomaticScans() {
  if (busy_ != Busy::None) return;
  work_.Cancel();
  ++scanSerial_;  // what such a scan still reports is dropped
}

// " Scan audio " runs as a command (the commands that would disturb it disabled, "Abort" and
// closing stop it); a pause of the parameter fields starts the same scan in the background.
// Only the result of the last scan asked for, for the file still loaded, is shown.
void TFormMain::ScanLoadedFile(ScanTrigger trigger) {
  if (busy_ != Busy::None) return;
  if (LoadedFileName.isEmpty() || !LoadedItem()) {
    if (trigger == ScanTrigger::Command) ShowError(QStringLiteral("Please load an audio file first."));
    return;
  }
  CancelAutomaticScans();
  if (trigger == ScanTrigger::Command) SetBusy(Busy::Scan);
  const std::uint64_t scan = ++scanSerial_;
  const std::uint64_t load = loadSerial_;
  ++scansRunning_;
  SetBar(ProgressBarCurrent, 0, 100);
  const TScanParameters parameters = CurrentScanParameters();
  work_.Post([this, scan, load, trigger, parameters, index = loadedIndex_,
              file = std::filesystem::path(NativePath(LoadedFileName))](std::stop_token stop) {
    auto outcome = std::make_shared<TScanOutcome>(ScanLoadedAudio(
        file, index, parameters, stop, [this](int percent) { currentProgress_.Set({percent, 100}); }));
    mailbox_.Post([this, scan, load, trigger, outcome] { FinishScan(scan, load, trigger, *outcome); });
  });
}

void TFormMain::FinishScan(std::uint64_t scan, std::uint64_t load, ScanTrigger trigger, TScanOutcome& outcome) {
  --scansRunning_;
  const bool current = scan == scanSerial_ && load == loadSerial_ && LoadedItem();
  if (current) ProgressBarCurrent->setValue(0);
  if (current && !outcome.stopped && !(trigger == ScanTrigger::Command && runAborted_)) {
    if (!outcome.info.opened) {
      if (trigger == ScanTrigger::Command) ShowError(QStringLiteral("Error: ") + QString::fromStdString(outcome.info.error));
    } else if (trigger == ScanTrigger::Parameters && segmentsEditedByHand_) {
      ShowParametersChanged();  // markers were edited while the scan ran
    } else if (trigger == ScanTrigger::Parameters && QGuiApplication::mouseButtons() != Qt::NoButton) {
      parameterPause_.start();  // not under a marker the user may be about to drag: later
    } else {
      AudioSegmentsToList(outcome.segments, ScannedAudioSegments);
      DisplayAudioSegments(ScannedAudioSegments);
      segmentsEditedByHand_ = false;
      StatusPanel1->clear();
      StatusPanel1->setToolTip(QString());
      if (!outcome.report.notes.empty()) {
        const TPartNote& first = outcome.report.notes.front();
        QString text = QStringLiteral("Part %1: %2").arg(first.part + 1).arg(QString::fromStdString(first.text));
        if (outcome.report.notes.size() > 1)
          text += QStringLiteral(" (and %1 more)").arg(outcome.report.notes.size() - 1);
        StatusPanel1->setText(text);
        StatusPanel1->setToolTip(text);
      }
      UpdateSegmentStatus();
    }
    if (outcome.info.opened && outcome.report.levels) {
      chosenThreshold_ = outcome.report.threshold;
      FormSettings->LevelPlot->SetHistogram(std::move(outcome.report.levels->histogram));
      ShowAutomaticVolume();
    }
  }
  if (trigger == ScanTrigger::Command)
    EndRun();
  else
    emit workDone();
}

// The parameter fields have been left alone for a moment: the loaded file is scanned with
// them, unless its markers were edited by hand since the last scan (" Scan audio " then applies
// them), or other work runs (the scan then follows it).
void TFormMain::OnParametersSettled() {
  if (!LoadedItem()) {
    emit workDone();
  } else if (busy_ != Busy::None) {
    rescanWaiting_ = true;
  } else if (segmentsEditedByHand_) {
    ShowParametersChanged();
    emit workDone();
  } else {
    ScanLoadedFile(ScanTrigger::Parameters);
  }
}

void TFormMain::ShowParametersChanged() {
  StatusPanel1->setText(QStringLiteral("Parameters changed: \" Scan audio \" applies them."));
}

void TFormMain::SegmentsEditedByHand() {
  segmentsEditedByHand_ = true;
  UpdateSegmentStatus();
}

void TFormMain::UpdateSegmentStatus() {
  const graph::TGraphDisplayItem* item = LoadedItem();
  if (!item) {
    StatusPanel0->clear();
    return;
  }
  double loud = 0;
  for (const auto& segment : ScannedAudioSegments) loud += std::max(segment->Duration, 0.0);
  StatusPanel0->setText(SegmentSummaryText(ScannedAudioSegments.size(), loud, PositionToSeconds(item->Length())));
}

void TFormMain::onClearResultsClicked() {
  graph::TGraphDisplayItem* item = LoadedItem();
  if (!item) return;
  item->Markers.Clear();
  ClearAudioSegmentList(ScannedAudioSegments);
  // Nothing is left of the edits: the parameter fields scan again.
  segmentsEditedByHand_ = false;
  StatusPanel1->clear();
  UpdateSegmentStatus();
}

void TFormMain::onAddSelectionClicked() {
  graph::TGraphDisplayItem* item = LoadedItem();
  if (!item) return;
  const double start = PositionToSeconds(item->SelectionStart);
  const double end = PositionToSeconds(item->SelectionEnd);
  ScannedAudioSegments.push_back(std::make_unique<TAudioSegmentClass>(TAudioSegmentClass{start, end - start, {}, {}}));
  DisplayAudioSegments(ScannedAudioSegments);
  SegmentsEditedByHand();
}

// Marker i stands for the start (even i) or the end (odd i) of segment i div 2. Moving a
// marker moves that end of its segment; deleting either marker deletes the segment and the
// other marker, so the pairs stay aligned with the list.
void TFormMain::onDisplayMarkerChange(graph::TGraphDisplayItem* GraphDisplayItem, graph::TGraphDisplayMarker* Marker,
                                      graph::TGraphDisplayMarkerChangeType Change, bool& /*Allow*/) {
  if (ignoreMarkerChanges_ || (Change != graph::gdmctDelete && Change != graph::gdmctMove)) return;
  const int index = Marker->Index();
  const auto k = static_cast<std::size_t>(index / 2);
  if (index < 0 || k >= ScannedAudioSegments.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index / 2) + ")");
  const bool isStart = index % 2 == 0;
  if (Change == graph::gdmctDelete) {
    DeleteAudioSegment(ScannedAudioSegments, k);
    const int partner = isStart ? index + 1 : index - 1;
    // The partner's own deletion must not come back here.
    ignoreMarkerChanges_ = true;
    struct Restore {
      bool& flag;
      ~Restore() { flag = false; }
    } restore{ignoreMarkerChanges_};
    if (partner >= 0 && partner < GraphDisplayItem->Markers.Count()) GraphDisplayItem->Markers.Delete(partner);
    SegmentsEditedByHand();
    return;
  }
  TAudioSegmentClass& segment = *ScannedAudioSegments[k];
  const double seconds = PositionToSeconds(Marker->Position);
  if (isStart) {
    segment.Duration -= seconds - segment.StartPosition;  // the end stays where it was
    segment.StartPosition = seconds;
  } else {
    segment.Duration = seconds - segment.StartPosition;
  }
  SegmentsEditedByHand();
}

QString TFormMain::onDisplayNeedAxisXText(double Value) const {
  return FormatMilliseconds(static_cast<std::int64_t>(std::trunc(PositionToSeconds(Value) * 1000)));
}

// ---------------------------------------------------------------- playback

void TFormMain::onPlayClicked() { audio::ChannelPlay(LoadedChannel, false); }

void TFormMain::onStopClicked() {
  audio::ChannelStop(LoadedChannel);
  audio::ChannelSetPosition(LoadedChannel, 0);
}

void TFormMain::onPauseClicked() {
  if (audio::ChannelIsActive(LoadedChannel) == audio::casPaused)
    audio::ChannelPlay(LoadedChannel, false);
  else
    audio::ChannelPause(LoadedChannel);
}

void TFormMain::onDisplayPlay(double Position) {
  audio::ChannelSetPosition(LoadedChannel, static_cast<std::int64_t>(std::trunc(Position)));
  audio::ChannelPlay(LoadedChannel, false);
}

void TFormMain::onDisplayPause() { onPauseClicked(); }

double TFormMain::onDisplayNeedPlaybackPosition() const {
  return static_cast<double>(std::max<std::int64_t>(audio::ChannelGetPosition(LoadedChannel), 0));
}

graph::TGraphDisplayPlayStatus TFormMain::onDisplayNeedPlayStatus() const {
  switch (audio::ChannelIsActive(LoadedChannel)) {
    case audio::casPlaying:
      return graph::gdpsPlaying;
    case audio::casStalled:
    case audio::casPaused:
      return graph::gdpsPaused;
    default:
      return graph::gdpsStoped;
  }
}

void TFormMain::ConnectDisplayEvents() {
  graph::TGraphDisplay3D& d = *graphDisplay;
  d.OnMarkerChange = [this](QObject*, graph::TGraphDisplayItem* item, graph::TGraphDisplayMarker* marker,
                            graph::TGraphDisplayMarkerChangeType change,
                            bool& allow) { onDisplayMarkerChange(item, marker, change, allow); };
  d.OnPlay = [this](QObject*, graph::TGraphDisplayItem*, double position) { onDisplayPlay(position); };
  d.OnPause = [this](QObject*, graph::TGraphDisplayItem*) { onDisplayPause(); };
  d.OnNeedPlaybackPosition = [this](QObject*, graph::TGraphDisplayItem*) { return onDisplayNeedPlaybackPosition(); };
  d.OnNeedPlayStatus = [this](QObject*, graph::TGraphDisplayItem*) { return onDisplayNeedPlayStatus(); };
  d.OnNeedAxisXText = [this](QObject*, graph::TGraphDisplayItem*, double value) {
    return onDisplayNeedAxisXText(value);
  };
  d.OnGPUError = [this](QObject*, const QString& message) { onDisplayGPUError(message); };
}

void TFormMain::onDisplayGPUError(const QString& message) {
  // The display reports the first failure of each kind; the first of all is shown in a box,
  // later kinds in the status bar, so that a failing GPU does not bury the window in boxes.
  if (!gpuErrorShown_) {
    gpuErrorShown_ = true;
    ShowError(message);
  } else {
    StatusPanel1->setText(message);
  }
}

// ---------------------------------------------------------------- work on the worker

bool TFormMain::Idle() const {
  return busy_ == Busy::None && scansRunning_ == 0 && adding_.empty() && !parameterPause_.isActive() &&
         !rescanWaiting_;
}

bool TFormMain::ListCommandsAllowed() const {
  return busy_ != Busy::Batch && busy_ != Busy::Load && busy_ != Busy::Scan;
}

void TFormMain::SetBusy(Busy busy) {
  busy_ = busy;
  if (busy != Busy::None) runAborted_ = false;
  UpdateCommands();
}

void TFormMain::UpdateCommands() {
  const bool idle = busy_ == Busy::None;
  const bool fillingDisplay = busy_ == Busy::Load || busy_ == Busy::Scan;
  // One run at a time; a batch keeps its list as it is, and waits for the files being added;
  // a load or a scan keeps the display and the list; a cut keeps the segments it is saving.
  for (QWidget* w : {performCutButton, loadFileButton, scanButton}) w->setEnabled(idle);
  processListButton->setEnabled(idle && adding_.empty());
  for (QWidget* w : {addFilesButton, removeFilesButton, clearListButton}) w->setEnabled(ListCommandsAllowed());
  for (QWidget* w : {clearResultsButton, addSelectionButton}) w->setEnabled(busy_ != Busy::Cut && !fillingDisplay);
  closeButton->setEnabled(!fillingDisplay);
  closeAction->setEnabled(!fillingDisplay);
  chaptersAction->setEnabled(busy_ != Busy::Cut && !fillingDisplay && !loadedChapters_.empty());
  setAcceptDrops(ListCommandsAllowed());
}

// A load, a scan, a cut or a batch has ended and its results are shown.
void TFormMain::EndRun() {
  SetBusy(Busy::None);
  if (rescanWaiting_) {
    rescanWaiting_ = false;
    parameterPause_.start();
  }
  emit workDone();
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  }
}

void TFormMain::ConnectControlValues() {
  const auto changed = [this] {
    ShowAutomaticVolume();
    PublishControlValues();
    parameterPause_.start();
  };
  for (QSpinBox* spin : ParameterSpins()) connect(spin, &QSpinBox::textChanged, this, changed);
  for (QLineEdit* edit : {EditTargetMin, EditTargetMax}) connect(edit, &QLineEdit::textChanged, this, changed);
  connect(CheckBoxAutoVolume, &QCheckBox::toggled, this, changed);
  ShowAutomaticVolume();
  connect(EditOtputFolder, &QLineEdit::textChanged, this, [this] { PublishControlValues(); });
  for (QRadioButton* radio : {FormSettings->RadioButtonGPACLatest, FormSettings->RadioButtonGPACLegacy})
    connect(radio, &QRadioButton::toggled, this, [this] { PublishControlValues(); });
  for (QCheckBox* box : {FormSettings->CheckBoxNumberTracks, FormSettings->CheckBoxTitles})
    connect(box, &QCheckBox::toggled, this, [this] { PublishControlValues(); });
  connect(FormSettings->EditTitlePattern, &QLineEdit::textChanged, this, [this] { PublishControlValues(); });
  parameterPause_.setSingleShot(true);
  parameterPause_.setInterval(kParameterPauseMs);
  connect(&parameterPause_, &QTimer::timeout, this, [this] { OnParametersSettled(); });
  PublishControlValues();
}

void TFormMain::PublishControlValues() {
  TControlValues values;
  values.outputFolder = NativePath(EditOtputFolder->text());
  if (FormSettings && FormSettings->RadioButtonGPACLatest->isChecked()) values.cutters.push_back(MP4BoxPath);
  if (FormSettings && FormSettings->RadioButtonGPACLegacy->isChecked()) values.cutters.push_back(MP4BoxLegacyPath);
  values.parameters = CurrentScanParameters();
  if (FormSettings) values.partTags = FormSettings->PartTagOptions();
  ControlValues.Set(std::move(values));
}

TWindowLinks TFormMain::MakeWindowLinks(std::vector<std::filesystem::path> files) {
  TWindowLinks links;
  links.controls = &ControlValues;
  links.files = std::move(files);
  links.abort = &AbortBatch;
  links.currentProgress = [this](int position, int maximum) { currentProgress_.Set({position, maximum}); };
  links.batchProgress = [this](int position, int maximum) { batchProgress_.Set({position, maximum}); };
  links.beginFile = [this](std::size_t index) {
    mailbox_.Post([this, index] {
      ListViewFiles->clearSelection();
      if (QTreeWidgetItem* item = ListViewFiles->topLevelItem(static_cast<int>(index)))
        ListViewFiles->scrollToItem(item, QAbstractItemView::EnsureVisible);
    });
  };
  return links;
}

// The messages of a cut or a batch, once it has ended: its closing box, and the error that
// ended it early (a missing cutter, a source without playing time).
void TFormMain::FinishRun(TWindowBatchHost& host) {
  for (const TRunMessage& message : host.TakeMessages()) {
    if (message.kind == MessageKind::Error)
      ShowError(QString::fromStdString(message.text));
    else
      ShowInformation(QString::fromStdString(message.text));
  }
  EndRun();
}

void TFormMain::onPerformCutClicked() {
  if (busy_ != Busy::None) return;
  CancelAutomaticScans();
  SetBusy(Busy::Cut);
  // The segments as they stand now: marker edits while the cut runs do not change it.
  auto segments = std::make_shared<TAudioSegmentList>();
  for (const auto& segment : ScannedAudioSegments) segments->push_back(std::make_unique<TAudioSegmentClass>(*segment));
  auto host = std::make_shared<TWindowBatchHost>(MakeWindowLinks({}));
  work_.Post([this, host, segments, file = std::filesystem::path(NativePath(LoadedFileName))](std::stop_token) {
    try {
      PerformTheCut(file, *segments, *host);
    } catch (const std::exception& error) {
      host->ShowError(error.what());
    }
    mailbox_.Post([this, host] { FinishRun(*host); });
  });
}

void TFormMain::onProcessListClicked() {
  if (busy_ != Busy::None || !adding_.empty()) return;
  CancelAutomaticScans();
  std::vector<std::filesystem::path> files;
  for (const QString& file : ListedFiles()) files.emplace_back(NativePath(file));
  if (!files.empty()) AbortBatch = false;  // before the worker starts: an early "Abort" counts
  SetBusy(Busy::Batch);
  auto host = std::make_shared<TWindowBatchHost>(MakeWindowLinks(files));
  work_.Post([this, host, count = files.size()](std::stop_token) {
    try {
      ProcessTheBatchList(*host, count);
    } catch (const std::exception& error) {
      host->ShowError(error.what());
    }
    mailbox_.Post([this, host] { FinishRun(*host); });
  });
}

// "Abort": the batch stops after the file in hand; a load or a scan stops at once and leaves
// the window as it was.
void TFormMain::onAbortClicked() {
  AbortBatch = true;
  if (busy_ == Busy::Load || busy_ == Busy::Scan) {
    runAborted_ = true;
    work_.Cancel();
  }
}

void TFormMain::closeEvent(QCloseEvent* event) {
  if (busy_ == Busy::None) {
    QMainWindow::closeEvent(event);
    return;
  }
  // The window closes when the run has ended: a batch after the file in hand, once the user
  // agrees to abort it; a cut (whose outputs would be left half-made) after its last segment;
  // a load or a scan as soon as it has stopped.
  event->ignore();
  if (busy_ == Busy::Batch) {
    if (!CurrentInteraction().Ask(this, QStringLiteral("A batch is running. Abort it and close the window?"))) return;
    AbortBatch = true;
  }
  if (busy_ == Busy::Load || busy_ == Busy::Scan) {
    runAborted_ = true;
    work_.Cancel();
  }
  closeAfterRun_ = true;
}

// ---------------------------------------------------------------- output folder, menus

void TFormMain::onOutputFolderClicked() {
  DirwellDialogOutputFolder.FileName = EditOtputFolder->text();
  if (DirwellDialogOutputFolder.Execute()) {
    QString folder = DirwellDialogOutputFolder.FileName;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    EditOtputFolder->setText(folder);
  }
}

void TFormMain::ShowSettings() { FormSettings->exec(); }

void TFormMain::OpenHomePage() {
  CurrentInteraction().OpenDocument(QString::fromStdString(ProgramDocumentPath("README.md").string()));
}

void TFormMain::OpenPrivacyPolicy() {
  CurrentInteraction().OpenDocument(QString::fromStdString(ProgramDocumentPath("PRIVACY.md").string()));
}

void TFormMain::ShowError(const QString& text) {
  CurrentInteraction().ShowMessage(this, MessageKind::Error, text, MessageButton::Cancel);
}

void TFormMain::ShowInformation(const QString& text) {
  CurrentInteraction().ShowMessage(this, MessageKind::Information, text, MessageButton::Ok);
}

}  // namespace zentova::app
