// zentova-cli split, run as a user runs it, with the real cutter and with one that fails.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ScopedEnv.h"
#include "TestMedia.h"

namespace zentova::testing {
namespace {
namespace fs = std::filesystem;

ProcessResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), (BinDir() / "zentova-cli").string());
  return Run(args);
}

class CliSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    talk_ = dir_ / "Größe talk #1 (final).m4a";
    fs::copy_file(MakeRecording(StandardSpec("alac", 2, ".m4a")), talk_);
  }
  std::vector<std::string> Files(const fs::path& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
  fs::path talk_;
};

TEST_F(CliSplit, SavesEveryLoudStretchAndReportsItAsJson) {
  const fs::path out = dir_ / "out dir";
  const auto r = Cli({"split", "--format", "json", "-o", out.string(), talk_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_EQ(json.at("saved"), 3);
  const auto& outputs = json.at("files").at(0).at("outputs");
  ASSERT_EQ(outputs.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const std::string name = "Größe talk #1 (final) - 00" + std::to_string(k + 1) + ".m4a";
    EXPECT_EQ(outputs[k].at("path"), (out / name).string());
    EXPECT_TRUE(outputs[k].at("ok").get<bool>());
    EXPECT_NEAR(outputs[k].at("start").get<double>(), StandardTones()[k].start - 0.1, 0.002);
    // Each output holds its stretch, whose ends the cutter gets to the millisecond.
    const Pcm pcm = DecodeWithFfmpeg(out / name);
    EXPECT_NEAR(static_cast<double>(pcm.frames()) / 44100, outputs[k].at("duration").get<double>(), 0.001 + 1.0 / 44100);
  }
  EXPECT_EQ(Files(out).size(), 3u);
}

TEST_F(CliSplit, DryRunPlansAndWritesNothing) {
  const fs::path out = dir_ / "planned";
  const auto r = Cli({"split", "--dry-run", "-o", out.string(), talk_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_NE(r.standardOutput.find((out / "Größe talk #1 (final) - 003.m4a").string()), std::string::npos)
      << r.standardOutput;
  EXPECT_FALSE(fs::exists(out));
}

// The threshold chosen and the parts cut inside a stretch: in each file's JSON object, or on
// standard error beside the planned outputs.
TEST_F(CliSplit, ReportsTheChosenThresholdAndThePartWarnings) {
  const std::vector<std::string> options = {"split", "--dry-run", "--max-volume", "auto", "--target-length", "0:1",
                                            "-o", (dir_ / "planned").string()};
  std::vector<std::string> json = options, text = options;
  json.insert(json.end(), {"--format", "json", talk_.string()});
  text.push_back(talk_.string());
  const auto r = Cli(json);
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const auto file = nlohmann::json::parse(r.standardOutput).at("files").at(0);
  EXPECT_GT(file.at("max_volume_percent").get<double>(), 0);
  EXPECT_TRUE(file.contains("max_volume_auto"));
  const auto& outputs = file.at("outputs");
  for (const auto& o : outputs) EXPECT_LE(o.at("duration").get<double>(), 1 + 1e-6) << o;
  ASSERT_TRUE(file.contains("warnings")) << file;
  for (const auto& w : file.at("warnings")) EXPECT_LE(w.at("part").get<std::size_t>(), outputs.size());
  const auto t = Cli(text);
  ASSERT_EQ(t.exitCode, 0);
  EXPECT_NE(t.standardError.find("maximum silence volume"), std::string::npos) << t.standardError;
  EXPECT_NE(t.standardError.find(": part " + std::to_string(file["warnings"][0]["part"].get<int>()) + ": "),
            std::string::npos)
      << t.standardError;
  EXPECT_FALSE(fs::exists(dir_ / "planned"));
}

TEST_F(CliSplit, AFailingCutterMakesTheExitCodeOne) {
  ScopedEnv mode("ZENTOVA_FAKE_CUTTER_MODE", "fail");
  const fs::path out = dir_ / "out";
  const auto r = Cli({"split", "--format", "json", "--mp4box", (BinDir() / "zentova-fake-cutter").string(), "-o",
                      out.string(), talk_.string()});
  EXPECT_EQ(r.exitCode, 1);
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_EQ(json.at("saved"), 0);
  for (const auto& o : json["files"][0]["outputs"]) {
    EXPECT_FALSE(o.at("ok").get<bool>());
    EXPECT_NE(o.at("error").get<std::string>().find("not what it should be"), std::string::npos);
  }
  EXPECT_TRUE(Files(out).empty());
}

TEST_F(CliSplit, BadFilesAreReportedAndTheRestIsDone) {
  const fs::path out = dir_ / "out";
  WriteFileBytes(dir_ / "noise.m4a", std::vector<std::uint8_t>(2048, 0x77));
  const auto r = Cli({"split", "--format", "json", "-o", out.string(), (dir_ / "noise.m4a").string(), talk_.string()});
  EXPECT_EQ(r.exitCode, 1);
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_TRUE(json["files"][0].contains("error"));
  EXPECT_EQ(json.at("saved"), 3);
}

TEST_F(CliSplit, ArgumentErrors) {
  EXPECT_EQ(Cli({"split"}).exitCode, 2);
  EXPECT_EQ(Cli({"split", "--format", "csv", talk_.string()}).exitCode, 2);
  EXPECT_EQ(Cli({"split", "--append", "x", talk_.string()}).exitCode, 2);
  const auto missing = Cli({"split", "--mp4box", (dir_ / "nowhere").string(), "-o", (dir_ / "o").string(),
                            talk_.string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.standardError.find("Error: file not found: "), std::string::npos) << missing.standardError;
}

// --jobs N reports and writes what --jobs 1 does, in the order of the arguments: sources of
// both codecs, one that cannot be read, a silent one, and two of the same name in different
// folders, whose outputs take the same names (the later file's must be the ones left, and
// the earlier file's third).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

TEST_F(CliSplit, JobsReportAndWriteWhatOneThreadDoes) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  // The earlier of the two takes longer, so that the later one is ready to be cut first.
  RecordingSpec longer = StandardSpec("aac", 6, ".m4a");
  longer.duration = 40;
  fs::copy_file(MakeRecording(longer), dir_ / "a" / "same.m4a");
  RecordingSpec other = StandardSpec("alac", 2, ".m4a");
  other.tones = {{0.5, 1.5}, {2.5, 2.9}};
  other.duration = 4;
  fs::copy_file(MakeRecording(other), dir_ / "b" / "same.m4a");
  RecordingSpec silent = other;
  silent.tones.clear();
  fs::copy_file(MakeRecording(silent), dir_ / "silent.m4a");
  WriteFileBytes(dir_ / "noise.m4a", std::vector<std::uint8_t>(2048, 0x77));
  const std::vector<std::string> files = {(dir_ / "a" / "same.m4a").string(), (dir_ / "noise.m4a").string(),
                                          talk_.string(), (dir_ / "silent.m4a").string(),
                                          (dir_ / "b" / "same.m4a").string()};
  for (const char* format : {"json", "text"}) {
    std::string reports[2];
    fs::path folders[2];
    for (int run = 0; run < 2; ++run) {
      folders[run] = dir_ / (std::string(format) + (run ? "-three" : "-one"));
      std::vector<std::string> args = {"split", "--format", format, "--jobs", run ? "3" : "1", "-o", folders[run].string()};
      args.insert(args.end(), files.begin(), files.end());
      const auto r = Cli(args);
      EXPECT_EQ(r.exitCode, 1) << r.standardError;  // the unreadable file
      reports[run] = Replaced(r.standardOutput, folders[run].string(), "OUT");
    }
    EXPECT_EQ(reports[1], reports[0]) << format;
    const auto names = Files(folders[0]);
    EXPECT_EQ(Files(folders[1]), names) << format;
    EXPECT_EQ(names.size(), 6u) << format;  // the talk's three and b/same's two, a/same's third
    for (const auto& name : names)
      EXPECT_EQ(ReadFileBytes(folders[1] / name), ReadFileBytes(folders[0] / name)) << format << " " << name;
  }
}

// Ctrl-C during the first file: the files in hand are finished, no other is started, and no
// half-written output is left. With one thread that is the first file alone; with two, both
// files were started at once.
struct InterruptCase {
  const char* jobs;
  int saved;
};
class CliSplitInterrupt : public CliSplit, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(CliSplitInterrupt, StopsAfterTheFilesInHand) {
  ScopedEnv mode("ZENTOVA_FAKE_CUTTER_MODE", "interrupt");
  ScopedEnv real("ZENTOVA_FAKE_CUTTER_REAL", (BinDir() / "GPAC" / "mp4box").string());
  ScopedEnv marker("ZENTOVA_FAKE_CUTTER_MARKER", (dir_ / "interrupted").string());
  const fs::path second = dir_ / "second.m4a";
  const fs::path third = dir_ / "third.m4a";
  fs::copy_file(talk_, second);
  fs::copy_file(talk_, third);
  const fs::path out = dir_ / "out";
  const auto r = Cli({"split", "--format", "json", "--jobs", GetParam().jobs, "--mp4box",
                      (BinDir() / "zentova-fake-cutter").string(), "-o", out.string(), talk_.string(), second.string(),
                      third.string()});
  EXPECT_EQ(r.exitCode, 1);
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_EQ(json.at("saved"), GetParam().saved);
  EXPECT_TRUE(json["files"][2]["outputs"].empty());
  const auto names = Files(out);
  ASSERT_EQ(names.size(), static_cast<std::size_t>(GetParam().saved));
  for (const auto& name : names) {
    EXPECT_EQ(name.find(".mp4box-"), std::string::npos) << name;
    EXPECT_GT(DecodeWithFfmpeg(out / name).frames(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, CliSplitInterrupt, ::testing::Values(InterruptCase{"1", 3}, InterruptCase{"2", 6}),
                         [](const auto& info) { return std::string("jobs") + info.param.jobs; });

}  // namespace
}  // namespace zentova::testing
