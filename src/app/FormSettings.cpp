/*
 * The modal settings window: the constructor lays out four full-width groups and the two buttons
 * at 120 DPI design coordinates scaled to the screen, then fills the controls from the settings
 * file. The controls themselves hold the live values, and MaximumVertexCount and PartTagOptions
 * read them directly. "Save" first checks the title pattern, writes every control to the settings
 * file and accepts. "Cancel" reloads the file into the controls before rejecting, so edits that
 * were not saved are gone when the window is shown again.
 */
#include "app/FormSettings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "app/AppPaths.h"
#include "app/LevelPlot.h"
#include "app/Scaling.h"
#include "dialogs/IniFile.h"

namespace zentova::app {

namespace {
// Each slider notch stands for 250000 vertices, so the slider range 1..48 covers 0.25 to 12
// million.
constexpr int kVertexStep = 250000;
// These section and key names are what the settings file holds; renaming one makes its stored
// value read as the default.
const char* const kSection = "Settings";
const char* const kKeyVertexCount = "Maximum vertex count";
const char* const kKeyLatest = "Use latest included version of GPAC";
const char* const kKeyLegacy = "Use a legacy old version of GPAC";
const char* const kKeyNumberTracks = "Number the parts";
const char* const kKeyTitles = "Title the parts";
const char* const kKeyTitlePattern = "Title pattern";
const char* const kDefaultTitlePattern = "{title} - {n}/{N}";

// The error of a pattern, or empty when it can be read.
QString PatternError(const QString& pattern) {
  // Only TTitlePatternError is caught; any other exception from Parse passes to the caller.
  try {
    TTitlePattern::Parse(pattern.toStdString());
    return {};
  } catch (const TTitlePatternError& e) {
    return QString::fromUtf8(e.what());
  }
}
}  // namespace

QString VertexCountText(int position) {
  // The position is made a double before the multiply: position 2 gives 0.5, position 48 gives 12.
  const double millions = static_cast<double>(position) * kVertexStep / 1000000.0;
  return QLocale().toString(millions, 'g', QLocale::FloatingPointShortest) + QStringLiteral(" million");
}

// Design values are for 120 DPI: at 120 DPI they stay as they are, and at 240 DPI the width of 619
// becomes 1238.
int TFormSettings::Scale(int value) const { return MulDiv(value, screenDpi_, 120); }

TFormSettings::TFormSettings(int screenDpi, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      screenDpi_(screenDpi > 0 ? screenDpi : 96) {
  setWindowTitle(QStringLiteral("Settings"));
  setModal(true);
  QFont regular;
  regular.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
  regular.setPixelSize(Scale(13));
  regular.setBold(false);  // stated, so that the bold group boxes do not pass it on
  QFont bold = regular;
  bold.setBold(true);
  setFont(regular);
  // Fixed size: the children are placed by absolute scaled geometry, not by a layout, so the
  // window cannot be resized.
  setFixedSize(Scale(619), Scale(380));

  // Every position and size goes through Scale, so the layout keeps its proportions at any DPI.
  auto place = [this](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(Scale(x), Scale(y), Scale(width), Scale(height));
  };
  // The label is returned so that the caller can keep one, as is done for the pattern error label.
  auto note = [&](QWidget* parent, const char* text, int x, int y, int width, int height) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setFont(regular);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(label, x, y, width, height);
    return label;
  };

  // A group of the window's full width, its title in bold.
  auto group = [&](const char* title, int y, int height) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    box->setFont(bold);
    // An x of 10 and a width of 599 leave 10 design pixels on each side of the 619-pixel window.
    place(box, 10, y, 599, height);
    return box;
  };

  cuttingGroupBox = group(" MP4 cutting options: ", 6, 76);
  RadioButtonGPACLatest = new QRadioButton(QStringLiteral("Use latest included version of GPAC"), cuttingGroupBox);
  RadioButtonGPACLegacy = new QRadioButton(QStringLiteral("Use a legacy old version of GPAC"), cuttingGroupBox);
  for (QRadioButton* radio : {RadioButtonGPACLatest, RadioButtonGPACLegacy}) radio->setFont(regular);
  place(RadioButtonGPACLatest, 14, 22, 280, 22);
  place(RadioButtonGPACLegacy, 14, 46, 280, 22);
  // This is the default before LoadSettings; LoadSettings may uncheck both buttons.
  RadioButtonGPACLatest->setChecked(true);
  note(cuttingGroupBox,
       "In case of problems when cutting the MP4 files, try switching to the legacy version of GPAC (mp4box.exe).", 300,
       22, 290, 48);

  optionsGroupBox = group(" Options: ", 86, 72);
  note(optionsGroupBox, "Sample display max. vertex count:", 14, 20, 270, 18);
  vertexCountTrackBar = new QSlider(Qt::Horizontal, optionsGroupBox);
  vertexCountTrackBar->setRange(1, 48);
  vertexCountTrackBar->setPageStep(1);
  vertexCountTrackBar->setSingleStep(1);
  vertexCountTrackBar->setTickPosition(QSlider::TicksBothSides);
  vertexCountTrackBar->setTickInterval(1);
  place(vertexCountTrackBar, 10, 38, 196, 28);
  // The value and the label text are set by hand here because the valueChanged connection is made
  // only further down.
  vertexCountTrackBar->setValue(2);
  LabelVertexCountValue = new QLabel(QStringLiteral("0.5 million"), optionsGroupBox);
  LabelVertexCountValue->setFont(regular);
  LabelVertexCountValue->setAlignment(Qt::AlignCenter);
  place(LabelVertexCountValue, 206, 42, 86, 18);
  note(optionsGroupBox,
       "In case of slow display when loading files decrease the value. An RTX 3080 can manage more than 8 million "
       "vertexes.",
       300, 20, 290, 46);

  // Below the design's two groups: the loaded file's levels, to see where the threshold sits.
  levelsGroupBox = group(" Levels of the loaded file: ", 162, 100);
  LevelPlot = new TLevelPlot(levelsGroupBox);
  place(LevelPlot, 14, 22, 300, 70);
  note(levelsGroupBox,
       "The peak levels of the file's windows, from -90 dBFS (left) to full scale; the red line is the max. "
       "silence volume. Pauses peak near the room noise, words higher up: the line belongs between them.",
       324, 20, 266, 74);

  tagsGroupBox = group(" Tags of the parts: ", 266, 76);
  CheckBoxNumberTracks = new QCheckBox(QStringLiteral("Number the parts n/N (track number)"), tagsGroupBox);
  CheckBoxTitles = new QCheckBox(QStringLiteral("Title the parts:"), tagsGroupBox);
  EditTitlePattern = new QLineEdit(QString::fromUtf8(kDefaultTitlePattern), tagsGroupBox);
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBoxNumberTracks, CheckBoxTitles, EditTitlePattern})
    w->setFont(regular);
  place(CheckBoxNumberTracks, 14, 22, 280, 22);
  place(CheckBoxTitles, 14, 46, 110, 22);
  place(EditTitlePattern, 124, 46, 170, 22);
  // The error label stays empty until "Save" finds a pattern it cannot read.
  LabelTitlePatternError = note(tagsGroupBox, "", 300, 52, 290, 18);
  LabelTitlePatternError->setStyleSheet(QStringLiteral("color: #b00000"));
  note(tagsGroupBox, "{title}: the file's title, {n}/{N}: the part's number and count, {label}: the segment's label.",
       300, 20, 290, 32);

  saveButton = new QPushButton(QStringLiteral("Save"), this);
  cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  for (QPushButton* button : {saveButton, cancelButton}) {
    button->setFont(bold);
    // With auto-default off, Enter in the pattern field does not press either button.
    button->setAutoDefault(false);
  }
  place(saveButton, 437, 346, 82, 28);
  place(cancelButton, 527, 346, 82, 28);

  connect(vertexCountTrackBar, &QSlider::valueChanged, this, [this] { onVertexCountChanged(); });
  connect(saveButton, &QPushButton::clicked, this, [this] { onSaveClicked(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { onCancelClicked(); });

  // This runs last, once every control exists, and overwrites the defaults set above.
  LoadSettings();  // FormCreate
}

void TFormSettings::LoadSettings() {
  dialogs::IniFile ini(GetSettingsFileName());
  const int stored = ini.ReadInteger(kSection, kKeyVertexCount, 2 * kVertexStep);
  // Integer division: a stored 300000 gives 1, a stored 0 gives 0 and is raised to 1, and 20000000
  // gives 80, which becomes 48.
  vertexCountTrackBar->setValue(stored / kVertexStep);  // the track bar clamps to 1..48
  // Called directly because setValue emits no signal when the position does not change.
  onVertexCountChanged();
  // Set one after the other, as the user would: with both keys on, the second one wins;
  // with both off, neither is on (the radio group must let go of its button for that).
  const bool latest = ini.ReadBool(kSection, kKeyLatest, true);
  const bool legacy = ini.ReadBool(kSection, kKeyLegacy, false);
  // Exclusivity is off for the moment, so both buttons may end up unchecked.
  RadioButtonGPACLatest->setAutoExclusive(false);
  RadioButtonGPACLegacy->setAutoExclusive(false);
  RadioButtonGPACLatest->setChecked(latest);
  if (legacy) RadioButtonGPACLatest->setChecked(false);
  RadioButtonGPACLegacy->setChecked(legacy);
  // Exclusivity is back on, so the user's clicks keep at most one button checked.
  RadioButtonGPACLatest->setAutoExclusive(true);
  RadioButtonGPACLegacy->setAutoExclusive(true);

  CheckBoxNumberTracks->setChecked(ini.ReadBool(kSection, kKeyNumberTracks, false));
  CheckBoxTitles->setChecked(ini.ReadBool(kSection, kKeyTitles, false));
  // A pattern that cannot be read (edited by hand) gives way to the default one.
  const QString pattern = QString::fromStdString(ini.ReadString(kSection, kKeyTitlePattern, kDefaultTitlePattern));
  EditTitlePattern->setText(PatternError(pattern).isEmpty() ? pattern : QString::fromUtf8(kDefaultTitlePattern));
  // Any message left by an earlier failed "Save" is removed.
  LabelTitlePatternError->clear();
}

void TFormSettings::SaveSettings() {
  dialogs::IniFile ini(GetSettingsFileName());
  // The position times the step is written, so a hand-edited count such as 300000 comes back as
  // 250000 after a load and a save.
  ini.WriteInteger(kSection, kKeyVertexCount, vertexCountTrackBar->value() * kVertexStep);
  ini.WriteBool(kSection, kKeyLatest, RadioButtonGPACLatest->isChecked());
  ini.WriteBool(kSection, kKeyLegacy, RadioButtonGPACLegacy->isChecked());
  ini.WriteBool(kSection, kKeyNumberTracks, CheckBoxNumberTracks->isChecked());
  ini.WriteBool(kSection, kKeyTitles, CheckBoxTitles->isChecked());
  ini.WriteString(kSection, kKeyTitlePattern, EditTitlePattern->text().toStdString());
  std::string error;
  // A failed write is only logged; onSaveClicked still accepts the dialog.
  if (!ini.UpdateFile(&error)) qWarning("settings not saved: %s", error.c_str());
}

std::int64_t TFormSettings::MaximumVertexCount() const {
  // The value is widened to 64 bits before the multiply.
  return static_cast<std::int64_t>(vertexCountTrackBar->value()) * kVertexStep;
}

void TFormSettings::onVertexCountChanged() {
  LabelVertexCountValue->setText(VertexCountText(vertexCountTrackBar->value()));
}

TPartTagOptions TFormSettings::PartTagOptions() const {
  TPartTagOptions options;
  options.numberTracks = CheckBoxNumberTracks->isChecked();
  // If titles are unchecked or the pattern cannot be read, titlePattern keeps TPartTagOptions'
  // default.
  if (CheckBoxTitles->isChecked() && PatternError(EditTitlePattern->text()).isEmpty())
    options.titlePattern = EditTitlePattern->text().toStdString();
  // A segment list's or the chapters' titles go into the tags whenever tags are asked for.
  options.labelsAsTitles = options.Any();
  return options;
}

void TFormSettings::onSaveClicked() {
  // The label is set even when the error is empty, which clears an older message.
  const QString error = PatternError(EditTitlePattern->text());
  LabelTitlePatternError->setText(error);
  if (!error.isEmpty()) return;  // stays open, the pattern to be mended
  SaveSettings();
  accept();
}

void TFormSettings::onCancelClicked() {
  // The controls go back to the file's values; because the window stays alive and is read
  // directly, this undoes the edits for the main window too.
  LoadSettings();
  reject();
}

}  // namespace zentova::app
