#pragma once
// TFormMain: the main window. The upper group box holds the playback and segment commands,
// the four scan parameters and the waveform display; the lower one the list of source
// files, the output folder and the progress of a cut or a batch.
//
// The window is sized from ScalingDPI (see Scaling.h): every pixel constant below is a
// design value at 96 DPI.

#include <QMainWindow>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/DetectSilence.h"
#include "app/AudioWork.h"
#include "app/BatchHost.h"
#include "app/Icons.h"
#include "app/Scaling.h"
#include "app/WorkerThread.h"
#include "audio/AudioLibrary.h"
#include "dialogs/DirwellDialog.h"
#include "graph/GraphDisplay3D.h"

class QAction;
class QCheckBox;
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
 signals:
  // Work of the window has ended and what it found is shown: a load, a scan, a cut, a batch,
  // one action's files added to the list, or a pause of the parameter fields that started
  // nothing. Idle() tells whether more is under way.
  void workDone();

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

  // The file list. Files are added in the background: their playing times are read on a
  // worker, one file after the other, and they join the list in the order given, while the
  // window stays free. A file the user adds (the open dialog, a drop, the command line) that
  // cannot be read is named, with the reason, in one message for the whole action; files of
  // the last run's list that cannot be read are dropped without a word.
  enum class AddOrigin { User, LastRun };
  // `done` runs once all of them are in (not when the adding is cancelled by " Clear list "),
  // with the first item this action added (null when none was).
  void AddAudioFilesToList(const QStringList& fileNames, AddOrigin origin,
                           std::function<void(QTreeWidgetItem* first)> done = {});
  void AddAudioFileToList(const QString& fileName);  // one file, as the user adds it
  // Appends the entry of a file whose playing time is known.
  QTreeWidgetItem* AppendAudioFileItem(const QString& fileName, double seconds);
  void LoadLastAudioFileList();
  // The listed files, and those still being added, in order.
  void SaveLastAudioFileList();
  QStringList ListedFiles() const;
  // Files of the accepted extensions are added as the user's; the others are refused, each
  // with a message. `done` as for AddAudioFilesToList.
  void AddDroppedFiles(const QStringList& paths, std::function<void(QTreeWidgetItem* first)> done = {});
  // Files handed to the program when it starts: added to the list as a drop adds them, once
  // the list of the last run is back, and the first one that was added is loaded.
  void OpenFilesAtStart(const QStringList& paths);

  // Loading a file into the display: one item, one lane per channel. The file is opened and
  // decoded once on the worker, into the lanes and the silence index from which every scan of
  // it is answered; the display changes only once that is done, so a load that fails, is
  // aborted or is cut short by closing the window leaves the window as it was. Meanwhile the
  // commands that would disturb it (load, close, scan, the segment and list commands) are
  // disabled.
  void LoadAudioFile(const QString& fileName);
  // The silence index of the loaded file (null when none is loaded or it could not be read).
  const TSilenceIndex* LoadedSilenceIndex() const { return loadedIndex_.get(); }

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
  // Everything a scan of the loaded file or the batch takes from the parameter group: the
  // four values, "Auto", the target range (off while a field is empty or not a length, or the
  // range is upside down) and the least length.
  TScanParameters CurrentScanParameters() const;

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
  // A GPU failure of the display (the first of its kind), on the user-interface thread.
  void onDisplayGPUError(const QString& message);
  void onChaptersAsSegmentsClicked();  // "File" / "Chapters as segments"

  // Seconds of a position of the loaded file (bytes of its float data, cut to a whole
  // number), and the position of a time; through the audio library on LoadedChannel.
  double PositionToSeconds(double position) const;
  double SecondsToPosition(double seconds) const;

  // What runs now on the worker: a cut, a batch, a load or a scan started with " Scan audio ".
  // The commands that would disturb it are disabled meanwhile.
  enum class Busy { None, Cut, Batch, Load, Scan };
  Busy CurrentBusy() const { return busy_; }
  // Nothing runs or waits: no command's work, no scan started by the parameter fields, no
  // files being added.
  bool Idle() const;

  // A change of a parameter field rescans the loaded file once the fields have been left
  // alone for this long, in milliseconds.
  static constexpr int kParameterPauseMs = 200;

  // State.
  bool Startup = true;
  QString LoadedFileName;
  // The playback stream of the loaded file; read by the display's render thread too.
  std::atomic<audio::HSTREAM> LoadedChannel{0};
  TAudioSegmentList ScannedAudioSegments;
  // Set by "Abort"; read by the batch on the worker.
  std::atomic<bool> AbortBatch{false};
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
  QCheckBox* CheckBoxAutoVolume = nullptr;  // "Auto" beside " Max. silence volume "
  QLineEdit* EditAutoVolume = nullptr;      // the value chosen, in the volume field's place
  QLineEdit* EditTargetMin = nullptr;       // the target length of the parts: seconds or m:ss
  QLineEdit* EditTargetMax = nullptr;
  QSpinBox* SpinEditMinLength = nullptr;    // the least length of a part, ms (0: off)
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
  QAction* chaptersAction = nullptr;  // "File" / "Chapters as segments": enabled when the loaded file has chapters

  // The scan parameters, the output folder and the cutter copies as the worker reads them.
  TSharedControlValues ControlValues;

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
  enum class ScanTrigger { Command, Parameters };
  struct AddRequest;

  void FormActivate();
  void BuildMenus();
  void BuildTopArea();
  void BuildBottomArea();
  void BuildStatusBar();
  void ConnectDisplayEvents();
  void ConnectControlValues();
  QGroupBox* AddGroupBoxWithPanel(const QString& title, QWidget*& panel, int bottomMargin);
  QToolBar* AddToolBar(QWidget* parent);
  QToolButton* AddToolButton(QToolBar* bar, const QString& caption, std::size_t image, void (TFormMain::*handler)());
  void CollapseOptionsGroupBox();
  void UpdateMinimumWidth();
  int OutputRowShift() const;
  // The parameter group's height: the design's 46 pixels for one row, more for the second.
  int ParametersHeight() const;
  void ShowError(const QString& text);
  void ShowInformation(const QString& text);
  bool ForwardWheel(QObject* watched, QEvent* event);
  // The list may change: no batch, load or scan runs.
  bool ListCommandsAllowed() const;
  graph::TGraphDisplayItem* LoadedItem() const;

  // Work on the worker: the commands enabled for what runs, the start and the end of a run.
  void SetBusy(Busy busy);
  void UpdateCommands();
  void EndRun();
  void PublishControlValues();
  TWindowLinks MakeWindowLinks(std::vector<std::filesystem::path> files);
  void FinishRun(TWindowBatchHost& host);

  // Loading and scanning, the worker's results shown.
  void FinishLoad(const QString& fileName, TLoadedAudio& loaded);
  void ShowLoadedAudio(const QString& fileName, TLoadedAudio& loaded);
  void ScanLoadedFile(ScanTrigger trigger);
  // When no command runs, the worker can only be running scans started by the parameter
  // fields, which a command makes useless.
  void CancelAutomaticScans();
  void FinishScan(std::uint64_t scan, std::uint64_t load, ScanTrigger trigger, TScanOutcome& outcome);
  void OnParametersSettled();
  void ShowParametersChanged();
  // The volume field or the chosen value, as "Auto" says; the threshold line of the level plot.
  void ShowAutomaticVolume();
  std::vector<QSpinBox*> ParameterSpins() const;
  // The markers were changed by hand: the segments are no longer the last scan's.
  void SegmentsEditedByHand();
  void UpdateSegmentStatus();

  // Adding files: one file's playing time read, one action's files all in.
  void FileLengthRead(const std::shared_ptr<AddRequest>& request, std::size_t index, const TFileLength& length);
  void FinishAdding(const std::shared_ptr<AddRequest>& request);
  void CancelAdding();
  void ShowAddProgress();

  bool forwardingWheel_ = false;
  Busy busy_ = Busy::None;
  bool closeAfterRun_ = false;
  bool ignoreMarkerChanges_ = false;  // while a handler deletes the partner of a marker
  bool runAborted_ = false;           // "Abort" or closing: the load or scan in hand is dropped
  QStringList filesAtStart_;

  // The loaded file's serial number (a new one with every load and close) and the last scan
  // asked for: a result that comes back for an older one is dropped.
  std::shared_ptr<const TSilenceIndex> loadedIndex_;  // shared with the scans on the worker
  std::uint64_t loadSerial_ = 0;
  std::uint64_t scanSerial_ = 0;
  int scansRunning_ = 0;
  bool segmentsEditedByHand_ = false;
  std::vector<TSegmentListEntry> loadedChapters_;  // the parts the loaded file's chapters make
  bool rescanWaiting_ = false;  // the parameters changed while other work ran
  bool gpuErrorShown_ = false;  // a GPU failure of the display was shown in an error box
  // The threshold chosen for the loaded file from its levels (at the load, then by each scan).
  std::optional<double> chosenThreshold_;
  QTimer parameterPause_;

  std::vector<std::shared_ptr<AddRequest>> adding_;  // in the order given

  // Last: the workers end (and stop posting) before anything they report to goes.
  TMailbox mailbox_;  // the workers' results and progress, run on this thread
  TLatestValue<std::pair<int, int>> currentProgress_;
  TLatestValue<std::pair<int, int>> batchProgress_;
  TWorkerThread work_;      // load, scan, cut and batch
  TWorkerThread fileWork_;  // the playing times of files being added
};

}  // namespace zentova::app
