#pragma once
// TFormMain: the main window. The upper group box holds the playback and segment commands,
// the four scan parameters and the waveform display; the lower one the list of source
// files, the output folder and the progress of a cut or a batch.
//
// The window is sized from ScalingDPI (see Scaling.h): every pixel constant below is a
// design value at 96 DPI.

#include <QElapsedTimer>
#include <QMainWindow>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "analysis/DetectSilence.h"
#include "app/Icons.h"
#include "app/Scaling.h"
#include "audio/AudioLibrary.h"
#include "dialogs/DirwellDialog.h"
#include "graph/GraphDisplay3D.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zentova::app {

class TFormSettings;

// The main window's design size (its outer size before it is maximised).
inline constexpr PixelSize kFormMainDesignSize{1549, 860};
// Its smallest size; wider where the fonts need more room for the captions.
inline constexpr PixelSize kFormMainMinimumSize{1549, 500};

// The dialog GUID under which the output folder picker keeps its settings.
inline constexpr const char* kOutputFolderDialogGUID = "{C1A0B228-6935-4C7C-999A-8FC0B620C089}";

class TFormMain : public QMainWindow {
  Q_OBJECT
 public:
  // Builds the window (FormCreate). `screenDpi` is the screen's own DPI, which sizes the
  // settings window; ScalingDPI must already hold the DPI asked for at start-up.
  explicit TFormMain(int screenDpi, QWidget* parent = nullptr);
  // Stops the display, closes the audio output, saves the settings and the file list
  // (FormDestroy).
  ~TFormMain() override;

  // Settings file.
  void LoadSettings();
  void SaveSettings();

  // The file list.
  void AddAudioFileToList(const QString& fileName);
  void LoadLastAudioFileList();
  void SaveLastAudioFileList();
  QStringList ListedFiles() const;
  void AddDroppedFiles(const QStringList& paths);
  // Files handed to the program when it starts: added to the list as a drop adds them, once
  // the list of the last run is back, and the first one that was added is loaded.
  void OpenFilesAtStart(const QStringList& paths);

  // Loading a file into the display: one item, one lane per channel, filled by
  // SampleAudioStream. While it samples, the window keeps painting and the commands that
  // would free the item (load, close, scan, the segment and list commands) are disabled.
  void LoadAudioFile(const QString& fileName);
  void SampleAudioStream(const QString& fileName);

  // The segments on the display: segment i is marker 2i (start, green) and 2i + 1 (end,
  // dark green) of item 0.
  void DisplayAudioSegments(const TAudioSegmentList& AudioSegments);

  // Layout rules.
  void FormResize();
  void PanelBottomResize();

  // The four scan parameters as the controls hold them now (text that is not a number
  // reads as the control's minimum; the volume as 0).
  int MinSilenceLength() const;
  int MaxSilenceVolume() const;
  int PrependLength() const;
  int AppendLength() const;

  // Commands (the button and menu handlers).
  void onPlayClicked();
  void onStopClicked();
  void onPauseClicked();
  void onScanClicked();          // " Scan audio "
  void onClearResultsClicked();  // " Clear results "
  void onAddSelectionClicked();  // " Add selection as segment "
  void onPerformCutClicked();    // " Perform the cut "
  void onCloseClicked();         // " Close " and "File" / "Close"
  void onAddFilesClicked();      // " Add audio files "
  void onRemoveFilesClicked();   // " Remove selected files "
  void onClearListClicked();     // " Clear list "
  void onLoadFileClicked();      // " Load selected audio file "
  void onProcessListClicked();   // " Process the list "
  void onAbortClicked();         // "Abort"
  void onOutputFolderClicked();  // "..." beside the output folder
  void ShowSettings();           // "Options" / "Settings..."
  void OpenHomePage();           // "Help" / "Home page..."
  void OpenPrivacyPolicy();      // "Help" / "Privacy Policy..."

  // The display's events. The two Need handlers run on the display's render thread as well.
  void onDisplayMarkerChange(graph::TGraphDisplayItem* GraphDisplayItem, graph::TGraphDisplayMarker* Marker,
                             graph::TGraphDisplayMarkerChangeType Change, bool& Allow);
  void onDisplayPlay(double Position);
  void onDisplayPause();
  double onDisplayNeedPlaybackPosition() const;
  graph::TGraphDisplayPlayStatus onDisplayNeedPlayStatus() const;
  QString onDisplayNeedAxisXText(double Value) const;

  // Seconds of a position of the loaded file (bytes of its float data, cut to a whole
  // number), and the position of a time; through the audio library on LoadedChannel.
  double PositionToSeconds(double position) const;
  double SecondsToPosition(double seconds) const;

  // What runs now. A cut, a batch, a load or a scan keep the window responsive between their
  // steps, with the commands that would disturb them disabled.
  enum class Busy { None, Cut, Batch, Load, Scan };
  Busy CurrentBusy() const { return busy_; }

  // How often a long step on this thread (sampling, scanning) lets the window paint and take
  // input, in milliseconds.
  int ResponsiveIntervalMs = 250;

  // State.
  bool Startup = true;
  QString LoadedFileName;
  // The playback stream of the loaded file; read by the display's render thread too.
  std::atomic<audio::HSTREAM> LoadedChannel{0};
  TAudioSegmentList ScannedAudioSegments;
  bool AbortBatch = false;
  std::filesystem::path MP4BoxPath;
  std::filesystem::path MP4BoxLegacyPath;

  // Controls.
  QGroupBox* optionsGroupBox = nullptr;  // " Options: "
  QWidget* PanelTop = nullptr;
  QToolBar* commandsToolBar = nullptr;
  QToolButton* playButton = nullptr;
  QToolButton* stopButton = nullptr;
  QToolButton* pauseButton = nullptr;
  QToolButton* scanButton = nullptr;
  QToolButton* clearResultsButton = nullptr;
  QToolButton* addSelectionButton = nullptr;
  QToolButton* performCutButton = nullptr;
  QToolButton* closeButton = nullptr;
  QGroupBox* parametersGroupBox = nullptr;  // " Parameters: "
  QSpinBox* SpinEditMinSilenceLength = nullptr;
  QSpinBox* SpinEditMaxSilenceVolume = nullptr;
  QSpinBox* SpinEditPrepend = nullptr;
  QSpinBox* SpinEditAppend = nullptr;
  graph::TGraphDisplay3D* graphDisplay = nullptr;

  QGroupBox* audioFilesGroupBox = nullptr;  // " Audio files: "
  QWidget* PanelBottom = nullptr;
  QToolBar* ToolBarFiles = nullptr;
  QToolButton* addFilesButton = nullptr;
  QToolButton* removeFilesButton = nullptr;
  QToolButton* clearListButton = nullptr;
  QToolButton* loadFileButton = nullptr;
  QToolButton* processListButton = nullptr;
  QLabel* LabelOutputFolder = nullptr;
  QLineEdit* EditOtputFolder = nullptr;
  QPushButton* outputFolderButton = nullptr;
  QGroupBox* progressGroupBox = nullptr;  // " Progress: "
  QProgressBar* ProgressBarBatch = nullptr;
  QProgressBar* ProgressBarCurrent = nullptr;
  QToolBar* abortToolBar = nullptr;
  QToolButton* abortButton = nullptr;
  QTreeWidget* ListViewFiles = nullptr;
  QLabel* StatusPanel0 = nullptr;
  QLabel* StatusPanel1 = nullptr;
  QAction* closeAction = nullptr;  // "File" / "Close"

  ImageList ImageListFiles;
  ImageList ImageListToolBar;
  TFormSettings* FormSettings = nullptr;
  dialogs::TDirwellDialog DirwellDialogOutputFolder;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormActivate();
  void BuildMenus();
  void BuildTopArea();
  void BuildBottomArea();
  void BuildStatusBar();
  void ConnectDisplayEvents();
  QGroupBox* AddGroupBoxWithPanel(const QString& title, QWidget*& panel, int bottomMargin);
  QToolBar* AddToolBar(QWidget* parent);
  QToolButton* AddToolButton(QToolBar* bar, const QString& caption, std::size_t image, void (TFormMain::*handler)());
  void CollapseOptionsGroupBox();
  void UpdateMinimumWidth();
  int OutputRowShift() const;
  void StepBar(QProgressBar* bar);
  void ShowError(const QString& text);
  void ShowInformation(const QString& text);
  bool ForwardWheel(QObject* watched, QEvent* event);
  // Lets the window paint and take input at most every 250 ms; true when it did.
  bool KeepResponsive();
  // The list may change: no batch, load or scan runs.
  bool ListCommandsAllowed() const;
  graph::TGraphDisplayItem* LoadedItem() const;

  void SetBusy(Busy busy);
  void RunGuarded(Busy busy, const std::function<void()>& work);

  bool forwardingWheel_ = false;
  Busy busy_ = Busy::None;
  bool closeAfterRun_ = false;
  bool ignoreMarkerChanges_ = false;  // while a handler deletes the partner of a marker
  bool abortLoad_ = false;            // the window is closing: end the sampling early
  QStringList filesAtStart_;
  QElapsedTimer sinceResponsive_;
};

}  // namespace zentova::app
