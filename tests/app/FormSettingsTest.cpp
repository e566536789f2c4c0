// The settings window: loading on creation, the track bar and its label, the radio pair,
// what "Save", "Cancel" and the close button do, and the level plot's pixels.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include "AppTestSupport.h"
#include "app/FormSettings.h"
#include "app/LevelPlot.h"
#include "dialogs/IniFile.h"

namespace zentova::app {
namespace {

using FormSettingsTest = AppTest;

TEST_F(FormSettingsTest, FirstRunShowsTheDefaults) {
  TFormSettings form(96);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Settings"));
  EXPECT_EQ(form.vertexCountTrackBar->value(), 2);
  EXPECT_EQ(form.LabelVertexCountValue->text(), QStringLiteral("0.5 million"));
  EXPECT_EQ(form.MaximumVertexCount(), 500000);
  EXPECT_TRUE(form.RadioButtonGPACLatest->isChecked());
  EXPECT_FALSE(form.RadioButtonGPACLegacy->isChecked());
  EXPECT_EQ(form.vertexCountTrackBar->minimum(), 1);
  EXPECT_EQ(form.vertexCountTrackBar->maximum(), 48);
  EXPECT_EQ(form.vertexCountTrackBar->pageStep(), 1);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));  // reading writes nothing
}

TEST_F(FormSettingsTest, SizedForTheScreenFromItsDesignAt120Dpi) {
  for (int dpi : {96, 120, 144}) {
    TFormSettings form(dpi);
    // The design's 198 pixels, the level plot's group and the tags' group below them.
    EXPECT_EQ(form.size(), QSize(MulDiv(619, dpi, 120), MulDiv(380, dpi, 120))) << dpi;
    // The buttons stay inside the window, at its lower right.
    EXPECT_TRUE(form.rect().contains(form.cancelButton->geometry())) << dpi;
    EXPECT_GT(form.cancelButton->x(), form.saveButton->x());
  }
}

struct VertexCase {
  const char* stored;
  int position;
  const char* label;
};
void PrintTo(const VertexCase& c, std::ostream* os) { *os << c.stored; }

class VertexCountTest : public AppTest, public ::testing::WithParamInterface<VertexCase> {};

TEST_P(VertexCountTest, StoredValueToTrackBarAndLabel) {
  WriteSettings(std::string("[Settings]\nMaximum vertex count=") + GetParam().stored + "\n");
  TFormSettings form(96);
  EXPECT_EQ(form.vertexCountTrackBar->value(), GetParam().position);
  EXPECT_EQ(form.LabelVertexCountValue->text().toStdString(), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Stored, VertexCountTest,
                         ::testing::Values(VertexCase{"100000", 1, "0.25 million"},   // clamped up
                                           VertexCase{"20000000", 48, "12 million"},  // clamped down
                                           VertexCase{"1000000", 4, "1 million"},
                                           VertexCase{"1250000", 5, "1.25 million"},
                                           VertexCase{"1300000", 5, "1.25 million"},  // steps of 250000
                                           VertexCase{"-5", 1, "0.25 million"},
                                           VertexCase{"lots", 2, "0.5 million"}));

struct RadioCase {
  const char* latest;
  const char* legacy;
  bool latestOn, legacyOn;
};
void PrintTo(const RadioCase& c, std::ostream* os) { *os << c.latest << "/" << c.legacy; }

class RadioTest : public AppTest, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(RadioTest, LatestIsSetFirstThenLegacy) {
  WriteSettings(std::string("[Settings]\nUse latest included version of GPAC=") + GetParam().latest +
                "\nUse a legacy old version of GPAC=" + GetParam().legacy + "\n");
  TFormSettings form(96);
  EXPECT_EQ(form.RadioButtonGPACLatest->isChecked(), GetParam().latestOn);
  EXPECT_EQ(form.RadioButtonGPACLegacy->isChecked(), GetParam().legacyOn);
  // The pair still behaves as one group afterwards.
  QTest::mouseClick(form.RadioButtonGPACLatest, Qt::LeftButton);
  EXPECT_TRUE(form.RadioButtonGPACLatest->isChecked());
  EXPECT_FALSE(form.RadioButtonGPACLegacy->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Keys, RadioTest,
                         ::testing::Values(RadioCase{"1", "0", true, false}, RadioCase{"0", "1", false, true},
                                           RadioCase{"1", "1", false, true}, RadioCase{"0", "0", false, false}));

TEST_F(FormSettingsTest, SaveWritesTheThreeKeys) {
  TFormSettings form(96);
  form.show();
  form.vertexCountTrackBar->setValue(9);
  EXPECT_EQ(form.LabelVertexCountValue->text(), QStringLiteral("2.25 million"));
  QTest::mouseClick(form.RadioButtonGPACLegacy, Qt::LeftButton);
  QTest::mouseClick(form.saveButton, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());

  const dialogs::IniFile ini(SettingsFile());
  EXPECT_EQ(ini.ReadInteger("Settings", "Maximum vertex count", 0), 9 * 250000);
  EXPECT_FALSE(ini.ReadBool("Settings", "Use latest included version of GPAC", true));
  EXPECT_TRUE(ini.ReadBool("Settings", "Use a legacy old version of GPAC", false));
  // A window made afresh reads back what was saved.
  TFormSettings again(96);
  EXPECT_EQ(again.vertexCountTrackBar->value(), 9);
  EXPECT_TRUE(again.RadioButtonGPACLegacy->isChecked());
}

// The tags of the parts: off at first, kept in the settings file, a pattern that cannot be read
// refused by "Save" (the window stays open, saying why) and replaced when edited into the file.
TEST_F(FormSettingsTest, TagsOfThePartsAreKeptAndChecked) {
  {
    TFormSettings form(96);
    EXPECT_FALSE(form.PartTagOptions().Any());
    form.show();
    QTest::mouseClick(form.CheckBoxNumberTracks, Qt::LeftButton);
    QTest::mouseClick(form.CheckBoxTitles, Qt::LeftButton);
    form.EditTitlePattern->setText(QStringLiteral("{title} ({name})"));
    QTest::mouseClick(form.saveButton, Qt::LeftButton);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.LabelTitlePatternError->text().contains(QStringLiteral("unknown placeholder {name}")));
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    form.EditTitlePattern->setText(QStringLiteral("Teil {n} von {N} – {title}"));
    QTest::mouseClick(form.saveButton, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
  }
  const dialogs::IniFile ini(SettingsFile());
  EXPECT_TRUE(ini.ReadBool("Settings", "Number the parts", false));
  EXPECT_TRUE(ini.ReadBool("Settings", "Title the parts", false));
  EXPECT_EQ(ini.ReadString("Settings", "Title pattern", ""), "Teil {n} von {N} – {title}");
  TFormSettings again(96);
  const TPartTagOptions options = again.PartTagOptions();
  EXPECT_TRUE(options.numberTracks);
  EXPECT_EQ(options.titlePattern, "Teil {n} von {N} – {title}");

  WriteSettings("[Settings]\nTitle the parts=1\nTitle pattern={oops\n");
  TFormSettings edited(96);
  EXPECT_EQ(edited.EditTitlePattern->text(), QStringLiteral("{title} - {n}/{N}"));
  EXPECT_EQ(edited.PartTagOptions().titlePattern, "{title} - {n}/{N}");
}

TEST_F(FormSettingsTest, CancelRestoresTheStoredValues) {
  WriteSettings("[Settings]\nMaximum vertex count=1000000\n");
  TFormSettings form(96);
  form.show();
  form.vertexCountTrackBar->setValue(40);
  QTest::mouseClick(form.RadioButtonGPACLegacy, Qt::LeftButton);
  QTest::mouseClick(form.cancelButton, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.vertexCountTrackBar->value(), 4);
  EXPECT_EQ(form.MaximumVertexCount(), 1000000);
  EXPECT_TRUE(form.RadioButtonGPACLatest->isChecked());
  EXPECT_EQ(dialogs::IniFile(SettingsFile()).ReadInteger("Settings", "Maximum vertex count", 0), 1000000);
}

TEST_F(FormSettingsTest, ClosingTheWindowNeitherSavesNorReloads) {
  TFormSettings form(96);
  form.show();
  form.vertexCountTrackBar->setValue(12);
  form.close();
  EXPECT_EQ(form.vertexCountTrackBar->value(), 12);  // kept for the main window until Cancel or restart
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// The plot draws a bar per bin as high as its share of the fullest one, and the threshold as a
// line at its level; an empty histogram draws no bar and no line.
TEST_F(FormSettingsTest, TheLevelPlotDrawsTheBinsAndTheThreshold) {
  TLevelPlot plot;
  plot.resize(396, 80);  // four columns per bin
  TLevelHistogram h;
  h.windowSeconds = 0.05;
  h.counts.assign(TLevelHistogram::Bins(), 0);
  auto bin = [](double db) { return static_cast<std::size_t>(db - TLevelHistogram::kLowestDb); };
  h.counts[bin(-57)] = 100;  // the noise of the pauses
  h.counts[bin(-23)] = 50;   // the words, half as many
  plot.SetHistogram(h);
  plot.SetThreshold(0.01);  // -40 dBFS
  const QImage image = plot.grab().toImage();
  auto at = [&](double db, int y) { return image.pixel(LevelPlotX(db + 0.5, plot.width()), y) & 0xFFFFFF; };
  const int h80 = plot.height();
  EXPECT_EQ(at(-57, h80 - 8), kLevelPlotBars);
  EXPECT_EQ(at(-57, 20), kLevelPlotBars);           // the fullest bin: nearly the whole height
  EXPECT_EQ(at(-23, h80 - 8), kLevelPlotBars);
  EXPECT_EQ(at(-23, h80 / 2 - 8), kLevelPlotBackground);  // half as high
  EXPECT_EQ(at(-75, h80 - 8), kLevelPlotBackground);      // no windows there
  EXPECT_EQ(image.pixel(LevelPlotX(-40, plot.width()), h80 / 2) & 0xFFFFFF, kLevelPlotThreshold);
  // Louder is further right, and digital silence left of everything.
  EXPECT_LT(LevelPlotX(-100, 396), LevelPlotX(-90, 396));
  EXPECT_LT(LevelPlotX(-40, 396), LevelPlotX(-39, 396));

  plot.SetHistogram({});
  plot.SetThreshold(std::nullopt);
  const QImage empty = plot.grab().toImage();
  EXPECT_EQ(empty.pixel(LevelPlotX(-57.5, plot.width()), h80 - 8) & 0xFFFFFF, kLevelPlotBackground);
  EXPECT_EQ(empty.pixel(LevelPlotX(-40, plot.width()), h80 / 2 - 20) & 0xFFFFFF, kLevelPlotBackground);
}

}  // namespace
}  // namespace zentova::app
