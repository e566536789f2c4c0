// " Perform the cut " and " Process the list " in the window: with a stand-in cutter that
// copies and logs, and with the real one; the message boxes, the bars, "Abort", the commands
// locked during a batch and closing the window meanwhile.
#include <sys/stat.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AppTestSupport.h"
#include "app/FormMain.h"
#include "app/FormSettings.h"

namespace zentova::app {
namespace {

namespace fs = std::filesystem;
using zentova::testing::MakeRecording;
using zentova::testing::StandardSpec;

// A stand-in cutter: logs its arguments beside itself and copies the source to the output.
void InstallFakeCutter(const fs::path& file) {
  // The folder may not exist yet, as with the legacy copy's. The script appends every call's
  // arguments to calls.log beside itself, takes the word after -v as the source and the word after
  // -out as the output, and copies one to the other, so each "cut" is a whole copy of the source
  // rather than a segment.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n"
                         "echo \"$*\" >> \"$(dirname \"$0\")/calls.log\"\n"
                         "while [ $# -gt 0 ]; do\n"
                         "  case \"$1\" in -v) src=\"$2\"; shift;; -out) out=\"$2\"; shift;; esac\n"
                         "  shift\n"
                         "done\n"
                         "cp \"$src\" \"$out\"\n";
  ::chmod(file.c_str(), 0755);
}

// The cuts asked of the cutter; the batch also asks it once whether it is ours (--version).
std::vector<std::string> Calls(const fs::path& cutter) {
  // When the cutter never ran there is no log; the stream then fails at once and an empty list
  // comes back.
  std::ifstream in(cutter.parent_path() / "calls.log");
  std::vector<std::string> lines;
  // Only lines that are exactly "--version" are dropped, so a cut whose arguments happen to
  // contain that text still counts.
  for (std::string line; std::getline(in, line);)
    if (line != "--version") lines.push_back(line);
  return lines;
}

// A folder never made, because nothing was saved, gives an empty list rather than an error.
std::vector<std::string> Outputs(const fs::path& folder) {
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorted because directory iteration order is not fixed, so the tests can compare against a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

class BatchWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    cutter_ = exeFolder_.path() / "GPAC" / "mp4box";
    InstallFakeCutter(cutter_);
    form = std::make_unique<TFormMain>(96);
    form->show();
    ProcessEvents();
    // Expected call strings below join this folder and a file name with '/', which relies on the
    // text having no trailing separator.
    form->EditOtputFolder->setText(QString::fromStdString((files_.path() / "Out").string()));  // no trailing '/'
  }

  fs::path Recording(const std::string& name) {
    const fs::path target = files_.path() / name;
    // Every name gets its own copy of the same generated recording, overwritten if present, so any
    // number of list entries can share one source.
    fs::copy_file(MakeRecording(StandardSpec("aac", 2, ".m4a")), target, fs::copy_options::overwrite_existing);
    return target;
  }
  void AddToList(const std::vector<std::string>& names) {
    for (const std::string& name : names) form->AddAudioFileToList(QString::fromStdString(Recording(name).string()));
    // A single wait covers all the additions, since each one may start background work.
    WaitUntilIdle(*form);
  }
  // A command, and what it starts, to its end.
  void Run(QToolButton* command) {
    command->click();
    WaitUntilIdle(*form);
  }
  fs::path Out() const { return files_.path() / "Out"; }
  QStringList MessageTexts() const {
    QStringList texts;
    for (const auto& m : interaction.messages) texts << m.text;
    return texts;
  }

  zentova::testing::TempDir files_;
  fs::path cutter_;
  std::unique_ptr<TFormMain> form;
};

TEST_F(BatchWindowTest, PerformTheCutSavesEverySegmentOfTheLoadedFile) {
  form->LoadedFileName = QString::fromStdString(Recording("talk.m4a").string());
  for (auto [start, duration] : {std::pair{0.9, 2.2}, {3.9, 0.7}, {5.9, 3.2}})
    form->ScannedAudioSegments.push_back(std::make_unique<TAudioSegmentClass>(TAudioSegmentClass{start, duration, {}, {}}));
  Run(form->performCutButton);

  ASSERT_EQ(interaction.messages.size(), 1u);
  EXPECT_EQ(interaction.messages[0].text, QStringLiteral("Processing finished, 3 cut(s) saved."));
  EXPECT_EQ(interaction.messages[0].kind, MessageKind::Information);
  EXPECT_EQ(interaction.messages[0].button, MessageButton::Ok);
  EXPECT_EQ(Outputs(Out()), (std::vector<std::string>{"talk - 001.m4a", "talk - 002.m4a", "talk - 003.m4a"}));
  const std::vector<std::string> calls = Calls(cutter_);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_NE(calls[0].find("-splitx 0.900:3.100 -v " + files_.path().string() + "/talk.m4a -out " + Out().string() +
                          "/talk - 001.m4a"),
            std::string::npos)
      << calls[0];
  EXPECT_NE(calls[2].find("-splitx 5.900:9.100"), std::string::npos) << calls[2];
  // After a cut the progress bar keeps its last value, one step per segment, whereas a batch
  // resets its own bar to 0.
  EXPECT_EQ(form->ProgressBarCurrent->value(), 3);  // left at its last position
  // The segments survive the cut, so the same cut can be performed again.
  EXPECT_EQ(form->ScannedAudioSegments.size(), 3u);
  EXPECT_TRUE(form->performCutButton->isEnabled());
}

// The settings window's tag choices are what the cut and the batch read, as they change.
TEST_F(BatchWindowTest, TheSettingsTagChoicesReachTheCut) {
  // No tag option is on at start. The values are read straight after the widgets change, with no
  // separate apply step in between.
  EXPECT_FALSE(form->ControlValues.Get().partTags.Any());
  form->FormSettings->CheckBoxNumberTracks->setChecked(true);
  form->FormSettings->CheckBoxTitles->setChecked(true);
  form->FormSettings->EditTitlePattern->setText(QStringLiteral("Part {n} of {N}"));
  const TPartTagOptions tags = form->ControlValues.Get().partTags;
  EXPECT_TRUE(tags.numberTracks);
  EXPECT_EQ(tags.titlePattern, "Part {n} of {N}");
}

TEST_F(BatchWindowTest, PerformTheCutWithoutSegmentsSaysSo) {
  // No file is loaded and no segments exist, so the cut refuses before it reaches the cutter.
  Run(form->performCutButton);
  ASSERT_EQ(interaction.messages.size(), 1u);
  EXPECT_EQ(interaction.messages[0].text, QStringLiteral("There are no segments specified."));
  EXPECT_EQ(interaction.messages[0].kind, MessageKind::Error);
  EXPECT_EQ(interaction.messages[0].button, MessageButton::Cancel);
  EXPECT_TRUE(Calls(cutter_).empty());
}

TEST_F(BatchWindowTest, AnEmptyListSaysToAddFilesFirst) {
  Run(form->processListButton);
  EXPECT_EQ(MessageTexts(), QStringList{QStringLiteral("Please add input files to the batch list first.")});
  EXPECT_EQ(interaction.messages[0].button, MessageButton::Cancel);
}

TEST_F(BatchWindowTest, ProcessTheListCutsEveryFileWithTheListLockedMeanwhile) {
  AddToList({"first.m4a", "second.m4a"});
  std::vector<bool> lockedDuringRun;
  QTimer probe;
  // A 0 ms timer fires on each pass of the event loop that WaitUntilIdle runs, so these checks are
  // taken repeatedly while the batch is in progress.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // Later firings, after the batch has ended and the buttons are unlocked, must not be recorded
    // as unlocked states.
    if (form->CurrentBusy() != TFormMain::Busy::Batch) return;  // the batch has ended
    lockedDuringRun.push_back(!form->addFilesButton->isEnabled() && !form->removeFilesButton->isEnabled() &&
                              !form->clearListButton->isEnabled() && !form->processListButton->isEnabled() &&
                              !form->performCutButton->isEnabled() && !form->acceptDrops() &&
                              form->abortButton->isEnabled());
    // The list commands do nothing even when reached another way.
    form->AddDroppedFiles({form->ListedFiles().first()});
    form->ListViewFiles->header()->sectionClicked(0);
  });
  probe.start(0);
  Run(form->processListButton);
  probe.stop();

  EXPECT_EQ(MessageTexts(), QStringList{QStringLiteral("Batch processing finished.")});
  EXPECT_EQ(interaction.messages[0].kind, MessageKind::Information);
  // Each source yields three outputs because the generated recording has three loud parts under
  // the default scan settings.
  EXPECT_EQ(Outputs(Out()), (std::vector<std::string>{"first - 001.m4a", "first - 002.m4a", "first - 003.m4a",
                                                      "second - 001.m4a", "second - 002.m4a", "second - 003.m4a"}));
  ASSERT_FALSE(lockedDuringRun.empty());
  EXPECT_TRUE(std::all_of(lockedDuringRun.begin(), lockedDuringRun.end(), [](bool b) { return b; }));
  EXPECT_EQ(form->ListViewFiles->topLevelItemCount(), 2);
  EXPECT_EQ(form->ProgressBarBatch->value(), 0);
  for (QToolButton* b : {form->addFilesButton, form->removeFilesButton, form->clearListButton, form->processListButton, form->performCutButton})
    EXPECT_TRUE(b->isEnabled());
  EXPECT_TRUE(form->acceptDrops());
  // A batch scans and cuts on its own, without loading its files into the display.
  EXPECT_TRUE(form->LoadedFileName.isEmpty());  // the batch leaves the display alone
}

struct ParameterCase {
  int minSilenceMs;
  int volumePercent;
  std::size_t outputs;
};
void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.minSilenceMs << " ms, " << c.volumePercent << " %"; }

class BatchParameterTest : public BatchWindowTest, public ::testing::WithParamInterface<ParameterCase> {};

// The tones are 1.0 s and 1.5 s apart. A 500 ms minimum splits at both pauses, giving 3 outputs;
// 1200 ms splits only at the 1.5 s pause, giving 2; 10 s never splits, giving 1. A volume of 60%
// lies above the tones' amplitude, so nothing is loud and nothing is saved.
TEST_P(BatchParameterTest, TheScanUsesTheParametersAsTheyStand) {
  // Tones at 1-3 s, 4-4.5 s and 6-9 s, amplitude 0.5: pauses of 1.0 s and 1.5 s.
  AddToList({"talk.m4a"});
  form->SpinEditMinSilenceLength->setValue(GetParam().minSilenceMs);
  form->SpinEditMaxSilenceVolume->setValue(GetParam().volumePercent);
  Run(form->processListButton);
  EXPECT_EQ(Outputs(Out()).size(), GetParam().outputs);
  EXPECT_EQ(MessageTexts(), QStringList{QStringLiteral("Batch processing finished.")});
}

INSTANTIATE_TEST_SUITE_P(Scan, BatchParameterTest,
                         ::testing::Values(ParameterCase{500, 10, 3}, ParameterCase{1200, 10, 2},
                                           ParameterCase{10000, 10, 1}, ParameterCase{500, 60, 0}));

TEST_F(BatchWindowTest, AbortStopsAfterTheFileInHand) {
  AddToList({"a.m4a", "b.m4a", "c.m4a", "d.m4a", "e.m4a"});
  QTimer pressAbort;
  QObject::connect(&pressAbort, &QTimer::timeout, [&] {
    // Four calls means all three cuts of a.m4a and the first cut of b.m4a. Abort then lets b
    // finish but starts nothing after it, which leaves six outputs.
    if (Calls(cutter_).size() == 4) {  // the first segment of the second file is cut
      form->abortButton->click();
      pressAbort.stop();
    }
  });
  pressAbort.start(0);
  Run(form->processListButton);

  EXPECT_EQ(MessageTexts(), QStringList{QStringLiteral("Batch processing aborted by user.")});
  EXPECT_EQ(Outputs(Out()), (std::vector<std::string>{"a - 001.m4a", "a - 002.m4a", "a - 003.m4a", "b - 001.m4a",
                                                      "b - 002.m4a", "b - 003.m4a"}));
  EXPECT_EQ(form->ProgressBarBatch->value(), 0);
  // The flag is not cleared when a batch ends; only the start of the next batch resets it, as the
  // rerun below checks.
  EXPECT_TRUE(form->AbortBatch);  // stays set until the next batch clears it

  interaction.messages.clear();
  // The outputs from the aborted run stay in the folder, but only the message and the flag are
  // checked here.
  Run(form->processListButton);  // a new batch starts afresh
  EXPECT_EQ(MessageTexts(), QStringList{QStringLiteral("Batch processing finished.")});
  EXPECT_FALSE(form->AbortBatch);
}

TEST_F(BatchWindowTest, TheChosenCutterCopyRuns) {
  const fs::path legacy = exeFolder_.path() / "GPAC Legacy" / "mp4box";
  InstallFakeCutter(legacy);
  AddToList({"talk.m4a"});
  // With the legacy copy chosen, its own calls.log receives the three cuts and the default copy's
  // log stays empty.
  form->FormSettings->RadioButtonGPACLegacy->setChecked(true);
  Run(form->processListButton);
  EXPECT_TRUE(Calls(cutter_).empty());
  EXPECT_EQ(Calls(legacy).size(), 3u);

  // Neither copy chosen: nothing is cut, and the batch still ends normally.
  fs::remove_all(Out());
  // A checked auto-exclusive radio button cannot be unchecked by setChecked(false), so exclusivity
  // is switched off first to leave neither copy chosen.
  form->FormSettings->RadioButtonGPACLegacy->setAutoExclusive(false);
  form->FormSettings->RadioButtonGPACLegacy->setChecked(false);
  interaction.messages.clear();
  Run(form->processListButton);
  EXPECT_EQ(Outputs(Out()).size(), 0u);
  // The problems are gathered into the closing message, one line per output that could not be
  // saved, rather than shown as separate boxes.
  QString closing = QStringLiteral("Batch processing finished.\n\n3 problem(s):");
  for (int k = 1; k <= 3; ++k)
    closing += QStringLiteral("\ntalk - 00%1.m4a: not saved: no cutter is chosen in the settings").arg(k);
  EXPECT_EQ(MessageTexts(), QStringList{closing});
}

TEST_F(BatchWindowTest, AMissingCutterEndsTheBatchWithItsError) {
  AddToList({"talk.m4a", "more.m4a"});
  // The cutter is removed after the files are listed, so the batch itself discovers that it is
  // missing.
  fs::remove(cutter_);
  Run(form->processListButton);
  // The missing cutter yields two boxes: the ordinary closing message, then an error naming the
  // path that was not found.
  EXPECT_EQ(MessageTexts(), (QStringList{QStringLiteral("Batch processing finished."),
                                         QStringLiteral("Error: file not found: ") +
                                             QString::fromStdString(cutter_.string())}));
  EXPECT_EQ(interaction.messages[1].kind, MessageKind::Error);
  EXPECT_EQ(form->ProgressBarBatch->value(), 0);
  EXPECT_TRUE(form->processListButton->isEnabled());
}

TEST_F(BatchWindowTest, AFileThatCannotBeDecodedIsPassedOverAndNamed) {
  AddToList({"first.m4a", "second.m4a"});
  // The file stays in the list, but its content is no longer audio, so decoding fails when the
  // batch reaches it.
  std::ofstream(files_.path() / "first.m4a", std::ios::trunc) << "damaged";  // broken after it was listed
  Run(form->processListButton);
  EXPECT_EQ(Outputs(Out()), (std::vector<std::string>{"second - 001.m4a", "second - 002.m4a", "second - 003.m4a"}));
  ASSERT_EQ(interaction.messages.size(), 1u);
  const QStringList lines = interaction.messages[0].text.split('\n');
  // The expected lines are the closing line, a blank line, the problem count and one problem
  // naming the file and the reason.
  ASSERT_EQ(lines.size(), 4) << interaction.messages[0].text.toStdString();
  EXPECT_EQ(lines.mid(0, 3),
            (QStringList{QStringLiteral("Batch processing finished."), {}, QStringLiteral("1 problem(s):")}));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("first.m4a: not read: "))) << lines[3].toStdString();
  EXPECT_GT(lines[3].size(), QStringLiteral("first.m4a: not read: ").size());  // with the reason
}

struct CloseCase {
  bool agree;
  const char* closing;
  bool closed;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << (c.agree ? "agree" : "refuse"); }

class CloseDuringBatchTest : public BatchWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringBatchTest, ClosingAsksToAbortFirst) {
  AddToList({"a.m4a", "b.m4a", "c.m4a"});
  interaction.answer = GetParam().agree;
  QTimer closeSoon;
  closeSoon.setSingleShot(true);
  // The single-shot 0 ms timer fires only once Run has clicked and begun waiting, so the close
  // lands while the batch is running.
  QObject::connect(&closeSoon, &QTimer::timeout, [&] { form->close(); });
  closeSoon.start(0);
  Run(form->processListButton);
  // The extra event passes let the window's close, requested after the batch ends, actually take
  // effect before visibility is checked.
  ProcessEvents();

  EXPECT_EQ(interaction.questions, QStringList{QStringLiteral("A batch is running. Abort it and close the window?")});
  EXPECT_EQ(MessageTexts(), QStringList{QString::fromLatin1(GetParam().closing)});
  EXPECT_EQ(form->isVisible(), !GetParam().closed);
  // Three files at three cuts each make 9 outputs, so fewer than 9 appear only when the user
  // agreed and the batch was aborted.
  EXPECT_EQ(Outputs(Out()).size() < 9u, GetParam().agree);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringBatchTest,
                         ::testing::Values(CloseCase{true, "Batch processing aborted by user.", true},
                                           CloseCase{false, "Batch processing finished.", false}));

// The real cutter: outputs that play for as long as their segments and carry the tags.
using RealCutterTest = AppTest;

TEST_F(RealCutterTest, OutputsPlayAsLongAsTheirSegmentsAndCarryTheTags) {
  const fs::path bin = zentova::testing::BinDir();
  // The test is skipped unless the real cutter was built next to the test binaries; pointing the
  // executable file there makes start-up find it.
  if (!fs::exists(bin / "GPAC" / "mp4box")) GTEST_SKIP() << "the cutter is not built";
  SetExecutableFile(bin / "zentova");
  auto spec = StandardSpec("aac", 2, ".m4a");
  spec.metadata = {{"title", "Window test"}, {"artist", "Zentova tests"}};
  zentova::testing::TempDir files;
  const fs::path source = files.path() / "tagged talk.m4a";
  fs::copy_file(MakeRecording(spec), source);

  TFormMain form(96);
  form.EditOtputFolder->setText(QString::fromStdString((files.path() / "cuts").string()));
  form.AddAudioFileToList(QString::fromStdString(source.string()));
  WaitUntilIdle(form);
  form.processListButton->click();
  WaitUntilIdle(form);
  ASSERT_EQ(interaction.messages.size(), 1u);
  EXPECT_EQ(interaction.messages[0].text, QStringLiteral("Batch processing finished."));

  // The source is scanned directly to get the expected segment lengths that each output is
  // measured against.
  const TAudioSegments segments = ScanAudioForLoudParts(source, 0.5, 0.1, 0.1, -0.1);
  ASSERT_EQ(segments.size(), 3u);
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const fs::path out = files.path() / "cuts" / ("tagged talk - 00" + std::to_string(k + 1) + ".m4a");
    ASSERT_TRUE(fs::exists(out)) << out;
    const auto pcm = zentova::testing::DecodeWithFfmpeg(out);
    // The played length is the decoded frame count over the sample rate, allowed to differ from
    // the segment's length by 50 ms.
    const double seconds = static_cast<double>(pcm.frames()) / pcm.sampleRate;
    EXPECT_NEAR(seconds, segments[k].Duration, 0.05) << out;
    const auto probe = nlohmann::json::parse(zentova::testing::ProbeJson(out));
    // The source's title and artist must reach every output unchanged.
    EXPECT_EQ(probe["format"]["tags"]["title"], "Window test") << out;
    EXPECT_EQ(probe["format"]["tags"]["artist"], "Zentova tests") << out;
  }
}

}  // namespace
}  // namespace zentova::app
