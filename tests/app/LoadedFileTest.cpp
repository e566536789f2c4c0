// The file loaded in the window: its lanes on the display, the scan's markers, marker edits
// with the mouse, adding the selection, playback and the cut of edited segments. The real
// window and display under Xvfb, SDL's dummy audio driver, recordings made by ffmpeg.
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <fstream>

#include "AppTestSupport.h"
#include "GLDrivers.h"
#include "TalkMedia.h"
#include "../analysis/WaveformReference.h"
#include "app/BatchHost.h"
#include "app/FormMain.h"
#include "app/FormSettings.h"
#include "app/LevelPlot.h"
#include "analysis/ScanPlan.h"
#include "app/TextFormats.h"
#include "analysis/WaveformSampling.h"
#include "graph/GraphGLRenderer.h"
#include "graph/render/Surface.h"

namespace zentova::app {
namespace {

namespace fs = std::filesystem;
using zentova::testing::MakeRecording;
using zentova::testing::RecordingSpec;
using zentova::testing::Tone;

RecordingSpec Spec(const std::string& codec, int channels, double duration, std::vector<Tone> tones) {
  RecordingSpec spec;
  spec.codec = codec;
  spec.channels = channels;
  spec.duration = duration;
  spec.tones = std::move(tones);
  return spec;
}

// Four loud stretches in ten seconds, one second each.
RecordingSpec FourStretches() { return Spec("aac", 2, 10.0, {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}, {7.0, 8.0}}); }

struct SegmentSpan {
  double start;
  double end;
  bool operator==(const SegmentSpan&) const = default;
};
void PrintTo(const SegmentSpan& s, std::ostream* os) { *os << s.start << ".." << s.end; }

class LoadedFileTest : public AppTest {
 protected:
  void TearDown() override {
    form.reset();
    AppTest::TearDown();
  }

  // The window as the user sees it once the program has started.
  void Start() {
    form = std::make_unique<TFormMain>(96);
    form->EditOtputFolder->setText(QString::fromStdString((files_.path() / "Out").string()));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ProcessEvents();
  }

  fs::path Copy(const RecordingSpec& spec, const std::string& name) {
    const fs::path target = files_.path() / name;
    fs::copy_file(MakeRecording(spec), target, fs::copy_options::overwrite_existing);
    return target;
  }
  static QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

  void Load(const fs::path& file) {
    form->LoadAudioFile(Q(file));
    WaitUntilIdle(*form);
    zentova::testing::KeepGLDriversLoaded();  // the display now draws with GL
    ProcessEvents();
  }
  // " Scan audio ", to its end.
  void Scan() {
    form->scanButton->click();
    WaitUntilIdle(*form);
  }
  graph::TGraphDisplayItem* Item() const { return form->graphDisplay->Items.GetItem(0); }

  std::vector<SegmentSpan> Segments() const {
    std::vector<SegmentSpan> spans;
    for (const auto& s : form->ScannedAudioSegments)
      spans.push_back({s->StartPosition, s->StartPosition + s->Duration});
    return spans;
  }
  // Marker pair i must sit where segment i starts and ends: on the same frame (a marker the
  // mouse moved lies where the mouse left it, between two frames).
  void ExpectMarkersMatchSegments() const {
    const auto& markers = Item()->Markers;
    ASSERT_EQ(markers.Count(), 2 * static_cast<int>(form->ScannedAudioSegments.size()));
    for (int i = 0; i < markers.Count(); ++i) {
      const TAudioSegmentClass& s = *form->ScannedAudioSegments[static_cast<std::size_t>(i / 2)];
      const double seconds = i % 2 == 0 ? s.StartPosition : s.StartPosition + s.Duration;
      EXPECT_EQ(form->SecondsToPosition(form->PositionToSeconds(markers[i]->Position)),
                form->SecondsToPosition(seconds))
          << "marker " << i;
      EXPECT_EQ(markers[i]->Color, i % 2 == 0 ? 0x0000FF00u : 0x00008000u) << "marker " << i;
      EXPECT_TRUE(markers[i]->Movable && markers[i]->Deletable);
    }
  }

  // The mouse on the display's view (zoom 1: the view spans the whole file).
  QWidget* Panel() const { return form->graphDisplay->PanelSample(); }
  double Seconds() const { return form->PositionToSeconds(Item()->Length()); }
  double PixelSeconds() const { return Seconds() / (Panel()->width() - 2); }
  QPoint PointAt(double seconds) const {
    return {static_cast<int>(std::lround(seconds / PixelSeconds())), Panel()->height() / 3};
  }
  void MoveTo(QPoint p) { QTest::mouseMove(Panel(), p); }
  void Click(Qt::MouseButton button, QPoint p) {
    MoveTo(p);
    QTest::mousePress(Panel(), button, {}, p);
    QTest::mouseRelease(Panel(), button, {}, p);
  }
  void Drag(QPoint from, QPoint to) {
    MoveTo(from);
    QTest::mousePress(Panel(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) MoveTo(from + (to - from) * step / 4);
    QTest::mouseRelease(Panel(), Qt::LeftButton, {}, to);
  }

  void InstallCutter(const std::string& body) {
    const fs::path cutter = exeFolder_.path() / "GPAC" / "mp4box";
    std::ofstream(cutter) << "#!/bin/sh\n" << body;
    ::chmod(cutter.c_str(), 0755);
  }

  QStringList MessageTexts() const {
    QStringList texts;
    for (const auto& m : interaction.messages) texts << m.text;
    return texts;
  }

  zentova::testing::TempDir files_;
  std::unique_ptr<TFormMain> form;
};

// ---------------------------------------------------------------- lanes

struct LaneCase {
  const char* codec;
  int channels;
  int budgetPosition;
  int axisYPoints;
};
void PrintTo(const LaneCase& c, std::ostream* os) {
  *os << c.codec << ", " << c.channels << " channel(s), budget position " << c.budgetPosition;
}

class LanesTest : public LoadedFileTest, public ::testing::WithParamInterface<LaneCase> {};

TEST_P(LanesTest, OneLanePerChannelHoldingThePeaksOfEveryStep) {
  const LaneCase c = GetParam();
  Start();
  form->FormSettings->vertexCountTrackBar->setValue(c.budgetPosition);
  const fs::path file = Copy(Spec(c.codec, c.channels, 10.0, zentova::testing::StandardTones()), "talk.m4a");
  Load(file);
  EXPECT_TRUE(interaction.messages.empty());
  EXPECT_EQ(form->LoadedFileName, Q(file));

  // What the file holds, decoded by the same library in one go.
  const TDecodingStream stream(file);
  ASSERT_TRUE(stream.IsOpen());
  std::vector<float> pcm(static_cast<std::size_t>(stream.Frames() * c.channels));
  ASSERT_EQ(audio::ChannelGetData(stream.Handle(), pcm.data(), static_cast<std::uint32_t>(pcm.size() * 4)),
            static_cast<std::int64_t>(pcm.size() * 4));
  // The budget and the step, written out.
  const std::int64_t budget = c.budgetPosition * 250000 / c.channels;
  const double exact = static_cast<double>(stream.Frames()) / budget + 0.5;
  const std::int64_t step = std::max<std::int64_t>(RoundHalfEven(exact), 1);
  const auto expected = ReferencePeaks(pcm, c.channels, step);

  const graph::TGraphDisplay3D& display = *form->graphDisplay;
  EXPECT_EQ(display.MaximumVertexCount, budget);
  EXPECT_TRUE(display.ShowCursor && display.SolidCursor && display.AllowQuickPlay);
  ASSERT_EQ(display.Items.Count(), 1);
  const graph::TGraphDisplayItem& item = *Item();
  EXPECT_EQ(item.DisplayType, graph::gdtMulti);
  EXPECT_EQ(item.MultiCount, c.channels);
  EXPECT_EQ(item.Length(), static_cast<double>(stream.Length()));
  EXPECT_EQ(item.SelectionStart, 0.0);
  EXPECT_EQ(item.SelectionEnd, item.Length());
  EXPECT_EQ(item.Caption.Text, QStringLiteral("talk.m4a"));
  EXPECT_EQ(item.Axis.AxisY.RangeType, graph::gdiartCustom);
  EXPECT_EQ(item.Axis.AxisY.CustomRangeMaximum, 1.0);
  EXPECT_EQ(item.Axis.AxisY.GridCount, 4);
  EXPECT_EQ(item.Axis.AxisY.Font.Font.pixelSize(), MulDiv(c.axisYPoints, 96, 72));
  ASSERT_EQ(item.GraphItems.Count(), c.channels);
  for (int k = 0; k < c.channels; ++k) {
    const graph::TGraphDisplayGraphItem& lane = *item.GraphItems[k];
    EXPECT_EQ(lane.Name, QStringLiteral("Channel %1").arg(k + 1));
    EXPECT_EQ(lane.Group, k);
    EXPECT_EQ(lane.Color, 0x00227722u);
    EXPECT_EQ(lane.BottomColor, 0x0000FF00u);
    ASSERT_EQ(lane.SampleCount(), stream.Frames() / step) << "lane " << k;
    const std::span<const float> values = lane.Records<float>();
    EXPECT_TRUE(std::equal(values.begin(), values.end(), expected[k].begin(), expected[k].end())) << "lane " << k;
  }
  EXPECT_EQ(form->ProgressBarCurrent->value(), 0);
  // The time captions under the lanes: a position is bytes of the file's float data.
  EXPECT_EQ(form->onDisplayNeedAxisXText(44100.0 * c.channels * 4 * 65.25), QStringLiteral("00:01:05.25"));
  EXPECT_EQ(display.OnNeedAxisXText(nullptr, Item(), 44100.0 * c.channels * 4 * 0.5), QStringLiteral("00:00:00.50"));
}

INSTANTIATE_TEST_SUITE_P(Files, LanesTest,
                         ::testing::Values(LaneCase{"aac", 1, 2, 8},      // mono: one lane
                                           LaneCase{"aac", 6, 2, 6},      // six lanes, smaller captions
                                           LaneCase{"alac", 2, 1, 8},     // smallest budget: step 4
                                           LaneCase{"alac", 2, 48, 8}));  // largest: every frame

TEST_F(LoadedFileTest, AClickShorterThanAStepShowsInItsLaneWhereTheScanSplits) {
  // One sample of 0.9 (a 0.05 Hz sine at its crest) at 5 s in 30 s of mono silence. The
  // smallest budget gives a step of 6 frames, and the click is the first frame of its bucket:
  // taking every 6th frame (the last of each bucket) would miss it.
  const fs::path file = Copy(Spec("alac", 1, 30.0, {{5.0, 5.0 + 1.0 / 44100, 0.9, 0.05}}), "click.m4a");
  Start();
  form->FormSettings->vertexCountTrackBar->setValue(1);
  Load(file);
  const std::span<const float> lane = Item()->GraphItems[0]->Records<float>();
  ASSERT_EQ(static_cast<std::int64_t>(lane.size()), 30 * 44100 / 6);
  const std::size_t bucket = 5 * 44100 / 6;
  EXPECT_NEAR(lane[bucket], 0.9f, 1e-3);
  EXPECT_EQ(std::count(lane.begin(), lane.end(), 0.0f), static_cast<std::ptrdiff_t>(lane.size() - 1));

  Scan();  // the scan splits on the same click
  ASSERT_EQ(form->ScannedAudioSegments.size(), 1u);
  EXPECT_NEAR(form->ScannedAudioSegments[0]->StartPosition, 5.0 - 0.1, 1e-3);
}

TEST_F(LoadedFileTest, CommandsThatWouldFreeTheLanesWaitWhileTheyAreFilled) {
  Start();
  const fs::path file = Copy(FourStretches(), "talk.m4a");
  form->AddAudioFileToList(Q(file));
  WaitUntilIdle(*form);
  std::vector<std::vector<bool>> seen;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (form->CurrentBusy() != TFormMain::Busy::Load) return;
    seen.push_back({form->loadFileButton->isEnabled(), form->closeButton->isEnabled(), form->closeAction->isEnabled(),
                    form->scanButton->isEnabled(), form->clearResultsButton->isEnabled(),
                    form->addSelectionButton->isEnabled(), form->performCutButton->isEnabled(),
                    form->addFilesButton->isEnabled(), form->removeFilesButton->isEnabled(),
                    form->clearListButton->isEnabled(), form->processListButton->isEnabled(), form->acceptDrops()});
    // Reached another way, they do nothing either.
    form->onCloseClicked();
    form->onScanClicked();
    form->LoadAudioFile(Q(file));
    form->onClearListClicked();
  });
  probe.start(0);
  Load(file);
  probe.stop();

  ASSERT_FALSE(seen.empty());
  for (const auto& enabled : seen) EXPECT_EQ(std::count(enabled.begin(), enabled.end(), true), 0);
  EXPECT_EQ(form->LoadedFileName, Q(file));
  EXPECT_EQ(form->graphDisplay->Items.Count(), 1);
  EXPECT_GT(Item()->GraphItems[0]->SampleCount(), 0);
  EXPECT_TRUE(form->ScannedAudioSegments.empty());
  EXPECT_EQ(form->ListViewFiles->topLevelItemCount(), 1);
  for (QWidget* w : std::initializer_list<QWidget*>{form->loadFileButton, form->closeButton, form->scanButton,
                                                    form->clearListButton, form->performCutButton})
    EXPECT_TRUE(w->isEnabled());
}

TEST_F(LoadedFileTest, AFileThatCannotBeOpenedLeavesTheLoadedOneAsItWas) {
  Start();
  const fs::path file = Copy(FourStretches(), "talk.m4a");
  Load(file);
  Scan();
  const audio::HSTREAM channel = form->LoadedChannel;
  std::ofstream(files_.path() / "broken.m4a") << "no audio here";
  Load(files_.path() / "broken.m4a");
  EXPECT_EQ(MessageTexts(), QStringList{QStringLiteral("Error opening audio file!")});
  EXPECT_EQ(interaction.messages[0].button, MessageButton::Ok);
  EXPECT_EQ(form->LoadedFileName, Q(file));
  EXPECT_EQ(form->LoadedChannel, channel);
  EXPECT_EQ(Item()->Markers.Count(), 8);

  form->closeButton->click();
  EXPECT_TRUE(form->LoadedFileName.isEmpty());
  EXPECT_EQ(form->graphDisplay->Items.Count(), 0);
  EXPECT_EQ(form->optionsGroupBox->height(), form->optionsGroupBox->minimumSizeHint().height());  // collapsed
  EXPECT_EQ(form->ScannedAudioSegments.size(), 4u);  // kept for the next load
  form->clearResultsButton->click();                 // nothing loaded: nothing happens
  form->addSelectionButton->click();
  EXPECT_EQ(form->ScannedAudioSegments.size(), 4u);
  Scan();
  EXPECT_EQ(MessageTexts().last(), QStringLiteral("Please load an audio file first."));
}

// ---------------------------------------------------------------- segments and markers

TEST_F(LoadedFileTest, AScanShowsEverySegmentAsAMarkerPairAndAScanReplacesTheLast) {
  Start();
  const fs::path file = Copy(FourStretches(), "talk.m4a");
  Load(file);
  const auto direct = [&](int minSilenceMs) {
    std::vector<SegmentSpan> spans;
    for (const TAudioSegment& s : ScanAudioForLoudParts(file, minSilenceMs / 1000.0, 0.1, 0.1, -0.1))
      spans.push_back({s.StartPosition, s.StartPosition + s.Duration});
    return spans;
  };
  for (int minSilenceMs : {500, 1200}) {
    form->SpinEditMinSilenceLength->setValue(minSilenceMs);
    Scan();
    EXPECT_EQ(Segments(), direct(minSilenceMs)) << minSilenceMs << " ms";
    ExpectMarkersMatchSegments();
  }
  EXPECT_EQ(Segments().size(), 1u);  // 1.2 s of silence is more than any pause here
  EXPECT_EQ(form->ProgressBarCurrent->value(), 0);

  // Loading a file again takes the markers away with the old item; the segments stay.
  const std::vector<SegmentSpan> scanned = Segments();
  Load(file);
  EXPECT_EQ(Item()->Markers.Count(), 0);
  EXPECT_EQ(Segments(), scanned);

  form->clearResultsButton->click();
  EXPECT_TRUE(form->ScannedAudioSegments.empty());
  EXPECT_EQ(Item()->Markers.Count(), 0);
}

struct DeleteCase {
  int marker;                  // the marker the user deletes
  std::vector<int> remaining;  // the segments left, by their number before
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << "marker " << c.marker; }

class DeleteMarkerTest : public LoadedFileTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteMarkerTest, DeletingEitherMarkerOfAPairDeletesItsSegment) {
  Start();
  Load(Copy(FourStretches(), "talk.m4a"));
  Scan();
  const std::vector<SegmentSpan> before = Segments();
  ASSERT_EQ(before.size(), 4u);

  const graph::TGraphDisplayMarker* marker = Item()->Markers[GetParam().marker];
  Click(Qt::RightButton, PointAt(form->PositionToSeconds(marker->Position)));

  std::vector<SegmentSpan> expected;
  for (int k : GetParam().remaining) expected.push_back(before[static_cast<std::size_t>(k)]);
  EXPECT_EQ(Segments(), expected);
  ExpectMarkersMatchSegments();
}

INSTANTIATE_TEST_SUITE_P(Markers, DeleteMarkerTest,
                         ::testing::Values(DeleteCase{3, {0, 2, 3}},    // the end of segment 2 of 4
                                           DeleteCase{2, {0, 2, 3}},    // its start
                                           DeleteCase{0, {1, 2, 3}},    // the first marker
                                           DeleteCase{7, {0, 1, 2}}));  // the last

struct SelectionCase {
  bool scanFirst;
  double from, to;  // seconds selected with the mouse; to < 0: no selection made
};
void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << (c.scanFirst ? "after a scan, " : "") << c.from << ".." << c.to;
}

class AddSelectionTest : public LoadedFileTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(AddSelectionTest, TheSelectionIsAppendedAsASegment) {
  const SelectionCase c = GetParam();
  Start();
  Load(Copy(FourStretches(), "talk.m4a"));
  if (c.scanFirst) Scan();
  std::vector<SegmentSpan> expected = Segments();
  if (c.to >= 0) {
    Click(Qt::LeftButton, PointAt(c.from));  // the start of the selection
    Click(Qt::RightButton, PointAt(c.to));   // its end
  }
  const double start = form->PositionToSeconds(Item()->SelectionStart);
  const double end = form->PositionToSeconds(Item()->SelectionEnd);
  EXPECT_NEAR(start, c.to >= 0 ? c.from : 0.0, PixelSeconds());
  EXPECT_NEAR(end, c.to >= 0 ? c.to : Seconds(), PixelSeconds());
  form->addSelectionButton->click();
  expected.push_back({start, end});
  EXPECT_EQ(Segments(), expected);
  ExpectMarkersMatchSegments();
}

INSTANTIATE_TEST_SUITE_P(Selections, AddSelectionTest,
                         ::testing::Values(SelectionCase{true, 2.0, 4.5},  // after the scan's, out of order
                                           SelectionCase{false, 0, -1}));  // nothing selected: the whole file

TEST_F(LoadedFileTest, DraggingAStartMarkerShortensItsSegmentAndTheCutFollows) {
  const fs::path bin = zentova::testing::BinDir();
  if (!fs::exists(bin / "GPAC" / "mp4box")) GTEST_SKIP() << "the cutter is not built";
  SetExecutableFile(bin / "zentova");
  Start();
  Load(Copy(FourStretches(), "talk.m4a"));
  Scan();
  const std::vector<SegmentSpan> before = Segments();
  ASSERT_EQ(before.size(), 4u);

  // The start of segment 3, one second to the right.
  Drag(PointAt(before[2].start), PointAt(before[2].start + 1.0));
  const std::vector<SegmentSpan> after = Segments();
  ASSERT_EQ(after.size(), 4u);
  const double moved = form->PositionToSeconds(Item()->Markers[4]->Position);
  EXPECT_NEAR(moved, before[2].start + 1.0, 1.5 * PixelSeconds());
  EXPECT_EQ(after[2].start, moved);
  EXPECT_NEAR(after[2].end, before[2].end, 1e-9);  // the end stays
  for (int k : {0, 1, 3}) EXPECT_EQ(after[k], before[k]);
  ExpectMarkersMatchSegments();

  form->performCutButton->click();
  WaitUntilIdle(*form);
  EXPECT_EQ(MessageTexts(), QStringList{QStringLiteral("Processing finished, 4 cut(s) saved.")});
  for (int k = 0; k < 4; ++k) {
    const auto pcm =
        zentova::testing::DecodeWithFfmpeg(files_.path() / "Out" / ("talk - 00" + std::to_string(k + 1) + ".m4a"));
    const double seconds = static_cast<double>(pcm.frames()) / pcm.sampleRate;
    EXPECT_NEAR(seconds, after[k].end - after[k].start, 0.02) << "output " << k + 1;
    if (k == 2) {
      EXPECT_NEAR(seconds, before[k].end - before[k].start - 1.0, 0.02 + 1.5 * PixelSeconds());
    }
  }
}

// ---------------------------------------------------------------- rescans as you type

// What one scan of the file with these parameters finds.
std::vector<SegmentSpan> DirectScan(const fs::path& file, int minSilenceMs, int volumePercent) {
  std::vector<SegmentSpan> spans;
  for (const TAudioSegment& s : ScanAudioForLoudParts(file, minSilenceMs / 1000.0, volumePercent / 100.0, 0.1, -0.1))
    spans.push_back({s.StartPosition, s.StartPosition + s.Duration});
  return spans;
}

// The user types a new value into a parameter field.
void TypeInto(QSpinBox* spin, int value) {
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, QString::number(value));
}

TEST_F(LoadedFileTest, ChangingTheThresholdRescansAndTheStatusBarSumsUpTheSegments) {
  // Loud at 1-3 s and 6-8 s, a quieter stretch (5 % of full scale) at 4-5 s.
  const fs::path file = Copy(Spec("aac", 2, 10.0, {{1.0, 3.0, 0.5}, {4.0, 5.0, 0.05}, {6.0, 8.0, 0.5}}), "talk.m4a");
  Start();
  Load(file);
  auto expectShown = [&](int volumePercent) {
    const std::vector<SegmentSpan> expected = DirectScan(file, 500, volumePercent);
    EXPECT_EQ(Segments(), expected) << volumePercent << " %";
    ExpectMarkersMatchSegments();
    double loud = 0;
    for (const SegmentSpan& s : expected) loud += s.end - s.start;
    EXPECT_EQ(form->StatusPanel0->text(), SegmentSummaryText(expected.size(), loud, Seconds()));
    EXPECT_TRUE(form->StatusPanel1->text().isEmpty());
  };
  Scan();
  expectShown(10);
  ASSERT_EQ(Segments().size(), 2u);

  TypeInto(form->SpinEditMaxSilenceVolume, 2);  // no " Scan audio ": the pause of the field scans
  WaitUntilIdle(*form);
  expectShown(2);
  ASSERT_EQ(Segments().size(), 3u);  // the quieter stretch now counts
  EXPECT_TRUE(form->StatusPanel0->text().startsWith(QStringLiteral("3 segments, 0:00:0")));
}

// "Auto", the target range and the least length rescan the loaded file from its index as the
// four parameters do, and survive a restart; the chosen value takes the volume field's place.
TEST_F(LoadedFileTest, AutoAndTheTargetFieldsDriveTheMarkers) {
  testing::TalkSpec spec;
  spec.speechPeakDb = -20;
  spec.noiseRmsDb = -60;
  const testing::TalkRecording talk = testing::MakeTalkRecording(spec);
  const fs::path file = files_.path() / "talk.m4a";
  fs::copy_file(talk.file, file);
  Start();
  Load(file);
  const TSilenceIndex* index = form->LoadedSilenceIndex();
  ASSERT_TRUE(index);
  TLevelPlot& plot = *form->FormSettings->LevelPlot;
  EXPECT_EQ(plot.Histogram().counts, LevelHistogramOf(*index).counts);
  EXPECT_EQ(plot.Threshold(), 0.1);  // the field's 10 %
  auto expectShown = [&](const TScanParameters& p) {
    std::vector<SegmentSpan> expected;
    for (const TAudioSegment& s : ScanIndexWithParameters(*index, p).segments)
      expected.push_back({s.StartPosition, s.StartPosition + s.Duration});
    EXPECT_EQ(Segments(), expected);
    ExpectMarkersMatchSegments();
  };
  TScanParameters p = form->CurrentScanParameters();
  ASSERT_FALSE(p.AutomaticThreshold);
  ASSERT_EQ(p.Parts.TargetMax, 0);  // empty fields: off

  form->CheckBoxAutoVolume->click();
  WaitUntilIdle(*form);
  p.AutomaticThreshold = true;
  const double chosen = ChooseThreshold(*index, p).threshold;
  expectShown(p);
  EXPECT_EQ(Segments().size(), talk.paragraphs.size());
  EXPECT_FALSE(form->SpinEditMaxSilenceVolume->isVisible());
  EXPECT_TRUE(form->EditAutoVolume->isVisible() && form->EditAutoVolume->isReadOnly());
  EXPECT_EQ(form->EditAutoVolume->text().toStdString(), FormatPercent(chosen));
  EXPECT_EQ(plot.Threshold(), chosen);

  // Parts shorter than a paragraph: cut inside them, and the status bar says so.
  const double paragraph = talk.paragraphs[1].second - talk.paragraphs[1].first;
  form->EditTargetMin->setText(QStringLiteral("0:01"));
  form->EditTargetMax->setText(QString::number(paragraph / 2, 'f', 3));
  WaitUntilIdle(*form);
  p.Parts.TargetMin = 1;
  p.Parts.TargetMax = std::stod(form->EditTargetMax->text().toStdString());
  expectShown(p);
  EXPECT_GT(Segments().size(), talk.paragraphs.size());
  EXPECT_TRUE(form->StatusPanel1->text().startsWith(QStringLiteral("Part "))) << form->StatusPanel1->text().toStdString();

  // No target, a least length longer than the file: one part.
  form->EditTargetMax->clear();
  TypeInto(form->SpinEditMinLength, 600000);
  WaitUntilIdle(*form);
  p.Parts = {};
  p.Parts.MinLength = 600;
  expectShown(p);
  EXPECT_EQ(Segments().size(), 1u);

  // Kept in the settings file: the next start has them; the volume the user typed waits.
  form.reset();
  Start();
  EXPECT_TRUE(form->CheckBoxAutoVolume->isChecked());
  EXPECT_EQ(form->EditTargetMin->text(), QStringLiteral("0:01"));
  EXPECT_EQ(form->SpinEditMinLength->value(), 600000);
  EXPECT_EQ(form->SpinEditMaxSilenceVolume->value(), 10);
  EXPECT_TRUE(form->EditAutoVolume->text().isEmpty());  // no file loaded
  form->CheckBoxAutoVolume->click();
  EXPECT_TRUE(form->SpinEditMaxSilenceVolume->isVisible());
}

// Talk over room noise close to the voice: "Auto" reads the levels of windows as long as the
// minimum silence, and the level plot shows those, with the chosen threshold on them.
TEST_F(LoadedFileTest, AutoOverLoudNoiseShowsThePauseWindowsItChoseFrom) {
  const testing::TalkRecording talk = testing::MakeTalkRecording(testing::NoiseCloseToTheVoice());
  const fs::path file = files_.path() / "noisy.m4a";
  fs::copy_file(talk.file, file);
  Start();
  form->CheckBoxAutoVolume->click();
  Load(file);
  const TSilenceIndex* index = form->LoadedSilenceIndex();
  ASSERT_TRUE(index);
  TypeInto(form->SpinEditMinSilenceLength, 1000);
  WaitUntilIdle(*form);
  const TLevelAnalysis levels = AnalyseLevels(*index, 1.0);
  ASSERT_TRUE(levels.pauseWindows);
  const TLevelPlot& plot = *form->FormSettings->LevelPlot;
  EXPECT_EQ(plot.Histogram().counts, levels.histogram.counts);
  EXPECT_EQ(plot.Threshold(), levels.threshold);
  EXPECT_EQ(form->EditAutoVolume->text().toStdString(), FormatPercent(levels.threshold));
  EXPECT_EQ(Segments().size(), talk.paragraphs.size());
}

TEST_F(LoadedFileTest, ChaptersBecomeTitledSegmentsThatAParameterChangeKeeps) {
  const fs::path plain = Copy(Spec("aac", 2, 10.0, {{1.0, 3.0, 0.5}, {6.0, 8.0, 0.5}}), "talk.m4a");
  const fs::path book = zentova::testing::WithChapters(
      plain, {{0.0, "Opening"}, {3.5, "Zwischenspiel \u00fc"}, {7.0, "End"}}, 10.0, files_.path());
  Start();
  EXPECT_FALSE(form->chaptersAction->isEnabled());
  Load(plain);
  EXPECT_FALSE(form->chaptersAction->isEnabled());  // no chapters
  Load(book);
  ASSERT_TRUE(form->chaptersAction->isEnabled());
  form->chaptersAction->trigger();
  const std::vector<SegmentSpan> shown = Segments();
  const double ends[][2] = {{0.0, 3.5}, {3.5, 7.0}, {7.0, Seconds()}};
  const char* titles[] = {"Opening", "Zwischenspiel \u00fc", "End"};
  ASSERT_EQ(shown.size(), 3u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_NEAR(shown[i].start, ends[i][0], 0.002) << i;
    EXPECT_NEAR(shown[i].end, ends[i][1], 0.002) << i;
    EXPECT_EQ(form->ScannedAudioSegments[i]->Label, titles[i]);
  }
  ExpectMarkersMatchSegments();
  EXPECT_TRUE(form->StatusPanel0->text().startsWith(QStringLiteral("3 segments, ")));

  // They are the user's segments now: the parameters' pause leaves them to " Scan audio ".
  TypeInto(form->SpinEditMaxSilenceVolume, 2);
  WaitUntilIdle(*form);
  EXPECT_EQ(Segments(), shown);
  EXPECT_EQ(form->StatusPanel1->text(), QStringLiteral("Parameters changed: \" Scan audio \" applies them."));

  form->closeButton->click();
  EXPECT_FALSE(form->chaptersAction->isEnabled());
}

TEST_F(LoadedFileTest, AHandEditedMarkerSurvivesAParameterChangeUntilScanAudio) {
  const fs::path file = Copy(FourStretches(), "talk.m4a");
  Start();
  Load(file);
  Scan();
  const std::vector<SegmentSpan> scanned = Segments();
  ASSERT_EQ(scanned.size(), 4u);
  Drag(PointAt(scanned[2].start), PointAt(scanned[2].start + 1.0));  // the start of segment 3
  const std::vector<SegmentSpan> edited = Segments();
  ASSERT_NE(edited, scanned);
  const QString summary = form->StatusPanel0->text();
  EXPECT_TRUE(summary.startsWith(QStringLiteral("4 segments, "))) << summary.toStdString();

  form->SpinEditMinSilenceLength->setValue(1200);  // would join everything into one segment
  WaitUntilIdle(*form);
  EXPECT_EQ(Segments(), edited);
  ExpectMarkersMatchSegments();
  EXPECT_EQ(form->StatusPanel0->text(), summary);
  EXPECT_EQ(form->StatusPanel1->text(), QStringLiteral("Parameters changed: \" Scan audio \" applies them."));

  Scan();
  EXPECT_EQ(Segments(), DirectScan(file, 1200, 10));
  ExpectMarkersMatchSegments();
  EXPECT_TRUE(form->StatusPanel0->text().startsWith(QStringLiteral("1 segment, "))) << form->StatusPanel0->text().toStdString();
  EXPECT_TRUE(form->StatusPanel1->text().isEmpty());

  // After a scan, the fields rescan by themselves again.
  form->SpinEditMinSilenceLength->setValue(500);
  WaitUntilIdle(*form);
  EXPECT_EQ(Segments(), DirectScan(file, 500, 10));
}

// ---------------------------------------------------------------- abort and closing

// How many of this process's open files are `file`.
int OpenDescriptorsOn(const fs::path& file) {
  int count = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target == fs::canonical(file)) ++count;
  }
  return count;
}

enum class StopBy { Abort, Closing };
void PrintTo(StopBy how, std::ostream* os) { *os << (how == StopBy::Abort ? "Abort" : "closing the window"); }

class StopLoadTest : public LoadedFileTest, public ::testing::WithParamInterface<StopBy> {};

TEST_P(StopLoadTest, LeavesTheWindowAsItWasAndNothingOpen) {
  const fs::path before = Copy(FourStretches(), "before.m4a");
  const fs::path next = Copy(Spec("aac", 2, 60.0, {{1.0, 59.0}}), "next.m4a");
  Start();
  Load(before);
  Scan();
  form->LoadAudioFile(Q(next));
  ASSERT_EQ(form->CurrentBusy(), TFormMain::Busy::Load);
  if (GetParam() == StopBy::Abort)
    form->abortButton->click();
  else
    form->close();
  WaitUntilIdle(*form);
  ProcessEvents();  // the window closes once the load has stopped

  EXPECT_EQ(form->isVisible(), GetParam() == StopBy::Abort);
  EXPECT_TRUE(interaction.messages.empty());
  EXPECT_EQ(form->LoadedFileName, Q(before));
  ASSERT_EQ(form->graphDisplay->Items.Count(), 1);
  EXPECT_EQ(Item()->Caption.Text, QStringLiteral("before.m4a"));
  EXPECT_EQ(Item()->Markers.Count(), 8);
  EXPECT_EQ(form->ProgressBarCurrent->value(), 0);
  EXPECT_EQ(OpenDescriptorsOn(next), 0);  // no stream of it is left
  EXPECT_TRUE(form->loadFileButton->isEnabled() && form->scanButton->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Ways, StopLoadTest, ::testing::Values(StopBy::Abort, StopBy::Closing));

// ---------------------------------------------------------------- playback

TEST_F(LoadedFileTest, PlayAdvancesPauseHoldsStopReturnsToTheStart) {
  Start();
  Load(Copy(Spec("aac", 2, 30.0, {{1.0, 29.0}}), "long.m4a"));
  graph::TGraphDisplay3D& display = *form->graphDisplay;
  auto position = [&] { return form->onDisplayNeedPlaybackPosition(); };
  auto status = [&] { return form->onDisplayNeedPlayStatus(); };
  EXPECT_EQ(status(), graph::gdpsStoped);

  form->playButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(position() > 0, 5000);
  EXPECT_EQ(status(), graph::gdpsPlaying);
  EXPECT_TRUE(display.IsPlaying());

  form->pauseButton->click();
  EXPECT_EQ(status(), graph::gdpsPaused);
  const double held = position();
  QTest::qWait(200);
  EXPECT_EQ(position(), held);

  form->pauseButton->click();  // resumes
  QTRY_VERIFY_WITH_TIMEOUT(position() > held, 5000);
  EXPECT_EQ(status(), graph::gdpsPlaying);

  form->stopButton->click();
  EXPECT_EQ(status(), graph::gdpsStoped);
  EXPECT_EQ(position(), 0.0);

  // The middle button plays from where it is pressed, and space pauses.
  const double at = 20.0;
  Click(Qt::MiddleButton, PointAt(at));
  QTRY_VERIFY_WITH_TIMEOUT(form->PositionToSeconds(position()) > at, 5000);
  EXPECT_LT(form->PositionToSeconds(position()), at + 5.0);
  EXPECT_EQ(status(), graph::gdpsPlaying);
  display.OnPause(&display, Item());
  EXPECT_EQ(status(), graph::gdpsPaused);
}

TEST_F(LoadedFileTest, TheLoadedFileIsDrawnAndTheCursorFollowsPlayback) {
  Start();
  Load(Copy(FourStretches(), "talk.m4a"));  // loud 1-2, 3-4, 5-6 and 7-8 s of 10
  graph::TGraphDisplay3D& display = *form->graphDisplay;
  ASSERT_TRUE(display.Active());
  auto& gl = static_cast<graph::TGraphDisplayGLRenderer&>(*display.Renderer());
  QTest::qWait(display.AnimationDuration + 100);  // the cursor shows once the lanes have turned in
  auto shown = [&] {
    EXPECT_TRUE(QTest::qWaitFor([&] { return gl.Surface()->IsExposedNow(); }, 5000));
    display.Render();
    return QGuiApplication::primaryScreen()->grabWindow(gl.Surface()->winId()).toImage().convertToFormat(
        QImage::Format_RGB32);
  };
  // Columns are read where the view puts a time: the surface spans the sample panel.
  auto column = [&](const QImage& image, double seconds) {
    return static_cast<int>(std::lround(seconds / Seconds() * (image.width() - 2)));
  };
  auto count = [](const QImage& image, int x, auto is) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) n += is(QColor(image.pixel(x, y))) ? 1 : 0;
    return n;
  };
  const auto green = [](const QColor& c) { return c.green() > 80 && c.green() > 2 * c.red() && c.green() > 2 * c.blue(); };
  const auto white = [](const QColor& c) { return std::min({c.red(), c.green(), c.blue()}) > 150; };

  const QImage still = shown();
  ASSERT_FALSE(still.isNull());
  for (double loud : {1.5, 3.5, 5.5, 7.5}) EXPECT_GT(count(still, column(still, loud), green), still.height() / 4) << loud;
  for (double quiet : {2.7, 4.7, 8.7}) EXPECT_LT(count(still, column(still, quiet), green), still.height() / 20) << quiet;

  // Played from 5 s for a moment and paused: the cursor stands where playback is.
  form->onDisplayPlay(form->SecondsToPosition(5.0));
  QTest::qWait(300);
  form->pauseButton->click();
  const double at = form->PositionToSeconds(form->onDisplayNeedPlaybackPosition());
  ASSERT_GT(at, 5.0);
  const QImage playing = shown();
  std::vector<int> cursor;  // (the edges of the selection, the whole file, are bright too)
  for (int x = 3; x < playing.width() - 3; ++x)
    if (count(playing, x, white) > playing.height() / 2) cursor.push_back(x);
  ASSERT_FALSE(cursor.empty());
  EXPECT_NEAR(cursor.front(), column(playing, at), 3);
  EXPECT_NEAR(cursor.back(), column(playing, at), 3);
}

// ---------------------------------------------------------------- failures

TEST_F(LoadedFileTest, ACutThatFailsSaysWhy) {
  Start();
  InstallCutter("echo 'Error: the source cannot be cut here' >&2\nexit 1\n");
  Load(Copy(FourStretches(), "talk.m4a"));
  Scan();
  form->performCutButton->click();
  WaitUntilIdle(*form);
  ASSERT_EQ(interaction.messages.size(), 1u);
  EXPECT_EQ(interaction.messages[0].kind, MessageKind::Information);
  QString expected = QStringLiteral("Processing finished, 0 cut(s) saved.\n\n4 problem(s):");
  for (int k = 1; k <= 4; ++k)
    expected += QStringLiteral("\ntalk - 00%1.m4a: not saved: Error: the source cannot be cut here").arg(k);
  EXPECT_EQ(interaction.messages[0].text, expected);
}

TEST(ClosingTextTest, ListsTheFirstProblemsAndCountsTheRest) {
  EXPECT_EQ(ClosingTextWithProblems("Done.", {}), "Done.");
  std::vector<std::string> problems;
  for (int i = 1; i <= 12; ++i) problems.push_back("p" + std::to_string(i));
  EXPECT_EQ(ClosingTextWithProblems("Done.", problems),
            "Done.\n\n12 problem(s):\np1\np2\np3\np4\np5\np6\np7\np8\np9\np10\n... and 2 more.");
}

// ---------------------------------------------------------------- files given at start

TEST_F(LoadedFileTest, FilesGivenAtStartAreListedAfterTheLastRunsAndTheFirstIsLoaded) {
  const fs::path earlier = Copy(FourStretches(), "earlier.m4a");
  const fs::path given = Copy(FourStretches(), "given.m4a");
  std::ofstream(files_.path() / "damaged.m4a") << "not audio";
  std::filesystem::create_directories(LastList().parent_path());
  {
    const QByteArray bytes = EncodeFileList({Q(earlier)});
    std::ofstream(LastList(), std::ios::binary).write(bytes.constData(), bytes.size());
  }
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(Q(files_.path()));
  form = std::make_unique<TFormMain>(96);
  form->OpenFilesAtStart({QStringLiteral("damaged.m4a"), QStringLiteral("given.m4a"), QStringLiteral("notes.txt")});
  form->show();
  ProcessEvents();
  WaitUntilIdle(*form);
  zentova::testing::KeepGLDriversLoaded();
  QDir::setCurrent(cwd);

  EXPECT_EQ(form->ListedFiles(), (QStringList{Q(earlier), Q(given)}));
  EXPECT_EQ(form->LoadedFileName, Q(given));
  EXPECT_TRUE(form->ListViewFiles->topLevelItem(1)->isSelected());
  // The damaged file is named, not passed over in silence.
  const QStringList texts = MessageTexts();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[0], Q(files_.path() / "notes.txt") + QStringLiteral("\nFile format not supported."));
  EXPECT_TRUE(texts[1].contains(QLatin1Char('\n') + Q(files_.path() / "damaged.m4a") + QStringLiteral(": ")))
      << texts[1].toStdString();
}

}  // namespace
}  // namespace zentova::app
