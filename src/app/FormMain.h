#pragma once
// TFormMain: the main window. The upper group box holds the playback and segment commands,
// the four scan parameters and the waveform display; the lower one the list of source
// files, the output folder and the progress of a cut or a batch.
//
// The window is sized from ScalingDPI (see Scaling.h): every pixel constant below is a
// design value at 96 DPI.

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>

#include "analysis/DetectSilence.h"
#include "app/Icons.h"
#include "app/Scaling.h"
#include "audio/AudioLibrary.h"
#include "dialogs/DirwellDialog.h"
#include "graph/GraphDisplay3D.h"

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

// The dialog GUID under which the output folder picker keeps its settings.
inline constexpr const char* kOutputFolderDialogGUID = "{C1A0B228-6935-4C7C-999A-8FC0B620C089}";

class TFormMain : public QMainWindow {
  Q_OBJECT
 public:
  // Builds the window (FormCreate). `screenDpi` is the screen's own DPI, which sizes the
  // settings window; ScalingDPI must already hold the DPI asked for at start-up.
  explicit TFormMain(int screenDpi, QWidget* parent = nullptr);
  // Saves the settings and the file list (FormDestroy).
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

  // Loading a file into the display.
  void LoadAudioFile(const QString& fileName);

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
  void onAddFilesClicked();   // " Add audio files "
  void onRemoveFilesClicked();   // " Remove selected files "
  void onClearListClicked();   // " Clear list "
  void onLoadFileClicked();   // " Load selected audio file "
  void onCloseClicked();  // " Close "
  void onPerformCutClicked();   // " Perform the cut "
  void onProcessListClicked();   // " Process the list "
  void onAbortClicked();  // "Abort"
  void onOutputFolderClicked();       // "..." beside the output folder
  void ShowSettings();       // "Options" / "Settings..."
  void OpenHomePage();       // "Help" / "Home page..."
  void OpenPrivacyPolicy();  // "Help" / "Privacy Policy..."

  // What runs now: a cut or a batch keep the window responsive between their steps, with the
  // commands that would disturb them disabled.
  enum class Busy { None, Cut, Batch };

  // State.
  bool Startup = true;
  QString LoadedFileName;
  audio::HSTREAM LoadedChannel = 0;
  TAudioSegmentList ScannedAudioSegments;
  bool AbortBatch = false;
  std::filesystem::path MP4BoxPath;
  std::filesystem::path MP4BoxLegacyPath;

  // Controls.
  QGroupBox* optionsGroupBox = nullptr;
  QWidget* PanelTop = nullptr;
  QToolBar* commandsToolBar = nullptr;
  QToolButton* playButton = nullptr;   // play
  QToolButton* stopButton = nullptr;  // stop
  QToolButton* pauseButton = nullptr;  // pause
  QToolButton* scanButton = nullptr;   // " Scan audio "
  QToolButton* clearResultsButton = nullptr;  // " Clear results "
  QToolButton* addSelectionButton = nullptr;  // " Add selection as segment "
  QToolButton* performCutButton = nullptr;   // " Perform the cut "
  QToolButton* closeButton = nullptr;  // " Close "
  QGroupBox* parametersGroupBox = nullptr;
  QSpinBox* SpinEditMinSilenceLength = nullptr;
  QSpinBox* SpinEditMaxSilenceVolume = nullptr;
  QSpinBox* SpinEditPrepend = nullptr;
  QSpinBox* SpinEditAppend = nullptr;
  graph::TGraphDisplay3D* graphDisplay = nullptr;

  QGroupBox* audioFilesGroupBox = nullptr;
  QWidget* PanelBottom = nullptr;
  QToolBar* ToolBarFiles = nullptr;
  QToolButton* addFilesButton = nullptr;  // " Add audio files "
  QToolButton* removeFilesButton = nullptr;  // " Remove selected files "
  QToolButton* clearListButton = nullptr;  // " Clear list "
  QToolButton* loadFileButton = nullptr;  // " Load selected audio file "
  QToolButton* processListButton = nullptr;  // " Process the list "
  QLabel* LabelOutputFolder = nullptr;
  QLineEdit* EditOtputFolder = nullptr;
  QPushButton* outputFolderButton = nullptr;
  QGroupBox* progressGroupBox = nullptr;
  QProgressBar* ProgressBarBatch = nullptr;
  QProgressBar* ProgressBarCurrent = nullptr;
  QToolBar* abortToolBar = nullptr;
  QToolButton* abortButton = nullptr;  // "Abort"
  QTreeWidget* ListViewFiles = nullptr;
  QLabel* StatusPanel0 = nullptr;
  QLabel* StatusPanel1 = nullptr;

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
  QGroupBox* AddGroupBoxWithPanel(const QString& title, QWidget*& panel);
  QToolBar* AddToolBar(QWidget* parent);
  QToolButton* AddToolButton(QToolBar* bar, const QString& caption, std::size_t image, void (TFormMain::*handler)());
  void CollapseOptionsGroupBox();
  void StepBar(QProgressBar* bar);
  void ShowError(const QString& text);
  void ShowInformation(const QString& text);
  bool ForwardWheel(QObject* watched, QEvent* event);

  void SetBusy(Busy busy);
  void RunGuarded(Busy busy, const std::function<void()>& work);

  bool forwardingWheel_ = false;
  Busy busy_ = Busy::None;
  bool closeAfterRun_ = false;
};

}  // namespace zentova::app
