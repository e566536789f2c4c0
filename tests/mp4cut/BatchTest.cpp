// Naming the outputs, the cut of one file's segments and the batch over a list, driven
// through a host that records what a window would show.
#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "MP4CutTestSupport.h"
#include "ScopedEnv.h"
#include "mp4cut/Batch.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::testing {
namespace {

// One row: output folder, source path, segment number and the exact path string expected.
struct NameCase {
  const char* folder;
  const char* source;
  long long number;
  const char* output;
};
class OutputNames : public ::testing::TestWithParam<NameCase> {};

// Each row pins one rule: a trailing slash adds no second separator, only the last extension is
// cut off, the case is kept, a source without an extension gives an output without one, a number
// wider than three digits is written whole, a colon stays, and a relative folder stays relative.
TEST_P(OutputNames, FolderStemNumberAndExtension) {
  const NameCase& c = GetParam();
  EXPECT_EQ(OutputFileNameFor(c.folder, c.source, c.number).string(), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNames,
    ::testing::Values(NameCase{"/out", "/in/talk.m4a", 7, "/out/talk - 007.m4a"},
                      NameCase{"/out/", "/in/talk.m4a", 1, "/out/talk - 001.m4a"},
                      NameCase{"/out", "/in/a.b.mp4", 2, "/out/a.b - 002.mp4"},
                      NameCase{"/out", "/in/UPPER.M4B", 12, "/out/UPPER - 012.M4B"},
                      NameCase{"/out", "/in/noext", 3, "/out/noext - 003"},
                      NameCase{"/out", "/in/colon:name.m4v", 1000, "/out/colon:name - 1000.m4v"},
                      NameCase{"rel", "in/x.m4a", 1, "rel/x - 001.m4a"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The fill pads to the given width but never cuts a longer number short; width 0 pads nothing. The
// stem ignores dots in folder names, and ".hidden" has no stem.
TEST(Naming, ZeroFillAndStem) {
  EXPECT_EQ(ZeroFillNumber(1, 3), "001");
  EXPECT_EQ(ZeroFillNumber(999, 3), "999");
  EXPECT_EQ(ZeroFillNumber(1000, 3), "1000");
  EXPECT_EQ(ZeroFillNumber(5, 0), "5");
  EXPECT_EQ(FileNameWithoutExtension("/a/b.c/name"), "name");
  EXPECT_EQ(FileNameWithoutExtension("/a/.hidden"), "");
  EXPECT_EQ(FileNameWithoutExtension("plain.m4a"), "plain");
}

// Records what the window would show and lets a test act between steps.
class RecordingHost : public TBatchHost {
 public:
  // Inputs the batch asks the host for: folder, cutters (the real cutter unless a test changes
  // it), the file list, scan parameters, dry-run flag and thread count.
  std::string folder;
  std::vector<fs::path> cutters{RealCutter()};
  std::vector<fs::path> files;
  TScanParameters parameters;
  bool dryRun = false;

  // What the batch told the host, kept in call order so that two runs can be compared element by
  // element.
  std::vector<std::string> information, errors;
  std::vector<TOutputReport> outputs;
  std::vector<std::size_t> begun;
  std::vector<std::pair<int, int>> batchBar, currentBar;
  // Set by a test, usually from onMessages, to stand in for the user pressing Abort.
  bool abort = false;
  std::function<void()> onMessages;
  int threads = 0;
  // Every call must come from the thread that runs the batch.
  std::thread::id caller = std::this_thread::get_id();
  int callsFromOtherThreads = 0;

  // Each override records its caller through Note() and then does its one job; the comma operator
  // lets that stay a single return statement.
  std::string OutputFolder() override { return Note(), folder; }
  std::vector<fs::path> SelectedCutters() override { return Note(), cutters; }
  TScanParameters ScanParameters() override { return Note(), parameters; }
  // Past the end of files the list is over: nullopt.
  std::optional<fs::path> BatchFile(std::size_t index) override {
    Note();
    if (index >= files.size()) return std::nullopt;
    return files[index];
  }
  void BeginBatchFile(std::size_t index) override { Note(), begun.push_back(index); }
  void SetCurrentProgress(int position, int maximum) override { Note(), currentBar.push_back({position, maximum}); }
  void SetBatchProgress(int position, int maximum) override { Note(), batchBar.push_back({position, maximum}); }
  // The batch pumps messages during its work; onMessages lets a test act at exactly those moments.
  void ProcessMessages() override {
    Note();
    if (onMessages) onMessages();
  }
  bool AbortRequested() override { return Note(), abort; }
  // Clears the flag, so an abort set before a batch does not stop it (ANewBatchClearsAnOldAbort).
  void ClearAbort() override { Note(), abort = false; }
  void OutputFinished(const TOutputReport& report) override { Note(), outputs.push_back(report); }
  bool DryRun() override { return Note(), dryRun; }
  int Threads() override { return Note(), threads; }
  void ShowInformation(const std::string& text) override { Note(), information.push_back(text); }
  void ShowError(const std::string& text) override { Note(), errors.push_back(text); }

 private:
  // Counts calls made on any thread other than the one that built the host.
  void Note() {
    if (std::this_thread::get_id() != caller) ++callsFromOtherThreads;
  }
};

// Sorted names, so that two folders can be compared whatever order the directory lists them in.
std::vector<std::string> FolderListingOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFileText(const fs::path& file) {
  const auto bytes = ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// Turns {start, duration} pairs into the list type the cut works on.
TAudioSegmentList List(const TAudioSegments& segments) {
  TAudioSegmentList list;
  AudioSegmentsToList(segments, list);
  return list;
}

class Batch : public ::testing::Test {
 protected:
  // The output folder lies two levels below a folder that does not exist yet, so a cut must create
  // it. The source has tags, which outputs are checked to keep.
  void SetUp() override {
    host_.folder = (dir_ / "out" / "deeper").string();  // does not exist yet
    talk_ = dir_ / "talk.m4a";
    MakeTaggedCopy(StandardSpec("alac", 1, ".m4a"), talk_);
  }
  // A three-second recording with its tones removed, copied to silent.m4a; copy_file fails if that
  // file already exists.
  fs::path Silent() {
    RecordingSpec spec = StandardSpec("alac", 1, ".m4a");
    spec.tones.clear();
    spec.duration = 3;
    const fs::path copy = dir_ / "silent.m4a";
    fs::copy_file(MakeRecording(spec), copy);
    return copy;
  }
  TempDir dir_;
  RecordingHost host_;
  fs::path talk_;
};

// Segments are {start, duration}, so the third one covers 8.0 to 9.5 seconds.
TEST_F(Batch, PerformTheCutSavesEverySegmentIntoANewFolder) {
  const auto list = List({{0.5, 1.0}, {3.0, 0.75}, {8.0, 1.5}});
  PerformTheCut(talk_, list, host_);
  ASSERT_EQ(host_.information, std::vector<std::string>{"Processing finished, 3 cut(s) saved."});
  ASSERT_EQ(host_.outputs.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const fs::path expected = dir_ / "out" / "deeper" / ("talk - 00" + std::to_string(k + 1) + ".m4a");
    EXPECT_EQ(host_.outputs[k].output, expected);
    EXPECT_TRUE(host_.outputs[k].ok) << host_.outputs[k].error;
    ExpectExactSlice(talk_, list[k]->StartPosition, list[k]->StartPosition + list[k]->Duration, expected);
    // Item and extra tag data must come through byte for byte from the source.
    EXPECT_EQ(ItemBytes(expected), ItemBytes(talk_));
    EXPECT_EQ(XtraBytes(expected), XtraBytes(talk_));
  }
  // The bar counts the segments and stays at its last position.
  EXPECT_EQ(host_.currentBar.front(), std::make_pair(0, 3));
  EXPECT_EQ(host_.currentBar.back(), std::make_pair(3, 3));
}

// The tags of every output are what a tag save writes, whether the save ran or the cutter's
// copy of them was found to need none: saving them once more changes no byte.
TEST_F(Batch, EveryOutputHoldsTheTagsAsASaveWritesThem) {
  const auto list = List({{0.5, 1.0}, {3.0, 0.75}, {6.2, 1.5}, {8.0, 1.0}});
  PerformTheCut(talk_, list, host_);
  ASSERT_EQ(host_.outputs.size(), 4u);
  mp4tag::TMP4Tag tag;
  tag.LoadFromFile(talk_);
  for (const TOutputReport& o : host_.outputs) {
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.cut.tagSaved);
    const fs::path again = dir_ / "again.m4a";
    // overwrite_existing, because "again" is reused for every output.
    fs::copy_file(o.output, again, fs::copy_options::overwrite_existing);
    // A second save with the cut's memory limit must leave every byte as it was, which shows the
    // output already holds the tags exactly as a save writes them.
    ASSERT_EQ(tag.SaveToFile(again, true, kCutTagMemoryLimit), mp4tag::mp4rSuccess);
    EXPECT_EQ(ReadFileBytes(again), ReadFileBytes(o.output)) << o.output;
  }
}

// Our cutter takes a file's segments in runs of many; any other program in its place (the fake
// cutter here, running ours once per call) is run once per segment. Both give the same outputs,
// reports and progress: a segment the cutter cannot cut fails alone, with the cutter's reason.
TEST_F(Batch, RunsOfManySegmentsGiveWhatOneRunPerSegmentGives) {
  // The segment at 20 s lies past the end of the recording; it must fail alone, leaving four saved
  // outputs.
  const auto list = List({{0.5, 1.0}, {3.0, 0.75}, {20.0, 1.0}, {6.2, 1.5}, {8.0, 1.0}});
  const fs::path log = dir_ / "calls.log";
  // The fake cutter passes its calls to the real one and logs one line per call.
  ScopedEnv real("ZENTOVA_FAKE_CUTTER_REAL", RealCutter().string());
  ScopedEnv logged("ZENTOVA_FAKE_CUTTER_LOG", log.string());
  RecordingHost hosts[2];
  for (int run = 0; run < 2; ++run) {
    // Run 0 uses the real cutter (runs of many), run 1 the fake one (one call per segment); many
    // and single below name them.
    hosts[run].cutters = {run ? FakeCutter() : RealCutter()};
    hosts[run].folder = (dir_ / ("cuts" + std::to_string(run))).string();
    PerformTheCut(talk_, list, hosts[run]);
  }
  const RecordingHost &many = hosts[0], &single = hosts[1];
  EXPECT_EQ(many.information, std::vector<std::string>{"Processing finished, 4 cut(s) saved."});
  EXPECT_EQ(many.information, single.information);
  EXPECT_EQ(many.currentBar, single.currentBar);
  ASSERT_EQ(many.outputs.size(), list.size());
  ASSERT_EQ(single.outputs.size(), list.size());
  for (std::size_t k = 0; k < list.size(); ++k) {
    const TOutputReport &a = many.outputs[k], &b = single.outputs[k];
    SCOPED_TRACE(a.output);
    EXPECT_EQ(a.number, static_cast<int>(k + 1));
    EXPECT_EQ(a.output.filename(), b.output.filename());
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.cut.cutterSucceeded, b.cut.cutterSucceeded);
    EXPECT_EQ(a.cut.tagSaved, b.cut.tagSaved);
    EXPECT_EQ(a.cut.startSeconds, b.cut.startSeconds);
    EXPECT_EQ(a.cut.endSeconds, b.cut.endSeconds);
    // The real cutter's report holds one command line per output, and it uses the many-range "
    // -splits " form.
    ASSERT_EQ(a.cut.commandLines.size(), 1u);
    EXPECT_NE(a.cut.commandLines[0].find(" -splits "), std::string::npos) << a.cut.commandLines[0];
    // An output file exists exactly when its report says ok.
    EXPECT_EQ(fs::exists(a.output), a.ok);
    if (a.ok) {
      EXPECT_EQ(ReadFileBytes(a.output), ReadFileBytes(b.output));
    }
  }
  EXPECT_FALSE(many.outputs[2].ok);
  EXPECT_NE(many.outputs[2].error.find("past the end"), std::string::npos) << many.outputs[2].error;
  EXPECT_EQ(FolderListingOf(dir_ / "cuts0"), FolderListingOf(dir_ / "cuts1"));
  // The foreign cutter was asked once per segment, with the one-range form.
  const std::string calls = ReadFileText(log);
  // One log line per call: five segments, five calls, none with -splits.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), static_cast<long>(list.size())) << calls;
  EXPECT_EQ(calls.find("-splits"), std::string::npos) << calls;
}

// More segments than one run of the cutter takes: they are cut in several runs, reported in
// order, and the runs' outputs are those of one run per segment.
TEST_F(Batch, SegmentsBeyondOneRunAreCutInSeveralRuns) {
  TAudioSegments segments;
  // 25 ranges more than one run of the cutter takes, each 0.015 s long and 0.02 s apart, so no two
  // overlap.
  const int count = static_cast<int>(kMaxRangesPerCutterRun) + 25;
  for (int k = 0; k < count; ++k) segments.push_back({0.02 * k, 0.015});
  const auto list = List(segments);
  PerformTheCut(talk_, list, host_);
  ASSERT_EQ(host_.outputs.size(), list.size());
  for (int k = 0; k < count; ++k) {
    ASSERT_TRUE(host_.outputs[k].ok) << host_.outputs[k].error;
    ASSERT_EQ(host_.outputs[k].number, k + 1);
  }
  EXPECT_EQ(host_.currentBar.back(), std::make_pair(count, count));
  // Checks number 1, numbers kMaxRangesPerCutterRun - 1 and kMaxRangesPerCutterRun, and the last
  // number, count; each output must equal a cut of that range alone.
  for (const int k : {1, count - 26, count - 25, count}) {
    const TOutputReport& o = host_.outputs[k - 1];
    const fs::path alone = dir_ / "alone.m4a";
    ASSERT_TRUE(CutMP4Segment(talk_, o.start, o.start + o.duration, 0, alone, false, RealCutter()));
    EXPECT_EQ(ReadFileBytes(alone), ReadFileBytes(o.output)) << o.output;
  }
}

TEST_F(Batch, PerformTheCutWithoutSegments) {
  PerformTheCut(talk_, {}, host_);
  EXPECT_EQ(host_.errors, std::vector<std::string>{"There are no segments specified."});
  EXPECT_TRUE(host_.information.empty());
  // Nothing is created, not even the output folder.
  EXPECT_FALSE(fs::exists(host_.folder));
}

TEST_F(Batch, FailedCutsAreNotCounted) {
  // The fake cutter in "fail" mode: the cut is reported as failed and nothing is counted.
  ScopedEnv mode("ZENTOVA_FAKE_CUTTER_MODE", "fail");
  host_.cutters = {FakeCutter()};
  PerformTheCut(talk_, List({{0.5, 1.0}, {3.0, 0.75}}), host_);
  EXPECT_EQ(host_.information, std::vector<std::string>{"Processing finished, 0 cut(s) saved."});
  ASSERT_EQ(host_.outputs.size(), 2u);
  for (const auto& o : host_.outputs) {
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("not what it should be"), std::string::npos) << o.error;
    EXPECT_FALSE(fs::exists(o.output));
  }
}

TEST_F(Batch, EmptyListAsksForFiles) {
  // A count of 0 ends at once with the request to add files; no file is processed.
  const TBatchOutcome outcome = ProcessTheBatchList(host_, 0);
  EXPECT_EQ(host_.errors, std::vector<std::string>{"Please add input files to the batch list first."});
  EXPECT_TRUE(host_.information.empty());
  EXPECT_EQ(outcome.files, 0u);
}

TEST_F(Batch, ScansAndCutsEveryFileSkippingTheUndecodable) {
  const fs::path garbage = dir_ / "garbage.m4a";
  // Repeated bytes that do not decode.
  WriteFileBytes(garbage, std::vector<std::uint8_t>(10000, 0x33));
  // Five entries: talk, the undecodable file, silent, a missing file, and talk again; only the two
  // talks give outputs, yet every entry is begun.
  host_.files = {talk_, garbage, Silent(), dir_ / "gone.m4a", talk_};
  host_.folder = (dir_ / "cuts").string();
  const TBatchOutcome outcome = ProcessTheBatchList(host_, host_.files.size());

  EXPECT_EQ(host_.information, std::vector<std::string>{"Batch processing finished."});
  EXPECT_FALSE(outcome.aborted);
  EXPECT_EQ(outcome.files, 5u);
  // The talk's three tones, twice (the second run names its outputs the same).
  EXPECT_EQ(outcome.saved, 6);
  ASSERT_EQ(host_.outputs.size(), 6u);
  for (const auto& o : host_.outputs) EXPECT_EQ(o.source, talk_);
  EXPECT_EQ(host_.begun, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // The batch bar counts files and is back at 0 at the end.
  EXPECT_EQ(host_.batchBar.front(), std::make_pair(0, 5));
  // The bar reaches 5 of 5 and only then is reset to 0.
  EXPECT_EQ(host_.batchBar[host_.batchBar.size() - 2], std::make_pair(5, 5));
  EXPECT_EQ(host_.batchBar.back(), std::make_pair(0, 5));
  // Three files: the second talk run writes the same three names over the first.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "cuts"), fs::directory_iterator()), 3);
}

TEST_F(Batch, AbortTakesEffectAfterTheCurrentFile) {
  host_.files.assign(5, talk_);
  host_.parameters.MinSilenceLength = 5.0;  // one stretch per file
  std::size_t filesDone = 0;
  // Sets Abort while the second file's outputs are being reported, and records how many files were
  // begun at every message pump.
  host_.onMessages = [&] {
    // Pressing "Abort" while the second file is being cut.
    if (host_.begun.size() == 2 && !host_.outputs.empty() && host_.outputs.back().fileIndex == 1) host_.abort = true;
    filesDone = host_.begun.size();
  };
  const TBatchOutcome outcome = ProcessTheBatchList(host_, 5);
  EXPECT_TRUE(outcome.aborted);
  // The second file is finished before the abort is seen; the third is never begun.
  EXPECT_EQ(outcome.files, 2u);
  EXPECT_EQ(host_.begun.size(), 2u);
  EXPECT_EQ(host_.information, std::vector<std::string>{"Batch processing aborted by user."});
  EXPECT_EQ(host_.batchBar.back(), std::make_pair(0, 5));
  EXPECT_EQ(filesDone, 2u);
}

TEST_F(Batch, ANewBatchClearsAnOldAbort) {
  // The abort set before the batch starts is cleared, so the silent file is still scanned; it
  // holds no tones, so it gives no outputs.
  host_.abort = true;
  host_.files = {Silent()};
  ProcessTheBatchList(host_, 1);
  EXPECT_EQ(host_.information, std::vector<std::string>{"Batch processing finished."});
  EXPECT_TRUE(host_.outputs.empty());
}

// When the output folder is the sources' folder, an output may carry the name of a later
// file of the same batch; it must not replace that file before it is read.
TEST_F(Batch, NeverOverwritesASourceOfTheRun) {
  // A second source named like talk's first output.
  const fs::path later = dir_ / "talk - 001.m4a";
  fs::copy_file(talk_, later);
  const auto before = ReadFileBytes(later);
  host_.folder = dir_.path().string();
  host_.files = {talk_, later};
  const TBatchOutcome outcome = ProcessTheBatchList(host_, 2);

  EXPECT_EQ(ReadFileBytes(later), before);
  // Six reports: talk's three, the first of which is refused because it would replace the later
  // source, then the later file's three, saved as "talk - 001 - 00N.m4a"; 5 are saved.
  ASSERT_EQ(host_.outputs.size(), 6u);
  EXPECT_FALSE(host_.outputs[0].ok);
  EXPECT_NE(host_.outputs[0].error.find("source file"), std::string::npos) << host_.outputs[0].error;
  EXPECT_EQ(outcome.saved, 5);
  EXPECT_TRUE(fs::exists(dir_ / "talk - 001 - 001.m4a"));
}

TEST_F(Batch, AMissingCutterEndsTheBatchAfterTheClosingSteps) {
  // A cutter path that does not exist: the first file throws EMP4CutError out of the batch, yet
  // the closing message and the bar reset still happen, and the second file is never begun.
  host_.cutters = {dir_ / "missing" / "mp4box"};
  host_.files = {talk_, talk_};
  EXPECT_THROW(ProcessTheBatchList(host_, 2), EMP4CutError);
  EXPECT_EQ(host_.information, std::vector<std::string>{"Batch processing finished."});
  EXPECT_EQ(host_.batchBar.back(), std::make_pair(0, 2));
  EXPECT_EQ(host_.begun.size(), 1u);
}

TEST_F(Batch, ADryRunPlansWithoutWriting) {
  // A dry run reports outputs under the names they would get and counts them as saved, but it
  // writes no file and creates no folder.
  host_.dryRun = true;
  host_.files = {talk_};
  const TBatchOutcome outcome = ProcessTheBatchList(host_, 1);
  EXPECT_EQ(outcome.saved, 3);
  ASSERT_EQ(host_.outputs.size(), 3u);
  EXPECT_EQ(host_.outputs[2].output, fs::path(host_.folder) / "talk - 003.m4a");
  EXPECT_FALSE(fs::exists(host_.folder));
}

// With several threads the host hears what it hears with one, in the same order and only on
// the thread that runs the batch; the outputs are the same.
TEST_F(Batch, SeveralThreadsTellTheHostWhatOneThreadTellsIt) {
  const fs::path garbage = dir_ / "garbage.m4a";
  WriteFileBytes(garbage, std::vector<std::uint8_t>(10000, 0x33));
  const fs::path other = dir_ / "other.m4a";
  fs::copy_file(talk_, other);
  RecordingHost hosts[2];
  for (int run = 0; run < 2; ++run) {
    RecordingHost& host = hosts[run];
    // Run 0 with one thread, run 1 with three; with five files, saved is 9 each time: three
    // outputs each for talk, other and talk again.
    host.threads = run ? 3 : 1;
    host.files = {talk_, garbage, Silent(), other, talk_};
    host.folder = (dir_ / ("cuts" + std::to_string(run))).string();
    const TBatchOutcome outcome = ProcessTheBatchList(host, host.files.size());
    EXPECT_EQ(outcome.saved, 9);
    EXPECT_EQ(host.callsFromOtherThreads, 0);
    // Removes silent.m4a so the next pass's Silent() can copy it again.
    fs::remove(dir_ / "silent.m4a");
  }
  // The host must hear the same begun files, bar steps, messages and outputs, in the same order,
  // from both runs.
  EXPECT_EQ(hosts[1].begun, hosts[0].begun);
  EXPECT_EQ(hosts[1].batchBar, hosts[0].batchBar);
  EXPECT_EQ(hosts[1].information, hosts[0].information);
  ASSERT_EQ(hosts[1].outputs.size(), hosts[0].outputs.size());
  for (std::size_t k = 0; k < hosts[0].outputs.size(); ++k) {
    const TOutputReport &a = hosts[0].outputs[k], &b = hosts[1].outputs[k];
    EXPECT_EQ(b.fileIndex, a.fileIndex);
    EXPECT_EQ(b.output.filename(), a.output.filename());
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.duration, a.duration);
    EXPECT_EQ(b.ok, a.ok);
    EXPECT_EQ(ReadFileBytes(b.output), ReadFileBytes(a.output)) << b.output;
  }
}

}  // namespace
}  // namespace zentova::testing
