// The main window: start-up, settings file, file list, drops, layout rules, wheel
// forwarding, menus and the output folder button.
#include <QCursor>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWheelEvent>
#include <sstream>

#include "AppTestSupport.h"
#include "GLDrivers.h"
#include "app/FormMain.h"
#include "app/FormSettings.h"
#include "app/Screen.h"
#include "app/TextFormats.h"
#include "dialogs/IniFile.h"

namespace zentova::app {
namespace {

using zentova::testing::MakeRecording;
using zentova::testing::StandardSpec;

// Fixture for the main window tests. interaction, exeFolder_, WriteSettings and the other helpers
// used without qualification below come from AppTest or AppTestSupport.h.
class FormMainTest : public AppTest {
 protected:
  // Each test builds its own window, passing 96 to the constructor. The constructor reads the
  // settings file and can post messages through interaction, so settings must be written before
  // this is called.
  std::unique_ptr<TFormMain> MakeForm() { return std::make_unique<TFormMain>(96); }

  // A copy of a standard recording under a name of our choice.
  QString Recording(const std::string& name, const std::string& codec = "aac", int channels = 2,
                    const std::string& extension = ".m4a") {
    // MakeRecording gives the shared standard recording for the codec, channel count and
    // extension. Copying it gives each test a file with its own name inside files_. An earlier
    // copy of that name is overwritten, so a test may call this twice with one name.
    const auto source = MakeRecording(StandardSpec(codec, channels, extension));
    const auto target = files_.path() / name;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return QString::fromStdString(target.string());
  }

  // ListedFiles gives the full paths of the listed entries in row order, which is what the tests
  // compare against.
  static QStringList Captions(const TFormMain& form) { return form.ListedFiles(); }

  // Temporary folder for the recordings and the broken files the tests write. It lives as long as
  // the fixture.
  zentova::testing::TempDir files_;
};

// With no settings file, the spin boxes, output folder, scaling label and GPAC choice take their
// defaults, and construction posts no message.
TEST_F(FormMainTest, FirstRunShowsTheDefaults) {
  auto form = MakeForm();
  EXPECT_TRUE(interaction.messages.empty());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Zentova"));
  EXPECT_EQ(form->minimumSize(), QSize(1549, 500));
  EXPECT_EQ(form->SpinEditMinSilenceLength->value(), 500);
  EXPECT_EQ(form->SpinEditMaxSilenceVolume->value(), 10);
  EXPECT_EQ(form->SpinEditPrepend->value(), 100);
  EXPECT_EQ(form->SpinEditAppend->value(), -100);
  EXPECT_EQ(form->EditOtputFolder->text(), QDir::homePath() + '/');
  EXPECT_EQ(form->FormSettings->LabelVertexCountValue->text(), QStringLiteral("0.5 million"));
  EXPECT_TRUE(form->FormSettings->RadioButtonGPACLatest->isChecked());
  // Both mp4box paths are built from the program folder, one under "GPAC" and one under "GPAC
  // Legacy", whichever of the two the settings pick.
  EXPECT_EQ(form->MP4BoxPath, exeFolder_.path() / "GPAC" / "mp4box");
  EXPECT_EQ(form->MP4BoxLegacyPath, exeFolder_.path() / "GPAC Legacy" / "mp4box");
  // Collapsed until a file is loaded: as low as the command bar and the parameters' two rows
  // allow (the design's 66 pixels had room for one).
  EXPECT_EQ(form->optionsGroupBox->height(), form->optionsGroupBox->minimumSizeHint().height());
  // The lower bound keeps the collapsed box at least as tall as the design value, even if the size
  // hint shrinks.
  EXPECT_GE(form->optionsGroupBox->height(), 66);
  // The display as the window relies on it: empty, black, the Windows-style bar, no quick
  // play until a file is loaded, no amplitude keys.
  const graph::TGraphDisplay3D& display = *form->graphDisplay;
  EXPECT_FALSE(display.CaptureMouseOnHover);
  EXPECT_EQ(display.Caption(), QStringLiteral("Loading audio file..."));
  EXPECT_EQ(display.BackgroundColor(), graph::clBlack);
  EXPECT_EQ(display.Items.Count(), 0);
  // With no items, ActiveIndex is -1.
  EXPECT_EQ(display.ActiveIndex(), -1);
  EXPECT_EQ(display.ScrollBarType(), graph::gdsbtWindows);
  EXPECT_TRUE(display.Animate);
  EXPECT_EQ(display.Animations, graph::TGraphDisplayAnimations::All());
  EXPECT_FALSE(display.AllowQuickPlay);
  EXPECT_FALSE(display.AllowAmplitudeChangeWithKey);
  EXPECT_EQ(display.ControlsFont().Color, QColor(0, 255, 0));
  EXPECT_EQ(form->ListViewFiles->topLevelItemCount(), 0);
  EXPECT_TRUE(form->ScannedAudioSegments.empty());
  // Startup stays true until the window's first activation has read the last list, as
  // LastListRoundTripsWithNonAsciiPaths shows.
  EXPECT_TRUE(form->Startup);
}

// Captions are compared exactly, including their leading and trailing spaces, so a trimmed or
// reworded text fails.
TEST_F(FormMainTest, CaptionsAsTheUserSeesThem) {
  auto form = MakeForm();
  EXPECT_EQ(form->optionsGroupBox->title(), QStringLiteral(" Options: "));
  EXPECT_EQ(form->audioFilesGroupBox->title(), QStringLiteral(" Audio files: "));
  EXPECT_EQ(form->parametersGroupBox->title(), QStringLiteral(" Parameters: "));
  EXPECT_EQ(form->progressGroupBox->title(), QStringLiteral(" Progress: "));
  // Pairs of button and expected text. "Abort" is the only one without padding spaces.
  const std::pair<QToolButton*, const char*> buttons[] = {
      {form->scanButton, " Scan audio "},        {form->clearResultsButton, " Clear results "},
      {form->addSelectionButton, " Add selection as segment "}, {form->performCutButton, " Perform the cut "},
      {form->closeButton, " Close "},           {form->addFilesButton, " Add audio files "},
      {form->removeFilesButton, " Remove selected files "}, {form->clearListButton, " Clear list "},
      {form->loadFileButton, " Load selected audio file "}, {form->processListButton, " Process the list "},
      {form->abortButton, "Abort"}};
  for (const auto& [button, caption] : buttons) EXPECT_EQ(button->text(), QString::fromLatin1(caption));
  // Play, stop and pause show only an icon, so their text must be empty and their style icon-only.
  for (QToolButton* imageOnly : {form->playButton, form->stopButton, form->pauseButton}) {
    EXPECT_TRUE(imageOnly->text().isEmpty());
    EXPECT_EQ(imageOnly->toolButtonStyle(), Qt::ToolButtonIconOnly);
  }
  EXPECT_EQ(form->outputFolderButton->text(), QStringLiteral("..."));
  EXPECT_TRUE(form->outputFolderButton->font().bold());
  EXPECT_FALSE(form->ListViewFiles->font().bold());
  const QTreeWidgetItem* header = form->ListViewFiles->headerItem();
  EXPECT_EQ(header->text(0), QStringLiteral("X"));
  EXPECT_EQ(header->text(1), QStringLiteral("File name"));
  EXPECT_EQ(header->text(2), QStringLiteral("Duration"));
  // Column widths in pixels at the fixture's default scaling of 96, the same scaling that gives
  // the unscaled 1549x500 minimum size in the first test.
  EXPECT_EQ(form->ListViewFiles->header()->sectionSize(0), 20);
  EXPECT_EQ(form->ListViewFiles->header()->sectionSize(1), 600);
  EXPECT_EQ(form->ListViewFiles->header()->sectionSize(2), 125);
  // Flattens each top-level menu into "Title: entry, entry", so the whole menu bar, order
  // included, is checked in one comparison.
  QStringList menus;
  for (QAction* menu : form->menuBar()->actions()) {
    QStringList entries;
    for (QAction* a : menu->menu()->actions()) entries << a->text();
    menus << menu->text() + ": " + entries.join(", ");
  }
  EXPECT_EQ(menus, (QStringList{QStringLiteral("File: Chapters as segments, Close, Exit"), QStringLiteral("Options: Settings..."),
                                QStringLiteral("Help: Home page..., Privacy Policy...")}));
  // Each tuple is a spin box, its minimum, its maximum and its single step. Max silence volume is
  // the only one with the full int range and a step of 1.
  const std::tuple<QSpinBox*, int, int, int> ranges[] = {{form->SpinEditMinSilenceLength, 1, 10000, 10},
                                                         {form->SpinEditPrepend, 1, 10000, 10},
                                                         {form->SpinEditAppend, -10000, 10000, 10},
                                                         {form->SpinEditMaxSilenceVolume, INT_MIN, INT_MAX, 1}};
  for (const auto& [spin, low, high, step] : ranges) {
    EXPECT_EQ(spin->minimum(), low);
    EXPECT_EQ(spin->maximum(), high);
    EXPECT_EQ(spin->singleStep(), step);
  }
}

// One start-up case: the settings text, the DPI the screen reports, the monitor size given through
// SetMonitorOverride, and the expected window and dialog scaling.
struct StartupScalingCase {
  const char* file;  // the settings file's text
  int screenDpi;
  PixelSize monitor;
  int scaling;       // ScalingDPI once the window is made
  int dialogs;       // DialogScalingDPI then
};
// Names each case in failure output by its settings text and screen DPI.
void PrintTo(const StartupScalingCase& c, std::ostream* os) { *os << c.file << " on a " << c.screenDpi << " dpi screen"; }

class StartupScalingTest : public FormMainTest, public ::testing::WithParamInterface<StartupScalingCase> {
 protected:
  // Clears the monitor override before the base TearDown, so later tests see the real screen
  // again.
  void TearDown() override {
    SetMonitorOverride({});
    FormMainTest::TearDown();
  }
};

// Scaling comes from the [Display] Scaling key, or from the screen DPI when the key is missing or
// 0, and is then fitted to the monitor. Sizes scale by scaling/96: at 144, the 500-pixel minimum
// height becomes 750 and the 24-pixel toolbar icons become 36.
TEST_P(StartupScalingTest, ScalingFromTheFileOrTheScreenFittedToTheMonitor) {
  const StartupScalingCase& c = GetParam();
  // The settings file, the monitor override and the screen DPI must all be in place before the
  // window is constructed, because the constructor reads them.
  WriteSettings(c.file);
  SetMonitorOverride(c.monitor);
  InitialiseScaling(c.screenDpi);
  auto form = MakeForm();
  EXPECT_EQ(ScalingDPI, c.scaling);
  EXPECT_EQ(dialogs::DialogScalingDPI, c.dialogs);
  // MulDiv scales each design size by c.scaling over 96.
  EXPECT_EQ(form->minimumSize(), QSize(MulDiv(1549, c.scaling, 96), MulDiv(500, c.scaling, 96)));
  EXPECT_EQ(form->ImageListToolBar.size, QSize(MulDiv(24, c.scaling, 96), MulDiv(24, c.scaling, 96)));
  // Collapsed: the command bar and the parameters' two rows, about 92 pixels at 96 DPI.
  EXPECT_GE(form->optionsGroupBox->height(), MulDiv(66, c.scaling, 96));
  EXPECT_LE(form->optionsGroupBox->height(), MulDiv(100, c.scaling, 96));
}

// Scaling=96 and an unreadable value both give 96 with dialog scaling 0. An empty file follows the
// 144 DPI screen. Scaling=0 on a 1920x1200 monitor is fitted down to 118. An explicit 120 is kept
// even on a 96 DPI screen.
INSTANTIATE_TEST_SUITE_P(
    Files, StartupScalingTest,
    ::testing::Values(StartupScalingCase{"[Display]\nScaling=96\n", 144, {3840, 2160}, 96, 0},  // no scaling at all
                      StartupScalingCase{"", 144, {3840, 2160}, 144, 144},                       // as the screen asks
                      StartupScalingCase{"[Display]\nScaling=0\n", 144, {1920, 1200}, 118, 118},  // fitted
                      StartupScalingCase{"[Display]\nScaling=120\n", 96, {3840, 2160}, 120, 120},
                      StartupScalingCase{"[Display]\nScaling=abc\n", 96, {3840, 2160}, 96, 0}));

// Loads FreeImage under a library name that does not exist, so the window is built without it. The
// real library is reloaded straight after construction so later tests have it again.
TEST_F(FormMainTest, WithoutFreeImageTheWindowStartsWithBlankIcons) {
  FreeProcessFreeImage();
  LoadProcessFreeImage("libfreeimage-not-installed.so.3");
  auto form = MakeForm();
  FreeProcessFreeImage();
  LoadProcessFreeImage();
  EXPECT_TRUE(interaction.messages.empty());
  // The toolbar image list still holds eleven 24x24 images, each one transparent at its centre
  // pixel.
  ASSERT_EQ(form->ImageListToolBar.images.size(), 11u);
  for (const QPixmap& image : form->ImageListToolBar.images) {
    EXPECT_EQ(image.size(), QSize(24, 24));
    const QImage pixels = image.toImage();
    EXPECT_EQ(qAlpha(pixels.pixel(12, 12)), 0);  // blank
  }
  // Buttons keep their texts even when their images are blank.
  EXPECT_EQ(form->processListButton->text(), QStringLiteral(" Process the list "));  // the texts still show
}

// With mp4box removed from the GPAC folder, construction posts exactly one error with a Cancel
// button naming the full path. The rest of start-up, settings included, still runs.
TEST_F(FormMainTest, AMissingCutterIsReportedAndStartUpGoesOn) {
  std::filesystem::remove(exeFolder_.path() / "GPAC" / "mp4box");
  WriteSettings("[Settings]\nMin. silence length=700\n");
  auto form = MakeForm();
  ASSERT_EQ(interaction.messages.size(), 1u);
  EXPECT_EQ(interaction.messages[0].kind, MessageKind::Error);
  EXPECT_EQ(interaction.messages[0].button, MessageButton::Cancel);
  EXPECT_EQ(interaction.messages[0].text,
            QStringLiteral("Error: ") + QString::fromStdString((exeFolder_.path() / "GPAC" / "mp4box").string()) +
                QStringLiteral(" not found."));
  EXPECT_EQ(form->SpinEditMinSilenceLength->value(), 700);  // the settings were still loaded
}

// One stored settings value and what the matching spin box shows once it is loaded.
struct ClampCase {
  const char* key;
  const char* stored;
  int shown;
};
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.key << "=" << c.stored; }

class SettingsClampTest : public FormMainTest, public ::testing::WithParamInterface<ClampCase> {};

// Writes a single key under [Settings], builds the window, and finds the spin box that key feeds
// through the map below. A key missing from the map would make at() throw.
TEST_P(SettingsClampTest, ValuesFromTheFileAreClampedToTheControl) {
  WriteSettings(std::string("[Settings]\n") + GetParam().key + "=" + GetParam().stored + "\n");
  auto form = MakeForm();
  const std::map<std::string, QSpinBox*> spins = {{"Min. silence length", form->SpinEditMinSilenceLength},
                                                  {"Max. silence volume", form->SpinEditMaxSilenceVolume},
                                                  {"Prepend length", form->SpinEditPrepend},
                                                  {"Append length", form->SpinEditAppend}};
  EXPECT_EQ(spins.at(GetParam().key)->value(), GetParam().shown);
}

// Numbers outside the range clamp to it: 0 becomes 1, 20000 becomes 10000, -50 becomes 1, and
// -20000 becomes -10000. Unreadable or empty text keeps the default, 500 for min silence length
// and -100 for append length.
INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsClampTest,
    ::testing::Values(ClampCase{"Min. silence length", "0", 1}, ClampCase{"Min. silence length", "20000", 10000},
                      ClampCase{"Min. silence length", "abc", 500}, ClampCase{"Max. silence volume", "500", 500},
                      ClampCase{"Max. silence volume", "-5", -5}, ClampCase{"Prepend length", "0", 1},
                      ClampCase{"Prepend length", "-50", 1}, ClampCase{"Append length", "-20000", -10000},
                      ClampCase{"Append length", "250", 250}, ClampCase{"Append length", "", -100}));

// Values set through the controls are written when the window is destroyed at the end of the inner
// block, and a second window reads them back. The folder contains a space and a non-ASCII letter,
// so the text encoding is checked in both directions.
TEST_F(FormMainTest, SettingsRoundTripThroughTheFile) {
  {
    auto form = MakeForm();
    form->SpinEditMinSilenceLength->setValue(1230);
    form->SpinEditMaxSilenceVolume->setValue(3);
    form->SpinEditPrepend->setValue(40);
    form->SpinEditAppend->setValue(-2500);
    form->EditOtputFolder->setText(QStringLiteral("/tmp/Zentova Ausgabe/ü/"));
  }  // closing the window saves
  // Reads the file without going through the window. The fallbacks are 0 or empty, so a missing
  // key fails the comparison.
  const dialogs::IniFile ini(SettingsFile());
  EXPECT_EQ(ini.ReadInteger("Settings", "Min. silence length", 0), 1230);
  EXPECT_EQ(ini.ReadInteger("Settings", "Max. silence volume", 0), 3);
  EXPECT_EQ(ini.ReadInteger("Settings", "Prepend length", 0), 40);
  EXPECT_EQ(ini.ReadInteger("Settings", "Append length", 0), -2500);
  EXPECT_EQ(ini.ReadString("Settings", "Output folder", ""), "/tmp/Zentova Ausgabe/ü/");

  auto again = MakeForm();
  EXPECT_EQ(again->SpinEditMinSilenceLength->value(), 1230);
  EXPECT_EQ(again->SpinEditMaxSilenceVolume->value(), 3);
  EXPECT_EQ(again->SpinEditPrepend->value(), 40);
  EXPECT_EQ(again->SpinEditAppend->value(), -2500);
  EXPECT_EQ(again->EditOtputFolder->text(), QStringLiteral("/tmp/Zentova Ausgabe/ü/"));
}

// Backspace over a fully selected spin box leaves its text empty. The form's getters then return
// the fixed values below, not the last valid number.
TEST_F(FormMainTest, TextThatIsNotANumberReadsAsTheMinimum) {
  auto form = MakeForm();
  // Shown so the spin boxes can take focus and receive key presses.
  form->show();
  for (QSpinBox* spin : {form->SpinEditMinSilenceLength, form->SpinEditMaxSilenceVolume, form->SpinEditPrepend,
                         form->SpinEditAppend}) {
    spin->setFocus();
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Backspace);
    EXPECT_TRUE(spin->cleanText().isEmpty());
  }
  // Three getters fall back to their spin box minimum (1, 1 and -10000). Max silence volume reads
  // as 0, not as its int minimum.
  EXPECT_EQ(form->MinSilenceLength(), 1);
  EXPECT_EQ(form->MaxSilenceVolume(), 0);
  EXPECT_EQ(form->PrependLength(), 1);
  EXPECT_EQ(form->AppendLength(), -10000);
}

TEST_F(FormMainTest, ListedFilesShowNameDurationAndIcon) {
  const QString aac = Recording("talk.m4a");
  const QString alac = Recording("lesson.m4b", "alac", 1, ".m4b");
  auto form = MakeForm();
  form->AddAudioFileToList(aac);
  form->AddAudioFileToList(alac);
  form->AddAudioFileToList(aac);  // the same file twice gives two entries
  // Rows are read only after WaitUntilIdle has let the form finish its pending work.
  WaitUntilIdle(*form);
  ASSERT_EQ(form->ListViewFiles->topLevelItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const QTreeWidgetItem* item = form->ListViewFiles->topLevelItem(i);
    // Row 1 is the ALAC file; rows 0 and 2 are the same AAC file.
    const QString path = i == 1 ? alac : aac;
    // Column 0 holds the full path and the icon, column 1 only the file name.
    EXPECT_EQ(item->text(0), path);
    EXPECT_EQ(item->text(1), QFileInfo(path).fileName());
    // Cross-check with ffmpeg's own decode of the file.
    const auto pcm = zentova::testing::DecodeWithFfmpeg(path.toStdString());
    // The expected duration is ffmpeg's frame count divided by the sample rate, converted to
    // milliseconds and formatted the same way the list formats it.
    const double seconds = static_cast<double>(pcm.frames()) / pcm.sampleRate;
    EXPECT_EQ(item->text(2), FormatMilliseconds(SecondsToMilliseconds(seconds)));
    // Every added row uses the first image of ImageListFiles as its icon, compared pixel for pixel
    // at 16 pixels.
    EXPECT_EQ(item->icon(0).pixmap(16).toImage(), form->ImageListFiles.at(0).toImage());  // the check mark
  }
  // The standard recording lasts ten seconds, shown as hours:minutes:seconds with hundredths.
  EXPECT_EQ(form->ListViewFiles->topLevelItem(0)->text(2), QStringLiteral("00:00:10.00"));
}

TEST_F(FormMainTest, FilesThatAreMissingOrNotAudioStayOutNamedWhenTheUserAddedThem) {
  const auto text = files_.path() / "notes.m4a";
  std::ofstream(text) << "not an MPEG-4 file";
  // Three bad entries: a text file with an audio extension, a path that does not exist, and a
  // folder.
  const QStringList bad = {QString::fromStdString(text.string()),
                           QString::fromStdString((files_.path() / "gone.m4a").string()),
                           QString::fromStdString(files_.path().string())};  // a folder
  const QString good = Recording("talk.m4a");
  auto form = MakeForm();

  // The user's own: one message for the action, naming each file with the reason.
  form->AddAudioFilesToList({bad[0], good, bad[1], QString(), bad[2]}, TFormMain::AddOrigin::User);
  WaitUntilIdle(*form);
  // Only the good file is listed, even though it sits between bad entries.
  EXPECT_EQ(Captions(*form), QStringList{good});
  ASSERT_EQ(interaction.messages.size(), 1u);
  EXPECT_EQ(interaction.messages[0].kind, MessageKind::Error);
  const QStringList lines = interaction.messages[0].text.split('\n');
  ASSERT_EQ(lines.size(), 4) << interaction.messages[0].text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("The following file(s) cannot be decoded and were not added:"));
  // File lines follow the order of the input list.
  EXPECT_EQ(lines[2], bad[1] + QStringLiteral(": file not found"));
  EXPECT_EQ(lines[3], bad[2] + QStringLiteral(": not a file"));
  // The decoder's reason is not a fixed text, so only the path prefix and the presence of some
  // reason after it are checked.
  EXPECT_TRUE(lines[1].startsWith(bad[0] + QStringLiteral(": "))) << lines[1].toStdString();
  EXPECT_GT(lines[1].size(), bad[0].size() + 2);  // with the decoder's reason

  // The list of the last run drops them without a word.
  interaction.messages.clear();
  // LastRun is the origin for the list restored from a previous run. Bad entries from it are left
  // out without any message.
  form->AddAudioFilesToList(bad, TFormMain::AddOrigin::LastRun);
  WaitUntilIdle(*form);
  EXPECT_EQ(Captions(*form), QStringList{good});
  EXPECT_TRUE(interaction.messages.empty());
}

TEST_F(FormMainTest, TheOpenDialogAddsTheChosenFilesInOrder) {
  // The names are chosen so that alphabetical order differs from the chosen order; the list must
  // keep the dialog's order.
  const QString a = Recording("b-second.m4a"), b = Recording("a-first.m4a");
  interaction.chosenFiles = {a, b};
  auto form = MakeForm();
  form->addFilesButton->click();
  WaitUntilIdle(*form);
  EXPECT_EQ(Captions(*form), (QStringList{a, b}));
  // The open dialog is asked once, with a single MPEG-4 filter listing five extensions.
  EXPECT_EQ(interaction.filtersAsked, QStringList{QStringLiteral("MPEG 4 Files (*.mp4 *.m4a *.m4b *.m4v *.alac)")});
  EXPECT_EQ(form->ProgressBarBatch->value(), 0);
  // An empty choice stands for a cancelled dialog, which must add nothing.
  interaction.chosenFiles.clear();  // cancelled
  form->addFilesButton->click();
  WaitUntilIdle(*form);
  EXPECT_EQ(form->ListViewFiles->topLevelItemCount(), 2);
}

TEST_F(FormMainTest, DroppedFilesAreCheckedByExtensionAndDamagedOnesNamed) {
  // The upper-case .MP4 extension is accepted.
  const QString song = Recording("song.MP4", "aac", 2, ".mp4");
  const QString notes = QString::fromStdString((files_.path() / "notes.txt").string());
  // x.alac is never created. It is refused by extension on drop, even though the open dialog's
  // filter lists *.alac.
  const QString alac = QString::fromStdString((files_.path() / "x.alac").string());
  const QString damaged = QString::fromStdString((files_.path() / "damaged.m4a").string());
  std::ofstream(notes.toStdString()) << "text";
  std::ofstream(damaged.toStdString()) << "ftyp? not really";
  auto form = MakeForm();
  form->show();
  ProcessEvents();

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(damaged), QUrl::fromLocalFile(song), QUrl::fromLocalFile(notes),
                QUrl::fromLocalFile(alac)});
  // The drag goes to the window itself, at a point over the file list mapped into window
  // coordinates.
  const QPoint inside = form->ListViewFiles->mapTo(form.get(), QPoint(10, 10));
  QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &enter);
  // The window must accept a drag carrying local file URLs.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(inside), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &drop);
  WaitUntilIdle(*form);

  EXPECT_EQ(Captions(*form), QStringList{song});
  // Each extension rejection gets its own message, in drop order, before the damaged file's decode
  // error. The damaged file passes the extension check because it ends in .m4a.
  ASSERT_EQ(interaction.messages.size(), 3u);  // the text file, the .alac file, the damaged one
  EXPECT_EQ(interaction.messages[0].text, notes + QStringLiteral("\nFile format not supported."));
  EXPECT_EQ(interaction.messages[0].kind, MessageKind::Error);
  EXPECT_EQ(interaction.messages[0].button, MessageButton::Cancel);
  EXPECT_EQ(interaction.messages[1].text, alac + QStringLiteral("\nFile format not supported."));
  // The decode failure uses the same header-plus-lines form as AddAudioFilesToList, here with a
  // single file line.
  const QStringList lines = interaction.messages[2].text.split('\n');
  ASSERT_EQ(lines.size(), 2) << interaction.messages[2].text.toStdString();
  EXPECT_TRUE(lines[1].startsWith(damaged + QStringLiteral(": "))) << lines[1].toStdString();
  EXPECT_EQ(interaction.messages[2].kind, MessageKind::Error);
}

// Fixture with a shown window listing the same recording four times. Each row's name column is
// overwritten with its index, so a command is checked by which numbers remain.
class FileListCommandsTest : public FormMainTest {
 protected:
  void SetUp() override {
    FormMainTest::SetUp();
    const QString file = Recording("talk.m4a");
    form = MakeForm();
    form->show();
    ProcessEvents();
    form->AddAudioFilesToList({file, file, file, file}, TFormMain::AddOrigin::User);
    WaitUntilIdle(*form);
    for (int i = 0; i < 4; ++i) form->ListViewFiles->topLevelItem(i)->setText(1, QString::number(i));  // tell them apart
  }
  // Column 1 texts in row order.
  QStringList Names() const {
    QStringList names;
    for (int i = 0; i < form->ListViewFiles->topLevelItemCount(); ++i)
      names << form->ListViewFiles->topLevelItem(i)->text(1);
    return names;
  }
  // Replaces the selection with exactly the given rows.
  void Select(std::initializer_list<int> rows) {
    form->ListViewFiles->clearSelection();
    for (int row : rows) form->ListViewFiles->topLevelItem(row)->setSelected(true);
  }
  // Centre of a header section in the header viewport's coordinates, so a click lands on that
  // column's header.
  QPoint HeaderPoint(int section) const {
    const QHeaderView* header = form->ListViewFiles->header();
    return QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
  }
  std::unique_ptr<TFormMain> form;
};

TEST_F(FileListCommandsTest, RemoveSelectedDeletesJustThose) {
  Select({0, 2});
  form->removeFilesButton->click();
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
}

TEST_F(FileListCommandsTest, TheDeleteKeyRemovesTheSelection) {
  Select({3});
  form->ListViewFiles->setFocus();
  QTest::keyClick(form->ListViewFiles, Qt::Key_Delete);
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
}

// Clicking the "X" column header empties the list without asking. The other two headers leave all
// four rows.
TEST_F(FileListCommandsTest, ClearListAndTheXHeaderEmptyIt) {
  QTest::mouseClick(form->ListViewFiles->header()->viewport(), Qt::LeftButton, {}, HeaderPoint(1));
  QTest::mouseClick(form->ListViewFiles->header()->viewport(), Qt::LeftButton, {}, HeaderPoint(2));
  EXPECT_EQ(form->ListViewFiles->topLevelItemCount(), 4);  // other headers do nothing
  QTest::mouseClick(form->ListViewFiles->header()->viewport(), Qt::LeftButton, {}, HeaderPoint(0));
  EXPECT_EQ(form->ListViewFiles->topLevelItemCount(), 0);
  EXPECT_TRUE(interaction.messages.empty());  // without asking
  // After clearing, ListedFiles is empty, so value(0, ...) falls back to a fresh copy of the
  // recording. The list needs one row again before the Clear list button can be tested.
  form->AddAudioFileToList(form->ListedFiles().value(0, Recording("talk.m4a")));
  WaitUntilIdle(*form);
  ASSERT_EQ(form->ListViewFiles->topLevelItemCount(), 1);
  form->clearListButton->click();
  EXPECT_EQ(form->ListViewFiles->topLevelItemCount(), 0);
}

TEST_F(FormMainTest, LastListRoundTripsWithNonAsciiPaths) {
  const QStringList paths = {Recording("Hörbuch – Kapitel 1.m4b", "aac", 2, ".m4b"),
                             Recording("講演 第二部.m4a"), Recording("plain.m4a")};
  {
    auto form = MakeForm();
    form->show();
    // The first show activates the window. With no last list on disk, nothing is added.
    ProcessEvents();  // the first activation finds no list
    for (const QString& p : paths) form->AddAudioFileToList(p);
    // The repeated entry shows that the saved list keeps duplicates.
    form->AddAudioFileToList(paths[0]);
    WaitUntilIdle(*form);
  }
  // The list was saved when the window was destroyed at the end of the block above.
  const auto bytes = zentova::testing::ReadFileBytes(LastList());
  const QByteArray written(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  // The file starts with the UTF-16 little-endian byte-order mark and ends with CR LF in UTF-16LE,
  // so the last line also ends with a line break.
  EXPECT_TRUE(written.startsWith("\xFF\xFE"));
  EXPECT_TRUE(written.endsWith(QByteArray("\r\0\n\0", 4)));
  // DecodeFileList reads back all four paths, duplicate included, in the order they were added.
  EXPECT_EQ(DecodeFileList(written), paths + QStringList{paths[0]});

  // A listed file that is gone before the next start is dropped from the restored list.
  std::filesystem::remove(paths[2].toStdString());  // gone by the next start
  auto form = MakeForm();
  // Construction alone does not read the list; reading waits for the first activation.
  EXPECT_EQ(form->ListViewFiles->topLevelItemCount(), 0);  // read at the first activation
  form->show();
  ProcessEvents();
  WaitUntilIdle(*form);
  // Startup turns false once the first activation has handled the list.
  EXPECT_FALSE(form->Startup);
  EXPECT_EQ(Captions(*form), (QStringList{paths[0], paths[1], paths[0]}));
  // Restoring the list leaves the batch progress bar at 0.
  EXPECT_EQ(form->ProgressBarBatch->value(), 0);
  form->hide();
  form->show();  // later activations do not read it again
  ProcessEvents();
  EXPECT_EQ(form->ListViewFiles->topLevelItemCount(), 3);
}

// Destroying a window with an empty list writes only the two-byte mark, with no lines.
TEST_F(FormMainTest, AnEmptyListLeavesOnlyTheMark) {
  { auto form = MakeForm(); }
  EXPECT_EQ(zentova::testing::ReadFileBytes(LastList()), (std::vector<std::uint8_t>{0xFF, 0xFE}));
}

struct LayoutCase {
  int dpi;
  int width, height;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.dpi << " dpi, " << c.width << "x" << c.height; }

class LayoutTest : public FormMainTest, public ::testing::WithParamInterface<LayoutCase> {};

// On resize the toolbars and group boxes keep fixed margins scaled from 96 DPI. Both the collapsed
// box and an expanded one are checked.
TEST_P(LayoutTest, ResizeRulesHold) {
  const LayoutCase c = GetParam();
  ScalingDPI = c.dpi;
  auto form = MakeForm();
  // Read back after construction, because the window may fit ScalingDPI to the screen.
  const int dpi = ScalingDPI;  // possibly fitted to the screen
  // S scales a design pixel value by dpi/96; for example, 8 becomes 10 at 120 DPI.
  auto S = [dpi](int v) { return MulDiv(v, dpi, 96); };
  form->show();
  // Widths below the minimum are raised to it, so the window really takes the requested size.
  form->resize(std::max(c.width, form->minimumWidth()), c.height);
  ProcessEvents();
  for (bool loaded : {false, true}) {
    if (loaded) {
      // Expanding the options box to 360 scaled pixels gives the layout seen after a load, in
      // which the display becomes visible.
      form->optionsGroupBox->setFixedHeight(S(360));
      ProcessEvents();
    }
    EXPECT_EQ(form->parametersGroupBox->x(), form->commandsToolBar->x() + form->commandsToolBar->width() + S(8));
    EXPECT_EQ(form->parametersGroupBox->x() + form->parametersGroupBox->width(), form->PanelTop->width() - S(8));
    EXPECT_EQ(form->EditOtputFolder->width(), form->ToolBarFiles->width() - S(105));
    EXPECT_EQ(form->outputFolderButton->x(), form->ToolBarFiles->width() - S(15));
    EXPECT_EQ(form->progressGroupBox->x(), form->ToolBarFiles->x() + form->ToolBarFiles->width() + S(8));
    EXPECT_EQ(form->progressGroupBox->x() + form->progressGroupBox->width(), form->PanelBottom->width() - S(8));
    EXPECT_EQ(form->ProgressBarBatch->width(), form->progressGroupBox->width() - form->abortToolBar->width() - S(90));
    EXPECT_EQ(form->ProgressBarCurrent->width(), form->ProgressBarBatch->width());
    EXPECT_EQ(form->abortToolBar->x(), form->progressGroupBox->width() - form->abortToolBar->width() - S(12));
    // The Abort bar is centred vertically in the progress box, offset 4 scaled pixels down before
    // halving, with integer division rounding down.
    EXPECT_EQ(form->abortToolBar->y(), (form->progressGroupBox->height() - form->abortToolBar->height() + S(4)) / 2);
    EXPECT_EQ(form->ListViewFiles->y(), S(76));
    // The two status panels share the width: panel 1 is fixed at 450 scaled pixels and panel 0
    // takes the rest.
    EXPECT_EQ(form->StatusPanel0->width(), form->width() - form->StatusPanel1->width());
    EXPECT_EQ(form->StatusPanel1->width(), S(450));
    EXPECT_EQ(form->graphDisplay->width(), form->PanelTop->width() - S(16));
    // The display is visible only while the box is expanded.
    EXPECT_EQ(form->graphDisplay->isVisible(), loaded);
    if (loaded) {
      // Under the parameter group (the design's 52 from the top for its one row), 7 from the bottom.
      EXPECT_EQ(form->graphDisplay->y(), form->parametersGroupBox->height() + S(6));
      EXPECT_EQ(form->graphDisplay->height(), form->PanelTop->height() - form->graphDisplay->y() - S(7));
    }
    // Nothing overlaps: the "..." button before the progress box, the bars before "Abort".
    EXPECT_LT(form->outputFolderButton->geometry().right(), form->progressGroupBox->x());
    EXPECT_LT(form->ProgressBarBatch->geometry().right(), form->abortToolBar->x());
    EXPECT_LE(form->abortToolBar->geometry().right(), form->progressGroupBox->width());
    EXPECT_LE(form->abortToolBar->geometry().bottom(), form->progressGroupBox->height());
  }
}

// The smallest width at 96 DPI, a larger window at 96 DPI, and the same larger window at 120 DPI.
INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTest,
                         ::testing::Values(LayoutCase{96, 1549, 700}, LayoutCase{96, 1900, 1100},
                                           LayoutCase{120, 1900, 1100}));

// One caption-fit case. A monitor smaller than the design makes the window's scaling lower than
// the requested DPI.
struct CaptionCase {
  int dpi;            // as the screen or the settings ask
  PixelSize monitor;  // the monitor under the mouse
  int scaling;        // what the window is drawn at then
  bool loaded;        // the upper box expanded, as after a load
  int extraWidth;     // beyond the smallest width the window allows
};
void PrintTo(const CaptionCase& c, std::ostream* os) {
  *os << c.dpi << " dpi on " << c.monitor.width << "x" << c.monitor.height << ", " << (c.loaded ? "loaded, " : "")
      << "minimum width + " << c.extraWidth;
}

class CaptionsFitTest : public FormMainTest, public ::testing::WithParamInterface<CaptionCase> {
 protected:
  void TearDown() override {
    SetMonitorOverride({});
    FormMainTest::TearDown();
  }
};

// Every caption of the window shows whole: a text's widget is as large as its text needs,
// lies inside its parent, and no other control covers it.
TEST_P(CaptionsFitTest, NoCaptionIsCutOff) {
  const CaptionCase c = GetParam();
  SetMonitorOverride(c.monitor);
  ScalingDPI = c.dpi;
  auto form = MakeForm();
  // Checks that monitor fitting gives the expected scaling before any size is checked; for
  // example, 96 DPI on a 1280x800 monitor gives 79.
  ASSERT_EQ(ScalingDPI, c.scaling);
  form->show();
  if (c.loaded) form->optionsGroupBox->setFixedHeight(Scaled(360));
  ProcessEvents();
  // At the fitted scaling, the smallest window width must not exceed the monitor width.
  EXPECT_LE(form->minimumWidth(), c.monitor.width);  // the whole window fits the monitor
  form->resize(form->minimumWidth() + c.extraWidth, form->minimumHeight() + Scaled(300));
  ProcessEvents();
  // Asserted so the checks below run at exactly the intended width.
  ASSERT_EQ(form->width(), form->minimumWidth() + c.extraWidth);

  // The room a widget's text needs (0: no text).
  auto needed = [](const QWidget* w) -> QSize {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text().isEmpty() ? QSize() : label->sizeHint();
    if (auto* button = qobject_cast<const QPushButton*>(w)) {
      const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
      return button->text().isEmpty() ? QSize()
                                      : QSize(button->fontMetrics().horizontalAdvance(button->text()) + margin,
                                              button->fontMetrics().height());
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
      return button->text().isEmpty() ? QSize() : button->sizeHint();
    if (auto* box = qobject_cast<const QGroupBox*>(w)) return box->minimumSizeHint();
    if (auto* bar = qobject_cast<const QToolBar*>(w)) return bar->sizeHint();
    if (auto* spin = qobject_cast<const QSpinBox*>(w)) return {1, spin->minimumSizeHint().height()};
    return {};
  };
  int checked = 0;
  // Each visible widget with text, outside the display and not a toolbar's child, must be at least
  // as large as its text needs, lie wholly inside its parent, and not intersect any visible
  // sibling.
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(form.get()) || needed(w).isEmpty() || form->graphDisplay->isAncestorOf(w)) continue;
    // Tool buttons are sized by their bar, and the bar's own sizeHint is checked instead.
    if (qobject_cast<QToolBar*>(w->parentWidget())) continue;  // tool buttons: their bar is checked
    ++checked;
    const QRect g = w->geometry();
    std::ostringstream name;
    name << w->metaObject()->className() << " \"" << w->property("text").toString().toStdString()
         << w->property("title").toString().toStdString() << "\" at " << g.x() << "," << g.y() << " " << g.width()
         << "x" << g.height() << " in " << w->parentWidget()->width() << "x" << w->parentWidget()->height();
    EXPECT_GE(g.width(), needed(w).width()) << name.str();
    EXPECT_GE(g.height(), needed(w).height()) << name.str();
    EXPECT_TRUE(w->parentWidget()->rect().contains(g)) << name.str();
    // Only direct children of the same parent count as overlapping. Each pair is reported from
    // both sides, so one overlap gives two failures.
    for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other != w && other->isVisibleTo(form.get()) && other->geometry().intersects(g))
        ADD_FAILURE() << name.str() << " under a " << other->metaObject()->className();
    }
  }
  // Guards against the loop skipping nearly everything, for example if widgets were not visible.
  EXPECT_GE(checked, 20);
}

// Each scaling is tried collapsed and expanded, and at the smallest width and 700 pixels wider, on
// monitors large enough for the design and on one smaller than it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CaptionsFitTest,
    ::testing::Values(CaptionCase{96, {1920, 1200}, 96, false, 0}, CaptionCase{96, {1920, 1200}, 96, true, 0},
                      CaptionCase{96, {1920, 1200}, 96, false, 700}, CaptionCase{144, {3840, 2400}, 144, false, 0},
                      CaptionCase{144, {3840, 2400}, 144, true, 0}, CaptionCase{144, {3840, 2400}, 144, true, 700},
                      // a screen smaller than the window's design: the window is drawn smaller
                      CaptionCase{96, {1280, 800}, 79, false, 0}, CaptionCase{96, {1280, 800}, 79, true, 0}));

TEST_F(FormMainTest, TheWheelOverTheDisplayGoesToItsSamplePanel) {
  auto form = MakeForm();
  form->show();
  // An unscaled 360-pixel height expands the box so the display becomes visible.
  form->optionsGroupBox->setFixedHeight(360);  // the display shows as after a load
  ProcessEvents();
  ASSERT_TRUE(form->graphDisplay->isVisible());

  // Counts wheel events reaching the sample panel and records the last vertical delta. Returning
  // false lets each event continue unchanged.
  struct Counter : QObject {
    int wheels = 0;
    int delta = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Wheel) {
        ++wheels;
        delta = static_cast<QWheelEvent*>(e)->angleDelta().y();
      }
      return false;
    }
  } counter;
  form->graphDisplay->PanelSample()->installEventFilter(&counter);

  // Sends one notch (angle delta 120) to target, positioned at the current cursor.
  auto wheelAt = [&](QWidget* target) {
    const QPointF global = QCursor::pos();
    QWheelEvent wheel(target->mapFromGlobal(global), global, {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    return wheel.isAccepted();
  };
  // Forwarding depends on where the real cursor is, not on the event's target, so the cursor is
  // moved over the display first.
  QCursor::setPos(form->graphDisplay->mapToGlobal(form->graphDisplay->rect().center()));
  ProcessEvents();
  wheelAt(form->ListViewFiles->viewport());  // sent elsewhere, the mouse over the display
  EXPECT_EQ(counter.wheels, 1);
  EXPECT_EQ(counter.delta, 120);
  // An event already aimed at the panel is counted once, so the forwarding must not pass it on a
  // second time.
  wheelAt(form->graphDisplay->PanelSample());  // straight to the panel: no second copy
  EXPECT_EQ(counter.wheels, 2);

  QCursor::setPos(form->ListViewFiles->mapToGlobal(form->ListViewFiles->rect().center()));
  ProcessEvents();
  wheelAt(form->ListViewFiles->viewport());
  // With the cursor over the list, nothing is forwarded.
  EXPECT_EQ(counter.wheels, 2);  // elsewhere the wheel scrolls what is under it
}

// The help entries open README.md and PRIVACY.md from the program folder, in that order;
// interaction records them instead of opening them.
TEST_F(FormMainTest, HelpMenuOpensTheDocumentsBesideTheProgram) {
  auto form = MakeForm();
  form->OpenHomePage();
  form->OpenPrivacyPolicy();
  EXPECT_EQ(interaction.openedDocuments,
            (QStringList{QString::fromStdString((exeFolder_.path() / "README.md").string()),
                         QString::fromStdString((exeFolder_.path() / "PRIVACY.md").string())}));
  // The build puts both beside the real program.
  EXPECT_TRUE(std::filesystem::exists(zentova::testing::BinDir() / "README.md"));
  EXPECT_TRUE(std::filesystem::exists(zentova::testing::BinDir() / "PRIVACY.md"));
}

TEST_F(FormMainTest, TheFolderButtonSetsTheOutputFolder) {
  // The fallback dialog is a global, so it is saved first and restored at the end.
  const dialogs::FallbackDialogFunction saved = dialogs::FallbackDialog();
  auto form = MakeForm();
  // With no Library, the button uses the fallback dialog, which is replaced by a lambda below.
  form->DirwellDialogOutputFolder.Library = nullptr;  // no plug-in: Qt's folder dialog
  const auto chosen = files_.path() / "Out";
  std::filesystem::create_directory(chosen);
  dialogs::FallbackDialog() = [&](QWidget*, const dialogs::FallbackRequest&) {
    // An accepted answer with one folder. The form adds the trailing slash.
    return dialogs::FallbackAnswer{true, {QString::fromStdString(chosen.string())}, 0};
  };
  form->outputFolderButton->click();
  EXPECT_EQ(form->EditOtputFolder->text(), QString::fromStdString(chosen.string()) + '/');
  // The chosen folder is also stored, with the trailing slash, as the dialog's last setting under
  // kOutputFolderDialogGUID.
  EXPECT_EQ(dialogs::ReadDirwellLastSettings(kOutputFolderDialogGUID).Folder, chosen.string() + '/');

  // A default-constructed answer counts as cancelled and leaves the field unchanged.
  dialogs::FallbackDialog() = [](QWidget*, const dialogs::FallbackRequest&) { return dialogs::FallbackAnswer{}; };
  form->outputFolderButton->click();  // cancelled: unchanged
  EXPECT_EQ(form->EditOtputFolder->text(), QString::fromStdString(chosen.string()) + '/');
  dialogs::FallbackDialog() = saved;
}

// Only the first GPU error is shown in a message box. A later, different one goes to status panel
// 1 with no new box.
TEST_F(FormMainTest, AGpuFailureIsShownInABoxOnceAndLaterKindsInTheStatusBar) {
  auto form = MakeForm();
  form->show();
  graph::TGraphDisplay3D* display = form->graphDisplay;
  // The form must install the OnGPUError handler at construction for the display to report errors
  // to it.
  ASSERT_TRUE(display->OnGPUError);
  display->OnGPUError(display, QStringLiteral("Error: CreateBuffer() InitSamplesGeometryLines."));
  ASSERT_EQ(interaction.messages.size(), 1u);
  EXPECT_EQ(interaction.messages[0].kind, MessageKind::Error);
  EXPECT_EQ(interaction.messages[0].text, QStringLiteral("Error: CreateBuffer() InitSamplesGeometryLines."));
  display->OnGPUError(display, QStringLiteral("Error while clearing OpenGL device!"));
  EXPECT_EQ(interaction.messages.size(), 1u);
  EXPECT_EQ(form->StatusPanel1->text(), QStringLiteral("Error while clearing OpenGL device!"));
}

TEST_F(FormMainTest, LoadingAndClosingAFile) {
  const QString file = Recording("talk.m4a");
  auto form = MakeForm();
  form->show();
  form->AddAudioFileToList(file);
  WaitUntilIdle(*form);
  form->ListViewFiles->topLevelItem(0)->setSelected(true);
  form->loadFileButton->click();
  WaitUntilIdle(*form);
  zentova::testing::KeepGLDriversLoaded();  // the display now draws with GL
  EXPECT_EQ(form->LoadedFileName, file);
  // A loaded file sets a nonzero channel and expands the options box to 360, so the display shows
  // one item captioned with the file name.
  EXPECT_NE(form->LoadedChannel, 0u);
  EXPECT_EQ(form->optionsGroupBox->height(), 360);
  ASSERT_EQ(form->graphDisplay->Items.Count(), 1);
  EXPECT_EQ(form->graphDisplay->Items.GetItem(0)->Caption.Text, QStringLiteral("talk.m4a"));

  // Closing clears the file name and collapses the box back to its minimum size hint without
  // posting a message.
  form->closeButton->click();  // " Close "
  EXPECT_TRUE(form->LoadedFileName.isEmpty());
  EXPECT_EQ(form->optionsGroupBox->height(), form->optionsGroupBox->minimumSizeHint().height());
  EXPECT_TRUE(interaction.messages.empty());

  const auto bad = files_.path() / "broken.m4a";
  std::ofstream(bad) << "no audio here";
  // LoadAudioFile on a file without audio posts one fixed error with an Ok button and leaves
  // nothing loaded.
  form->LoadAudioFile(QString::fromStdString(bad.string()));
  WaitUntilIdle(*form);
  ASSERT_EQ(interaction.messages.size(), 1u);
  EXPECT_EQ(interaction.messages[0].text, QStringLiteral("Error opening audio file!"));
  EXPECT_EQ(interaction.messages[0].button, MessageButton::Ok);
  EXPECT_TRUE(form->LoadedFileName.isEmpty());
}

}  // namespace
}  // namespace zentova::app
