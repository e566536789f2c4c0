#pragma once
// TFormSettings: the modal settings window. It chooses which cutter copy the cut runs, how
// many vertices the waveform display may use and the tags the outputs of a cut get of their own
// (a track number n/N, a title from a pattern; both off by default), and shows the level
// histogram of the loaded file with the current threshold (the main window hands it both). Made once at start-up, it loads its values
// from the settings file then and stays alive (hidden) until the program ends; the main
// window reads its controls directly.

#include <QDialog>

#include "mp4cut/PartTags.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace zentova::app {

class TLevelPlot;

class TFormSettings : public QDialog {
  Q_OBJECT
 public:
  // `screenDpi` sizes the window (its design values are for 120 DPI).
  TFormSettings(int screenDpi, QWidget* parent = nullptr);

  void LoadSettings();
  void SaveSettings();
  // The vertex budget the track bar stands for (position x 250000).
  std::int64_t MaximumVertexCount() const;
  // The tags the outputs get, as the controls stand (a title pattern only when it is checked
  // and can be read).
  TPartTagOptions PartTagOptions() const;

  QGroupBox* cuttingGroupBox = nullptr;
  QRadioButton* RadioButtonGPACLatest = nullptr;
  QRadioButton* RadioButtonGPACLegacy = nullptr;
  QGroupBox* optionsGroupBox = nullptr;
  QSlider* vertexCountTrackBar = nullptr;
  QLabel* LabelVertexCountValue = nullptr;
  QGroupBox* levelsGroupBox = nullptr;
  TLevelPlot* LevelPlot = nullptr;
  QGroupBox* tagsGroupBox = nullptr;
  QCheckBox* CheckBoxNumberTracks = nullptr;
  QCheckBox* CheckBoxTitles = nullptr;
  QLineEdit* EditTitlePattern = nullptr;
  QLabel* LabelTitlePatternError = nullptr;  // why "Save" refuses a pattern
  QPushButton* saveButton = nullptr;  // "Save"
  QPushButton* cancelButton = nullptr;  // "Cancel"

 private:
  void onVertexCountChanged();
  void onSaveClicked();
  void onCancelClicked();
  int Scale(int value) const;

  int screenDpi_;
};

// "0.5 million" for position 2; the number in its shortest form with the locale's separator.
QString VertexCountText(int position);

}  // namespace zentova::app
