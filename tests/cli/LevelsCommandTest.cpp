// zentova-cli levels, against the silence index the window and the scans use, and against what
// `scan` finds with the thresholds it counts for.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TalkMedia.h"
#include "TestMedia.h"
#include "analysis/DecodeOnce.h"
#include "analysis/Levels.h"

namespace zentova::testing {
namespace {

// Runs zentova-cli from the build's binary directory with `args` after the program path. The exit
// code and output are left to the caller, and the file's tests run scan through it too.
ProcessResult LevelsCli(std::vector<std::string> args) {
  args.insert(args.begin(), (BinDir() / "zentova-cli").string());
  return Run(args);
}

// One run covers three operands: a talk recording whose speech and noise levels are set far apart,
// one tone over the whole file, and a path in a fresh temporary folder that was never written. The
// missing file sets exit code 1, yet all three entries come back in argument order.
TEST(CliLevels, JsonAgreesWithTheIndexAndWithScan) {
  TalkSpec spec;
  spec.speechPeakDb = -12;
  spec.noiseRmsDb = -62;
  const std::string talk = MakeTalkRecording(spec).file.string();
  RecordingSpec toneSpec = StandardSpec("aac", 1, ".m4a");
  toneSpec.tones = {{0, 10, 0.5, 440}};
  const std::string tone = MakeRecording(toneSpec).string();
  TempDir dir;
  const auto r = LevelsCli({"levels", "--format", "json", "--max-volume", "2,10", "--min-silence", "400", talk, tone,
                            (dir / "missing.m4a").string()});
  EXPECT_EQ(r.exitCode, 1);
  const auto files = nlohmann::json::parse(r.standardOutput).at("files");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files[2].contains("error"));

  // The same talk file is decoded in process, and the histogram and level analysis are recomputed
  // from its index. The CLI's JSON must equal them count for count, not just roughly.
  const TDecodedFile decoded = DecodeFileOnce(talk, 0);
  ASSERT_TRUE(decoded.index);
  const TLevelHistogram histogram = LevelHistogramOf(*decoded.index);
  const TLevelAnalysis analysis = AnalyseLevels(histogram);
  const auto& f = files[0];
  EXPECT_EQ(f.at("histogram").at("counts").get<std::vector<std::int64_t>>(), histogram.counts);
  EXPECT_EQ(f.at("histogram").at("silent_windows"), histogram.silentWindows);
  EXPECT_DOUBLE_EQ(f.at("histogram").at("window_seconds").get<double>(), histogram.windowSeconds);
  ASSERT_FALSE(f.at("levels").at("fallback").get<bool>());
  EXPECT_EQ(f.at("levels").at("noise_floor_dbfs"), analysis.noiseFloorDb);
  EXPECT_EQ(f.at("levels").at("speech_level_dbfs"), analysis.speechLevelDb);
  EXPECT_EQ(f.at("max_volume_percent"), RoundedPercent(analysis.threshold));

  // Each count is what a scan with that threshold finds.
  const auto& counts = f.at("stretches").at("counts");
  // There are three rows. The first is the automatic threshold, and the others carry the percents
  // of the two --max-volume values given, 2 and 10.
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_TRUE(counts[0].at("auto").get<bool>());
  for (const auto& c : counts) {
    // Each row is rerun as a scan: "auto" for the automatic row, and its integer percent
    // otherwise. The scan must find as many segments as the row's stretch count, with the same
    // percent. The --min-silence of 400 matches the levels run, because stretches depend on it.
    const std::string volume = c.at("auto").get<bool>() ? "auto" : std::to_string(c.at("max_volume_percent").get<int>());
    const auto scan = LevelsCli({"scan", "--format", "json", "--min-silence", "400", "--max-volume", volume, talk});
    const auto scanned = nlohmann::json::parse(scan.standardOutput)["files"][0];
    EXPECT_EQ(c.at("stretches"), scanned.at("segments").size()) << volume;
    EXPECT_EQ(c.at("max_volume_percent"), scanned.at("max_volume_percent")) << volume;
  }
  // The tone gives no quiet level to read a threshold from, so its analysis is a fallback and its
  // percent is 10.
  EXPECT_TRUE(files[1].at("levels").at("fallback").get<bool>());
  EXPECT_EQ(files[1].at("max_volume_percent"), 10);

  // The text marks the modes and the threshold on the histogram.
  const auto text = LevelsCli({"levels", talk});
  ASSERT_EQ(text.exitCode, 0) << text.standardError;
  // Without --format the output is text, and each mark only has to appear somewhere in it.
  for (const char* mark : {"<- speech level", "threshold", "noise floor", "% auto"})
    EXPECT_NE(text.standardOutput.find(mark), std::string::npos) << mark << "\n" << text.standardOutput;
}

// Talk over noise close to the voice: the levels shown are those of windows as long as the
// minimum silence, the ones the threshold was read from, and the text says so.
TEST(CliLevels, ShowsThePauseWindowsWhereTheNoiseIsCloseToTheVoice) {
  const std::string talk = MakeTalkRecording(NoiseCloseToTheVoice()).file.string();
  const auto r = LevelsCli({"levels", "--format", "json", "--min-silence", "1000", talk});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const auto f = nlohmann::json::parse(r.standardOutput).at("files").at(0);
  const TDecodedFile decoded = DecodeFileOnce(talk, 0);
  ASSERT_TRUE(decoded.index);
  // The 1.0 passed here is the --min-silence of 1000 ms in seconds. The test requires that the
  // analysis read pause-length windows, and then both window_seconds fields must equal that
  // histogram's window.
  const TLevelAnalysis analysis = AnalyseLevels(*decoded.index, 1.0);
  ASSERT_TRUE(analysis.pauseWindows);
  EXPECT_EQ(f.at("histogram").at("counts").get<std::vector<std::int64_t>>(), analysis.histogram.counts);
  EXPECT_DOUBLE_EQ(f.at("histogram").at("window_seconds").get<double>(), analysis.histogram.windowSeconds);
  EXPECT_DOUBLE_EQ(f.at("levels").at("window_seconds").get<double>(), analysis.histogram.windowSeconds);
  EXPECT_EQ(f.at("max_volume_percent"), RoundedPercent(analysis.threshold));
  const auto text = LevelsCli({"levels", "--min-silence", "1000", talk});
  EXPECT_NE(text.standardOutput.find("windows as long as the minimum silence"), std::string::npos) << text.standardOutput;
}

}  // namespace
}  // namespace zentova::testing
